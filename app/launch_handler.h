#pragma once

#include "base/result.h"
#include "runtime/ui/launch.h"

#include <string>

namespace git_client {

// Answers the command line before any window opens: "--stage-commit MESSAGE" commits every
// change of the repository; "--shots-narrow PATH" renders one frame headlessly.
zarn_ui::launch::LaunchOutcome handle_launch_args(zarn_ui::launch::LaunchArgs const& args);

// The repository the program works on, for --stage-commit and the window alike: the exact
// bytes of GIT_CLIENT_REPO whenever it is set (UTF-8 or not: paths are bytes), else the
// current directory, else ".". A set variable is never passed over for another repository:
// an empty one fails with a message saying so.
[[nodiscard]] Result<std::string> startup_repository_path();

// The launch configuration of the program.
zarn_ui::launch::LaunchConfig make_launch_config();

} // namespace git_client
