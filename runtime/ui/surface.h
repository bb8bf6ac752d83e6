#pragma once

#include "runtime/ui/color.h"
#include "runtime/ui/geometry.h"

#include <optional>

namespace zarn_ui::scene {
class Scene;
}

namespace zarn_ui::surface {

// The border colour for a surface of the given colour: a little darker on light surfaces, a
// little lighter on dark ones.
Color edge_on(Color surface);

// A raised surface: a soft shadow, the fill (the theme's panel colour unless given; a
// translucent fill is laid over the panel colour so the shadow never shows through) and a
// 1-pixel border in edge_on of the fill.
void card(scene::Scene& scene, Rect const& rect, double radius,
          std::optional<Color> fill = std::nullopt);

} // namespace zarn_ui::surface
