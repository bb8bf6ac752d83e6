#include "app/usage.h"

#include <array>
#include <string_view>

#ifndef GIT_CLIENT_VERSION
#define GIT_CLIENT_VERSION "0.0.0"
#endif

namespace git_client {

namespace {

constexpr std::array flags_with_values = {"--stage-commit", "--shots-narrow", "--scene", "--theme",
                                          "--shot"};

bool takes_value(std::string_view argument)
{
    for (std::string_view flag : flags_with_values) {
        if (argument == flag)
            return true;
    }
    return false;
}

} // namespace

std::optional<InfoRequest> info_request(std::span<char const* const> arguments)
{
    for (size_t i = 0; i < arguments.size(); ++i) {
        std::string_view const argument = arguments[i];
        if (takes_value(argument)) {
            ++i;
            continue;
        }
        if (argument == "--help" || argument == "-h")
            return InfoRequest::Help;
        if (argument == "--version")
            return InfoRequest::Version;
    }
    return std::nullopt;
}

std::string usage_text()
{
    return "usage: git_client [OPTION]...\n"
           "A desktop Git client. Opens a window on the repository in GIT_CLIENT_REPO or the\n"
           "current directory; elsewhere it asks for a repository to open.\n"
           "\n"
           "Options:\n"
           "  --stage-commit MESSAGE  stage every change and commit it with MESSAGE, without a "
           "window\n"
           "  --shots-narrow PATH     render one 680 x 860 frame to the PNG file PATH, without a "
           "window\n"
           "  --scene NAME            start in a scene: changes, split, history, branches, "
           "commit,\n"
           "                          discard or empty (without GIT_CLIENT_REPO: the "
           "demonstration\n"
           "                          repository)\n"
           "  --theme light|dark      the theme of rendered frames\n"
           "  --shot PATH             render the window's first frame to the PNG file PATH and "
           "exit\n"
           "  -h, --help              show this help and exit\n"
           "  --version               show the version and exit\n"
           "\n"
           "Environment:\n"
           "  GIT_CLIENT_REPO         the repository to open\n"
           "  GIT_CLIENT_SAMPLE       1: show the built-in demonstration repository\n"
           "  GIT_CLIENT_SCREEN       history or panels: the screen to start on\n"
           "  GIT_CLIENT_SPLIT        set: start with the side-by-side diff\n"
           "  GIT_CLIENT_FLAP_OPEN    1: keep the navigation open on a narrow window\n"
           "\n"
           "Keys:\n"
           "  1, 2, 3                 Changes, History, Branches & Remotes\n"
           "  d                       switch between unified and side-by-side diff\n"
           "  Up, Down                previous or next file or commit\n"
           "  Enter                   commit, create the branch or open the path being typed\n"
           "  Escape                  leave the input, or close the navigation on a narrow "
           "window\n";
}

std::string version_text()
{
    return std::string("git_client ") + GIT_CLIENT_VERSION + "\n";
}

} // namespace git_client
