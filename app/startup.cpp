/*
 * Builds the GitClientApp for the window, for named scenes and for the headless narrow shot.
 * StartupOptions reads GIT_CLIENT_SAMPLE and the window options; build_startup_app then picks the
 * sample repository, the repository from startup_repository_path, or an app with no repository.
 * build_scene_app layers a scene's state on top of that choice, setup_application wires the window
 * title and live refresh, and render_narrow_shot writes one scene frame to a PNG.
 */
#include "app/startup.h"

#include "actions/real_repository.h"

#include "actions/settings_dispatch.h"
#include "app/launch_handler.h"
#include "base/utf8.h"
#include "git/repository.h"
#include "runtime/state.h"
#include "runtime/ui/app_handle.h"
#include "runtime/ui/headless.h"
#include "runtime/ui/shot_theme.h"
#include "sample/sample_repository.h"
#include "ui/git_client_app.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <unistd.h>

namespace git_client {

using zarn_ui::launch::LaunchArgs;
using zarn_ui::launch::LaunchOutcome;

namespace {

// True only for a set, valid UTF-8, non-empty value other than "0": "1" or "yes" turns the sample
// on, while "", "0" or invalid bytes leave it off.
bool sample_requested()
{
    char const* value = std::getenv("GIT_CLIENT_SAMPLE");
    if (!value || !is_valid_utf8(value))
        return false;
    std::string_view const text(value);
    return !text.empty() && text != "0";
}

// The current directory as text (invalid bytes replaced), or none when it cannot be read.
std::optional<std::string> current_directory()
{
    // Starts at 4096 bytes and doubles on ERANGE (4096, then 8192); any other error gives none.
    std::string buffer(4096, '\0');
    while (true) {
        if (::getcwd(buffer.data(), buffer.size()))
            return to_utf8_lossy(buffer.c_str());
        if (errno != ERANGE)
            return std::nullopt;
        buffer.resize(buffer.size() * 2);
    }
}

} // namespace

StartupOptions StartupOptions::from_environment()
{
    return {sample_requested(), WindowOptions::from_environment()};
}

std::unique_ptr<GitClientApp> build_startup_app(StartupOptions const& options)
{
    // The sample takes precedence over GIT_CLIENT_REPO.
    if (options.sample)
        return std::make_unique<GitClientApp>(build_sample_repository(), std::nullopt,
                                              options.window);

    // A GIT_CLIENT_REPO that is refused, or a repository that cannot be read, leaves the
    // window without a repository: it never opens another one in its place.
    auto chosen = startup_repository_path();
    // A refused path leaves the path empty and carries its error into the same branch as a failed
    // open.
    std::string const path = chosen.is_ok() ? chosen.value() : std::string();
    auto opened = chosen.is_ok() ? RealRepository::open(path, display_path(path))
                                 : Result<RealRepository::Opened>(chosen.error());
    if (opened.is_error()) {
        auto app = GitClientApp::without_repository(options.window);
        // The path input is prefilled with the current directory when it can be read.
        if (auto cwd = current_directory())
            app->state().path_input.set_text(*cwd);
        return app;
    }
    // The display path is the working tree's root, found upward from the path.
    return std::make_unique<GitClientApp>(std::move(opened.value().loaded),
                                          std::move(opened.value().repository), options.window);
}

std::unique_ptr<GitClientApp> build_scene_app(std::optional<std::string> const& scene,
                                              FlapFlag flap)
{
    StartupOptions options = StartupOptions::from_environment();
    // Without GIT_CLIENT_REPO, scenes always show the sample; with it set, the sample is used only
    // when GIT_CLIENT_SAMPLE asks for it.
    if (!std::getenv("GIT_CLIENT_REPO"))
        options.sample = true;
    if (flap == FlapFlag::On)
        options.window.flap_open = true;

    // No scene means "changes", which, like any unknown name, keeps the app as built.
    std::string_view const name = scene ? std::string_view(*scene) : std::string_view("changes");
    // "empty" skips opening any repository.
    if (name == "empty")
        return GitClientApp::without_repository(options.window);

    auto app = build_startup_app(options);
    auto& state = app->state();
    if (name == "split") {
        state.settings.settings.diff_layout = DiffLayout::Split;
        state.settings.layout_override = true;
    } else if (name == "history") {
        app->set_screen(Screen::History);
    } else if (name == "branches") {
        app->set_screen(Screen::Branches);
    } else if (name == "commit") {
        state.commit_input.set_text("Flush the blur pass before presenting");
    } else if (name == "discard") {
        state.pending_discard = PendingDiscard::file();
    }
    return app;
}

void setup_application(zarn_ui::app::App& app, GitClientApp* application)
{
    app.set_window_title("Git Client");
    register_settings_decoder(app.action_registry_mut());
    // Without an application, only the title and the settings decoder are set up.
    if (!application)
        return;
    // Both callbacks capture app by reference.
    application->set_title_sink([&app](std::string const& title) { app.set_window_title(title); });
    // The window and the automation session follow the disk; the shot mode never comes here.
    application->start_live_refresh([&app] { app.request_frame(); });
}

LaunchOutcome render_narrow_shot(LaunchArgs const& args, std::string const& path)
{
    // The flap is forced open for the narrow 680 by 860 frame.
    auto app = build_scene_app(args.scene(), FlapFlag::On);
    auto harness = zarn_ui::headless::FrameHarness::new_with_theme(
        zarn_ui::state::State::create(), std::move(app), 680, 860,
        zarn_ui::launch::shot_theme(args));
    auto written = harness.render_png(path);
    if (written.is_error()) {
        return LaunchOutcome::failed("git_client: could not write shot to " + display_path(path) +
                                     ": " + user_text(written.error()));
    }
    std::printf("git_client: wrote shot to %s\n", display_path(path).c_str());
    // Flushed so the message is out before the launch goes on.
    std::fflush(stdout);
    // When args also carry a shot path, the outcome is not_handled, so the launch continues
    // instead of ending here.
    if (args.shot_path())
        return LaunchOutcome::not_handled();
    return LaunchOutcome::handled();
}

} // namespace git_client
