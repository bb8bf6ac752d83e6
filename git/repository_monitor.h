#pragma once

#include "git/worktree_watcher.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace git_client {

class StatSweep;

// How the monitor learns about changes.
enum class MonitorMode : uint8_t {
    // inotify tells it.
    Watching = 0,
    // inotify is missing or its watches ran out: it checks every poll interval.
    Polling = 1,
};

struct MonitorOptions {
    // A burst of changes is over once nothing changed for `quiet`; one that goes on is
    // reported after `longest_wait` all the same.
    std::chrono::milliseconds quiet{50};
    std::chrono::milliseconds longest_wait{1000};
    // How often the polling mode checks.
    std::chrono::milliseconds poll_interval{2000};
    // The most inotify watches to use; beyond it the monitor polls.
    size_t watch_budget = WorktreeWatcher::unlimited;
    // The most working-tree entries one periodic check looks at; the next check goes on
    // where it stopped.
    size_t sweep_budget = 4000;
};

// The small files that say where HEAD, the index and the references stand, as a number that
// changes when any of them is written (their sizes, times and inodes).
uint64_t repository_files_stamp(std::string const& gitdir, std::string const& commondir);

// Follows the changes to one repository's working tree and the repository files the window
// shows, on a thread of its own, and hands them over in bursts: many changes close together
// become one. Without inotify (or once its watches run out) it falls back to a cheap periodic
// check and says so once on standard error.
class RepositoryMonitor {
  public:
    // Starts monitoring the repository containing `path`. `notify` is called on the monitor's
    // thread whenever take_changes() has something new. Null when the repository cannot be
    // opened or has no working tree.
    static std::unique_ptr<RepositoryMonitor> start(std::string const& path, MonitorOptions options,
                                                    std::function<void()> notify);
    // Stops the thread and waits for it.
    ~RepositoryMonitor();
    RepositoryMonitor(RepositoryMonitor const&) = delete;
    RepositoryMonitor& operator=(RepositoryMonitor const&) = delete;

    // The changes of the bursts that ended since the last call; none when there were none.
    std::optional<WatchedChanges> take_changes();
    // Checks at once whether the repository files changed (and, when polling, sweeps the
    // working tree), e.g. when the window gains the focus.
    void check_now();
    // Hands over every change seen so far, a burst that goes on included, reading the waiting
    // events first; none of it is reported again. The caller wrote to the repository itself
    // and is about to load it, naming these changes beside its own. While polling, changes
    // the sweep has not reached yet would go unreported from now on, so `everything` is set.
    WatchedChanges take_all_changes();

    // Waits until the watches are set up (they are made on the monitor's thread).
    MonitorMode mode() const;
    // The working tree's root with a trailing "/".
    std::string const& workdir() const { return m_workdir; }

  private:
    using Clock = std::chrono::steady_clock;

    RepositoryMonitor(MonitorOptions options, std::function<void()> notify);
    void run();
    // Watches the repository, or falls back to polling.
    void set_up();
    // Each of these runs with m_mutex held.
    void read_watcher_events();
    void fall_back_to_polling(Error const& reason);
    void check(Clock::time_point now);
    void note_changes(WatchedChanges&& changes, Clock::time_point now);
    // Leaves out files that the ignore rules exclude and the index does not track.
    void drop_ignored_files(WatchedChanges& changes);
    void wake_thread();

    MonitorOptions m_options;
    std::function<void()> m_notify;
    std::string m_workdir;
    std::string m_gitdir;
    std::string m_commondir;
    FileDescriptor m_wake;

    mutable std::mutex m_mutex;
    // For the ignore rules; the sweep borrows it, the watcher has its own.
    RepositoryPtr m_repository;
    std::unique_ptr<WorktreeWatcher> m_watcher;
    std::unique_ptr<StatSweep> m_sweep;
    uint64_t m_stamp = 0;
    // Changes of the burst going on, and when it began and last grew.
    WatchedChanges m_burst;
    Clock::time_point m_burst_began{};
    Clock::time_point m_burst_grew{};
    // Changes of ended bursts, waiting for take_changes().
    std::optional<WatchedChanges> m_ready;
    bool m_check_requested = false;
    bool m_set_up = false;
    mutable std::condition_variable m_set_up_changed;
    bool m_stopping = false;
    Clock::time_point m_next_poll{};

    // Last, so that it stops before anything it uses goes.
    std::thread m_thread;
};

} // namespace git_client
