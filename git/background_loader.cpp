/*
 * Runs snapshot loads one at a time on a worker thread. request() fills a single waiting slot,
 * merging in changes already waiting. run() moves that request to the running slot and loads
 * without the lock. It then keeps the result only if drop_loads() has not raised the generation
 * since. One mutex guards every shared field.
 */
#include "git/background_loader.h"

#include "git/snapshot_source.h"

namespace git_client {

BackgroundLoader::BackgroundLoader(std::shared_ptr<SnapshotSource> source,
                                   std::function<void()> notify)
    : m_source(std::move(source)), m_notify(std::move(notify))
{
    m_thread = std::thread([this] { run(); });
}

BackgroundLoader::~BackgroundLoader()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void BackgroundLoader::request(WatchedChanges changes)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_waiting)
            changes.merge(std::move(m_waiting->changes));
        // Stamping the current generation lets run() drop this load's result if drop_loads() comes
        // before it finishes.
        m_waiting = Request{std::move(changes), m_generation};
    }
    m_wake.notify_all();
}

std::optional<LoadedSnapshot> BackgroundLoader::take_result()
{
    std::lock_guard lock(m_mutex);
    return std::exchange(m_result, std::nullopt);
}

WatchedChanges BackgroundLoader::drop_loads()
{
    std::lock_guard lock(m_mutex);
    ++m_generation;
    m_result.reset();
    WatchedChanges unfinished;
    if (m_waiting)
        unfinished.merge(std::move(m_waiting->changes));
    m_waiting.reset();
    // A copy: the loader's thread may be reading the running request's changes right now.
    if (m_running)
        unfinished.merge(WatchedChanges(m_running->changes));
    return unfinished;
}

bool BackgroundLoader::is_busy() const
{
    std::lock_guard lock(m_mutex);
    return m_running || m_waiting;
}

void BackgroundLoader::run()
{
    std::unique_lock lock(m_mutex);
    while (true) {
        m_wake.wait(lock, [this] { return m_stopping || m_waiting; });
        // Stopping wins over a waiting request, which is then never loaded.
        if (m_stopping)
            return;
        m_running = std::move(m_waiting);
        m_waiting.reset();
        // Unlocked so request(), take_result() and drop_loads() do not block for the length of a
        // load.
        lock.unlock();
        auto loaded = m_source->load(m_running->changes);
        lock.lock();
        uint64_t const generation = m_running->generation;
        m_running.reset();
        // A load the caller overtook with its own shows an older state than the window has.
        if (generation != m_generation || loaded.is_error())
            continue;
        m_result = loaded.release_value();
        // Notify runs unlocked because a callback that calls take_result() would otherwise
        // deadlock on the same mutex.
        lock.unlock();
        if (m_notify)
            m_notify();
        lock.lock();
    }
}

} // namespace git_client
