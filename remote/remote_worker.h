#pragma once

#include "base/result.h"
#include "remote/outcome_channel.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace git_client {

enum class RemoteKind : uint8_t {
    Fetch = 0,
    Pull = 1,
    Push = 2,
};

// The repository work a job runs: the remote operation for the kind, with the repository
// path and the remote the user asked for (none: the operation chooses).
using RemoteOperation = std::function<Result<void>(RemoteKind, std::string const& repo_path,
                                                   std::optional<std::string> const& remote)>;

// Fetch, pull or push; a fetch's remote name is not needed by anyone and is dropped.
[[nodiscard]] Result<void> run_remote_operation(RemoteKind kind, std::string const& repo_path,
                                                std::optional<std::string> const& remote);

// Everything the worker thread owns.
struct RemoteWorkerTask {
    RemoteKind kind = RemoteKind::Fetch;
    std::string repo_path;
    std::optional<std::string> remote;
    OutcomeSender sender;
    RemoteOperation operation = run_remote_operation;
};

// The body of the "git-remote" thread: runs the operation and sends one outcome, the failure
// being the whole error chain joined by ": ". The sender goes with the task when this returns.
void remote_worker_main(RemoteWorkerTask task);

} // namespace git_client
