#include "runtime/launch.h"

#include <cstdio>
#include <cstdlib>

namespace zarn_ui::launch {

void run_or_exit(LaunchConfig const& config, int argc, char** argv)
{
    auto decision = run_headless_part(config, argc, argv);
    if (!decision.open_window_with)
        std::exit(decision.exit_status);

    // FIXME: Open the window and run the event loop once the window layer exists.
    std::fprintf(stderr, "git_client: this build has no window yet; use --stage-commit MESSAGE\n");
    std::exit(1);
}

} // namespace zarn_ui::launch
