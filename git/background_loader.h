#pragma once

#include "git/snapshot.h"
#include "git/worktree_watcher.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace git_client {

class SnapshotSource;

// Loads snapshots on a thread of its own, through the window's SnapshotSource, one at a time,
// so the window keeps painting while a large repository loads. A request made while a load
// runs waits for it; a later request replaces a waiting one, taking its changes along.
class BackgroundLoader {
  public:
    // `notify` is called on the loader's thread when take_result() has a new snapshot.
    BackgroundLoader(std::shared_ptr<SnapshotSource> source, std::function<void()> notify);
    // Waits for the load that runs.
    ~BackgroundLoader();
    BackgroundLoader(BackgroundLoader const&) = delete;
    BackgroundLoader& operator=(BackgroundLoader const&) = delete;

    // Loads the repository after `changes` happened on disk.
    void request(WatchedChanges changes);
    // The newest finished load not dropped by drop_loads(); none when there is none, or when
    // the load failed (the repository went away: the window keeps what it shows).
    std::optional<LoadedSnapshot> take_result();
    // Drops the results of every load requested so far, running or waiting: the caller is
    // about to load the repository itself after them. Returns the changes of the loads that
    // have not finished, which the caller's load must name: a load that was taken up may not
    // have reached the source yet, and then runs after the caller's.
    WatchedChanges drop_loads();
    // Whether a load runs or waits.
    bool is_busy() const;

  private:
    struct Request {
        WatchedChanges changes;
        uint64_t generation = 0;
    };

    void run();

    std::shared_ptr<SnapshotSource> m_source;
    std::function<void()> m_notify;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::optional<Request> m_waiting;
    // The load that runs. Only read while it runs (its thread loads from it unlocked).
    std::optional<Request> m_running;
    bool m_stopping = false;
    uint64_t m_generation = 0;
    std::optional<LoadedSnapshot> m_result;
    // Last, so that it stops before anything it uses goes.
    std::thread m_thread;
};

} // namespace git_client
