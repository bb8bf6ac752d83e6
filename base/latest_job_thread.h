#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace git_client {

// Runs background jobs one at a time on a thread of its own, where only the latest request
// matters: a new job cancels the one that runs (its flag turns true, and the job is expected to
// stop soon after) and replaces one that waits. The destructor cancels what runs, drops what
// waits and waits for the thread.
class LatestJobThread {
  public:
    using Job = std::function<void(std::atomic<bool> const& cancelled)>;

    // `name` names the thread (at most 15 bytes are kept).
    explicit LatestJobThread(std::string name);
    ~LatestJobThread();
    LatestJobThread(LatestJobThread const&) = delete;
    LatestJobThread& operator=(LatestJobThread const&) = delete;

    // Cancels the running job and runs `job` next.
    void submit(Job job);
    // Cancels the running job and drops the waiting one.
    void cancel();
    // Whether a job runs or waits.
    bool is_busy() const;

  private:
    void run();

    std::string m_name;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    Job m_waiting;
    // The running job's flag; null while none runs.
    std::shared_ptr<std::atomic<bool>> m_running;
    bool m_stopping = false;
    // Last, so that it stops before anything it uses goes.
    std::thread m_thread;
};

} // namespace git_client
