/*
 * Colour arithmetic on straight-alpha sRGB values: linear mixing, compositing onto an opaque
 * background, and WCAG 2 luminance and contrast built on a per-channel sRGB-to-linear step.
 */
#include "runtime/ui/color.h"

#include <algorithm>
#include <cmath>

namespace zarn_ui {

namespace {

double linear_channel(double c)
{
    // Undoes the sRGB transfer curve, with a linear segment up to 0.04045 and a 2.4 power above
    // it.
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

} // namespace

Color Color::mixed(Color const& other, double t) const
{
    t = std::clamp(t, 0.0, 1.0);
    return {r + (other.r - r) * t, g + (other.g - g) * t, b + (other.b - b) * t,
            a + (other.a - a) * t};
}

Color Color::over(Color const& background) const
{
    double alpha = std::clamp(a, 0.0, 1.0);
    return {r * alpha + background.r * (1 - alpha), g * alpha + background.g * (1 - alpha),
            b * alpha + background.b * (1 - alpha), 1.0};
}

double Color::relative_luminance() const
{
    return 0.2126 * linear_channel(r) + 0.7152 * linear_channel(g) + 0.0722 * linear_channel(b);
}

double Color::contrast_ratio(Color const& a, Color const& b)
{
    double la = a.relative_luminance();
    double lb = b.relative_luminance();
    // Puts the lighter luminance first so the ratio is never below 1; white (1) against black (0)
    // gives 1.05 / 0.05 = 21.
    if (la < lb)
        std::swap(la, lb);
    return (la + 0.05) / (lb + 0.05);
}

} // namespace zarn_ui
