#include "remote/remote_job.h"

#include "runtime/i18n.h"

#include <exception>
#include <memory>
#include <pthread.h>
#include <system_error>

namespace git_client {

namespace {

using zarn_ui::i18n::I18nManager;

// Owns the worker's task for the life of the thread, and drops whatever of it is left however
// the thread ends: the operation returns, throws, or the thread is ended by pthread_exit,
// whose unwinding runs destructors but must never be caught. The sending end of the outcome
// channel goes with it (or with the frame of remote_worker_main, which holds it while the
// operation runs); a channel closed without an outcome is what the interface thread reports
// as the worker having stopped.
class WorkerTaskGuard {
  public:
    explicit WorkerTaskGuard(RemoteWorkerTask* task) : m_task(task) {}
    WorkerTaskGuard(WorkerTaskGuard const&) = delete;
    WorkerTaskGuard& operator=(WorkerTaskGuard const&) = delete;
    ~WorkerTaskGuard() { m_task.reset(); }

    RemoteWorkerTask take() { return std::move(*m_task); }

  private:
    std::unique_ptr<RemoteWorkerTask> m_task;
};

// The thread's entry. An operation that throws ends the thread without an outcome.
void* worker_entry(void* raw)
{
    WorkerTaskGuard guard(static_cast<RemoteWorkerTask*>(raw));
    pthread_setname_np(pthread_self(), "git-remote");
    try {
        remote_worker_main(guard.take());
    } catch (std::exception const&) {
        // Only ordinary exceptions end here; the guard reports the missing outcome.
    }
    return nullptr;
}

} // namespace

Result<void> start_remote_job(RemoteJobHost& host, RemoteKind kind,
                              std::optional<std::string> remote,
                              std::optional<LifecycleHandle> lifecycle, RemoteOperation operation)
{
    RemoteJob& job = host.remote_job();
    if (job.is_running())
        return Error(I18nManager::lookup("git-remote-busy"));
    auto repo_path = host.remote_repo_path();
    if (!repo_path)
        return Error("remote operation requires a repository");

    auto [sender, receiver] = make_outcome_channel();
    auto task = std::make_unique<RemoteWorkerTask>(RemoteWorkerTask{
        kind, std::move(*repo_path), std::move(remote), std::move(sender), std::move(operation)});

    pthread_t thread;
    if (int rc = pthread_create(&thread, nullptr, worker_entry, task.get()); rc != 0)
        return Error(std::generic_category().message(rc));
    // The thread owns the task now; nobody ever joins it.
    task.release();
    pthread_detach(thread);

    job.running = RunningRemoteJob{kind, std::move(receiver), std::nullopt, lifecycle, false};
    return {};
}

void poll_remote_worker(RemoteJobHost& host)
{
    RemoteJob& job = host.remote_job();
    if (!job.running || job.running->result)
        return;

    RemoteOutcome outcome;
    auto received = job.running->receiver.try_receive();
    switch (received.status) {
    case Received::Status::Empty:
        return;
    case Received::Status::Closed:
        outcome.failure = I18nManager::lookup("git-remote-worker-stopped");
        break;
    case Received::Status::Value:
        outcome = std::move(*received.outcome);
        break;
    }

    host.set_status_message(outcome.failure);
    job.running->result = std::move(outcome);
    // A lifecycle job keeps its result until its report takes it.
    if (!job.running->lifecycle)
        job.running.reset();
    host.reload_snapshot();
}

bool remote_busy_guard(RemoteJobHost& host)
{
    if (!host.remote_job().is_running())
        return false;
    host.set_status_message(I18nManager::lookup("git-remote-busy"));
    return true;
}

std::optional<zarn_actions::LifecycleReport> remote_lifecycle_report(RemoteJobHost& host,
                                                                     LifecycleHandle const& handle)
{
    RemoteJob& job = host.remote_job();
    if (!job.running || job.running->lifecycle != handle)
        return std::nullopt;

    poll_remote_worker(host);
    if (!job.running)
        return std::nullopt;

    if (job.running->result) {
        RemoteOutcome outcome = std::move(*job.running->result);
        job.running.reset();
        if (outcome.is_success())
            return zarn_actions::LifecycleCompleted{};
        return zarn_actions::LifecycleFailed{"git.remote_failed", std::move(*outcome.failure)};
    }
    if (job.running->running_reported)
        return std::nullopt;
    job.running->running_reported = true;
    return zarn_actions::LifecycleProgress{"git.remote", I18nManager::lookup("git-remote-running")};
}

} // namespace git_client
