/*
 * Factory functions that set the fields of Event used by one kind and leave the rest at their
 * defaults. The pointer factories take logical coordinates and store them multiplied by scale, so
 * logical_position divides them back.
 */
#include "runtime/ui/event.h"

namespace zarn_ui::event {

Event Event::key_down(Key key, Modifiers modifiers, char32_t character)
{
    Event e;
    e.kind = Kind::KeyDown;
    e.key = key;
    e.modifiers = modifiers;
    e.character = character;
    return e;
}

Event Event::character_key(char32_t character, Modifiers modifiers)
{
    return key_down(Key::Character, modifiers, character);
}

Event Event::typed(std::string text)
{
    Event e;
    e.kind = Kind::Text;
    e.text = std::move(text);
    return e;
}

namespace {

Event pointer(Event::Kind kind, Point logical, double scale)
{
    Event e;
    e.kind = kind;
    // Stores window pixels: logical (10, 20) at scale 2 becomes x 20 and y 40, and
    // logical_position returns (10, 20) again.
    e.x = logical.x * scale;
    e.y = logical.y * scale;
    e.scale = scale;
    return e;
}

} // namespace

Event Event::pointer_move(Point logical, double scale)
{
    return pointer(Kind::PointerMove, logical, scale);
}

Event Event::pointer_down(Point logical, PointerButton button, int clicks, double scale)
{
    Event e = pointer(Kind::PointerDown, logical, scale);
    e.button = button;
    e.clicks = clicks;
    return e;
}

Event Event::pointer_up(Point logical, PointerButton button, double scale)
{
    Event e = pointer(Kind::PointerUp, logical, scale);
    e.button = button;
    // A release always reports one click, whatever count the press had.
    e.clicks = 1;
    return e;
}

Event Event::wheel(Point logical, double lines_y, double scale)
{
    Event e = pointer(Kind::Wheel, logical, scale);
    // Only the vertical delta is set, in lines; wheel_in_pixels stays false.
    e.wheel_y = lines_y;
    return e;
}

} // namespace zarn_ui::event
