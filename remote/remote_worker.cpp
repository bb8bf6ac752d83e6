/*
 * Runs a job's repository work for its kind and turns the result into one outcome on the task's
 * sender.
 */
#include "remote/remote_worker.h"

#include "git/remote_ops.h"

namespace git_client {

Result<void> run_remote_operation(RemoteKind kind, std::string const& repo_path,
                                  std::optional<std::string> const& remote)
{
    std::optional<std::string_view> requested;
    if (remote)
        requested = *remote;
    switch (kind) {
    case RemoteKind::Fetch: {
        // The fetch's value is discarded; only its error is passed on.
        auto fetched = fetch(repo_path, requested);
        if (fetched.is_error())
            return fetched.release_error();
        return {};
    }
    case RemoteKind::Pull:
        return pull(repo_path, requested);
    case RemoteKind::Push:
        return push(repo_path, requested);
    }
    // Reached only for a value outside the three kinds.
    return Error("unknown remote operation");
}

void remote_worker_main(RemoteWorkerTask task)
{
    // If this throws, nothing is sent; the sender goes with the task and the channel closes
    // without an outcome.
    auto result = task.operation(task.kind, task.repo_path, task.remote);
    if (result.is_error()) {
        task.sender.send(RemoteOutcome{user_text(result.error())});
        return;
    }
    task.sender.send(RemoteOutcome{});
}

} // namespace git_client
