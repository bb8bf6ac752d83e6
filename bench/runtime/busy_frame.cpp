/*
 * Paints one fixed, dense screen so the renderer can be timed under a realistic load. layout only
 * records the rectangle. paint draws a header, then a clipped column of twelve file rows in three
 * sections, then a clipped diff pane whose row count follows the pane's height. paint also counts
 * its calls and uses up one of the frames asked for through want_frames, which is what
 * frame_request reports. The token table and token_colour give each code fragment a colour from
 * the theme by its kind.
 */
#include "bench/runtime/busy_frame.h"

#include "runtime/ui/avatar.h"
#include "runtime/ui/button.h"
#include "runtime/ui/scene.h"
#include "runtime/ui/surface.h"
#include "runtime/ui/text_render.h"
#include "runtime/ui/theme.h"

#include <array>
#include <string>

namespace zarn_ui::bench {

namespace {

using text_render::FontStyle;
using text_render::FontWeight;
using tokens::colors::StatusRole;
using widget::button::ButtonVariant;

// kind selects a colour in token_colour; 0, or any value it does not list, gives the primary text
// colour.
struct Token {
    char const* text;
    int kind;
};

std::array<std::array<Token, 8>, 6> const code_lines = {{
    {{{"    ", 0},
      {"let", 1},
      {" frame", 0},
      {" = ", 0},
      {"device", 0},
      {".acquire", 0},
      {"(", 0},
      {");", 0}}},
    {{{"    ", 0},
      {"if", 1},
      {" frame", 0},
      {".is_stale", 0},
      {"()", 0},
      {" {", 0},
      {" // retry", 3},
      {"", 0}}},
    {{{"        ", 0},
      {"return", 1},
      {" Err", 4},
      {"(", 0},
      {"\"stale frame\"", 2},
      {");", 0},
      {"", 0},
      {"", 0}}},
    {{{"    ", 0}, {"}", 0}, {"", 0}, {"", 0}, {"", 0}, {"", 0}, {"", 0}, {"", 0}}},
    {{{"    ", 0},
      {"blur", 0},
      {".run", 0},
      {"(", 0},
      {"&frame", 0},
      {", ", 0},
      {"12.5", 4},
      {");", 0}}},
    {{{"    ", 0},
      {"const", 1},
      {" TAPS", 0},
      {": ", 0},
      {"u32", 4},
      {" = ", 0},
      {"9", 4},
      {";", 0}}},
}};

// Kinds 1 and 4 borrow two different graph lane colours, and 2 borrows the Added status colour, so
// each kind stays distinct in both themes' palettes.
Color token_colour(theme::Theme const& theme, int kind)
{
    switch (kind) {
    case 1:
        return theme.colors.lanes[3];
    case 2:
        return theme.colors.status(StatusRole::Added);
    case 3:
        return theme.colors.text_muted;
    case 4:
        return theme.colors.lanes[2];
    default:
        return theme.colors.text_primary;
    }
}

} // namespace

// Only stores the rectangle that paint lays everything out against; no measuring happens here.
bool BusyFrameApp::layout(Rect const& rect)
{
    m_rect = rect;
    return false;
}

void BusyFrameApp::paint(scene::Scene& scene)
{
    // Counts every paint, asked for or not, while the countdown stops at zero; after
    // want_frames(3) and three paints, frame_request turns false.
    ++m_paints;
    if (m_frames_wanted > 0)
        --m_frames_wanted;
    auto const& theme = scene.theme();
    auto const& c = theme.colors;
    auto& text = scene.text();

    // Header: title, branch chip, status line, tabs and toolbar.
    scene.fill_rect({m_rect.x0, m_rect.y0, m_rect.x1, m_rect.y0 + 56}, c.panel);
    // A one-pixel rule along the header's bottom edge, from y0 + 55 to y0 + 56, in an edge colour
    // taken from the panel colour.
    scene.fill_rect({m_rect.x0, m_rect.y0 + 55, m_rect.x1, m_rect.y0 + 56},
                    surface::edge_on(c.panel));
    text.draw_text_weighted(scene, "renderer", {20, 10}, c.text_primary, 15, FontWeight::Bold);
    scene.fill_rounded_rect({110, 10, 160, 30}, 10, c.accent);
    text.draw_text_weighted(scene, "main", {118, 12}, Color::white(), 14, FontWeight::Medium);
    text.draw_text(scene, "8 pending changes", {20, 33}, c.text_muted, 11.5);
    surface::card(scene, {600, 12, 900, 44}, 9);
    // Tabs run left to right from x 606, each its text width plus 28 wide with a 6-pixel gap; if
    // "Changes" measures 60, it is 88 wide and the next tab starts at 700.
    double tab_x = 606;
    for (char const* tab : {"Changes", "History", "Branches & Remotes"}) {
        double w = text.measure_weighted(tab, 13, FontWeight::Medium).width + 28;
        // The first tab is recognised by tab_x still being 606, so only it gets the accent pill
        // and white text.
        if (tab_x == 606)
            scene.fill_rounded_rect({tab_x, 12, tab_x + w, 44}, 7, c.accent);
        text.draw_text_weighted(scene, tab, {tab_x + 14, 20},
                                tab_x == 606 ? Color::white() : c.text_muted, 13,
                                FontWeight::Medium);
        tab_x += w + 6;
    }
    widget::button::Button::paint(scene, {"Unified",
                                          {1040, 12, 1120, 44},
                                          7,
                                          false,
                                          false,
                                          12,
                                          FontWeight::Medium,
                                          ButtonVariant::Primary});
    widget::button::Button::paint(scene, {"Split",
                                          {1120, 12, 1180, 44},
                                          7,
                                          false,
                                          false,
                                          12,
                                          FontWeight::Medium,
                                          ButtonVariant::Quiet});
    widget::button::Button::paint(scene, {"Syntax",
                                          {1192, 12, 1260, 44},
                                          9,
                                          false,
                                          false,
                                          12,
                                          FontWeight::Medium,
                                          ButtonVariant::Primary});

    // The file column: sections, rows with stage cards, chips and a footer with an avatar.
    Rect column{m_rect.x0, m_rect.y0 + 56, m_rect.x0 + 320, m_rect.y1};
    scene.fill_rect(column, c.panel);
    // Rows that run past the column's bottom are cut off here rather than drawn over the footer
    // area.
    scene.push_clip(column);
    double y = column.y0 + 8;
    // label keeps counting across sections, so names run from module_0 to module_11.
    int label = 0;
    for (char const* section : {"Staged Changes", "Unstaged Changes", "Untracked Files"}) {
        text.draw_text_weighted(scene, section, {14, y + 7}, c.text_primary, 12,
                                FontWeight::Semibold);
        scene.fill_rounded_rect({140, y + 6, 160, y + 24}, 9, c.lift(0.72));
        text.draw_text(scene, "4", {147, y + 8}, c.text_primary, 10);
        text.draw_text_weighted(scene, "Stage all", {240, y + 8}, c.accent, 11, FontWeight::Medium);
        y += 34;
        for (int row = 0; row < 4; ++row, ++label) {
            // Only the first section's second row is highlighted: label < 3 holds just for label 1
            // there, since later sections' second rows have labels 5 and 9.
            if (row == 1 && label < 3)
                scene.fill_rect({column.x0, y, column.x1, y + 30}, c.lift(0.72));
            text.draw_text_styled(scene, "M", {14, y + 7}, c.status(StatusRole::Modified), 12,
                                  FontStyle::Monospace);
            std::string name = "module_" + std::to_string(label) + ".rs";
            // The name is shortened to fit 120 pixels before it is drawn at the same size and
            // weight it was measured with.
            text.draw_text_weighted(
                scene, text.elide_to_width_weighted(name, 12.5, FontWeight::Medium, 120),
                {32, y + 7}, c.text_primary, 12.5, FontWeight::Medium);
            text.draw_text(scene, "src/render", {160, y + 8}, c.text_muted, 11);
            text.draw_text_styled(scene, "+12 -3", {230, y + 8}, c.text_muted, 11,
                                  FontStyle::Monospace);
            // A small stage card with a plus sign at the row's right end, one per row.
            surface::card(scene, {292, y + 4, 312, y + 26}, 4, c.lift(0.72));
            text.draw_text_styled(scene, "+", {298, y + 5}, c.status(StatusRole::Added), 14,
                                  FontStyle::Monospace);
            y += 34;
        }
    }
    scene.pop_clip();
    // Drawn after pop_clip, so the avatar, author line and commit button at the bottom are not
    // limited to the file column's clip.
    widget::avatar::Avatar::draw_at(scene, {12, m_rect.y1 - 140, 34, m_rect.y1 - 118}, "AL",
                                    c.categorical(0));
    text.draw_text(scene, "Ada Lovelace <ada@example.org>", {42, m_rect.y1 - 136}, c.text_muted,
                   11.5);
    widget::button::Button::paint(scene, {"Commit 3 files",
                                          {170, m_rect.y1 - 44, 308, m_rect.y1 - 14},
                                          6,
                                          false,
                                          false,
                                          12,
                                          FontWeight::Semibold,
                                          ButtonVariant::Primary});

    // The diff: about 60 rows of numbered code in coloured tokens, tinted by kind.
    Rect diff{column.x1, column.y0 + 36, m_rect.x1, m_rect.y1};
    // The diff's header strip fills the 36 pixels between the column top and diff.y0.
    scene.fill_rect({diff.x0, column.y0, diff.x1, diff.y0}, c.panel);
    text.draw_text_weighted(scene, "src/render/scene.rs", {diff.x0 + 16, column.y0 + 9},
                            c.text_primary, 13, FontWeight::Medium);
    text.draw_text_styled(scene, "+24  \u221224", {diff.x1 - 110, column.y0 + 10}, c.text_muted, 12,
                          FontStyle::Monospace);
    scene.push_clip(diff);
    double row_height = 18;
    // Rows are drawn while a row's top is inside the pane; for a pane 708 pixels tall, rows 0 to
    // 39 are drawn, the last partly clipped.
    for (int row = 0; row * row_height < diff.height(); ++row) {
        double top = diff.y0 + row * row_height;
        // The row % 7 test comes first, so a row matching both tests, such as row 38 (38 % 7 is 3,
        // 38 % 11 is 5), is tinted as added.
        int kind = row % 7 == 3 ? 1 : row % 11 == 5 ? 2 : 0;
        if (kind == 1)
            scene.fill_rect({diff.x0, top, diff.x1, top + row_height},
                            c.status(StatusRole::Added).with_alpha(28 / 255.0));
        if (kind == 2)
            scene.fill_rect({diff.x0, top, diff.x1, top + row_height},
                            c.status(StatusRole::Deleted).with_alpha(28 / 255.0));
        // Both gutters show the same number, starting at 120 for the first row.
        std::string number = std::to_string(120 + row);
        text.draw_text_styled(scene, number, {diff.x0 + 10, top + 1.1875}, c.text_muted, 12.5,
                              FontStyle::Monospace);
        text.draw_text_styled(scene, number, {diff.x0 + 50, top + 1.1875}, c.text_muted, 12.5,
                              FontStyle::Monospace);
        scene.fill_rect({diff.x0 + 92, top, diff.x0 + 93, top + row_height}, c.divider);
        double x = diff.x0 + 110;
        // x moves on by each token's measured width, so the tokens sit end to end like one line of
        // text.
        for (auto const& token : code_lines[static_cast<size_t>(row) % code_lines.size()]) {
            if (!*token.text)
                continue;
            text.draw_text_styled(scene, token.text, {x, top + 1.1875},
                                  token_colour(theme, token.kind), 12.5, FontStyle::Monospace);
            x += text.measure_styled(token.text, 12.5, FontStyle::Monospace).width;
        }
    }
    scene.pop_clip();
}

} // namespace zarn_ui::bench
