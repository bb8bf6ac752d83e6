#pragma once

#include "base/result.h"
#include "remote/outcome_channel.h"
#include "remote/remote_worker.h"
#include "runtime/actions_automation.h"

#include <optional>
#include <string>

namespace git_client {

// The handle of the typed operation that started a job, as the action dispatch hands it over.
using zarn_actions::LifecycleHandle;

// A remote operation in flight on the "git-remote" thread.
struct RunningRemoteJob {
    RemoteKind kind = RemoteKind::Fetch;
    OutcomeReceiver receiver;
    // Set once the outcome has been received; only a lifecycle job keeps running with it.
    std::optional<RemoteOutcome> result;
    // Present when a lifecycle-aware typed operation started the job.
    std::optional<LifecycleHandle> lifecycle;
    // Whether the one progress report of a lifecycle job has been made.
    bool running_reported = false;
};

// The application's one remote job: idle, or running (possibly holding its result until the
// lifecycle report takes it).
struct RemoteJob {
    std::optional<RunningRemoteJob> running;

    bool is_running() const { return running.has_value(); }
};

// What the remote job needs from the application that owns it. Every call is made on the
// interface thread.
class RemoteJobHost {
  public:
    virtual RemoteJob& remote_job() = 0;
    // The open repository's path; none for the demonstration repository or no repository.
    virtual std::optional<std::string> remote_repo_path() const = 0;
    virtual void set_status_message(std::optional<std::string> message) = 0;
    // Reads the repository again so the window shows what the operation left.
    virtual void reload_snapshot() = 0;

  protected:
    ~RemoteJobHost() = default;
};

// Starts `kind` on a new detached "git-remote" thread. Fails with the localised busy text
// while a job runs, "remote operation requires a repository" without a repository, or the
// system's text when the thread cannot be started; the job stays as it was then.
[[nodiscard]] Result<void> start_remote_job(RemoteJobHost& host, RemoteKind kind,
                                            std::optional<std::string> remote,
                                            std::optional<LifecycleHandle> lifecycle,
                                            RemoteOperation operation = run_remote_operation);

// Takes the worker's outcome if it has arrived, without waiting: shows it in the status
// message, keeps it in the job, ends a job the window started, and reloads the snapshot.
// A worker that ended without sending counts as the localised "worker stopped" outcome.
void poll_remote_worker(RemoteJobHost& host);

// True (and the busy text shown) while a remote job runs: the caller must not change the
// repository then.
bool remote_busy_guard(RemoteJobHost& host);

// For the job started with `handle`: polls the worker; once the outcome has arrived, ends the
// job and reports it (failure with the code "git.remote_failed"); before that reports progress
// of the kind "git.remote" the first time only. Nothing for any other handle or when no such
// job runs.
std::optional<zarn_actions::LifecycleReport> remote_lifecycle_report(RemoteJobHost& host,
                                                                     LifecycleHandle const& handle);

} // namespace git_client
