#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zarn_ui::window {

// Where the window's scale factor may come from, highest priority first.
struct ScaleSources {
    // The application's own setting (a number such as "1.5").
    std::optional<std::string> setting;
    // The GDK_SCALE environment variable (a whole number).
    std::optional<std::string> gdk_scale;
    // The X resource Xft.dpi (96 is scale 1).
    std::optional<std::string> xft_dpi;
};

struct ScaleChoice {
    double scale = 1;
    // "setting", "GDK_SCALE", "Xft.dpi" or "default".
    std::string source = "default";
};

// Picks the scale from the first source that holds a usable value: a setting from 0.5 to 4,
// a GDK_SCALE from 1 to 4, an Xft.dpi whose scale (dpi / 96, to the nearest quarter) is from
// 1 to 4. Exactly one source is used, so scales never multiply.
ScaleChoice choose_scale(ScaleSources const& sources);

// The value of "Xft.dpi" in an X resource database text (one "name:\tvalue" per line).
std::optional<std::string> xft_dpi_from_resources(std::string_view resources);

// Xft.dpi of the X display named by DISPLAY, if it has one.
std::optional<std::string> read_xft_dpi();

} // namespace zarn_ui::window
