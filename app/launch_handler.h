#pragma once

#include "runtime/ui/launch.h"

#include <string>

namespace git_client {

// Answers the command line before any window opens: "--stage-commit MESSAGE" commits every
// change of the repository; "--shots-narrow PATH" renders one frame headlessly.
zarn_ui::launch::LaunchOutcome handle_launch_args(zarn_ui::launch::LaunchArgs const& args);

// The repository the program works on: GIT_CLIENT_REPO when set and valid UTF-8, else the
// current directory, else ".".
std::string startup_repository_path();

// The launch configuration of the program.
zarn_ui::launch::LaunchConfig make_launch_config();

} // namespace git_client
