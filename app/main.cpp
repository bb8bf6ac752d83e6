#include "app/launch_handler.h"
#include "app/messages.h"
#include "git2/git2.h"
#include "runtime/i18n.h"

#include <cstdio>

int main(int argc, char** argv)
{
    auto installed = zarn_ui::i18n::I18nManager::install_system("en-US", git_client::message_resources());
    if (installed.is_error()) {
        std::fprintf(stderr, "Git Client locale initialization failed: %s\n", installed.error().chain().c_str());
        return 1;
    }
    git_client::ensure_libgit2_initialized();
    auto config = git_client::make_launch_config();
    zarn_ui::launch::run_or_exit(config, argc, argv);
}
