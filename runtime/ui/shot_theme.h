#pragma once

#include "runtime/ui/theme.h"

namespace zarn_ui::launch {

class LaunchArgs;

// The theme a headless frame is rendered in: "--theme dark" gives the dark theme, anything
// else the light one.
theme::Theme shot_theme(LaunchArgs const& args);

} // namespace zarn_ui::launch
