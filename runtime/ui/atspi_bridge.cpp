/*
 * Starts and tears down the AT-SPI publication. try_start checks the opt-out variables and the
 * bus, publishes an AtspiTree as the process's one tree and initialises the ATK bridge at most
 * once per process, and Impl keeps the tree and the main-loop pump alive for the bridge's
 * lifetime. service dispatches ready main-loop work and reports whether the tree was acted on,
 * while prepare_wait and frame_painted hand off to the pump and the tree.
 */
#include "runtime/ui/atspi_bridge.h"

#include "runtime/ui/application.h"
#include "runtime/ui/atspi_main_loop.h"
#include "runtime/ui/atspi_objects.h"
#include "runtime/ui/atspi_tree.h"
#include "runtime/ui/launch_identity.h"

#include <atk-bridge.h>

#include <cstdlib>
#include <cstring>
#include <utility>

namespace zarn_ui::a11y {

struct AtspiBridge::Impl {
    // On the heap, as its objects point back at it.
    std::unique_ptr<AtspiTree> tree;
    MainLoopPump pump;

    Impl(std::unique_ptr<AtspiTree> published, std::function<void()> wake)
        : tree(std::move(published)), pump(std::move(wake))
    {
    }
};

namespace {

bool g_atk_bridge_running = false;

} // namespace

std::unique_ptr<AtspiBridge> AtspiBridge::try_start(app::Application& application,
                                                    std::function<ScreenPlacement()> placement,
                                                    std::function<void()> wake,
                                                    launch::LaunchIdentity const& identity)
{
    for (std::string const& off :
         {identity.accessibility_off_variable, std::string("NO_AT_BRIDGE")}) {
        if (off.empty())
            continue;
        // A switch counts as on when it is set to anything but an empty value or "0":
        // NO_AT_BRIDGE=1 stops the bridge, NO_AT_BRIDGE=0 does not.
        if (char const* value = std::getenv(off.c_str());
            value && *value && std::strcmp(value, "0") != 0)
            return nullptr;
    }
    // One bridge per process: ATK has one root.
    if (published_tree() || !accessibility_bus_present())
        return nullptr;

    AccessNode tree = application.accessibility();
    // Only the root's id and label are taken here; the published root starts without the
    // application's children.
    auto published = std::make_unique<AtspiTree>(application, std::move(placement),
                                                 AccessNode(Role::Window, tree.id, tree.label));
    publish_tree(published.get());
    // Once initialised, the ATK bridge stays running, so a later bridge only publishes its tree.
    // If initialisation fails, the tree is unpublished again, so a later try_start can try once
    // more.
    if (!g_atk_bridge_running) {
        if (!identity.program_name.empty())
            g_set_prgname(identity.program_name.c_str());
        g_set_application_name(tree.label.c_str());
        if (atk_bridge_adaptor_init(nullptr, nullptr) != 0) {
            publish_tree(nullptr);
            return nullptr;
        }
        g_atk_bridge_running = true;
    }
    auto impl = std::make_unique<Impl>(std::move(published), std::move(wake));
    return std::unique_ptr<AtspiBridge>(new AtspiBridge(std::move(impl)));
}

AtspiBridge::AtspiBridge(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

AtspiBridge::~AtspiBridge()
{
    m_impl->tree->detach();
    // Sends the last messages (the removals) before the window goes.
    service();
    if (published_tree() == m_impl->tree.get())
        publish_tree(nullptr);
}

bool AtspiBridge::service()
{
    MainLoopPump::dispatch_ready();
    return m_impl->tree->take_acted();
}

int AtspiBridge::prepare_wait()
{
    return m_impl->pump.prepare_wait();
}

void AtspiBridge::frame_painted(std::string const& window_title)
{
    m_impl->tree->refresh(&window_title);
}

} // namespace zarn_ui::a11y
