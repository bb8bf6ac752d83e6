#pragma once

#include <cstdint>

namespace zarn_ui {

// A colour in sRGB with straight (not premultiplied) alpha, every channel in 0..1.
struct Color {
    double r = 0;
    double g = 0;
    double b = 0;
    double a = 1;

    // 0xRRGGBB, opaque.
    static constexpr Color from_hex(uint32_t rgb)
    {
        return {static_cast<double>((rgb >> 16) & 0xFF) / 255.0,
                static_cast<double>((rgb >> 8) & 0xFF) / 255.0,
                static_cast<double>(rgb & 0xFF) / 255.0, 1.0};
    }
    static constexpr Color from_rgba8(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255)
    {
        return {r / 255.0, g / 255.0, b / 255.0, a / 255.0};
    }
    static constexpr Color white() { return {1, 1, 1, 1}; }
    static constexpr Color black() { return {0, 0, 0, 1}; }

    constexpr Color with_alpha(double alpha) const { return {r, g, b, alpha}; }

    // The straight mix of two colours (alpha included): t = 0 gives this colour, 1 gives `other`.
    Color mixed(Color const& other, double t) const;

    // This colour painted over an opaque background: the opaque colour the eye sees.
    Color over(Color const& background) const;

    // WCAG 2 relative luminance of the colour's RGB channels (alpha ignored).
    double relative_luminance() const;

    // WCAG 2 contrast ratio between two opaque colours, from 1 to 21.
    static double contrast_ratio(Color const& a, Color const& b);

    friend bool operator==(Color const&, Color const&) = default;
};

} // namespace zarn_ui
