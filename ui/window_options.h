#pragma once

#include "ui/view_state.h"

#include <optional>

namespace git_client {

// How the window starts: the screen it shows, the diff layout it is forced into and whether
// the flap is forced open. The program reads them once at start (from_environment) and hands
// them to the window.
struct WindowOptions {
    Screen screen = Screen::Changes;
    // The side-by-side layout, overriding the stored setting.
    bool split = false;
    std::optional<bool> flap_open;

    // GIT_CLIENT_SCREEN ("history", "panels"), GIT_CLIENT_SPLIT (set, whatever its value) and
    // GIT_CLIENT_FLAP_OPEN (set, and neither empty nor "0").
    static WindowOptions from_environment();
};

} // namespace git_client
