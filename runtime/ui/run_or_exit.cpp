/*
 * Drives a program's start to a process exit. A client call is checked before any parsing, then
 * run_headless_part decides whether to continue. Parsed arguments then go to a shot, headless
 * automation or the window, in that order of precedence. build_application picks the application
 * each of those starts with.
 */
#include "runtime/ui/launch.h"

#include "runtime/state.h"
#include "runtime/ui/app_handle.h"
#include "runtime/ui/application.h"
#include "runtime/ui/automation_mode.h"
#include "runtime/ui/headless.h"
#include "runtime/ui/shot_theme.h"
#include "runtime/ui/window_loop.h"

#include <cstdio>
#include <cstdlib>

namespace zarn_ui::launch {

namespace {

// "--shot PATH": the window's first frame, rendered without a window.
int render_window_shot(LaunchConfig const& config, LaunchArgs const& args)
{
    auto application = build_application(config, args);
    app::App handle;
    if (config.setup)
        config.setup(handle);
    // A missing or non-positive window size falls back to 1280x800.
    WindowSize size = config.window_size ? config.window_size() : WindowSize{1280, 800};
    if (size.width <= 0 || size.height <= 0)
        size = {1280, 800};
    auto harness = headless::FrameHarness::new_with_theme(
        state::State::create(), std::move(application), size.width, size.height, shot_theme(args));
    if (auto written = harness.render_png(*args.shot_path()); written.is_error()) {
        print_error(config.identity, user_text(written.error()));
        return 1;
    }
    return 0;
}

} // namespace

ApplicationPtr build_application(LaunchConfig const& config, LaunchArgs const& args)
{
    ApplicationPtr application;
    if (args.scene() && config.scene_factory)
        application = config.scene_factory(args);
    else if (config.app_factory)
        application = config.app_factory();
    // A factory that returns null still yields an empty Application, so callers always get one.
    if (!application)
        application = std::make_unique<app::Application>();
    return application;
}

void run_or_exit(LaunchConfig const& config, int argc, char** argv)
{
    if (automation::is_client_call(argc, argv))
        std::exit(automation::run_client_call(config, argc, argv));
    auto decision = run_headless_part(config, argc, argv);
    if (!decision.open_window_with)
        std::exit(decision.exit_status);
    LaunchArgs const& args = *decision.open_window_with;

    // Standard output is flushed before rendering, automation or the window begins.
    std::fflush(stdout);
    // --shot wins over --automation when both are given.
    if (args.shot_path())
        std::exit(render_window_shot(config, args));
    if (args.automation())
        std::exit(automation::run_headless_automation(config, args));

    if (auto ran = window::run_window(config, args); ran.is_error()) {
        print_error(config.identity, user_text(ran.error()));
        std::exit(1);
    }
    std::exit(0);
}

} // namespace zarn_ui::launch
