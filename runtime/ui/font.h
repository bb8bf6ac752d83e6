#pragma once

#include <cstdint>

namespace zarn_ui::text_render {

// How heavy the strokes of a face are.
enum class FontWeight : uint8_t {
    Regular = 0,
    Medium = 1,
    Semibold = 2,
    Bold = 3,
};

enum class FontStyle : uint8_t {
    // The interface face (Inter).
    Ui = 0,
    // The code face (JetBrains Mono).
    Monospace = 1,
};

// A face at a size in logical pixels.
struct Font {
    double size = 13;
    FontWeight weight = FontWeight::Regular;
    FontStyle style = FontStyle::Ui;

    static Font ui(double size, FontWeight weight = FontWeight::Regular)
    {
        return {size, weight, FontStyle::Ui};
    }
    static Font monospace(double size, FontWeight weight = FontWeight::Regular)
    {
        return {size, weight, FontStyle::Monospace};
    }
    static Font styled(double size, FontStyle style) { return {size, FontWeight::Regular, style}; }
};

} // namespace zarn_ui::text_render
