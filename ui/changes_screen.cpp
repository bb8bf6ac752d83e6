/*
 * Paints the Changes screen's left column and the header band of the diff pane beside it. The
 * column stacks the staged, unstaged and untracked sections in a scrolled list above a fixed
 * commit footer. A ColumnPainter carries the frame's paint context, metrics and the column and
 * list rectangles through each section, header, row and the footer. Only rows that meet the list
 * are laid out, and clickable parts are recorded in the hit list with a command and a semantic
 * node. The text helpers at the end build the labels and counts that both painters show.
 */
#include "ui/changes_screen.h"

#include "base/text.h"
#include "runtime/ui/button.h"
#include "runtime/ui/colors.h"
#include "runtime/ui/scene.h"
#include "runtime/ui/surface.h"
#include "runtime/ui/text_render.h"
#include "runtime/ui/theme.h"
#include "ui/band_button.h"
#include "ui/draw.h"
#include "ui/hit_list.h"
#include "ui/paint_context.h"
#include "ui/view_state.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <string_view>

namespace git_client {

using zarn_ui::Color;
using zarn_ui::Rect;
using zarn_ui::a11y::Role;
using zarn_ui::text_render::TextRenderer;

namespace {

using zarn_ui::text_render::FontStyle;
using zarn_ui::text_render::FontWeight;
using zarn_ui::tokens::colors::StatusRole;
using zarn_ui::widget::button::ButtonVariant;

constexpr FontStyle monospace = FontStyle::Monospace;
constexpr FontWeight regular = FontWeight::Regular;
constexpr FontWeight medium = FontWeight::Medium;
constexpr FontWeight semibold = FontWeight::Semibold;
// The tint of selected rows, stage buttons and count chips.
constexpr double raised_lift = 0.72;
// Left edge of section titles, change letters and the right edge of section buttons.
constexpr double side = 14;
// Left edge of a row's file name, which leaves room for the change letter drawn at `side`.
constexpr double name_left = 32;
constexpr double stage_button_right = 8;
constexpr double counts_gap = 8;
constexpr double directory_gap = 6;
// Space added after a section's last row, before the next header.
constexpr double section_tail = 8;
constexpr double empty_left = 20;
constexpr double footer_spacing = 10;
constexpr double commit_min_width = 138;
constexpr double head_gap = 10;
// Width of the accent bar on a selected row's left edge.
constexpr double selection_bar = 3;

// The diff header.
constexpr double header_side = 16;
constexpr double discard_gap = 12;
constexpr double discard_inset = 6;
constexpr double title_min_width = 40;

constexpr std::string_view nothing_here = "— nothing here —";
// The typographic minus, used on unstage buttons and in the diff header's deletion count; row
// counts use a hyphen instead.
constexpr std::string_view minus_sign = "−";

// The column's sizes for the theme and its text faces.
struct ColumnMetrics {
    double header = 0;
    double row = 0;
    double pitch = 0;
    double empty_line = 0;
    double identity = 0;
    double message = 0;
    double button = 0;
    double footer = 0;
};

// Each size is derived from a text face and then floored. With a line height of 16 at every face,
// header and row are 30 (28 raised to the floor) and message is 54 (53 raised). The footer is two
// margins plus identity, message, button and both spacings, at least 150.
ColumnMetrics column_metrics(TextRenderer& text, zarn_ui::theme::Spacing const& spacing)
{
    ColumnMetrics m;
    m.header = std::max(line_height(text, 12, semibold) + 12, 30.0);
    m.row = std::max(line_height(text, 12.5, medium) + 12, 30.0);
    m.pitch = m.row + spacing.inset;
    m.empty_line = std::max(line_height(text, 12, regular) + 6, 22.0);
    m.identity = std::max(line_height(text, 11.5, regular), 22.0);
    m.message = std::max(2 * line_height(text, 13, regular) + 21, 54.0);
    m.button = std::max(line_height(text, 12, semibold) + 12, 30.0);
    m.footer = std::max(2 * spacing.margin + m.identity + footer_spacing + m.message +
                            footer_spacing + m.button,
                        150.0);
    return m;
}

// A section of the column: the change list it shows and its title.
struct Section {
    ChangeArea list;
    std::string_view title;
};

// Painted in this order, each section starting where the previous one ended.
constexpr std::array sections = {
    Section{ChangeArea::Staged, "Staged Changes"},
    Section{ChangeArea::Unstaged, "Unstaged Changes"},
    Section{ChangeArea::Untracked, "Untracked Files"},
};

// What one frame of the column needs everywhere.
struct ColumnPainter {
    // Held by reference, since the painter lives only for one paint call.
    PaintContext& paint;
    ColumnMetrics const& metrics;
    // `column` is the whole column; `list` is its scrolled part above the footer, used to skip
    // unseen parts and to clip hits.
    Rect column;
    Rect list;

    TextRenderer& text() const { return paint.text(); }
    auto const& colors() const { return paint.colors(); }
    auto const& spacing() const { return paint.theme().spacing; }

    // Paints one section from `top`; returns where the next one starts.
    double section(Section const& section, double top) const;
    void section_header(Section const& section, size_t count, double top) const;
    void row(ChangeArea list_area, size_t index, FileEntry const& entry, double top) const;
    void footer(Rect const& footer) const;
};

double ColumnPainter::section(Section const& section, double top) const
{
    auto const& entries = change_list(paint.state.snapshot, section.list);
    // The header is drawn only when its band meets the list.
    if (Rect{column.x0, top, column.x1, top + metrics.header}.intersects(list))
        section_header(section, entries.size(), top);

    double const rows_top = top + metrics.header + spacing().inset;
    // An empty list takes one line with a muted placeholder in place of rows.
    if (entries.empty()) {
        double const line = line_height(text(), 12, regular);
        text().draw_text(paint.scene, nothing_here,
                         {column.x0 + empty_left, centre_y(rows_top, metrics.empty_line, line)},
                         colors().text_muted, 12);
        return rows_top + metrics.empty_line;
    }

    // Only the rows that meet the list area are laid out, so a long list costs what a short
    // one does.
    double const count = static_cast<double>(entries.size());
    // Row i spans rows_top + i·pitch plus `row`. `first` is the first row whose bottom passes
    // list.y0, and `last` is one past the final row starting above list.y1. With rows_top -100,
    // list 0 to 300, row 30 and pitch 34: first is floor(70/34)+1 = 3, because row 2 ends at -2,
    // and last is ceil(400/34) = 12, because row 11 starts at 274. Both are clamped to 0..count.
    double const first =
        std::clamp(std::floor((list.y0 - rows_top - metrics.row) / metrics.pitch) + 1, 0.0, count);
    double const last = std::clamp(std::ceil((list.y1 - rows_top) / metrics.pitch), 0.0, count);
    for (auto i = static_cast<size_t>(first); i < static_cast<size_t>(last); ++i)
        row(section.list, i, entries[i], rows_top + static_cast<double>(i) * metrics.pitch);
    // The end is computed from the count, not from the rows drawn, so later sections keep their
    // place while scrolling.
    return rows_top + (count - 1) * metrics.pitch + metrics.row + section_tail;
}

void ColumnPainter::section_header(Section const& section, size_t count, double top) const
{
    auto& scene = paint.scene;
    Rect const band{column.x0, top, column.x1, top + metrics.header};
    bool const staged = section.list == ChangeArea::Staged;
    // An empty section gets no button; the staged section unstages all, and both other sections
    // stage all.
    std::string_view const label = count == 0 ? std::string_view()
                                   : staged   ? "Unstage all"
                                              : "Stage all";

    // `end` is where the title and count chip must stop: before the button label when there is
    // one, otherwise side plus a gap from the edge.
    double end = column.x1 - side - spacing().gap;
    double label_x = column.x1;
    if (!label.empty()) {
        auto const size = text().measure_weighted(label, 11, medium);
        label_x = column.x1 - side - size.width;
        end = label_x - 2 * spacing().gap;
        text().draw_text_weighted(scene, label,
                                  {label_x, centre_y(top, metrics.header, size.height)},
                                  colors().accent, 11, medium);
    }

    std::string const count_text = std::to_string(count);
    double const chip_width = text().measure_weighted(count_text, 10, medium).width + 12;
    double const title_x = column.x0 + side;
    // The title is elided to the space left after the chip, but never to less than the theme's
    // minimum text width.
    double const room = std::max(end - title_x - chip_width, spacing().min_text_width);
    std::string const title = text().elide_to_width_weighted(section.title, 12, semibold, room);
    double const title_line = line_height(text(), 12, semibold);
    text().draw_text_weighted(scene, title, {title_x, centre_y(top, metrics.header, title_line)},
                              colors().text_primary, 12, semibold);
    double const title_width = text().measure_weighted(title, 12, semibold).width;
    text_chip(scene, count_text,
              {title_x + title_width + spacing().gap,
               centre_y(top, metrics.header, chip_height(text(), 10))},
              10, colors().lift(raised_lift), colors().text_primary);

    if (label.empty())
        return;
    std::string const word(area_word(section.list));
    // The hit spans the label with 4 spare on the left, out to the column's edge and over the full
    // header height, clipped to the list.
    Rect const hit{label_x - 4, band.y0, column.x1, band.y1};
    if (staged) {
        paint.hits.add_clipped(
            hit, list, Command::run(UnstageAll{}),
            SemanticNode{"git.changes.unstage-all:" + word, "Unstage all changes", Role::Button});
        return;
    }
    paint.hits.add_clipped(
        hit, list, Command::run(StageAll{}),
        SemanticNode{"git.changes.stage-all:" + word, "Stage all changes", Role::Button});
}

void ColumnPainter::row(ChangeArea list_area, size_t index, FileEntry const& entry,
                        double top) const
{
    auto& scene = paint.scene;
    auto const& state = paint.state;
    Rect const rect{column.x0, top, column.x1, top + metrics.row};
    bool const selected =
        state.selection && state.selection->list == list_area && state.selection->index == index;
    if (selected) {
        scene.fill_rect(rect, colors().lift(raised_lift));
        scene.fill_rect({rect.x0, rect.y0, rect.x0 + selection_bar, rect.y1}, colors().accent);
    }

    // The stage button.
    bool const staged = list_area == ChangeArea::Staged;
    // The button is two thirds of the row height wide (20 for a 30 row) and is inset top and
    // bottom by the theme's inset.
    double const button_width = metrics.row * 20 / 30;
    Rect const button{column.x1 - stage_button_right - button_width, top + spacing().inset,
                      column.x1 - stage_button_right, top + metrics.row - spacing().inset};
    zarn_ui::surface::card(scene, button, 4, colors().lift(raised_lift));
    // Staged rows show a minus in the deleted colour; all other rows show a plus in the added
    // colour.
    std::string_view const glyph = staged ? minus_sign : "+";
    auto const glyph_size = text().measure_styled(glyph, 14, monospace);
    text().draw_text_styled(scene, glyph,
                            {button.x0 + (button.width() - glyph_size.width) / 2,
                             centre_y(button.y0, button.height(), glyph_size.height)},
                            staged ? colors().status(StatusRole::Deleted)
                                   : colors().status(StatusRole::Added),
                            14, monospace);

    // The change letter.
    std::string_view const letter = change_letter(entry.kind);
    double const letter_line = text().measure_styled(letter, 12, monospace).height;
    text().draw_text_styled(scene, letter,
                            {column.x0 + side, centre_y(top, metrics.row, letter_line)},
                            status_colour(colors(), entry.kind), 12, monospace);

    // The counts, right-aligned before the button; the name and directory end before them.
    double text_end = button.x0 - counts_gap;
    if (std::string const counts = row_counts(entry); !counts.empty()) {
        auto const size = text().measure_styled(counts, 11, monospace);
        double const x = button.x0 - counts_gap - size.width;
        text().draw_text_styled(scene, counts, {x, centre_y(top, metrics.row, size.height)},
                                colors().text_muted, 11, monospace);
        text_end = x - counts_gap;
    }

    std::string_view const path = entry_path(entry);
    // The name is the part after the last slash and is drawn first, with its room floored at zero.
    // The directory follows it in smaller muted text only when at least the theme's minimum text
    // width remains. For "src/ui/app.cpp" the name is "app.cpp" and the directory is "src/ui".
    size_t const slash = path.rfind('/');
    std::string_view const name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    double const name_x = column.x0 + name_left;
    std::string const shown_name =
        text().elide_to_width_weighted(name, 12.5, medium, std::max(text_end - name_x, 0.0));
    double const name_line = line_height(text(), 12.5, medium);
    text().draw_text_weighted(scene, shown_name, {name_x, centre_y(top, metrics.row, name_line)},
                              colors().text_primary, 12.5, medium);
    if (slash != std::string_view::npos) {
        double const directory_x =
            name_x + text().measure_weighted(shown_name, 12.5, medium).width + directory_gap;
        double const room = text_end - directory_x;
        if (room >= spacing().min_text_width) {
            std::string const directory = text().elide_to_width(path.substr(0, slash), 11, room);
            double const line = text().measure(directory, 11).height;
            text().draw_text(scene, directory, {directory_x, centre_y(top, metrics.row, line)},
                             colors().text_muted, 11);
        }
    }

    // The row rectangle selects the change, and the button stages or unstages the file.
    std::string const area(area_word(list_area));
    ChangeSelection const change{list_area, index};
    paint.hits.add_clipped(
        rect, list, Command::on_change(CommandId::SelectChange, change),
        SemanticNode{"git.change.open:" + area + ":" + std::string(path),
                     "Open " + std::string(path) + " diff, " + std::string(letter),
                     Role::ListItem});
    std::string const word = staged ? "Unstage" : "Stage";
    std::string file(path);
    Command const stage = staged ? Command::run(UnstageFile{std::move(file)})
                                 : Command::run(StageFile{std::move(file)});
    paint.hits.add_clipped(button, list, stage,
                           SemanticNode{"git.change." + word + ":" + area + ":" + std::string(path),
                                        word + " " + std::string(path), Role::Button});
}

// The identity row is laid out from the top and the Commit button from the bottom, and the message
// box takes everything between them.
void ColumnPainter::footer(Rect const& footer) const
{
    auto& scene = paint.scene;
    auto& state = paint.state;
    auto const& snapshot = state.snapshot;
    double const margin = spacing().margin;
    scene.fill_rect(footer, colors().window_background);
    hline(scene, footer.x0, footer.x1, footer.y0 + 0.5,
          zarn_ui::surface::edge_on(colors().window_background));

    // Who the commit will be by.
    double const identity_top = footer.y0 + margin;
    draw_avatar(scene, {footer.x0 + margin, identity_top}, metrics.identity, snapshot.user_name,
                categorical_colour(colors(), snapshot.user_email));
    // Without a user name the row prompts to set the git identity instead of showing an empty
    // name.
    std::string const identity = snapshot.user_name.empty()
                                     ? std::string("Set git identity")
                                     : snapshot.user_name + " <" + snapshot.user_email + ">";
    double const identity_room = std::max(
        footer.width() - metrics.identity - spacing().gap - 3 * margin, spacing().min_text_width);
    std::string const shown = text().elide_to_width(identity, 11.5, identity_room);
    text().draw_text(scene, shown,
                     {footer.x0 + margin + metrics.identity + spacing().gap,
                      centre_y(identity_top, metrics.identity, text().measure(shown, 11.5).height)},
                     colors().text_muted, 11.5);

    // The Commit button.
    size_t const staged = snapshot.staged.size();
    std::string const label = commit_button_label(staged);
    double const label_width = text().measure_weighted(label, 12, semibold).width;
    // The button is its label width plus two margins, at least commit_min_width, anchored to the
    // footer's bottom-right corner.
    double const button_width = std::max(label_width + 2 * margin, commit_min_width);
    Rect const button{footer.x1 - margin - button_width, footer.y1 - margin - metrics.button,
                      footer.x1 - margin, footer.y1 - margin};
    // Committing needs at least one staged file and a message that is not blank; otherwise the
    // button is drawn disabled and without hover.
    bool const enabled = staged > 0 && !is_blank(state.commit_input.text());

    // The message box between the identity row and the button.
    Rect const message{footer.x0 + margin, identity_top + metrics.identity + footer_spacing,
                       footer.x1 - margin, button.y0 - footer_spacing};
    // The input takes its rectangle for this frame before drawing, so it follows the footer's
    // layout.
    state.commit_input.apply_layout_external(message);
    state.commit_input.draw(scene);
    paint.hits.add(message, Command::simple(CommandId::FocusCommitInput),
                   SemanticNode{"git.commit-message", "Commit message", Role::TextInput});

    zarn_ui::widget::button::Button commit;
    commit.label = label;
    commit.rect = button;
    commit.corner_radius = 6;
    commit.hovered = enabled && button.contains(state.pointer);
    commit.disabled = !enabled;
    commit.label_size = 12;
    commit.weight = semibold;
    commit.variant = ButtonVariant::Primary;
    zarn_ui::widget::button::Button::paint(scene, commit);
    // A disabled button takes no clicks, so it is not recorded.
    if (enabled)
        paint.hits.add(button, Command::simple(CommandId::Commit),
                       SemanticNode{"git.changes.commit", "Commit staged changes", Role::Button});

    // The branch the commit lands on, left of the button.
    double const head_room = button.x0 - head_gap - (footer.x0 + margin);
    // The head text shares the button's line, elided to the room left of it and centred on its
    // height.
    std::string const head = text().elide_to_width("on " + snapshot.head, 11.5, head_room);
    double const head_line = text().measure(head, 11.5).height;
    text().draw_text(scene, head,
                     {footer.x0 + margin, centre_y(button.y0, button.height(), head_line)},
                     colors().text_muted, 11.5);
}

} // namespace

// For 0 staged files the label is plain "Commit"; 1 gives "Commit 1 file" and 3 gives "Commit 3
// files".
std::string commit_button_label(size_t staged_files)
{
    if (staged_files == 0)
        return "Commit";
    return "Commit " + std::to_string(staged_files) + (staged_files == 1 ? " file" : " files");
}

// Returns empty when both counts are zero, so the row draws nothing; 12 additions and 3 deletions
// give "+12 -3".
std::string row_counts(FileEntry const& entry)
{
    if (entry.additions == 0 && entry.deletions == 0)
        return {};
    return "+" + std::to_string(entry.additions) + " -" + std::to_string(entry.deletions);
}

// Like the row counts but spaced wider and with a typographic minus: "+12  −3".
std::string diff_header_counts(FileEntry const& entry)
{
    if (entry.additions == 0 && entry.deletions == 0)
        return {};
    return "+" + std::to_string(entry.additions) + "  " + std::string(minus_sign) +
           std::to_string(entry.deletions);
}

// A renamed file shows its old path, an arrow and the new path, such as "a.txt  →  b.txt";
// otherwise just the path.
std::string diff_header_title(FileEntry const& entry)
{
    std::string title(entry_path(entry));
    if (entry.old_path)
        return *entry.old_path + "  →  " + title;
    return title;
}

// The metrics are recomputed each frame. A column shorter than the footer gives the footer the
// whole column and leaves the list with no height.
void paint_changes_column(PaintContext& paint, Rect const& column)
{
    auto& scene = paint.scene;
    auto const& colors = paint.colors();
    ColumnMetrics const metrics = column_metrics(paint.text(), paint.theme().spacing);
    scene.fill_rect(column, colors.panel);

    Rect const footer{column.x0, std::max(column.y1 - metrics.footer, column.y0), column.x1,
                      column.y1};
    Rect const list{column.x0, column.y0, column.x1, footer.y0};
    ColumnPainter const painter{paint, metrics, column, list};

    scene.push_clip(list);
    // The first section starts above the list by the scroll offset, and each section returns the
    // top of the next.
    double top = list.y0 - paint.state.file_list_scroll;
    for (auto const& section : sections)
        top = painter.section(section, top);
    scene.pop_clip();

    // The footer is painted after the clip is popped, so it is not confined to the list.
    painter.footer(footer);
    vline(scene, column.x1 - 0.5, column.y0, column.y1, zarn_ui::surface::edge_on(colors.panel));
}

// Returns the band's height, at least 36, so the caller can place the diff below it. Parts are
// placed right to left: counts, then the discard button, then the history button, and the title
// takes whatever remains.
double paint_diff_header(PaintContext& paint, Rect const& pane)
{
    auto& scene = paint.scene;
    auto& text = paint.text();
    auto const& colors = paint.colors();
    auto const& state = paint.state;
    double const height = std::max(line_height(text, 13, medium) + 18, 36.0);
    Rect const band{pane.x0, pane.y0, pane.x1, pane.y0 + height};
    scene.fill_rect(band, colors.panel);
    hline(scene, band.x0, band.x1, band.y1 - 0.5, zarn_ui::surface::edge_on(colors.panel));

    // A selected file keeps its title and discard button even without a diff to show (an
    // untracked file's content is not read), so it can still be discarded.
    FileEntry const* entry = selected_change(state);
    // With nothing selected the band shows a prompt and records no hits.
    if (!entry) {
        std::string_view const placeholder = "Select a file to view its diff";
        double const line = text.measure(placeholder, 13).height;
        text.draw_text(scene, placeholder, {band.x0 + header_side, centre_y(band.y0, height, line)},
                       colors.text_muted, 13);
        return height;
    }

    // The counts stand at the right edge; the discard button and the title end before them.
    double right = band.x1 - header_side;
    double title_end = right;
    if (std::string const counts = diff_header_counts(*entry); !counts.empty()) {
        auto const size = text.measure_styled(counts, 12, monospace);
        double const x = right - size.width;
        text.draw_text_styled(scene, counts, {x, centre_y(band.y0, height, size.height)},
                              colors.text_muted, 12, monospace);
        // After the counts, the next button ends discard_gap before them, while the title ends
        // header_side before them.
        right = x - discard_gap;
        title_end = x - header_side;
    }

    double const top = band.y0 + discard_inset;
    double const bottom = band.y1 - discard_inset;
    // Only unstaged and untracked files in an open repository can be discarded.
    bool const discardable = state.repo_path && state.selection->list != ChangeArea::Staged;
    if (discardable) {
        // While a file discard is pending, the button reads "Discard file?" and is drawn
        // highlighted.
        bool const armed = state.pending_discard.is_file();
        Rect const discard = paint_band_button(
            paint, armed ? "Discard file?" : "Discard file", right, top, bottom, armed,
            Command::simple(CommandId::DiscardFile),
            SemanticNode{"git.discard-file", "Discard file changes", Role::Button});
        title_end = discard.x0 - discard_gap;
        right = title_end;
    }

    // The file's history and blame, for a file the repository has had.
    if (state.repo_path && state.selection->list != ChangeArea::Untracked) {
        Rect const history = paint_band_button(
            paint, "History", right, top, bottom, false, Command::simple(CommandId::ShowFileHistory),
            SemanticNode{"git.file-history", "File history and blame", Role::Button});
        title_end = history.x0 - discard_gap;
    }

    // The title keeps at least title_min_width, even when the buttons leave less.
    double const room = std::max(title_end - (band.x0 + header_side), title_min_width);
    std::string const title =
        text.elide_to_width_weighted(diff_header_title(*entry), 13, medium, room);
    double const line = line_height(text, 13, medium);
    text.draw_text_weighted(scene, title, {band.x0 + header_side, centre_y(band.y0, height, line)},
                            colors.text_primary, 13, medium);
    return height;
}

} // namespace git_client
