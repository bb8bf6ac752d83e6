#pragma once

#include "runtime/ui/geometry.h"

#include <cstdint>
#include <string>

namespace zarn_ui::event {

enum class Key : uint8_t {
    None = 0,
    // A key that types a character; Event::character holds it (unshifted, lower case).
    Character,
    Enter,
    Escape,
    Backspace,
    Delete,
    Tab,
    Left,
    Right,
    Up,
    Down,
    Home,
    End,
    PageUp,
    PageDown,
    Insert,
};

struct Modifiers {
    bool shift = false;
    bool ctrl = false;
    bool alt = false;
    bool super = false;

    bool none() const { return !shift && !ctrl && !alt && !super; }
};

enum class PointerButton : uint8_t {
    None = 0,
    Primary = 1,
    Middle = 2,
    Secondary = 3,
};

// One input event. Pointer positions and pixel wheel deltas are in window pixels; divide by
// `scale` (or use logical_position) for logical pixels.
struct Event {
    enum class Kind : uint8_t {
        KeyDown = 0,
        KeyUp = 1,
        // Text typed (after the keyboard layout and input method): `text` in UTF-8.
        Text = 2,
        PointerMove = 3,
        PointerDown = 4,
        PointerUp = 5,
        // `wheel_x` / `wheel_y`: positive scrolls towards the end (down, right).
        Wheel = 6,
        PointerLeave = 7,
        FocusGained = 8,
        FocusLost = 9,
    };

    Kind kind = Kind::KeyDown;
    Key key = Key::None;
    char32_t character = 0;
    Modifiers modifiers;
    bool repeat = false;
    std::string text;
    double x = 0;
    double y = 0;
    PointerButton button = PointerButton::None;
    // 1 for a single click, 2 for a double click, ...
    int clicks = 0;
    double wheel_x = 0;
    double wheel_y = 0;
    // Wheel deltas in pixels (touchpads) instead of lines.
    bool wheel_in_pixels = false;
    double scale = 1;

    Point logical_position() const { return {x / scale, y / scale}; }
    bool is_key_press() const { return kind == Kind::KeyDown; }
    bool is_pointer() const
    {
        return kind == Kind::PointerMove || kind == Kind::PointerDown || kind == Kind::PointerUp ||
               kind == Kind::Wheel;
    }

    static Event key_down(Key key, Modifiers modifiers = {}, char32_t character = 0);
    static Event character_key(char32_t character, Modifiers modifiers = {});
    static Event typed(std::string text);
    // Pointer events from a logical position at the given scale.
    static Event pointer_move(Point logical, double scale = 1);
    static Event pointer_down(Point logical, PointerButton button = PointerButton::Primary,
                              int clicks = 1, double scale = 1);
    static Event pointer_up(Point logical, PointerButton button = PointerButton::Primary,
                            double scale = 1);
    static Event wheel(Point logical, double lines_y, double scale = 1);
};

} // namespace zarn_ui::event
