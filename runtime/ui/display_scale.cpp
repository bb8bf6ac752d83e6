/*
 * Chooses the window scale from three text sources in priority order, and reads Xft.dpi from the X
 * server's resource string. read_xft_dpi opens the display and hands its resource text to
 * xft_dpi_from_resources. choose_scale parses each candidate with parse_number and falls through
 * to the next source on any unusable value, ending at the default.
 */
#include "runtime/ui/display_scale.h"

#include <X11/Xlib.h>

#include <cmath>
#include <cstdlib>

namespace zarn_ui::window {

namespace {

std::optional<double> parse_number(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    if (text.empty())
        return std::nullopt;
    std::string copy(text);
    char* end = nullptr;
    double value = std::strtod(copy.c_str(), &end);
    // Rejects text with trailing characters, such as "1.5x", that strtod would stop short of. It
    // also rejects values strtod parses in full but that are not finite, such as "inf".
    if (end != copy.c_str() + copy.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

} // namespace

ScaleChoice choose_scale(ScaleSources const& sources)
{
    if (sources.setting) {
        if (auto value = parse_number(*sources.setting); value && *value >= 0.5 && *value <= 4)
            return {*value, "setting"};
    }
    if (sources.gdk_scale) {
        if (auto value = parse_number(*sources.gdk_scale);
            value && *value == std::floor(*value) && *value >= 1 && *value <= 4)
            return {*value, "GDK_SCALE"};
    }
    if (sources.xft_dpi) {
        if (auto dpi = parse_number(*sources.xft_dpi); dpi && *dpi > 0) {
            // Rounds dpi / 96 to the nearest quarter. 144 dpi gives 1.5, 120 gives 1.25, and 100
            // gives round(4.17) / 4 = 1.
            double scale = std::round(*dpi / 96 * 4) / 4;
            if (scale >= 1 && scale <= 4)
                return {scale, "Xft.dpi"};
        }
    }
    return {};
}

std::optional<std::string> xft_dpi_from_resources(std::string_view resources)
{
    constexpr std::string_view name = "Xft.dpi:";
    while (!resources.empty()) {
        size_t end = resources.find('\n');
        std::string_view line = resources.substr(0, end);
        // Only a line that starts exactly with "Xft.dpi:" matches. Trailing spaces and tabs are
        // left in the value for parse_number to trim.
        if (line.starts_with(name)) {
            line.remove_prefix(name.size());
            while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
                line.remove_prefix(1);
            return std::string(line);
        }
        if (end == std::string_view::npos)
            break;
        resources.remove_prefix(end + 1);
    }
    return std::nullopt;
}

std::optional<std::string> read_xft_dpi()
{
    if (!std::getenv("DISPLAY"))
        return std::nullopt;
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return std::nullopt;
    std::optional<std::string> dpi;
    if (char const* resources = XResourceManagerString(display))
        dpi = xft_dpi_from_resources(resources);
    XCloseDisplay(display);
    return dpi;
}

} // namespace zarn_ui::window
