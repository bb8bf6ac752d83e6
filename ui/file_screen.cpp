/*
 * Paints the File screen from the view state's FileView. The list column holds the file's commits
 * under a band with the path and a count. The pane holds a band of buttons and a title over either
 * the selected commit's diff or a blame, whose gutter labels each block beside the code column.
 * Each paint writes row heights and visible heights into state.metrics, which the scroll limits
 * read. Every clickable part goes into paint.hits with a command and a semantic node.
 */
#include "ui/file_screen.h"

#include "git/relative_time.h"
#include "git/snapshot_read.h"
#include "runtime/ui/colors.h"
#include "runtime/ui/scene.h"
#include "runtime/ui/surface.h"
#include "runtime/ui/text_render.h"
#include "runtime/ui/theme.h"
#include "ui/band_button.h"
#include "ui/diff_view.h"
#include "ui/draw.h"
#include "ui/hit_list.h"
#include "ui/paint_context.h"
#include "ui/view_state.h"

#include <algorithm>

namespace git_client {

using zarn_ui::Color;
using zarn_ui::Rect;
using zarn_ui::a11y::Role;
using zarn_ui::text_render::FontWeight;

namespace {

constexpr auto monospace = zarn_ui::text_render::FontStyle::Monospace;
// Height of the top band in both the list and the pane.
constexpr double band_height = 40;
// Width of the blame gutter left of the code column.
constexpr double blame_gutter = 250;
constexpr double age_bar_width = 3;

// Muted 13-point text inset 20 pixels. It is elided to the area's width less both insets, but
// never to less than 12.
void paint_placeholder(PaintContext& paint, Rect const& area, std::string_view message)
{
    paint.text().draw_text(
        paint.scene, paint.text().elide_to_width(message, 13, std::max(area.width() - 40, 12.0)),
        {area.x0 + 20, area.y0 + 20}, paint.colors().text_muted, 13);
}

// A button of the pane's band, recorded with its command and node; returns its left edge.
double band_button(PaintContext& paint, std::string label, double right, Rect const& band,
                   Command command, SemanticNode node, bool active = false)
{
    // The button spans the band inset 6 pixels top and bottom. Returning its left edge lets
    // callers place buttons from right to left.
    node.selected = active;
    return paint_band_button(paint, std::move(label), right, band.y0 + 6, band.y1 - 6, active,
                             std::move(command), std::move(node))
        .x0;
}

// Older lines fade from the accent colour towards the muted text colour, by the rank of the
// commit's time among the blame's commits.
Color age_colour(PaintContext& paint, Blame const& blame, size_t commit)
{
    auto const& colors = paint.colors();
    // Out-of-range indices and uncommitted lines count as newest and get the full accent.
    if (commit >= blame.commits.size() || blame.commits[commit].id == uncommitted_id)
        return colors.accent;
    int64_t const time = blame.commits[commit].author_time;
    // The rank is the count of strictly newer commits, so equal times share a rank.
    size_t newer = 0;
    for (BlameCommit const& other : blame.commits)
        newer += other.author_time > time ? 1 : 0;
    // With 5 commits, the newest has 0 newer and age 0 (accent), and the oldest has 4 newer and
    // age 4/4 = 1 (muted). A lone commit gets 0.
    double const age = blame.commits.size() > 1 ? static_cast<double>(newer) /
                                                      static_cast<double>(blame.commits.size() - 1)
                                                : 0;
    return colors.accent.mixed(colors.text_muted, age).with_alpha(0.75);
}

void paint_blame(PaintContext& paint, Rect const& body)
{
    auto& state = paint.state;
    auto const& file = state.file;
    auto& text = paint.text();
    auto const& colors = paint.colors();
    // Checked in order: error, binary file, then missing or empty text, which reads "Loading…"
    // while the blame is still arriving.
    if (file.blame_error) {
        paint_placeholder(paint, body, *file.blame_error);
        return;
    }
    if (file.blame.binary) {
        paint_placeholder(paint, body, "Binary file — no blame");
        return;
    }
    if (!file.blame_text || file.blame_text->lines.empty()) {
        paint_placeholder(paint, body, file.blame_loading ? "Loading…" : "The file is empty");
        return;
    }
    // The code column first: it lays out the rows and records their height.
    Rect const code{std::min(body.x0 + blame_gutter, body.x1), body.y0, body.x1, body.y1};
    // The blamed lines read from top to bottom whatever the diff layout.
    paint_read_only_diff(paint, code, &*file.blame_text, state.file_pane_scroll,
                         DiffLayout::Unified);
    double const row = state.metrics.diff_row_height;

    Rect const gutter{body.x0, body.y0, code.x0, body.y1};
    paint.scene.fill_rect(gutter, colors.panel);
    vline(paint.scene, gutter.x1 - 0.5, gutter.y0, gutter.y1, colors.divider);
    paint.scene.push_clip(gutter);
    auto const& blame = file.blame;
    int64_t const now = seconds_now();
    for (size_t b = 0; b < blame.blocks.size(); ++b) {
        BlameBlock const& block = blame.blocks[b];
        double const top =
            body.y0 - state.file_pane_scroll + static_cast<double>(block.first_line - 1) * row;
        double const bottom = top + static_cast<double>(block.count) * row;
        if (bottom < body.y0 || top > body.y1)
            continue;
        // The bar stops one pixel short, leaving a gap before the next block's divider.
        paint.scene.fill_rect({gutter.x0, top, gutter.x0 + age_bar_width, bottom - 1},
                              age_colour(paint, blame, block.commit));
        hline(paint.scene, gutter.x0, gutter.x1, top + 0.5, colors.divider);
        // A block whose commit index is out of range gets only its bar and divider.
        if (block.commit >= blame.commits.size())
            continue;
        BlameCommit const& commit = blame.commits[block.commit];
        bool const uncommitted = commit.id == uncommitted_id;
        // A block whose first line scrolled away keeps its label at the top while it shows.
        double const label_y = std::clamp(body.y0 + 1, top, std::max(bottom - row, top));
        double x = gutter.x0 + age_bar_width + 8;
        double const right = gutter.x1 - 8;
        std::string const who = uncommitted ? "Not committed yet" : commit.summary;
        if (!uncommitted) {
            // The 7-character id in 11-point monospace, then the label starts 8 pixels after it.
            std::string const short_id = commit.id.substr(0, 7);
            text.draw_text_styled(paint.scene, short_id, {x, label_y + 1}, colors.text_muted, 11,
                                  monospace);
            x += text.measure_styled(short_id, 11, monospace).width + 8;
        }
        std::string const when =
            uncommitted ? "" : commit.author_name + " · " + relative_time(now, commit.author_time);
        std::string const label = uncommitted ? who : when;
        // Room kept at the right for the parent arrow, only when there is a previous commit.
        double const parent_room = commit.previous_commit ? 22 : 0;
        text.draw_text(paint.scene,
                       text.elide_to_width(label, 11, std::max(right - parent_room - x, 12.0)),
                       {x, label_y + 1}, colors.text_primary, 11);
        if (!uncommitted) {
            // The hit area is cut to the visible body and ends before the arrow, so the two
            // targets do not overlap. Uncommitted blocks get none.
            Rect const hit{gutter.x0, std::max(top, body.y0), right - parent_room,
                           std::min(bottom, body.y1)};
            paint.hits.add_clipped(
                hit, gutter, Command::with_index(CommandId::OpenBlameCommit, b),
                SemanticNode{"git.blame.block:" + std::to_string(block.first_line), commit.summary,
                             Role::ListItem});
        }
        if (commit.previous_commit) {
            // "Blame the parent": the same lines one step further back.
            Rect const parent{right - 18, label_y, right, label_y + row};
            text.draw_text(paint.scene, "‹", {parent.x0 + 5, label_y}, colors.accent, 12);
            paint.hits.add_clipped(
                parent, gutter, Command::with_index(CommandId::BlameParent, b),
                SemanticNode{"git.blame.parent:" + std::to_string(block.first_line),
                             "Blame the parent of " + commit.id.substr(0, 7)});
        }
    }
    paint.scene.pop_clip();
}

} // namespace

void paint_file_history(PaintContext& paint, Rect const& list)
{
    auto& state = paint.state;
    auto const& file = state.file;
    auto& text = paint.text();
    auto const& colors = paint.colors();
    paint.scene.fill_rect(list, colors.window_background);
    if (file.path.empty()) {
        paint_placeholder(paint, list, "No file chosen");
        return;
    }
    // The band is 40 high, or the whole list if that is shorter.
    Rect const band{list.x0, list.y0, list.x1, std::min(list.y0 + band_height, list.y1)};
    hline(paint.scene, band.x0, band.x1, band.y1 - 0.5, colors.divider);
    // Empty on error, "…" while loading, otherwise "1 commit" or, for example, "3 commits".
    std::string count;
    if (file.history_error)
        count = "";
    else if (file.history_loading)
        count = "…";
    else
        count = file.history.size() == 1 ? "1 commit"
                                         : std::to_string(file.history.size()) + " commits";
    double const count_width = text.measure(count, 11.5).width;
    // The count is right-aligned 14 pixels in, and the path is elided to what remains less 40.
    text.draw_text(paint.scene, count, {band.x1 - 14 - count_width, band.y0 + 13},
                   colors.text_muted, 11.5);
    text.draw_text_weighted(
        paint.scene,
        text.elide_to_width_weighted(file.path, 13, FontWeight::Medium,
                                     std::max(band.width() - count_width - 40, 12.0)),
        {band.x0 + 14, band.y0 + 11}, colors.text_primary, 13, FontWeight::Medium);

    Rect const rows{list.x0, band.y1, list.x1, list.y1};
    // Written on every paint so file_history_scroll_limit uses the current size.
    state.metrics.file_history_visible_height = rows.height();
    // Two lines (13-point medium summary, 12-point meta) plus 20 of padding, and never under 44.
    double const row_height = std::max(line_height(text, 13, FontWeight::Medium) +
                                           line_height(text, 12, FontWeight::Regular) + 20,
                                       44.0);
    state.metrics.file_row_height = row_height;
    if (file.history_error) {
        paint_placeholder(paint, rows, *file.history_error);
        return;
    }
    paint.scene.push_clip(rows);
    // Rows are in order, so rows above the view are skipped and the loop stops at the first row
    // below it.
    for (size_t i = 0; i < file.history.size(); ++i) {
        double const top =
            rows.y0 - state.file_history_scroll + static_cast<double>(i) * row_height;
        if (top + row_height < rows.y0)
            continue;
        if (top > rows.y1)
            break;
        CommitEntry const& commit = file.history[i];
        Rect const row{rows.x0, top, rows.x1, top + row_height};
        if (i == file.selected) {
            paint.scene.fill_rect(row, colors.lift(0.72));
            paint.scene.fill_rect({row.x0, row.y0, row.x0 + 3, row.y1}, colors.accent);
        }
        std::string const short_id = commit.id.substr(0, 7);
        double const id_width = text.measure_styled(short_id, 11.5, monospace).width;
        text.draw_text_styled(paint.scene, short_id, {row.x1 - 14 - id_width, top + 9},
                              colors.text_muted, 11.5, monospace);
        text.draw_text_weighted(
            paint.scene,
            text.elide_to_width_weighted(commit.summary, 13, FontWeight::Medium,
                                         std::max(row.width() - id_width - 44, 12.0)),
            {row.x0 + 14, top + 8}, colors.text_primary, 13, FontWeight::Medium);
        std::string meta = commit.author_name + "  ·  " + commit.relative_time;
        // The index is guarded, and the path is added only when the file had another path in that
        // commit.
        if (i < file.history_paths.size() && file.history_paths[i] != file.path)
            meta += "  ·  " + file.history_paths[i];
        text.draw_text(paint.scene,
                       text.elide_to_width(meta, 11.5, std::max(row.width() - 28, 12.0)),
                       {row.x0 + 14, top + 10 + line_height(text, 13, FontWeight::Medium)},
                       colors.text_muted, 11.5);
        hline(paint.scene, row.x0 + 8, row.x1 - 8, row.y1 - 0.5, colors.lift(0.35));
        paint.hits.add_clipped(row, rows, Command::with_index(CommandId::SelectFileHistoryRow, i),
                               SemanticNode{"git.file-history:" + commit.id, commit.summary,
                                            Role::ListItem, i == file.selected});
    }
    // Shown only before the first rows arrive, so partial history shows without it.
    if (file.history_loading && file.history.empty())
        paint_placeholder(paint, rows, "Loading…");
    paint.scene.pop_clip();
}

void paint_file_pane(PaintContext& paint, Rect const& pane)
{
    auto& state = paint.state;
    auto const& file = state.file;
    auto const& colors = paint.colors();
    paint.scene.fill_rect(pane, colors.window_background);
    if (file.path.empty()) {
        paint_placeholder(paint, pane,
                          "Choose \"History\" or \"Blame\" over a file's diff to see it here");
        return;
    }
    Rect const band{pane.x0, pane.y0, pane.x1, std::min(pane.y0 + band_height, pane.y1)};
    paint.scene.fill_rect(band, colors.panel);
    hline(paint.scene, band.x0, band.x1, band.y1 - 0.5, zarn_ui::surface::edge_on(colors.panel));
    // Buttons go right to left from 12 pixels in, each call giving the next right edge; Ignore
    // whitespace appears only in the Blame pane.
    double right = band.x1 - 12;
    if (file.pane == FilePane::Blame) {
        right =
            band_button(paint, "Ignore whitespace", right, band,
                        Command::simple(CommandId::ToggleBlameWhitespace),
                        SemanticNode{"git.blame.ignore-whitespace", "Ignore whitespace changes"},
                        file.ignore_whitespace) -
            12;
    }
    right = band_button(paint, "Blame", right, band,
                        Command::with_index(CommandId::SetFilePane, size_t(FilePane::Blame)),
                        SemanticNode{"git.file.blame", "Blame"}, file.pane == FilePane::Blame) -
            6;
    right = band_button(paint, "Diff", right, band,
                        Command::with_index(CommandId::SetFilePane, size_t(FilePane::Diff)),
                        SemanticNode{"git.file.diff", "Diff"}, file.pane == FilePane::Diff) -
            12;
    auto& text = paint.text();
    std::string title;
    // For blame, the path at the short commit id, or at "the working copy" when no commit is set.
    if (file.pane == FilePane::Blame) {
        title =
            file.blame_path + " at " +
            (file.blame_commit ? file.blame_commit->substr(0, 7) : std::string("the working copy"));
    } else if (file.selected < file.history.size()) {
        // This relies on history_paths having an entry for every history row.
        title = file.history_paths[file.selected] + " in " +
                file.history[file.selected].id.substr(0, 7);
    } else {
        title = file.path;
    }
    double const title_height = text.measure(title, 12.5).height;
    text.draw_text(
        paint.scene, text.elide_to_width(title, 12.5, std::max(right - band.x0 - 16, 12.0)),
        {band.x0 + 16, centre_y(band.y0, band.height(), title_height)}, colors.text_primary, 12.5);

    Rect const body{pane.x0, band.y1, pane.x1, pane.y1};
    // Recorded before branching, so the scroll limit of either pane uses it.
    state.metrics.file_pane_visible_height = body.height();
    if (file.pane == FilePane::Blame) {
        paint_blame(paint, body);
        return;
    }
    if (file.diff_error) {
        paint_placeholder(paint, body, *file.diff_error);
        return;
    }
    // With no diff and nothing loading, for example an empty history, the body stays blank.
    if (!file.diff) {
        paint.scene.fill_rect(body, colors.window_background);
        if (file.diff_loading || file.history_loading)
            paint_placeholder(paint, body, "Loading…");
        return;
    }
    paint_read_only_diff(paint, body, &*file.diff, state.file_pane_scroll);
}

} // namespace git_client
