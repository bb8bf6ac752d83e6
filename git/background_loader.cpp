#include "git/background_loader.h"

#include "git/snapshot_refresh.h"

namespace git_client {

BackgroundLoader::BackgroundLoader(std::function<void()> notify) : m_notify(std::move(notify))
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

void BackgroundLoader::request(std::string path, WatchedChanges changes)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_waiting)
            changes.merge(std::move(m_waiting->changes));
        m_waiting = Request{std::move(path), std::move(changes), m_generation};
    }
    m_wake.notify_all();
}

std::optional<LoadedSnapshot> BackgroundLoader::take_result()
{
    std::lock_guard lock(m_mutex);
    return std::exchange(m_result, std::nullopt);
}

void BackgroundLoader::drop_loads()
{
    std::lock_guard lock(m_mutex);
    ++m_generation;
    m_waiting.reset();
    m_result.reset();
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
        if (m_stopping)
            return;
        Request request = std::move(*m_waiting);
        m_waiting.reset();
        m_running = true;
        lock.unlock();
        auto loaded = m_loads.load(request.path, request.changes, request.generation);
        lock.lock();
        m_running = false;
        // A load the caller overtook with its own shows an older state than the window has.
        if (request.generation != m_generation || loaded.is_error())
            continue;
        m_result = loaded.release_value();
        lock.unlock();
        if (m_notify)
            m_notify();
        lock.lock();
    }
}

} // namespace git_client
