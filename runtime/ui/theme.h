#pragma once

#include "runtime/ui/colors.h"

#include <cstdint>
#include <string_view>

namespace zarn_ui::theme {

enum class ThemeKind : uint8_t {
    Light = 0,
    Dark = 1,
};

// The four spacing values painters lay out with, in logical pixels.
struct Spacing {
    // Padding inside small controls and between list rows.
    double inset = 4;
    // Space between neighbouring elements on one line.
    double gap = 8;
    // Padding between a panel's edge and its content.
    double margin = 12;
    // Text is never elided narrower than this.
    double min_text_width = 48;
};

struct Theme {
    ThemeKind kind = ThemeKind::Light;
    tokens::colors::Colors colors;
    Spacing spacing;

    static Theme light();
    static Theme dark();
    // "light" or "dark"; anything else gives the light theme.
    static Theme named(std::string_view name);

    std::string_view name() const { return kind == ThemeKind::Dark ? "dark" : "light"; }
};

} // namespace zarn_ui::theme
