#pragma once

#include "base/result.h"
#include "runtime/ui/launch.h"

#include <array>
#include <string>
#include <string_view>

namespace git_client {

// The flags the program answers itself, each taking a value: "--stage-commit MESSAGE" and
// "--shots-narrow PATH".
inline constexpr std::string_view stage_commit_flag = "--stage-commit";
inline constexpr std::string_view shots_narrow_flag = "--shots-narrow";
inline constexpr std::array<std::string_view, 2> program_flags = {stage_commit_flag,
                                                                  shots_narrow_flag};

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
