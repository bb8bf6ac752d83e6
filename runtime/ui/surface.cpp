/*
 * Paints raised "card" surfaces into a scene and picks border colours that contrast with a surface
 * colour.
 */
#include "runtime/ui/surface.h"

#include "runtime/ui/scene.h"
#include "runtime/ui/theme.h"

namespace zarn_ui::surface {

Color edge_on(Color surface)
{
    // Luminance is taken on the opaque colour, so alpha does not affect the choice. For example, a
    // surface with luminance 0.9 is mixed 13% toward black, and one with 0.1 is mixed 12% toward
    // white.
    Color opaque = surface.with_alpha(1);
    if (opaque.relative_luminance() > 0.3)
        return opaque.mixed(Color::black(), 0.13);
    return opaque.mixed(Color::white(), 0.12);
}

void card(scene::Scene& scene, Rect const& given, double radius, std::optional<Color> fill)
{
    Rect rect = given.normalized();
    if (rect.is_empty())
        return;
    auto const& theme = scene.theme();
    Color surface = fill.value_or(theme.colors.panel);
    // Compositing the fill over the panel colour makes it opaque before the shadow is painted
    // under it.
    if (surface.a < 1)
        surface = surface.over(theme.colors.panel);

    // A shadow of a few widening, fading outlines, shifted down a pixel: cheap and soft.
    bool dark = theme.kind == theme::ThemeKind::Dark;
    // A dark background needs a much stronger black to show any shadow at all.
    double const layer_alpha = dark ? 0.16 : 0.035;
    // The widest layer (3) is painted first. All three overlap next to the card, so alpha builds
    // up there and thins out toward the outer edge.
    for (int spread = 3; spread >= 1; --spread) {
        Rect layer = rect.inset(-spread, -spread).translated(0, 1);
        scene.fill_rounded_rect(layer, radius + spread, Color::black().with_alpha(layer_alpha));
    }
    scene.fill_rounded_rect(rect, radius, surface);
    // The half-pixel inset puts the 1-pixel stroke on pixel centres just inside the fill, so it
    // stays crisp.
    scene.stroke_rounded_rect(rect.inset(0.5, 0.5), radius - 0.5, edge_on(surface), 1);
}

} // namespace zarn_ui::surface
