/*
 * Paints a file's diff into a body rectangle, either unified (old and new numbers, a +/- marker
 * and code on each row) or side by side (old lines in the left half, new lines in the right).
 * paint_diff measures the number columns from the diff's largest line number and stores them in
 * state.metrics. For a binary or empty diff it draws a placeholder; otherwise it clips to the body
 * and hands the drawing to a BodyPainter. BodyPainter lays out only the rows that reach into the
 * body and takes highlighted tokens and split rows from state.diff_cache. Unless the view is
 * read-only, the unified layout also adds hit regions for picking lines in the gutter and for the
 * stage, unstage and discard buttons on hunk headers. paint_diff_body and paint_read_only_diff
 * differ only in the flags, area and layout they pass to paint_diff.
 */
#include "ui/diff_view.h"

#include "runtime/ui/button.h"
#include "runtime/ui/colors.h"
#include "runtime/ui/scene.h"
#include "runtime/ui/text_render.h"
#include "runtime/ui/theme.h"
#include "ui/draw.h"
#include "ui/hit_list.h"
#include "ui/line_picking.h"
#include "ui/paint_context.h"
#include "ui/view_state.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

namespace git_client {

namespace {

using zarn_ui::Color;
using zarn_ui::Point;
using zarn_ui::Rect;
using zarn_ui::scene::Scene;
using zarn_ui::text_render::FontStyle;
using zarn_ui::text_render::FontWeight;
using zarn_ui::text_render::TextRenderer;
using zarn_ui::tokens::colors::Colors;
using zarn_ui::tokens::colors::StatusRole;
using zarn_ui::widget::button::Button;
using zarn_ui::widget::button::ButtonVariant;

// Code is set in the monospace face.
constexpr double code_size = 12.5;
constexpr FontStyle monospace_style = FontStyle::Monospace;

// Placeholder messages are drawn at this size, this far right of and below the body's top-left
// corner.
constexpr double placeholder_size = 14;
constexpr double placeholder_offset = 24;

// These are floors for the measured metrics. A row is never shorter than 18, the old-number column
// never narrower than 40, the new-number column never narrower than 44, and unified text never
// starts less than 96 from the body's left edge.
constexpr double min_row_height = 18;
constexpr double min_number_width = 40;
constexpr double min_new_number_column = 44;
constexpr double min_text_start = 96;
// Unified text begins this far right of its marker.
constexpr double marker_advance = 14;
// Side-by-side text begins this far right of the line number's edge.
constexpr double split_text_gap = 10;

// Hunk buttons: padded_label_width adds button_padding to the label's measured width to give the
// button's width.
constexpr double button_label_size = 11;
constexpr FontWeight button_weight = FontWeight::Medium;
constexpr double button_padding = 20;
// Buttons keep this much of their row free above and below.
constexpr double button_margin = 2;
constexpr double button_radius = 5;

// Picked lines: an accent tint over the row and a bar at its left edge.
constexpr double picked_tint_alpha = 0.22;
constexpr double picked_bar_width = 3;

// Row geometry measured from the body's left edge and a row's top. number_width is the right edge
// of the old-number column and gutter_width the right edge of the new-number column. text_start is
// where the unified marker column begins, and text_offset is the gap from a row's top to its text.
struct LineMetrics {
    double row_height = min_row_height;
    double text_offset = 0;
    double number_width = min_number_width;
    double gutter_width = 0;
    double text_start = min_text_start;
    double inset = 0;
};

// Counts base-10 digits, so 0 gives 1. For 1234 the loop runs for 1234, 123 and 12, which gives 4.
size_t decimal_digits(uint32_t number)
{
    size_t digits = 1;
    for (; number >= 10; number /= 10)
        ++digits;
    return digits;
}

// The columns are as wide as the longest line number needs, with room for at least two digits.
LineMetrics measure_line_metrics(TextRenderer& text, double inset, uint32_t largest_line_number)
{
    LineMetrics metrics;
    metrics.inset = inset;
    // An "M" measures the height of a code line. The row is 2 taller and text_offset centres the
    // text vertically: an M 15 high gives a row of max(17, 18) = 18 and an offset of 1.5.
    double const m_height = text.measure_styled("M", code_size, monospace_style).height;
    metrics.row_height = std::max(m_height + 2, min_row_height);
    metrics.text_offset = (metrics.row_height - m_height) / 2;
    // A run of zeros as long as the largest number, with at least two, measures the widest number.
    // A largest number of 1234 measures "0000"; 7 measures "00".
    std::string const zeros(std::max<size_t>(decimal_digits(largest_line_number), 2), '0');
    double const run = text.measure_styled(zeros, code_size, monospace_style).width;
    // Each number column is the run plus one inset on each side, with its own floor, and the text
    // starts three insets past the gutter. With inset 4 and a run of 30: old column max(38, 40) =
    // 40, gutter 40 + max(38, 44) = 84, text_start max(96, 96) = 96.
    metrics.number_width = std::max(2 * inset + run, min_number_width);
    metrics.gutter_width = metrics.number_width + std::max(2 * inset + run, min_new_number_column);
    metrics.text_start = std::max(metrics.gutter_width + 3 * inset, min_text_start);
    return metrics;
}

// Copies this frame's metrics field by field into the diff_* members. paint_diff calls this before
// its placeholder returns, so the values are refreshed even when no rows are drawn.
void record_metrics(PaintMetrics& out, LineMetrics const& metrics)
{
    out.diff_row_height = metrics.row_height;
    out.diff_text_offset = metrics.text_offset;
    out.diff_number_width = metrics.number_width;
    out.diff_gutter_width = metrics.gutter_width;
    out.diff_text_start = metrics.text_start;
    out.diff_inset = metrics.inset;
}

// Gives each token kind a theme colour. The return after the switch covers a value that matches
// none of the listed cases.
Color token_colour(Colors const& colors, TokenKind kind)
{
    switch (kind) {
    case TokenKind::Plain:
        return colors.text_primary;
    case TokenKind::Keyword:
        return colors.lanes[0];
    case TokenKind::String:
        return colors.status(StatusRole::Added);
    case TokenKind::Comment:
        return colors.text_muted;
    case TokenKind::Number:
        return colors.status(StatusRole::Modified);
    case TokenKind::Type:
        return colors.status(StatusRole::Renamed);
    case TokenKind::Punctuation:
        return colors.lanes[4];
    }
    return colors.text_primary;
}

// The rows [first, end) of `count` rows laid out from (body top - scroll) that reach into the
// body; rows wholly above or below it are never touched.
struct RowRange {
    size_t first = 0;
    size_t end = 0;
};

// Row i spans [i*h, (i+1)*h) below the unscrolled top. The first row that touches the view is
// floor(scroll/h), and the end is ceil((scroll+height)/h); both are clamped to [0, count]. With
// scroll 45, height 100 and h 18, this gives rows 2 to 9. With count 5, the end clamps to 5, and a
// scroll past the last row gives an empty range.
RowRange visible_rows(Rect const& body, double scroll, double row_height, size_t count)
{
    double const first = std::floor(scroll / row_height);
    double const end = std::ceil((scroll + body.height()) / row_height);
    auto const clamp = [count](double row) {
        return static_cast<size_t>(std::clamp(row, 0.0, static_cast<double>(count)));
    };
    return {clamp(first), clamp(end)};
}

// Draws one diff's rows for one frame. It holds references to the paint context, diff and metrics,
// so it must not outlive the paint_diff call that builds it.
class BodyPainter {
  public:
    // `read_only`: no hunk buttons and no line picking (a commit's diff).
    BodyPainter(PaintContext& paint, Rect const& body, FileDiff const& diff,
                LineMetrics const& metrics, double scroll, bool read_only)
        : m_paint(paint), m_scene(paint.scene), m_text(paint.text()), m_colors(paint.colors()),
          m_body(body), m_diff(diff), m_metrics(metrics),
          m_highlight(paint.state.settings.settings.syntax_highlight), m_scroll(scroll),
          m_read_only(read_only), m_top(body.y0 - scroll)
    {
    }

    void paint_unified(ChangeArea area);
    void paint_split();

  private:
    // A hunk header button's rect, label and look. layout_hunk_buttons fills it, and
    // paint_hunk_button paints it and registers its hit region.
    struct HunkButtonLayout {
        Rect rect;
        std::string label;
        bool discard = false;
        // The button acts on the picked lines instead of the whole hunk.
        bool lines = false;
        // Whether the button carries the window's one "git.lines:" node.
        bool publish = false;
        bool hovered = false;
        ButtonVariant variant = ButtonVariant::Quiet;
    };

    // Rows all have the same height, so row `row` starts at m_top plus row times row_height,
    // clipped horizontally to [x0, x1].
    Rect row_rect(size_t row, double x0, double x1) const
    {
        double const y0 = m_top + static_cast<double>(row) * m_metrics.row_height;
        return {x0, y0, x1, y0 + m_metrics.row_height};
    }
    double text_y(Rect const& row) const { return row.y0 + m_metrics.text_offset; }

    void paint_background(Rect const& row, DiffLineKind kind);
    void paint_picked_mark(Rect const& row);
    void paint_number(std::optional<uint32_t> number, double right, Rect const& row);
    void paint_code(DiffLine const& line, size_t index, Point origin, double right,
                    DiffViewCache::Highlight highlight);
    std::array<HunkButtonLayout, 2> layout_hunk_buttons(Rect const& row, size_t hunk,
                                                        ChangeArea area, size_t& count) const;
    void paint_hunk_button(HunkButtonLayout const& button, size_t hunk);

    PaintContext& m_paint;
    Scene& m_scene;
    TextRenderer& m_text;
    Colors const& m_colors;
    Rect m_body;
    FileDiff const& m_diff;
    LineMetrics const& m_metrics;
    bool m_highlight;
    double m_scroll;
    bool m_read_only;
    // Where row 0 would begin.
    double m_top;
};

// Context rows keep the body fill that paint_diff drew. A hunk header gets the panel colour and a
// one-unit divider half a unit inside its top and bottom edges, which keeps both lines inside the
// row.
void BodyPainter::paint_background(Rect const& row, DiffLineKind kind)
{
    switch (kind) {
    case DiffLineKind::Context:
        return;
    case DiffLineKind::Added:
        m_scene.fill_rect(row, added_tint(m_colors));
        return;
    case DiffLineKind::Removed:
        m_scene.fill_rect(row, removed_tint(m_colors));
        return;
    case DiffLineKind::HunkHeader:
        m_scene.fill_rect(row, m_colors.panel);
        hline(m_scene, row.x0, row.x1, row.y0 + 0.5, m_colors.divider);
        hline(m_scene, row.x0, row.x1, row.y1 - 0.5, m_colors.divider);
        return;
    case DiffLineKind::FileHeader:
        m_scene.fill_rect(row, m_colors.panel);
        return;
    }
}

// This is drawn after the row's background, so the translucent accent sits over the added or
// removed tint, and the numbers and text are drawn over it.
void BodyPainter::paint_picked_mark(Rect const& row)
{
    m_scene.fill_rect(row, m_colors.accent.with_alpha(picked_tint_alpha));
    m_scene.fill_rect({row.x0, row.y0, row.x0 + picked_bar_width, row.y1}, m_colors.accent);
}

// An absent number draws nothing. Otherwise the digits are measured and placed so that their right
// edge sits at `right`, which right-aligns the column.
void BodyPainter::paint_number(std::optional<uint32_t> number, double right, Rect const& row)
{
    if (!number)
        return;
    std::string const digits = std::to_string(*number);
    double const width = m_text.measure_styled(digits, code_size, monospace_style).width;
    m_text.draw_text_styled(m_scene, digits, {right - width, text_y(row)}, m_colors.text_muted,
                            code_size, monospace_style);
}

// Draws a code line's text from `origin`, token by token in their colours while highlighting is
// on. Tokens that start past `right` (where the line is clipped) are not drawn, so a very long
// line costs no more than a short one.
void BodyPainter::paint_code(DiffLine const& line, size_t index, Point origin, double right,
                             DiffViewCache::Highlight highlight)
{
    // With highlighting off, the whole line is drawn in the primary text colour and the cache is
    // not consulted, so no tokens are computed.
    if (!m_highlight) {
        m_text.draw_text_styled(m_scene, line.text, origin, m_colors.text_primary, code_size,
                                monospace_style);
        return;
    }
    // The cache highlights this line the first time it is asked for it, with the rules `highlight`
    // selects, and keeps the tokens.
    auto const& tokens = m_paint.state.diff_cache.tokens(m_diff, index, highlight);
    double x = origin.x;
    for (Token const& token : tokens) {
        if (x >= right)
            return;
        double const width = m_text.measure_styled(token.text, code_size, monospace_style).width;
        // Plain tokens made only of spaces and tabs are measured, so they still advance x, but are
        // not drawn. Every other token is drawn in its kind's colour.
        if (token.kind != TokenKind::Plain ||
            token.text.find_first_not_of(" \t") != std::string::npos)
            m_text.draw_text_styled(m_scene, token.text, {x, origin.y},
                                    token_colour(m_colors, token.kind), code_size, monospace_style);
        // Tokens are laid end to end, each starting where the previous one's measured width ends.
        x += width;
    }
}

// The buttons of one hunk header row, right to left from one gap inside the right edge.
std::array<BodyPainter::HunkButtonLayout, 2>
BodyPainter::layout_hunk_buttons(Rect const& row, size_t hunk, ChangeArea area, size_t& count) const
{
    // `staged` decides whether the toggle's label says Stage or Unstage, and it ends the layout
    // before any discard button.
    bool const staged = area == ChangeArea::Staged;
    // While lines of this hunk are picked, its buttons act on those lines; only unstaged
    // files offer to discard them.
    bool const lines = hunk_has_picked_lines(m_paint.state, m_diff, hunk);
    std::array<HunkButtonLayout, 2> buttons;
    auto const& hovered = m_paint.state.hovered_hunk;
    double const gap = m_paint.theme().spacing.gap;
    // Buttons are placed from the right. `place` ends each rect at `right` and then moves `right`
    // one gap left of it, so buttons[0] is rightmost and the last one placed bounds the header
    // text.
    double right = row.x1 - gap;
    auto place = [&](HunkButtonLayout& button) {
        double const width = padded_label_width(m_text, button.label, button_label_size,
                                                button_weight, button_padding);
        button.rect = {right - width, row.y0 + button_margin, right, row.y1 - button_margin};
        right = button.rect.x0 - gap;
    };

    HunkButtonLayout& toggle = buttons[0];
    if (lines)
        toggle.label = staged ? "Unstage lines" : "Stage lines";
    else
        toggle.label = staged ? "Unstage hunk" : "Stage hunk";
    toggle.lines = lines;
    // hovered_hunk names a hunk and whether its discard button (true) or toggle (false) is
    // hovered. A hovered toggle is drawn with the Primary variant.
    toggle.hovered = hovered == HunkButton{hunk, false};
    toggle.variant = toggle.hovered ? ButtonVariant::Primary : ButtonVariant::Quiet;
    place(toggle);
    // `count` tells the caller how many of the two array slots are filled.
    count = 1;
    // A staged hunk gets only the toggle. With picked lines, only the Unstaged area goes on to a
    // discard button; otherwise a hunk outside the Staged area gets a whole-hunk discard.
    if (staged || (lines && area != ChangeArea::Unstaged))
        return buttons;

    HunkButtonLayout& discard = buttons[1];
    // While pending_discard is armed for this hunk, the label ends with a question mark. The
    // button keeps the Destructive variant even without hover.
    bool const armed = m_paint.state.pending_discard.is_hunk(hunk);
    if (lines)
        discard.label = armed ? "Discard lines?" : "Discard lines";
    else
        discard.label = armed ? "Discard?" : "Discard";
    discard.discard = true;
    discard.lines = lines;
    discard.hovered = hovered == HunkButton{hunk, true};
    discard.variant =
        discard.hovered || armed ? ButtonVariant::Destructive : ButtonVariant::QuietDestructive;
    place(discard);
    count = 2;
    return buttons;
}

void BodyPainter::paint_hunk_button(HunkButtonLayout const& layout, size_t hunk)
{
    // The same rect that is painted here is registered below as a hit region, clipped to the body,
    // so rows scrolled partly out of view only take clicks on their visible part.
    Button button;
    button.label = layout.label;
    button.rect = layout.rect;
    button.corner_radius = button_radius;
    button.hovered = layout.hovered;
    button.label_size = button_label_size;
    button.weight = button_weight;
    button.variant = layout.variant;
    Button::paint(m_scene, button);

    if (layout.lines) {
        // The lines' buttons are published once, on the first hunk holding picked lines.
        std::optional<SemanticNode> node;
        // Without publish, the hit region still runs the picked-lines command but carries no
        // semantic node. Each git.lines name is therefore attached only on the first picked hunk.
        if (layout.publish)
            node = SemanticNode{layout.discard ? "git.lines:Discard" : "git.lines:Toggle",
                                layout.label};
        m_paint.hits.add_clipped(layout.rect, m_body,
                                 Command::with_index(layout.discard ? CommandId::DiscardPickedLines
                                                                    : CommandId::StagePickedLines,
                                                     hunk),
                                 std::move(node));
        return;
    }
    // Whole-hunk buttons carry nodes named by the hunk index. Hunk 3 gives "git.hunk:3:Toggle" and
    // "git.hunk:3:Discard".
    std::string const prefix = "git.hunk:" + std::to_string(hunk);
    if (layout.discard) {
        m_paint.hits.add_clipped(layout.rect, m_body,
                                 Command::with_index(CommandId::DiscardHunk, hunk),
                                 SemanticNode{prefix + ":Discard", "Discard hunk"});
        return;
    }
    m_paint.hits.add_clipped(layout.rect, m_body, Command::with_index(CommandId::ToggleHunk, hunk),
                             SemanticNode{prefix + ":Toggle", layout.label});
}

void BodyPainter::paint_unified(ChangeArea area)
{
    // Columns from the left are: old numbers, new numbers, a one-unit divider one inset left of
    // the marker, the +/- marker, and then the code marker_advance further right.
    double const marker_x = m_body.x0 + m_metrics.text_start;
    double const divider_x = marker_x - m_metrics.inset;
    // The hunk of the first picked line (none: past every hunk).
    auto const& picked = m_paint.state.picked_lines;
    // An empty selection or an out-of-range front index yields hunks.size(), which matches no
    // hunk. In that case no button publishes the git.lines nodes.
    size_t const first_picked_hunk = !picked.empty() && picked.front() < m_diff.lines.size()
                                         ? m_diff.lines[picked.front()].hunk
                                         : m_diff.hunks.size();
    RowRange const rows = visible_rows(m_body, m_scroll, m_metrics.row_height, m_diff.lines.size());
    for (size_t index = rows.first; index < rows.end; ++index) {
        DiffLine const& line = m_diff.lines[index];
        Rect const row = row_rect(index, m_body.x0, m_body.x1);
        paint_background(row, line.kind);
        // In an editable view, a pickable line gets a hit region over its gutter that picks this
        // line index. Its picked mark is drawn before the numbers and text so they stay on top.
        if (!m_read_only && is_pickable(line)) {
            // The gutter is the line numbers and the line's +/- marker.
            Rect const gutter{m_body.x0, row.y0, marker_x + marker_advance, row.y1};
            if (is_line_picked(m_paint.state, index))
                paint_picked_mark(row);
            m_paint.hits.add_clipped(gutter, m_body,
                                     Command::with_index(CommandId::PickLine, index));
        }
        // Old numbers are right-aligned to number_width and new ones to gutter_width, so a line
        // missing one side leaves that column blank.
        paint_number(line.old_line, m_body.x0 + m_metrics.number_width, row);
        paint_number(line.new_line, m_body.x0 + m_metrics.gutter_width, row);
        m_scene.fill_rect({divider_x, row.y0, divider_x + 1, row.y1}, m_colors.divider);

        Point const marker{marker_x, text_y(row)};
        Point const code{marker_x + marker_advance, text_y(row)};
        switch (line.kind) {
        case DiffLineKind::Added:
            m_text.draw_text_styled(m_scene, "+", marker, m_colors.status(StatusRole::Added),
                                    code_size, monospace_style);
            paint_code(line, index, code, m_body.x1, DiffViewCache::Highlight::FileLanguage);
            break;
        case DiffLineKind::Removed:
            m_text.draw_text_styled(m_scene, "-", marker, m_colors.status(StatusRole::Deleted),
                                    code_size, monospace_style);
            paint_code(line, index, code, m_body.x1, DiffViewCache::Highlight::FileLanguage);
            break;
        case DiffLineKind::Context:
            paint_code(line, index, code, m_body.x1, DiffViewCache::Highlight::FileLanguage);
            break;
        case DiffLineKind::FileHeader:
            m_text.draw_text_styled(m_scene, line.text, marker, m_colors.text_muted, code_size,
                                    monospace_style);
            break;
        case DiffLineKind::HunkHeader: {
            // Only a hunk's own header row carries its buttons; a diff without hunks (a mode
            // change) has none to offer.
            bool const own_header =
                line.hunk < m_diff.hunks.size() && m_diff.hunks[line.hunk].first_line == index;
            size_t count = 0;
            std::array<HunkButtonLayout, 2> buttons;
            if (own_header && !m_read_only)
                buttons = layout_hunk_buttons(row, line.hunk, area, count);
            // publish is set after layout because it depends on which hunk holds the first picked
            // line, not on this hunk alone.
            for (size_t b = 0; b < count; ++b)
                buttons[b].publish = buttons[b].lines && first_picked_hunk == line.hunk;
            // The header text stops one gap before the leftmost button, or at the body's right
            // edge when there are no buttons. It is elided to the room between the marker and
            // there.
            double const text_end =
                count > 0 ? buttons[count - 1].rect.x0 - m_paint.theme().spacing.gap : m_body.x1;
            std::string const shown =
                elide_monospace(m_text, line.text, code_size, text_end - marker_x);
            m_text.draw_text_styled(m_scene, shown, marker, m_colors.status(StatusRole::Renamed),
                                    code_size, monospace_style);
            // Buttons are painted after the header text, so they sit over it.
            for (size_t b = 0; b < count; ++b)
                paint_hunk_button(buttons[b], line.hunk);
            break;
        }
        }
    }
}

void BodyPainter::paint_split()
{
    // Each split row pairs an optional left (old) and an optional right (new) line index. An empty
    // side leaves that half of the row blank.
    auto const& rows = m_paint.state.diff_cache.split(m_diff);
    RowRange const range = visible_rows(m_body, m_scroll, m_metrics.row_height, rows.size());
    // Rounding the middle puts the divider and both clip edges on a whole unit.
    double const middle = std::round(m_body.x0 + m_body.width() / 2);
    std::array<Rect, 2> const halves = {Rect{m_body.x0, m_body.y0, middle, m_body.y1},
                                        Rect{middle, m_body.y0, m_body.x1, m_body.y1}};
    for (size_t side = 0; side < 2; ++side) {
        Rect const& half = halves[side];
        // Each half has a single number column: old numbers on the left, new numbers on the right.
        // The numbers are right-aligned one inset past number_width from the half's left edge.
        double const number_right = half.x0 + m_metrics.number_width + m_metrics.inset;
        // Each half is clipped on its own so that a long left line never runs into the right.
        m_scene.push_clip(half);
        for (size_t k = range.first; k < range.end; ++k) {
            std::optional<size_t> const index = side == 0 ? rows[k].left : rows[k].right;
            if (!index)
                continue;
            DiffLine const& line = m_diff.lines[*index];
            Rect const row = row_rect(k, half.x0, half.x1);
            paint_background(row, line.kind);
            // The split layout shows picked marks but registers no hit regions, so picking lines
            // and pressing hunk buttons are only possible in the unified layout.
            if (!m_read_only && is_line_picked(m_paint.state, *index))
                paint_picked_mark(row);
            paint_number(side == 0 ? line.old_line : line.new_line, number_right, row);
            Point const origin{number_right + split_text_gap, text_y(row)};
            switch (line.kind) {
            case DiffLineKind::HunkHeader:
                m_text.draw_text_styled(m_scene, line.text, origin,
                                        m_colors.status(StatusRole::Renamed), code_size,
                                        monospace_style);
                break;
            case DiffLineKind::FileHeader:
                m_text.draw_text_styled(m_scene, line.text, origin, m_colors.text_muted, code_size,
                                        monospace_style);
                break;
            case DiffLineKind::Context:
            case DiffLineKind::Added:
            case DiffLineKind::Removed:
                // Code here uses the PlainText rules, which are cached separately from the unified
                // tokens. Token drawing stops at the half's right edge.
                paint_code(line, *index, origin, half.x1, DiffViewCache::Highlight::PlainText);
                break;
            }
        }
        m_scene.pop_clip();
    }
    // The divider is drawn after both half clips are popped, under the body clip only, so it spans
    // the full body height.
    m_scene.fill_rect({middle, m_body.y0, middle + 1, m_body.y1}, m_colors.divider);
}

void paint_placeholder(PaintContext& paint, Rect const& body, std::string_view message)
{
    paint.text().draw_text(paint.scene, message,
                           {body.x0 + placeholder_offset, body.y0 + placeholder_offset},
                           paint.colors().text_muted, placeholder_size);
}

} // namespace

namespace {

void paint_diff(PaintContext& paint, Rect const& body, FileDiff const* diff, double scroll,
                bool read_only, ChangeArea area, DiffLayout layout)
{
    ViewState& state = paint.state;
    // A null diff has no line numbers, so 0 is passed and the columns are sized for two digits.
    uint32_t const largest = diff ? state.diff_cache.largest_line_number(*diff) : 0;
    LineMetrics const metrics =
        measure_line_metrics(paint.text(), paint.theme().spacing.inset, largest);
    // Metrics are recorded before the placeholder returns, so state.metrics always describes the
    // latest call.
    record_metrics(state.metrics, metrics);

    // The body fill is the background that Context rows show, since paint_background draws nothing
    // for them.
    paint.scene.fill_rect(body, paint.colors().window_background);
    // Binary is checked first, so a binary diff with no lines still shows the binary message.
    if (diff && diff->is_binary) {
        paint_placeholder(paint, body, "Binary file — no textual diff");
        return;
    }
    if (!diff || diff->lines.empty()) {
        paint_placeholder(paint, body, "No changes to display");
        return;
    }

    // Rows partly past the body's top or bottom are cut at its edges by this clip.
    paint.scene.push_clip(body);
    BodyPainter painter(paint, body, *diff, metrics, scroll, read_only);
    switch (layout) {
    case DiffLayout::Unified:
        painter.paint_unified(area);
        break;
    case DiffLayout::Split:
        painter.paint_split();
        break;
    }
    paint.scene.pop_clip();
}

} // namespace

void paint_diff_body(PaintContext& paint, Rect const& body)
{
    ViewState const& state = paint.state;
    // Editable view: hunk buttons and picking are on. The area comes from the selection's list and
    // falls back to Unstaged when nothing is selected.
    paint_diff(paint, body, selected_diff(state), state.diff_scroll, false,
               state.selection ? state.selection->list : ChangeArea::Unstaged,
               state.settings.settings.diff_layout);
}

void paint_read_only_diff(PaintContext& paint, Rect const& body, FileDiff const* diff,
                          double scroll, std::optional<DiffLayout> layout)
{
    // The Staged area is never consulted here, because layout_hunk_buttons only runs when
    // read_only is false.
    paint_diff(paint, body, diff, scroll, true, ChangeArea::Staged,
               layout.value_or(paint.state.settings.settings.diff_layout));
}

} // namespace git_client
