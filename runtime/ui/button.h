#pragma once

#include "runtime/ui/font.h"
#include "runtime/ui/geometry.h"

#include <cstdint>
#include <string>

namespace zarn_ui::scene {
class Scene;
}

namespace zarn_ui::widget::button {

enum class ButtonVariant : uint8_t {
    // A quiet button on the surface.
    Quiet = 0,
    // The primary (accent) action.
    Primary = 1,
    // A destructive action.
    Destructive = 2,
    // A borderless text button.
    Text = 3,
    // A quiet button that warns of a destructive action.
    QuietDestructive = 4,
};

// A push button as painters describe it each frame. A variant outside the enumeration paints
// as a quiet one.
struct Button {
    std::string label;
    Rect rect;
    double corner_radius = 6;
    bool hovered = false;
    bool disabled = false;
    double label_size = 12;
    text_render::FontWeight weight = text_render::FontWeight::Medium;
    ButtonVariant variant = ButtonVariant::Quiet;

    // Paints the button; the label is centred and elided to the button's width.
    static void paint(scene::Scene& scene, Button const& button);
};

} // namespace zarn_ui::widget::button
