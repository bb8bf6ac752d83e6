#pragma once

#include "base/result.h"

#include <git2.h>
#include <optional>
#include <string>
#include <string_view>

namespace git_client {

// Operations that talk to a remote. Each opens its own handle by discovery from `repo_path`,
// runs libgit2's network work inside this thread's transport context and releases
// everything before it returns. `requested` names the remote to use; without it "origin" is
// preferred, else the first configured remote. Failures carry the step's context message
// with the cause below it ("git fetch origin: ...").

// The remote an operation uses: `requested` when it is configured, else "origin", else the
// first remote. Fails with "no remote named {}" or "no remotes configured".
[[nodiscard]] Result<std::string> choose_remote(git_repository* repo,
                                                std::optional<std::string_view> requested);

// Fetches the remote's configured refspecs, updating its remote-tracking branches. Returns
// the name of the remote fetched from.
[[nodiscard]] Result<std::string> fetch(std::string_view repo_path,
                                        std::optional<std::string_view> requested);

// Fetches, then fast-forwards the current branch to its upstream. Refuses a branch that has
// diverged and local changes the fast-forward would overwrite; nothing is ever merged.
[[nodiscard]] Result<void> pull(std::string_view repo_path,
                                std::optional<std::string_view> requested);

// Pushes the current branch to the branch of the same name on the remote, never forcing.
// A reference the server refuses fails the push with "remote rejected {ref}: {reason}".
[[nodiscard]] Result<void> push(std::string_view repo_path,
                                std::optional<std::string_view> requested);

} // namespace git_client
