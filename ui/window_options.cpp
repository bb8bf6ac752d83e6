/*
 * Reads the start options from environment variables once; an unknown screen name falls back to
 * Changes, and the flap stays unset unless the variable forces it open.
 */
#include "ui/window_options.h"

#include "settings/settings_sync.h"
#include "ui/screen_table.h"

#include <cstdlib>
#include <string_view>

namespace git_client {

WindowOptions WindowOptions::from_environment()
{
    WindowOptions options;
    if (char const* screen = std::getenv("GIT_CLIENT_SCREEN"))
        options.screen = screen_named(screen).value_or(Screen::Changes);
    options.split = split_layout_requested();
    if (char const* flap = std::getenv("GIT_CLIENT_FLAP_OPEN")) {
        std::string_view const value(flap);
        if (!value.empty() && value != "0")
            options.flap_open = true;
    }
    return options;
}

} // namespace git_client
