#pragma once

#include "runtime/ui/geometry.h"

#include <cstdint>
#include <string>

namespace zarn_ui::scene {
class Scene;
}

namespace zarn_ui::widget::button {

// A push button as painters describe it each frame. Variants: 0 a quiet button on the
// surface, 1 the primary (accent) action, 2 a destructive action, 3 a borderless text
// button, 4 a quiet button that warns of a destructive action. Other values paint as 0.
struct Button {
    std::string label;
    Rect rect;
    double corner_radius = 6;
    bool hovered = false;
    bool disabled = false;
    double label_size = 12;
    int weight = 1;
    uint8_t variant = 0;

    // Paints the button; the label is centred and elided to the button's width.
    static void paint(scene::Scene& scene, Button const& button);
};

} // namespace zarn_ui::widget::button
