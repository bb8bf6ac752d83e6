/*
 * Paints the History screen's commit detail pane for the selected commit. The pane shows the
 * summary, author, key-value rows, message body and changed files in one column that scrolls by
 * `detail_scroll`. When a changed file of that same commit is open, the pane shows a header band
 * (Back, Blame, History) over a read-only diff instead. Changed-file rows and band buttons record
 * hit rectangles with commands, so clicks open a file, go back or switch to blame or history. The
 * open-file view writes its body height to `metrics.detail_visible_height`.
 */
#include "ui/commit_details.h"

#include "base/hex.h"
#include "runtime/ui/colors.h"
#include "runtime/ui/scene.h"
#include "runtime/ui/surface.h"
#include "runtime/ui/text_render.h"
#include "ui/band_button.h"
#include "ui/diff_view.h"
#include "ui/draw.h"
#include "ui/hit_list.h"
#include "ui/paint_context.h"
#include "ui/view_state.h"

#include <algorithm>
#include <tuple>

namespace git_client {

using zarn_ui::text_render::FontWeight;

using zarn_ui::Rect;
using zarn_ui::a11y::Role;

namespace {

constexpr auto monospace = zarn_ui::text_render::FontStyle::Monospace;
// Spacing between key-value rows; every value starts `value_offset` to the right of its key, so
// values line up in one column.
constexpr double key_value_row = 22;
constexpr double value_offset = 70;

// Puts the separator between parts only, never before the first part; an empty list gives an empty
// string.
std::string join(std::vector<std::string> const& parts, std::string_view separator)
{
    std::string out;
    for (auto const& part : parts) {
        if (!out.empty())
            out += separator;
        out += part;
    }
    return out;
}

// One "key  value" row; `code` sets the value in the code face.
void paint_key_value(PaintContext& paint, double x, double y, double width, std::string_view key,
                     std::string_view value, bool code)
{
    auto& text = paint.text();
    auto const& colors = paint.colors();
    text.draw_text(paint.scene, key, {x, y}, colors.text_muted, 12);
    // The value's room never drops below 12, so elision always gets a positive width: with width
    // 50, 50 − 70 = −20 becomes 12.
    double const room = std::max(width - value_offset, 12.0);
    if (code) {
        text.draw_text_styled(paint.scene, elide_monospace(text, value, 12, room),
                              {x + value_offset, y}, colors.text_primary, 12, monospace);
        return;
    }
    text.draw_text(paint.scene, text.elide_to_width(value, 12, room), {x + value_offset, y},
                   colors.text_primary, 12);
}

// The changed files under the commit's message: the demonstration repository's own list, or
// what the background read brought (a row opens the file's diff), "Loading…" until then.
void paint_changed_files(PaintContext& paint, CommitEntry const& commit, Rect const& pane, double x,
                         double y, double width, double right)
{
    auto& text = paint.text();
    auto const& colors = paint.colors();
    auto const& details = paint.state.history.details;
    // `loaded` holds only when the background details belong to this very commit and their changes
    // have arrived; `real` holds when a repository path is open.
    auto const files = selected_commit_files(paint.state);
    bool const loaded = details.commit == commit.id && details.changes.has_value();
    bool const real = paint.state.repo_path.has_value();
    // With no repository open and no files, nothing is drawn, not even the heading.
    if (files.empty() && !real)
        return;
    text.draw_text_weighted(paint.scene, "Changed files", {x, y}, colors.text_muted, 12,
                            FontWeight::Semibold);
    double line = y + 24;
    // A merge is labelled with the first 7 characters of the base it is compared against.
    if (loaded && details.changes->is_merge && details.changes->base) {
        text.draw_text(paint.scene, "Merge: changes against " + details.changes->base->substr(0, 7),
                       {x, line}, colors.text_muted, 12);
        line += 24;
    }
    // In a real repository, an error is shown only if it belongs to this commit, otherwise
    // "Loading…"; either way no rows are drawn yet.
    if (real && !loaded) {
        std::string const message =
            details.error && details.commit == commit.id ? *details.error : "Loading…";
        text.draw_text(paint.scene, text.elide_to_width(message, 12, std::max(width, 12.0)),
                       {x, line}, colors.text_muted, 12);
        return;
    }
    if (real && files.empty()) {
        text.draw_text(paint.scene, "No files changed", {x, line}, colors.text_muted, 12);
        return;
    }
    // Rows sit 24 apart. The loop stops at the first row starting below the pane and skips rows
    // wholly above it, while still advancing `line`. With y0 = 100, a row at 70 ends at 94 and is
    // skipped.
    for (size_t i = 0; i < files.size(); ++i, line += 24) {
        if (line > pane.y1)
            break;
        if (line + 24 < pane.y0)
            continue;
        FileEntry const& file = files[i];
        std::string const shown = file.old_path ? *file.old_path + " → " + file.path : file.path;
        text.draw_text_styled(paint.scene, change_letter(file.kind), {x, line},
                              status_colour(colors, file.kind), 12, monospace);
        text.draw_text(paint.scene, text.elide_to_width(shown, 12, std::max(width - 80, 12.0)),
                       {x + 18, line}, colors.text_primary, 12);
        // Whether a file is binary is only known once loaded; `diffs` is indexed by the same
        // position as the file, guarded by its size.
        bool const binary =
            loaded && i < details.changes->diffs.size() && details.changes->diffs[i].is_binary;
        std::string const counts =
            binary ? "binary"
                   : "+" + std::to_string(file.additions) + " -" + std::to_string(file.deletions);
        // The counts are right-aligned against `right`.
        double const counts_width = text.measure_styled(counts, 11.5, monospace).width;
        text.draw_text_styled(paint.scene, counts, {right - counts_width, line + 1},
                              colors.text_muted, 11.5, monospace);
        // Rows only take clicks once the changes have loaded; the command carries the row's
        // position `i`.
        if (loaded) {
            Rect const row{x - 6, line - 4, right + 6, line + 20};
            // The hit is clipped to the pane, so a partly scrolled-off row only takes clicks where
            // it shows; the semantic id carries the hex of the path.
            paint.hits.add_clipped(row, pane, Command::with_index(CommandId::OpenCommitFile, i),
                                   SemanticNode{"git.commit-file:" + hex_bytes(entry_path(file)),
                                                shown, Role::ListItem});
        }
    }
}

// A changed file's diff in place of the commit: a header row to go back, then the diff.
void paint_open_file(PaintContext& paint, Rect const& pane, FileEntry const& file,
                     FileDiff const* diff)
{
    auto& text = paint.text();
    auto const& colors = paint.colors();
    constexpr double header = 36;
    // The band is 36 high, cut short by the pane's bottom when the pane is shorter.
    Rect const band{pane.x0, pane.y0, pane.x1, std::min(pane.y0 + header, pane.y1)};
    paint.scene.fill_rect(band, colors.panel);
    hline(paint.scene, band.x0, band.x1, band.y1 - 0.5, colors.divider);

    double const top = band.y0 + 5;
    double const bottom = band.y1 - 5;
    // The x given to `paint_band_button` is a right edge, here 10 plus the padded label width from
    // the band's left.
    double const back_width = padded_label_width(text, "Back", 11.5, FontWeight::Medium, 20);
    Rect const back = paint_band_button(paint, "Back", band.x0 + 10 + back_width, top, bottom,
                                        false, Command::simple(CommandId::CloseCommitFile),
                                        SemanticNode{"git.commit-file.back", "Back to the commit"});

    std::string const counts =
        "+" + std::to_string(file.additions) + " -" + std::to_string(file.deletions);
    double const counts_width = text.measure_styled(counts, 11.5, monospace).width;
    // Buttons are laid out leftwards from 12 left of the counts: Blame first, then History, 6
    // apart; `right` ends just left of History.
    double right = band.x1 - 14 - counts_width - 12;
    // The file's history from this commit back, and its blame at this commit.
    for (auto const& [label, command, id] :
         {std::tuple{"Blame", CommandId::ShowFileBlame, "git.commit-file.blame"},
          std::tuple{"History", CommandId::ShowFileHistory, "git.commit-file.history"}}) {
        Rect const button = paint_band_button(paint, label, right, top, bottom, false,
                                              Command::simple(command), SemanticNode{id, label});
        right = button.x0 - 6;
    }
    double const counts_x = band.x1 - 14 - counts_width;
    std::string const shown = file.old_path ? *file.old_path + " → " + file.path : file.path;
    // The title fills the gap between Back and the leftmost button and is elided to that gap, with
    // at least 12 of room.
    double const title_x = back.x1 + 12;
    // The title's height is used to centre both the title and the counts vertically in the band.
    double const title_height = text.measure(shown, 12.5).height;
    text.draw_text(
        paint.scene, text.elide_to_width(shown, 12.5, std::max(right - 6 - title_x, 12.0)),
        {title_x, centre_y(band.y0, band.height(), title_height)}, colors.text_primary, 12.5);
    text.draw_text_styled(paint.scene, counts,
                          {counts_x, centre_y(band.y0, band.height(), title_height)},
                          colors.text_muted, 11.5, monospace);

    Rect const body{pane.x0 + 1, band.y1, pane.x1, pane.y1};
    // The body's visible height is stored in shared metrics before painting; the diff scrolls with
    // the same `detail_scroll` as the commit view.
    paint.state.metrics.detail_visible_height = body.height();
    paint_read_only_diff(paint, body, diff, paint.state.detail_scroll);
}

} // namespace

void paint_commit_details(PaintContext& paint, Rect const& pane)
{
    auto& text = paint.text();
    auto const& colors = paint.colors();
    paint.scene.fill_rect(pane, colors.panel);
    vline(paint.scene, pane.x0 + 0.5, pane.y0, pane.y1, zarn_ui::surface::edge_on(colors.panel));
    CommitEntry const* commit = selected_commit_entry(paint.state);
    // With no selected commit or an empty pane, only the background and the left edge are drawn.
    if (!commit || pane.is_empty())
        return;
    auto const& details = paint.state.history.details;
    // The open-file view is used only when the details belong to this commit and the open index is
    // within its files; otherwise the commit view is shown.
    if (details.open_file && details.changes && details.commit == commit->id &&
        *details.open_file < details.changes->files.size()) {
        paint_open_file(paint, pane, details.changes->files[*details.open_file],
                        open_commit_file_diff(paint.state));
        return;
    }

    // Both early returns happen before this clip is pushed, so every path that pushes it reaches
    // the pop at the end.
    paint.scene.push_clip(pane);
    double const x = pane.x0 + 20;
    double const width = pane.width() - 40;
    double y = pane.y0 + 20 - paint.state.detail_scroll;

    text.draw_text_weighted(paint.scene, commit->summary, {x, y}, colors.text_primary, 16,
                            FontWeight::Semibold, width);
    // The summary wraps within `width`, and `y` moves down by its wrapped height plus 14.
    y += text.measure_weighted(commit->summary, 16, FontWeight::Semibold, width).height + 14;

    draw_avatar(paint.scene, {x, y}, 32, commit->author_name,
                categorical_colour(colors, commit->author_email));
    // Name and email start 42 right of the 32-wide avatar and share the width left over.
    double const identity_room = std::max(width - 42, 12.0);
    text.draw_text(paint.scene, text.elide_to_width(commit->author_name, 13, identity_room),
                   {x + 42, y}, colors.text_primary, 13);
    text.draw_text(paint.scene, text.elide_to_width(commit->author_email, 12, identity_room),
                   {x + 42, y + 17}, colors.text_muted, 12);
    y += 44;

    // The id is cut to 12 characters here, parents to 7 below.
    paint_key_value(paint, x, y, width, "commit", std::string_view(commit->id).substr(0, 12), true);
    y += key_value_row;
    paint_key_value(paint, x, y, width, "date", commit->relative_time, false);
    y += key_value_row;
    // A commit without parents skips the parents row; a commit without refs likewise skips the
    // refs row.
    if (!commit->parents.empty()) {
        std::vector<std::string> short_ids;
        for (auto const& parent : commit->parents)
            short_ids.push_back(parent.substr(0, 7));
        paint_key_value(paint, x, y, width, "parents", join(short_ids, ", "), true);
        y += key_value_row;
    }
    if (!commit->refs.empty()) {
        std::vector<std::string> names;
        for (auto const& ref : commit->refs)
            names.push_back(ref.name);
        paint_key_value(paint, x, y, width, "refs", join(names, ", "), false);
        y += key_value_row;
    }

    y += 8;
    hline(paint.scene, x, pane.x1 - 20, y, colors.divider);
    // The body wraps at `width`; with or without a body there is a 14 gap below the divider before
    // the changed files.
    if (!commit->body.empty()) {
        y += 14;
        text.draw_text(paint.scene, commit->body, {x, y}, colors.text_secondary, 13, width);
        y += text.measure(commit->body, 13, width).height + 18;
    } else {
        y += 14;
    }
    // `right` mirrors the 20 left margin and is where the file counts are right-aligned.
    paint_changed_files(paint, *commit, pane, x, y, width, pane.x1 - 20);
    paint.scene.pop_clip();
}

} // namespace git_client
