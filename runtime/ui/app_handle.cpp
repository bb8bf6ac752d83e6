/*
 * Relays title changes to the attached window's callback, and close or frame requests to its wake
 * function; only the wake function is guarded by the mutex, as other threads call it.
 */
#include "runtime/ui/app_handle.h"

namespace zarn_ui::app {

void App::set_window_title(std::string title)
{
    m_title = std::move(title);
    if (m_on_title)
        m_on_title(m_title);
}

void App::request_close()
{
    // The flag is set before waking, so the woken loop sees it when it checks close_requested.
    m_close_requested = true;
    std::lock_guard lock(m_wake_mutex);
    if (m_wake)
        m_wake();
}

void App::request_frame()
{
    m_frame_requested = true;
    std::lock_guard lock(m_wake_mutex);
    if (m_wake)
        m_wake();
}

void App::attach_window(std::function<void(std::string const&)> on_title,
                        std::function<void()> wake)
{
    m_on_title = std::move(on_title);
    {
        std::lock_guard lock(m_wake_mutex);
        m_wake = std::move(wake);
    }
    if (m_on_title && !m_title.empty())
        m_on_title(m_title);
}

void App::detach_window()
{
    m_on_title = nullptr;
    std::lock_guard lock(m_wake_mutex);
    m_wake = nullptr;
}

} // namespace zarn_ui::app
