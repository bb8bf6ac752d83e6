#include "runtime/ui/colors.h"

#include <algorithm>

namespace zarn_ui::tokens::colors {

Color Colors::lift(double level) const
{
    // The primary text colour is the one colour that contrasts with every surface of the theme,
    // so a faint veil of it darkens light surfaces and lightens dark ones alike.
    double const strongest_alpha = 0.14;
    return text_primary.with_alpha(strongest_alpha * std::clamp(level, 0.0, 1.0));
}

Colors Colors::light()
{
    Colors c;
    c.window_background = Color::from_hex(0xF5F6F8);
    c.panel = Color::from_hex(0xFFFFFF);
    c.text_primary = Color::from_hex(0x1C2128);
    c.text_muted = Color::from_hex(0x5A6470);
    c.text_secondary = Color::from_hex(0x3B434D);
    c.accent = Color::from_hex(0x2E63D9);
    c.divider = Color::from_hex(0xE3E6EA);
    c.chip = Color::from_hex(0xE9ECF0);
    c.status_set = {Color::from_hex(0x1B7F3B), Color::from_hex(0x9A6200), Color::from_hex(0xCC2936),
                    Color::from_hex(0x7B4FD6)};
    c.lanes = {Color::from_hex(0x2E63D9), Color::from_hex(0x1B8A5A), Color::from_hex(0xD9622B),
               Color::from_hex(0x8A55D9), Color::from_hex(0x138A9E), Color::from_hex(0xC23A7B)};
    c.categorical_set = {Color::from_hex(0x3566D6), Color::from_hex(0x1F8566),
                         Color::from_hex(0xC2540F), Color::from_hex(0x7A4FD0),
                         Color::from_hex(0xB0356F), Color::from_hex(0x4F7A1F)};
    return c;
}

Colors Colors::dark()
{
    Colors c;
    c.window_background = Color::from_hex(0x15171B);
    c.panel = Color::from_hex(0x1C1F24);
    c.text_primary = Color::from_hex(0xE4E7EB);
    c.text_muted = Color::from_hex(0x9AA3AE);
    c.text_secondary = Color::from_hex(0xC3C9D1);
    c.accent = Color::from_hex(0x3D7BEA);
    c.divider = Color::from_hex(0x2B3038);
    c.chip = Color::from_hex(0x2A2F37);
    c.status_set = {Color::from_hex(0x4CC26A), Color::from_hex(0xD9A53A), Color::from_hex(0xF0636B),
                    Color::from_hex(0xA586F2)};
    c.lanes = {Color::from_hex(0x5B93F5), Color::from_hex(0x43B77A), Color::from_hex(0xEE8A4F),
               Color::from_hex(0xA98AF2), Color::from_hex(0x3DB6C7), Color::from_hex(0xE26AA3)};
    c.categorical_set = {Color::from_hex(0x3F72DB), Color::from_hex(0x25896B),
                         Color::from_hex(0xC65A1B), Color::from_hex(0x7D57D6),
                         Color::from_hex(0xB43C76), Color::from_hex(0x56802A)};
    return c;
}

} // namespace zarn_ui::tokens::colors
