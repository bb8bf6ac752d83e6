#pragma once

#include "base/file_descriptor.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <poll.h>
#include <thread>
#include <vector>

namespace zarn_ui {

// Waits, on a thread of its own, for one of a set of file descriptors to become ready (or for
// a deadline to pass), and then calls `wake` once, so that a loop that sleeps in a wait it
// cannot add descriptors to (SDL's) is woken when they have something for it. The loop hands
// over a new set after it has served the old one; until then the watcher waits without
// looking at them again.
class ReadinessWatcher {
  public:
    using Clock = std::chrono::steady_clock;

    // Null when no thread or wake-up descriptor can be had.
    static std::unique_ptr<ReadinessWatcher> start(std::function<void()> wake);
    ~ReadinessWatcher();
    ReadinessWatcher(ReadinessWatcher const&) = delete;
    ReadinessWatcher& operator=(ReadinessWatcher const&) = delete;

    // Watches `descriptors` (their `events`) from now on, in place of the set before; a
    // `deadline` that passes wakes the loop as a ready descriptor would. Calling it again with
    // the same set and deadline while that one is still watched changes nothing.
    void watch(std::vector<pollfd> descriptors, std::optional<Clock::time_point> deadline = {});

  private:
    ReadinessWatcher(std::function<void()> wake, git_client::FileDescriptor interrupt);
    void run() noexcept;
    void interrupt();

    std::function<void()> m_wake;
    // Written by watch() (and the destructor) to make the thread take up the new set.
    git_client::FileDescriptor m_interrupt;
    std::mutex m_mutex;
    std::vector<pollfd> m_descriptors;           // guarded by m_mutex
    std::optional<Clock::time_point> m_deadline; // guarded by m_mutex
    bool m_changed = false;                      // guarded by m_mutex
    bool m_fired = false;                        // guarded by m_mutex: the set woke the loop
    bool m_stop = false;                         // guarded by m_mutex
    // Last, so that it starts after and is joined before the members it uses go.
    std::thread m_thread;
};

} // namespace zarn_ui
