#include "git/live_refresh.h"

namespace git_client {

LiveRefresh::LiveRefresh(std::string path, std::function<void()> wake)
    : m_path(std::move(path)), m_loader(std::move(wake))
{
}

std::unique_ptr<LiveRefresh> LiveRefresh::start(std::string path, MonitorOptions options,
                                                std::function<void()> wake)
{
    std::unique_ptr<LiveRefresh> refresh(new LiveRefresh(path, wake));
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
    if (writing)
        return std::nullopt;
    if (m_waiting) {
        m_loader.request(m_path, std::move(*m_waiting));
        m_waiting.reset();
        ++m_loads_started;
    }
    return m_loader.take_result();
}

void LiveRefresh::window_focused()
{
    m_monitor->check_now();
}

void LiveRefresh::before_own_load()
{
    m_monitor->forget_changes();
    m_waiting.reset();
    m_loader.drop_loads();
}

} // namespace git_client
