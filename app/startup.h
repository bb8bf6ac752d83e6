#pragma once

#include "runtime/ui/launch.h"
#include "ui/window_options.h"

#include <memory>
#include <optional>
#include <string>

namespace zarn_ui::app {
class App;
}

namespace git_client {

class GitClientApp;

// Whether the flap is forced open for the application being built (the narrow shot).
enum class FlapFlag : uint8_t {
    Off = 0,
    On = 1,
};

// What the program starts with: the demonstration repository or not, and the window's options.
struct StartupOptions {
    bool sample = false;
    WindowOptions window;

    // GIT_CLIENT_SAMPLE (set, and neither empty nor "0") and WindowOptions::from_environment().
    static StartupOptions from_environment();
};

// The application on the repository chosen at start: the demonstration repository when the
// options ask for it; else the repository containing GIT_CLIENT_REPO or the current
// directory; else the no-repository page with the current directory in its path input.
std::unique_ptr<GitClientApp>
build_startup_app(StartupOptions const& options = StartupOptions::from_environment());

// The application for a named scene ("changes", "split", "history", "branches", "commit",
// "discard", "empty"; none is "changes"). Without GIT_CLIENT_REPO the scene shows the
// demonstration repository.
std::unique_ptr<GitClientApp> build_scene_app(std::optional<std::string> const& scene,
                                              FlapFlag flap);

// Sets the window title and registers the program's actions with the runtime. With the
// application built for the window, its title follows the open repository from then on, and
// so does its content: it follows changes made outside the window.
void setup_application(zarn_ui::app::App& app, GitClientApp* application = nullptr);

// "--shots-narrow PATH": renders the scene's 680 × 860 frame to PATH. Fails with the path and
// the reason when the image cannot be written (nothing is left at PATH then).
zarn_ui::launch::LaunchOutcome render_narrow_shot(zarn_ui::launch::LaunchArgs const& args,
                                                  std::string const& path);

} // namespace git_client
