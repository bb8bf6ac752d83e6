/*
 * Runs one background thread that polls a set of descriptors, with an optional deadline, and calls
 * the wake callback when one is ready or the deadline passes. watch hands over a new set under
 * m_mutex and sets m_changed. interrupt writes to an eventfd that is always polled too, which
 * breaks the current poll so the thread notices the change. After a wake the thread drops its set
 * and waits on the eventfd alone until watch supplies the next set. m_fired makes sure that next
 * call is not skipped even when it repeats the old set. The destructor sets m_stop, interrupts the
 * thread and joins it.
 */
#include "runtime/readiness_watcher.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <memory>
#include <sys/eventfd.h>
#include <unistd.h>

namespace zarn_ui {

namespace {

// Compares fd and events position by position, ignoring revents, so the same descriptors in
// another order count as a change.
bool same_set(std::vector<pollfd> const& a, std::vector<pollfd> const& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].fd != b[i].fd || a[i].events != b[i].events)
            return false;
    }
    return true;
}

using Clock = ReadinessWatcher::Clock;

// Milliseconds until `deadline` for poll(): -1 for none (the clock's end), 0 once it has
// passed.
int poll_timeout(Clock::time_point deadline)
{
    if (deadline == Clock::time_point::max())
        return -1;
    // Rounding up keeps poll from returning a fraction of a millisecond early and spinning; for
    // example, 0.3 ms left gives 1. A passed deadline gives 0, and a far one is capped at INT_MAX.
    auto const left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<int64_t>(left, 0, INT_MAX));
}

} // namespace

std::unique_ptr<ReadinessWatcher> ReadinessWatcher::start(std::function<void()> wake)
{
    // Non-blocking, so a write to a full counter fails instead of blocking the caller.
    git_client::FileDescriptor interrupt(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!interrupt.is_open())
        return nullptr;
    std::unique_ptr<ReadinessWatcher> watcher(
        new ReadinessWatcher(std::move(wake), std::move(interrupt)));
    try {
        // The thread holds a raw pointer, which is valid because the destructor joins it before
        // any member is destroyed. If creating the thread throws, m_thread is not joinable and the
        // destructor only writes to the eventfd.
        watcher->m_thread = std::thread([raw = watcher.get()] { raw->run(); });
    } catch (...) {
        return nullptr;
    }
    return watcher;
}

ReadinessWatcher::ReadinessWatcher(std::function<void()> wake, git_client::FileDescriptor interrupt)
    : m_wake(std::move(wake)), m_interrupt(std::move(interrupt))
{
}

ReadinessWatcher::~ReadinessWatcher()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    interrupt();
    if (m_thread.joinable())
        m_thread.join();
}

void ReadinessWatcher::watch(std::vector<pollfd> descriptors,
                             std::optional<Clock::time_point> deadline)
{
    {
        std::lock_guard lock(m_mutex);
        // The call is skipped only while the thread still polls this same set and deadline. After
        // a wake the set must be handed over again.
        if (!m_fired && !m_changed && same_set(descriptors, m_descriptors) &&
            deadline == m_deadline)
            return;
        m_descriptors = std::move(descriptors);
        m_deadline = deadline;
        m_changed = true;
        m_fired = false;
    }
    interrupt();
}

void ReadinessWatcher::interrupt()
{
    uint64_t const one = 1;
    // A full counter already says the same.
    (void)!::write(m_interrupt.get(), &one, sizeof one);
}

void ReadinessWatcher::run() noexcept
{
    std::vector<pollfd> watched;
    // The clock's end stands for no deadline.
    Clock::time_point deadline = Clock::time_point::max();
    while (true) {
        {
            std::lock_guard lock(m_mutex);
            if (m_stop)
                return;
            if (m_changed) {
                watched = m_descriptors;
                deadline = m_deadline.value_or(Clock::time_point::max());
                m_changed = false;
            }
        }
        // The eventfd is appended last on every round, so its revents is always at the back.
        std::vector<pollfd> polled = watched;
        polled.push_back(pollfd{m_interrupt.get(), POLLIN, 0});
        int const ready = ::poll(polled.data(), polled.size(), poll_timeout(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0) {
            // Only a shortage (ENOMEM) gets here with valid arguments: look again a little
            // later rather than spin.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        // An interrupt takes precedence even when other descriptors are also ready. Those stay
        // ready and are seen on the next poll, after the loop has taken any stop or new set.
        if (polled.back().revents) {
            uint64_t count = 0;
            (void)!::read(m_interrupt.get(), &count, sizeof count);
            continue;
        }
        // One wake per set: the loop serves what is ready and hands over the next set.
        watched.clear();
        deadline = Clock::time_point::max();
        {
            std::lock_guard lock(m_mutex);
            // A new set arrived during the poll, so this result is stale. The wake is skipped and
            // the loop takes the new set.
            if (m_changed)
                continue;
            m_fired = true;
        }
        // Called outside the lock, so the callback may call watch without deadlocking.
        m_wake();
    }
}

} // namespace zarn_ui
