#pragma once

#include "runtime/ui/color.h"
#include "runtime/ui/geometry.h"

#include <string>
#include <string_view>

namespace zarn_ui::scene {
class Scene;
}

namespace zarn_ui::widget::avatar {

class Avatar {
  public:
    // Up to two capital letters: the first letters of the first and the last word of the name
    // ("Ada Lovelace" gives "AL", "linus" gives "L"); "?" when the name has no letters.
    static std::string initials_for_name(std::string_view name);

    // A filled circle in `color` inside the square part of `rect`, with the initials centred in
    // white or near-black, whichever reads better.
    static void draw_at(scene::Scene& scene, Rect const& rect, std::string_view initials,
                        Color color);
};

} // namespace zarn_ui::widget::avatar
