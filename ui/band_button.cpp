/*
 * Paints one header-band button sized to its measured label and records its rectangle in the hit
 * list with the caller's command and semantic node.
 */
#include "ui/band_button.h"

#include "runtime/ui/button.h"
#include "ui/draw.h"
#include "ui/paint_context.h"
#include "ui/view_state.h"

namespace git_client {

using zarn_ui::widget::button::Button;
using zarn_ui::widget::button::ButtonVariant;

namespace {

constexpr double label_size = 11.5;
constexpr auto label_weight = zarn_ui::text_render::FontWeight::Medium;
constexpr double label_padding = 20;

} // namespace

zarn_ui::Rect paint_band_button(PaintContext& paint, std::string label, double right, double top,
                                double bottom, bool highlighted, Command command, SemanticNode node)
{
    Button button;
    button.label = std::move(label);
    // The width is the measured label plus padding, so the rectangle grows leftwards from `right`.
    double const width =
        padded_label_width(paint.text(), button.label, label_size, label_weight, label_padding);
    button.rect = {right - width, top, right, bottom};
    button.corner_radius = 6;
    // Hover comes from the pointer position held in the paint state.
    button.hovered = button.rect.contains(paint.state.pointer);
    button.label_size = label_size;
    button.weight = label_weight;
    button.variant = highlighted ? ButtonVariant::Primary : ButtonVariant::Quiet;
    Button::paint(paint.scene, button);
    paint.hits.add(button.rect, std::move(command), std::move(node));
    return button.rect;
}

} // namespace git_client
