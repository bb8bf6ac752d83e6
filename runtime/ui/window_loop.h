#pragma once

#include "base/result.h"
#include "runtime/ui/launch_identity.h"
#include "runtime/ui/theme.h"

#include <functional>

namespace zarn_ui::app {
class App;
class Application;
} // namespace zarn_ui::app
namespace zarn_ui::state {
class State;
}
namespace zarn_ui::window {
class Window;
}
namespace zarn_ui::launch {
class LaunchArgs;
struct LaunchConfig;
} // namespace zarn_ui::launch
namespace zarn_ui::automation {
class EventLoopService;
}

namespace zarn_ui::window {

// Runs the event loop of an open window until it closes: input goes to the application's
// event hook; a frame is painted when input arrived, while the frame-request hook asks for
// one (at most one per display refresh) or when a painter asked for one at a time. Otherwise
// the loop sleeps in the system's event wait and uses no CPU.
// `may_close` is asked when the user closes the window (absent: always close). `service`, when
// given, runs on every pass between input and painting (the automation socket). `identity`
// names the program in messages and on the accessibility bus.
void run_event_loop(Window& window, app::Application& application, app::App& handle,
                    state::State& state, theme::Theme const& theme,
                    std::function<bool()> const& may_close = {},
                    automation::EventLoopService* service = nullptr,
                    launch::LaunchIdentity const& identity = {});

// The runtime state over the application's state document, opened through the configuration's
// persistence opener; a document in memory when there is none or it cannot be opened (the
// reason is printed).
state::State open_state(launch::LaunchConfig const& config);

// The window path of run_or_exit: opens the state document and the window, builds the
// application through the configuration's factories, runs the event loop, and keeps the
// window's size for the next start. Fails when the window cannot open.
[[nodiscard]] git_client::Result<void> run_window(launch::LaunchConfig const& config,
                                                  launch::LaunchArgs const& args);

} // namespace zarn_ui::window
