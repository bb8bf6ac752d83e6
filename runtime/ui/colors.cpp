/*
 * Builds the light and dark palettes with designated initialisers of Colors, and derives the lift
 * tint from the theme's primary text colour. The palette arrays are read by StatusRole value, by
 * lane modulo 6 and by category modulo 6, so the order of their entries matters.
 */
#include "runtime/ui/colors.h"

#include <algorithm>
#include <cstdint>

namespace zarn_ui::tokens::colors {

Color Colors::lift(double level) const
{
    // The primary text colour is the one colour that contrasts with every surface of the theme,
    // so a faint veil of it darkens light surfaces and lightens dark ones alike.
    double const strongest_alpha = 0.14;
    // The level is clamped to 0..1 before scaling, so alpha stays within 0..0.14. For example,
    // level 0.5 gives alpha 0.07, and levels outside the range act as 0 or 1.
    return text_primary.with_alpha(strongest_alpha * std::clamp(level, 0.0, 1.0));
}

namespace {

constexpr Color hex(uint32_t rgb)
{
    return Color::from_hex(rgb);
}

} // namespace

Colors Colors::light()
{
    // The status_set order must follow StatusRole (added, modified, deleted, renamed), because
    // status() indexes the array by the enum's value.
    return {
        .window_background = hex(0xF5F6F8),
        .panel = hex(0xFFFFFF),
        .text_primary = hex(0x1C2128),
        .text_muted = hex(0x5A6470),
        .text_secondary = hex(0x3B434D),
        .accent = hex(0x2E63D9),
        .divider = hex(0xE3E6EA),
        .chip = hex(0xE9ECF0),
        .status_set = {hex(0x1B7F3B), hex(0x9A6200), hex(0xCC2936), hex(0x7B4FD6)},
        .lanes = {hex(0x2E63D9), hex(0x1B8A5A), hex(0xD9622B), hex(0x8A55D9), hex(0x138A9E),
                  hex(0xC23A7B)},
        .categorical_set = {hex(0x3566D6), hex(0x1F8566), hex(0xC2540F), hex(0x7A4FD0),
                            hex(0xB0356F), hex(0x4F7A1F)},
    };
}

Colors Colors::dark()
{
    return {
        .window_background = hex(0x15171B),
        .panel = hex(0x1C1F24),
        .text_primary = hex(0xE4E7EB),
        .text_muted = hex(0x9AA3AE),
        .text_secondary = hex(0xC3C9D1),
        .accent = hex(0x3D7BEA),
        .divider = hex(0x2B3038),
        .chip = hex(0x2A2F37),
        .status_set = {hex(0x4CC26A), hex(0xD9A53A), hex(0xF0636B), hex(0xA586F2)},
        .lanes = {hex(0x5B93F5), hex(0x43B77A), hex(0xEE8A4F), hex(0xA98AF2), hex(0x3DB6C7),
                  hex(0xE26AA3)},
        .categorical_set = {hex(0x3F72DB), hex(0x25896B), hex(0xC65A1B), hex(0x7D57D6),
                            hex(0xB43C76), hex(0x56802A)},
    };
}

} // namespace zarn_ui::tokens::colors
