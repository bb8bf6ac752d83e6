/*
 * Entry point: it answers help and version requests, installs the locale messages, prepares
 * libgit2 and the commit-graph cache, then hands the launch configuration to run_or_exit.
 */
#include "app/launch_handler.h"
#include "app/messages.h"
#include "app/usage.h"
#include "git/commit_graph_cache.h"
#include "git2/git2.h"
#include "runtime/i18n.h"
#include "runtime/persist.h"
#include "ui/git_client_app.h"

#include <cstdio>
#include <span>

int main(int argc, char** argv)
{
    // Skips argv[0] when present; with argc of 0 the span is empty instead of starting past the
    // array.
    std::span<char const* const> arguments(const_cast<char const* const*>(argv) +
                                               (argc > 0 ? 1 : 0),
                                           argc > 0 ? static_cast<size_t>(argc - 1) : 0);
    // Help and version are printed and exit 0 before any locale, libgit2 or window setup.
    if (auto request = git_client::info_request(arguments)) {
        auto const text = *request == git_client::InfoRequest::Help ? git_client::usage_text()
                                                                    : git_client::version_text();
        std::fputs(text.c_str(), stdout);
        return 0;
    }

    // The system locale is chosen with "en-US" as the fallback, drawing on the two resources from
    // message_resources.
    auto installed =
        zarn_ui::i18n::I18nManager::install_system("en-US", git_client::message_resources());
    // A locale that cannot be installed stops the program with status 1, before any window is
    // opened.
    if (installed.is_error()) {
        std::fprintf(stderr, "Git Client locale initialization failed: %s\n",
                     user_text(installed.error()).c_str());
        return 1;
    }
    // libgit2 is initialised before the commit-graph directory is set and before the launch runs.
    git_client::ensure_libgit2_initialized();
    // Each repository's commit-graph is kept among the application's caches.
    if (auto caches = zarn_ui::persist::cache_directory(git_client::application_id); caches.is_ok())
        git_client::set_commit_graph_directory(caches.value() / "commit-graph");
    auto config = git_client::make_launch_config();
    zarn_ui::launch::run_or_exit(config, argc, argv);
}
