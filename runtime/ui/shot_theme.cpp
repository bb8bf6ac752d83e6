/*
 * Picks the theme for headless rendering from the launch arguments' theme name, "light" when none
 * is given.
 */
#include "runtime/ui/shot_theme.h"

#include "runtime/ui/launch.h"

namespace zarn_ui::launch {

theme::Theme shot_theme(LaunchArgs const& args)
{
    return theme::Theme::named(args.theme().value_or("light"));
}

} // namespace zarn_ui::launch
