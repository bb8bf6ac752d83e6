#pragma once

#include "base/result.h"
#include "runtime/ui/scene.h"

#include <memory>
#include <optional>
#include <span>

namespace zarn_ui::app {
class Application;
}
namespace zarn_ui::launch {
class LaunchArgs;
struct LaunchConfig;
struct RuntimeOption;
} // namespace zarn_ui::launch
namespace zarn_ui::state {
class State;
}
namespace zarn_ui::window {
class Window;
}

namespace zarn_ui::automation {

// "--automation": builds the application exactly as the window would (factories, scene,
// theme, setup hook, the same state document), paints it headlessly at 1280 × 800 or
// "--size", and serves automation on standard input and output until input ends. Returns the
// exit status.
int run_headless_automation(launch::LaunchConfig const& config, launch::LaunchArgs const& args);

// Whether the command line is a client call: "--call METHOD [PARAMS-JSON] [--socket PATH]".
bool is_client_call(int argc, char** argv);

// The options of a client call as it reads them: "--call" and "--socket PATH".
std::span<launch::RuntimeOption const> client_call_options();

// Sends one request to a window's automation socket (the newest running window of the
// application, or "--socket PATH"), prints the result as JSON on standard output and returns
// 0, or prints the error on standard error and returns 1. A remote operation's lifecycle
// notifications are printed as they arrive; it returns 1 when the operation fails.
int run_client_call(launch::LaunchConfig const& config, int argc, char** argv);

// What one pass of a service run by the window's event loop did.
struct ServicePass {
    // The application's state may have changed: paint a frame.
    bool changed_state = false;
    // Call again as soon as that frame is painted.
    bool again_after_frame = false;
    // Call again by then even without input.
    std::optional<scene::Clock::time_point> wake_at;
};

// Work the window's event loop does on every pass, between input and painting.
class EventLoopService {
  public:
    virtual ~EventLoopService() = default;
    virtual ServicePass serve() = 0;
};

// The window's automation socket when "--automation-socket" or the configured environment
// variable asks for it; none otherwise. When it cannot be opened the reason is printed and
// the window runs without it.
std::unique_ptr<EventLoopService>
open_window_automation(launch::LaunchConfig const& config, launch::LaunchArgs const& args,
                       app::Application& application, state::State& state, window::Window& window);

} // namespace zarn_ui::automation
