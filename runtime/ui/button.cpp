/*
 * Paints a button: picks fill, border and label colours from its variant, hover state and theme,
 * fades them when disabled, draws a rounded rectangle with an optional one-pixel border, then
 * centres the label, elided to fit.
 */
#include "runtime/ui/button.h"

#include "runtime/ui/color.h"
#include "runtime/ui/scene.h"
#include "runtime/ui/surface.h"
#include "runtime/ui/text_render.h"
#include "runtime/ui/theme.h"

#include <algorithm>

namespace zarn_ui::widget::button {

namespace {

struct Look {
    Color fill;
    Color border;
    Color label;
};

// White or near-black, whichever reads better on the fill.
Color label_on(Color fill, Color dark_text)
{
    // On a tie the label is white.
    return Color::contrast_ratio(Color::white(), fill) >= Color::contrast_ratio(dark_text, fill)
               ? Color::white()
               : dark_text;
}

// Hover only counts on enabled buttons; hovered Primary and Destructive fills move 10% toward
// white in the dark theme and toward black in the light one.
Look look_for(Button const& button, theme::Theme const& theme)
{
    auto const& c = theme.colors;
    bool dark = theme.kind == theme::ThemeKind::Dark;
    bool hovered = button.hovered && !button.disabled;
    Color transparent = c.panel.with_alpha(0);
    Color danger = c.status(tokens::colors::StatusRole::Deleted);
    Look const quiet{hovered ? c.lift(0.5).over(c.panel) : c.panel, surface::edge_on(c.panel),
                     c.text_primary};
    switch (button.variant) {
    case ButtonVariant::Quiet:
        return quiet;
    case ButtonVariant::Primary: {
        Color fill =
            hovered ? c.accent.mixed(dark ? Color::white() : Color::black(), 0.1) : c.accent;
        return {fill, fill, label_on(fill, c.text_primary)};
    }
    case ButtonVariant::Destructive: {
        // The destructive fill is deepened a little in the dark theme so its label keeps contrast.
        Color base = dark ? danger.mixed(Color::black(), 0.25) : danger;
        Color fill = hovered ? base.mixed(dark ? Color::white() : Color::black(), 0.1) : base;
        return {fill, fill, label_on(fill, c.text_primary)};
    }
    case ButtonVariant::Text:
        // The Text variant's border is transparent, so painting draws no stroke for it.
        return {hovered ? c.lift(0.6) : transparent, transparent, c.accent};
    case ButtonVariant::QuietDestructive: {
        Color fill = hovered ? danger.with_alpha(0.1).over(c.panel) : c.panel;
        return {fill, danger.with_alpha(0.45).over(c.panel), danger};
    }
    }
    // Reached only for a value outside the listed variants, which then look quiet.
    return quiet;
}

} // namespace

void Button::paint(scene::Scene& scene, Button const& button)
{
    Rect rect = button.rect.normalized();
    if (rect.is_empty())
        return;
    Look look = look_for(button, scene.theme());
    if (button.disabled) {
        // Disabled buttons fade into the surface behind them but keep their shape.
        double const fade = 0.45;
        // Alpha is scaled by 0.45, so an opaque fill is drawn at 0.45.
        look.fill.a *= fade;
        look.border.a *= fade;
        look.label.a *= fade;
    }
    scene.fill_rounded_rect(rect, button.corner_radius, look.fill);
    // Primary and Destructive borders equal their fill and are skipped; the half-pixel inset, with
    // the radius reduced to match, keeps the one-pixel stroke inside the fill's edge.
    if (look.border.a > 0 && look.border != look.fill)
        scene.stroke_rounded_rect(rect.inset(0.5, 0.5), button.corner_radius - 0.5, look.border, 1);

    auto& text = scene.text();
    // Padding is 8 or a quarter of the width, whichever is smaller; a 24-wide button gets 6 on
    // each side and its label is elided to 12.
    double const side_padding = std::min(8.0, rect.width() / 4);
    auto font = text_render::Font::ui(button.label_size, button.weight);
    std::string label = text.elide_font(button.label, font, rect.width() - 2 * side_padding);
    auto metrics = text.measure_font(label, font);
    Point origin{rect.x0 + (rect.width() - metrics.width) / 2,
                 rect.y0 + (rect.height() - metrics.height) / 2};
    text.draw_font(scene, label, origin, look.label, font);
}

} // namespace zarn_ui::widget::button
