#pragma once

#include "git/snapshot.h"
#include "git/snapshot_refresh.h"
#include "git/worktree_watcher.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace git_client {

// Loads snapshots on a thread of its own (each load opens its own repository handle), one at
// a time, so the window keeps painting while a large repository loads. A request made while a
// load runs waits for it; a later request replaces a waiting one, taking its changes along.
class BackgroundLoader {
  public:
    // `notify` is called on the loader's thread when take_result() has a new snapshot.
    explicit BackgroundLoader(std::function<void()> notify);
    // Waits for the load that runs.
    ~BackgroundLoader();
    BackgroundLoader(BackgroundLoader const&) = delete;
    BackgroundLoader& operator=(BackgroundLoader const&) = delete;

    void request(std::string path, WatchedChanges changes);
    // The newest finished load not dropped by drop_loads(); none when there is none, or when
    // the load failed (the repository went away: the window keeps what it shows).
    std::optional<LoadedSnapshot> take_result();
    // Drops the results of every load requested so far, running or waiting: the caller
    // loaded the repository itself after them.
    void drop_loads();
    // Whether a load runs or waits.
    bool is_busy() const;

  private:
    struct Request {
        std::string path;
        WatchedChanges changes;
        uint64_t generation = 0;
    };

    void run();

    std::function<void()> m_notify;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::optional<Request> m_waiting;
    bool m_running = false;
    bool m_stopping = false;
    uint64_t m_generation = 0;
    std::optional<LoadedSnapshot> m_result;
    // Used by the loader's thread only.
    RefreshLoads m_loads;
    // Last, so that it stops before anything it uses goes.
    std::thread m_thread;
};

} // namespace git_client
