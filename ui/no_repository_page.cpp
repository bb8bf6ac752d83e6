/*
 * Draws the page shown when no repository is open: an icon tile, a title and hint, the path input
 * with its Open button, and any status message, stacked down a centred column. The input and
 * button are recorded in the hit list with their commands and semantic nodes, so clicks and
 * automation reach them. The button is painted disabled while the path is blank.
 */
#include "ui/no_repository_page.h"

#include "base/text.h"
#include "runtime/ui/button.h"
#include "runtime/ui/scene.h"
#include "runtime/ui/surface.h"
#include "runtime/ui/text_render.h"
#include "runtime/ui/theme.h"
#include "ui/draw.h"
#include "ui/hit_list.h"
#include "ui/paint_context.h"
#include "ui/view_state.h"

#include <algorithm>

namespace git_client {

using zarn_ui::text_render::FontWeight;

using zarn_ui::Rect;
using zarn_ui::a11y::Role;

namespace {

// Draws `line` centred on the column from `left`, `width` wide, wrapped to it.
void centred_text(PaintContext& paint, std::string_view line, double left, double width, double top,
                  double size, FontWeight weight, zarn_ui::Color colour)
{
    auto& text = paint.text();
    auto const metrics = text.measure_weighted(line, size, weight, width);
    double const x = left + (width - metrics.width) / 2;
    // Each wrapped line is centred by Pango only with alignment; a single centred block is close
    // enough for the short texts of this page.
    text.draw_text_weighted(paint.scene, line, {x, top}, colour, size, weight, width);
}

// The fork sign (U+2442) drawn as strokes: none of the interface's fonts has the glyph.
void paint_fork(zarn_ui::scene::Scene& scene, Rect const& tile, zarn_ui::Color colour)
{
    // Everything is placed relative to the tile. With the 44-high tile used below, top and bottom
    // sit 11 in, the stem runs 5 left of centre and the branch 6 right, joined by a curve and
    // tipped with dots of radius 3.
    double const cx = (tile.x0 + tile.x1) / 2;
    double const top = tile.y0 + 11;
    double const bottom = tile.y1 - 11;
    double const stem = cx - 5;
    double const branch = cx + 6;
    scene.line({stem, top + 3}, {stem, bottom - 3}, colour, 2.4);
    scene.bezier({stem, bottom - 8}, {stem, top + 12}, {branch, top + 12}, {branch, top + 3},
                 colour, 2.4);
    scene.fill_circle({stem, top + 2}, 3, colour);
    scene.fill_circle({branch, top + 2}, 3, colour);
    scene.fill_circle({stem, bottom - 2}, 3, colour);
}

} // namespace

void paint_no_repository_page(PaintContext& paint, Rect const& content)
{
    auto& state = paint.state;
    auto const& colors = paint.colors();
    paint.scene.fill_rect(content, colors.window_background);

    // The column is 48 narrower than the content, capped at 520. An 800-wide page gets 520,
    // starting 140 from the left; a 400-wide page gets 352, starting 24 in.
    double const width = std::min(content.width() - 48, 520.0);
    double const left = content.x0 + (content.width() - width) / 2;
    // The column starts 30% of the way down, but never closer than 80 to the top.
    double top = content.y0 + std::max(0.3 * content.height(), 80.0);

    double const centre = left + width / 2;
    Rect const tile{centre - 22, top, centre + 22, top + 44};
    zarn_ui::surface::card(paint.scene, tile, 12);
    paint_fork(paint.scene, tile, colors.text_primary);

    top += 64;
    centred_text(paint, "No repository open", left, width, top, 20, FontWeight::Bold,
                 colors.text_primary);
    top += 30;
    centred_text(paint, "Open a git repository to view its changes, history and branches.", left,
                 width, top, 13, FontWeight::Regular, colors.text_muted);
    top += 40;

    double const right = left + width;
    // The row is 40 high. The button takes the last 92 of the column and the input takes the rest
    // less a 10 gap, for example 418 wide in a 520 column.
    Rect const input{left, top, right - 92 - 10, top + 40};
    Rect const button{input.x1 + 10, top, right, top + 40};
    // The input takes its layout before it draws, so the drawn field matches the rectangle
    // recorded for hits.
    state.path_input.apply_layout_external(input);
    state.path_input.draw(paint.scene);
    paint.hits.add(input, Command::simple(CommandId::FocusPathInput),
                   SemanticNode{"git.open-path", state.path_input.label(), Role::TextInput});

    bool const disabled = is_blank(state.path_input.text());
    zarn_ui::widget::button::Button open;
    open.label = "Open";
    open.rect = button;
    open.corner_radius = 8;
    // Hover is recomputed from the pointer on each frame; no hover state is kept between frames.
    open.hovered = button.contains(state.pointer);
    open.disabled = disabled;
    open.label_size = 14;
    open.weight = zarn_ui::text_render::FontWeight::Semibold;
    open.variant = zarn_ui::widget::button::ButtonVariant::Primary;
    zarn_ui::widget::button::Button::paint(paint.scene, open);
    paint.hits.add(button, Command::simple(CommandId::OpenRepository),
                   SemanticNode{"git.open-repository", "Open repository", Role::Button});

    // The status message sits 16 below the input row, in the theme's colour for deleted status.
    if (state.status_message)
        centred_text(paint, *state.status_message, left, width, top + 56, 12.5, FontWeight::Regular,
                     colors.status(zarn_ui::tokens::colors::StatusRole::Deleted));
}

} // namespace git_client
