/*
 * Turns monitor reports into snapshot loads. Changes taken at each tick pile up in m_waiting until
 * a tick that is not writing hands them to the background loader as one request, and the tick
 * returns whatever result the loader has finished. An own write instead gathers every pending
 * change (the monitor's, the waiting ones and those of dropped loads) and loads synchronously
 * through the shared source.
 */
#include "git/live_refresh.h"

#include "git/snapshot_source.h"

namespace git_client {

// m_source is declared before m_loader, so it copies `source` before the loader's initializer
// moves it.
LiveRefresh::LiveRefresh(std::shared_ptr<SnapshotSource> source, std::function<void()> wake)
    : m_source(source), m_loader(std::move(source), std::move(wake))
{
}

std::unique_ptr<LiveRefresh> LiveRefresh::start(std::shared_ptr<SnapshotSource> source,
                                                MonitorOptions options, std::function<void()> wake)
{
    std::string const path = source->path();
    // `wake` is copied for the loader here, since the monitor below takes it by move.
    std::unique_ptr<LiveRefresh> refresh(new LiveRefresh(std::move(source), wake));
    refresh->m_monitor = RepositoryMonitor::start(path, options, std::move(wake));
    if (!refresh->m_monitor)
        return nullptr;
    return refresh;
}

std::optional<LoadedSnapshot> LiveRefresh::tick(bool writing)
{
    if (auto changes = m_monitor->take_changes()) {
        if (!m_waiting)
            m_waiting.emplace();
        m_waiting->merge(std::move(*changes));
    }
    // While writing, changes stay in m_waiting and a later tick loads them.
    if (writing)
        return std::nullopt;
    if (m_waiting) {
        m_loader.request(std::move(*m_waiting));
        m_waiting.reset();
        ++m_loads_started;
    }
    return m_loader.take_result();
}

void LiveRefresh::window_focused()
{
    m_monitor->check_now();
}

Result<LoadedSnapshot> LiveRefresh::load_after_own_write(std::span<std::string const> touched_paths,
                                                         SnapshotLoader::Scope scope)
{
    // What the write did is among what the monitor saw, and so is every change made outside
    // before it that no load has looked at yet: this load covers all of it.
    WatchedChanges changes = m_monitor->take_all_changes();
    if (m_waiting)
        changes.merge(std::move(*m_waiting));
    m_waiting.reset();
    changes.merge(m_loader.drop_loads());
    changes.paths.insert(touched_paths.begin(), touched_paths.end());
    if (scope == SnapshotLoader::Scope::Everything)
        changes.everything = true;
    return m_source->load(changes);
}

} // namespace git_client
