#pragma once

#include "base/result.h"
#include "runtime/ui/launch_identity.h"

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zarn_ui::app {
class App;
class Application;
} // namespace zarn_ui::app

namespace zarn_ui::persist {
class Store;
}
namespace zarn_ui::automation {
class AutomationHost;
}
namespace zarn_automation {
class MethodTable;
}

namespace zarn_ui::launch {

// An option the runtime reads itself: its name, and whether the next argument (or the text
// after "=") is its value.
struct RuntimeOption {
    std::string_view name;
    bool takes_value = false;
};

// The runtime's own options as LaunchArgs::parse accepts them: "--scene", "--theme", "--shot",
// "--size", "--automation" and "--automation-socket".
std::span<RuntimeOption const> runtime_options();

// The command line as the runtime understood it: the program's claimed flags with their
// values, and the runtime's own options.
class LaunchArgs {
  public:
    // The text that followed `flag` on the command line, or nothing when the flag is absent.
    std::optional<std::string> value(std::string_view flag) const;

    // The runtime's own "--scene NAME" (already checked against the accepted scenes).
    std::optional<std::string> const& scene() const { return m_scene; }
    // The runtime's own "--theme light|dark".
    std::optional<std::string> const& theme() const { return m_theme; }
    // The runtime's own "--shot PATH": after the program's work, render one window-sized
    // frame headlessly to PATH and end.
    std::optional<std::string> const& shot_path() const { return m_shot_path; }
    // The runtime's own "--automation": run headless, serving automation on standard input
    // and output.
    bool automation() const { return m_automation; }
    // The runtime's own "--automation-socket": the window serves automation on a socket.
    bool automation_socket() const { return m_automation_socket; }
    // The runtime's own "--size WxH": the frame size of the headless automation mode.
    std::optional<std::pair<int, int>> const& size() const { return m_size; }

    // Parses the arguments after the program name. Claimed flags and the runtime's options
    // take the next argument (or the text after "=") as their value.
    [[nodiscard]] static git_client::Result<LaunchArgs>
    parse(std::span<char const* const> arguments, std::span<std::string const> claimed_flags,
          std::span<std::string const> scenes);

  private:
    std::vector<std::pair<std::string, std::string>> m_values;
    std::optional<std::string> m_scene;
    std::optional<std::string> m_theme;
    std::optional<std::string> m_shot_path;
    bool m_automation = false;
    bool m_automation_socket = false;
    std::optional<std::pair<int, int>> m_size;
};

// What the program's launch-argument handler decided.
struct LaunchOutcome {
    enum class Kind : uint8_t {
        NotHandled = 0,
        Handled = 1,
        Failed = 2,
    };
    Kind kind = Kind::NotHandled;
    std::string message;

    static LaunchOutcome not_handled() { return {}; }
    static LaunchOutcome handled() { return {Kind::Handled, {}}; }
    static LaunchOutcome failed(std::string message) { return {Kind::Failed, std::move(message)}; }
};

struct WindowSize {
    int width = 0;
    int height = 0;
};

using ApplicationPtr = std::unique_ptr<app::Application>;

// Everything the program hands the runtime at start.
struct LaunchConfig {
    // The program's name and switches as the runtime shows and reads them.
    LaunchIdentity identity;
    std::string app_id;
    std::vector<std::string> claimed_flags;
    std::vector<std::string> scenes;
    std::vector<std::string> extra_font_files;
    std::vector<std::string> extra_icon_names;
    std::vector<std::string> extra_capabilities;
    std::function<ApplicationPtr()> app_factory;
    std::function<ApplicationPtr(LaunchArgs const&)> scene_factory;
    std::function<void(app::App&)> setup;
    std::function<LaunchOutcome(LaunchArgs const&)> launch_args_handler;
    std::function<WindowSize()> window_size;
    // Asked when the user closes the window; true lets it close.
    std::function<bool()> may_close;
    std::function<git_client::Result<std::shared_ptr<persist::Store>>(std::string_view app_id)>
        persistence_opener;
    // The program's own automation methods, added to those of the runtime (resources, nodes,
    // frames) for both the headless mode and the window's socket.
    std::function<void(zarn_automation::MethodTable&, automation::AutomationHost&)>
        automation_methods;
    // An environment variable that opens the window's automation socket as
    // --automation-socket does, when set to anything but "" or "0".
    std::string automation_socket_variable;
    bool resizable = true;
    bool start_maximized = false;
    bool remember_window_geometry = true;
    bool vsync = true;
};

// Parses the command line, offers it to the launch-argument handler and, when that does not
// handle it, opens the window and runs the event loop. Ends the process: 0 after a handled
// run or a closed window, 1 when the handler failed or the window cannot open, 2 on a usage
// error.
[[noreturn]] void run_or_exit(LaunchConfig const& config, int argc, char** argv);

// The part of run_or_exit before the window: parse, then ask the handler. Returns the parsed
// arguments when the window should open; otherwise the exit status to end with (after
// printing what the user needs to see).
struct HeadlessDecision {
    std::optional<LaunchArgs> open_window_with;
    int exit_status = 0;
};
HeadlessDecision run_headless_part(LaunchConfig const& config, int argc, char** argv);

// The application the window (or a headless mode standing in for it) starts with: the scene
// factory's when a scene was asked for, else the application factory's, else an empty one.
ApplicationPtr build_application(LaunchConfig const& config, LaunchArgs const& args);

} // namespace zarn_ui::launch
