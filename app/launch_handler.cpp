#include "app/launch_handler.h"

#include "app/startup.h"
#include "ui/automation_methods.h"
#include "ui/git_client_app.h"

#include "git/commit_ops.h"
#include "git/repository.h"
#include "git/staging_ops.h"
#include "runtime/persist.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace git_client {

using zarn_ui::launch::LaunchArgs;
using zarn_ui::launch::LaunchOutcome;

namespace {

// The refusal of one step, with the whole chain of reasons.
LaunchOutcome failed(char const* prefix, Error const& error)
{
    return LaunchOutcome::failed(prefix + user_text(error));
}

// Everything that can be checked is checked before the index is written: a refused commit
// must leave a hand-picked staging as it was.
LaunchOutcome stage_and_commit(std::string const& message)
{
    auto chosen = startup_repository_path();
    if (chosen.is_error())
        return LaunchOutcome::failed(user_text(chosen.error()));
    std::string const& repo_path = chosen.value();
    if (auto ready = check_commit_ready(repo_path, message); ready.is_error()) {
        bool const not_opened = ready.error().has_own(RepositoryOpen::Failed);
        return failed(not_opened ? "could not stage changes: " : "could not create commit: ",
                      ready.error());
    }
    if (auto staged = stage_all(repo_path); staged.is_error())
        return failed("could not stage changes: ", staged.error());
    auto committed = commit(repo_path, message);
    if (committed.is_error())
        return failed("could not create commit: ", committed.error());
    std::printf("git_client: committed %s to %s\n", committed.value().c_str(),
                display_path(repo_path).c_str());
    return LaunchOutcome::handled();
}

} // namespace

Result<std::string> startup_repository_path()
{
    if (char const* repo = std::getenv("GIT_CLIENT_REPO")) {
        // Paths are bytes: a name that is not UTF-8 is opened as it is, never replaced.
        if (*repo == '\0')
            return Error("GIT_CLIENT_REPO is set but empty; unset it to use the current directory");
        return std::string(repo);
    }
    std::string buffer(4096, '\0');
    while (true) {
        if (::getcwd(buffer.data(), buffer.size()))
            return std::string(buffer.c_str());
        if (errno != ERANGE)
            return std::string(".");
        buffer.resize(buffer.size() * 2);
    }
}

LaunchOutcome handle_launch_args(LaunchArgs const& args)
{
    if (auto message = args.value(stage_commit_flag))
        return stage_and_commit(*message);
    if (auto output = args.value(shots_narrow_flag))
        return render_narrow_shot(args, *output);
    return LaunchOutcome::not_handled();
}

zarn_ui::launch::LaunchConfig make_launch_config()
{
    zarn_ui::launch::LaunchConfig config;
    config.identity.program_name = "git_client";
    config.identity.accessibility_off_variable = "GIT_CLIENT_NO_A11Y";
    config.app_id = std::string(application_id);
    config.claimed_flags.assign(program_flags.begin(), program_flags.end());
    config.scenes = {"changes", "split", "history", "branches", "commit", "discard", "empty"};
    // The setup hook runs after a factory has built the application; it needs the
    // application to keep the window title in step with the open repository.
    auto built = std::make_shared<GitClientApp*>(nullptr);
    config.app_factory = [built]() -> zarn_ui::launch::ApplicationPtr {
        auto app = build_startup_app();
        *built = app.get();
        return app;
    };
    config.scene_factory = [built](LaunchArgs const& args) -> zarn_ui::launch::ApplicationPtr {
        auto app = build_scene_app(args.scene(), FlapFlag::Off);
        *built = app.get();
        return app;
    };
    config.setup = [built](zarn_ui::app::App& app) { setup_application(app, *built); };
    config.launch_args_handler = handle_launch_args;
    config.automation_methods = add_automation_methods;
    config.automation_socket_variable = "GIT_CLIENT_AUTOMATION_SOCKET";
    config.window_size = [] { return zarn_ui::launch::WindowSize{1280, 800}; };
    config.may_close = [] { return true; };
    config.persistence_opener = zarn_ui::persist::open;
    config.resizable = true;
    config.start_maximized = false;
    config.remember_window_geometry = true;
    config.vsync = true;
    return config;
}

} // namespace git_client
