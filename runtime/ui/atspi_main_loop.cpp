#include "runtime/ui/atspi_main_loop.h"

#include "runtime/readiness_watcher.h"

#include <glib.h>
#include <poll.h>

#include <utility>
#include <vector>

namespace zarn_ui::a11y {

MainLoopPump::MainLoopPump(std::function<void()> wake)
    : m_watcher(ReadinessWatcher::start(std::move(wake)))
{
}

MainLoopPump::~MainLoopPump() = default;

void MainLoopPump::dispatch_ready()
{
    // Bounded, so a flood of requests cannot starve the window's own input.
    for (int i = 0; i < 256 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
}

int MainLoopPump::prepare_wait()
{
    // Without a watcher (or while another thread owns the context) the bus is looked at
    // this often.
    constexpr int unwatched_interval_ms = 10;
    if (!m_watcher)
        return unwatched_interval_ms;
    GMainContext* context = g_main_context_default();
    if (!g_main_context_acquire(context))
        return unwatched_interval_ms;
    // The first half of a main-loop iteration: which sources are ready now, and which
    // descriptors and deadline the rest wait for. dispatch_ready() runs whole iterations later.
    gint priority = 0;
    bool const ready = g_main_context_prepare(context, &priority);
    gint timeout = -1;
    std::vector<GPollFD> descriptors(8);
    while (true) {
        gint const count = g_main_context_query(context, priority, &timeout, descriptors.data(),
                                                static_cast<gint>(descriptors.size()));
        if (static_cast<size_t>(count) <= descriptors.size()) {
            descriptors.resize(static_cast<size_t>(count));
            break;
        }
        descriptors.resize(static_cast<size_t>(count));
    }
    g_main_context_release(context);
    if (ready)
        return 0;
    std::vector<pollfd> watched;
    watched.reserve(descriptors.size());
    for (GPollFD const& descriptor : descriptors)
        watched.push_back(pollfd{descriptor.fd, static_cast<short>(descriptor.events), 0});
    m_watcher->watch(std::move(watched));
    return timeout;
}

} // namespace zarn_ui::a11y
