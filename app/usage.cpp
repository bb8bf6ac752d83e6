/*
 * Answers the informational command-line requests and supplies the texts printed for them.
 * info_request scans the arguments in order and asks takes_value whether each one uses up the
 * next, so a value that happens to read "--help" is not taken as a request. The first help or
 * version request found ends the scan. usage_text and version_text build the printed texts; the
 * usage text is written out by hand and is not derived from the option tables that takes_value
 * consults.
 */
#include "app/usage.h"

#include "app/launch_handler.h"
#include "runtime/ui/automation_mode.h"
#include "runtime/ui/launch.h"

#include <algorithm>
#include <string_view>

#ifndef GIT_CLIENT_VERSION
// Used when the build defines no version, so version_text then gives "git_client 0.0.0" and a
// newline.
#define GIT_CLIENT_VERSION "0.0.0"
#endif

namespace git_client {

namespace {

// Whether the parsers read the argument after `argument` as its value.
bool takes_value(std::string_view argument)
{
    // The whole argument must equal a name, so a flag written with "=" and its value matches
    // nothing and leaves the next argument to be read on its own.
    if (std::find(program_flags.begin(), program_flags.end(), argument) != program_flags.end())
        return true;
    // An option counts only when it is declared to take a value; a bare switch of the same name
    // does not make the next argument a value.
    auto const option_with_value = [&](zarn_ui::launch::RuntimeOption const& option) {
        return option.takes_value && option.name == argument;
    };
    // Runtime options and the automation client's call options are consulted too, so their values
    // are skipped as well.
    return std::ranges::any_of(zarn_ui::launch::runtime_options(), option_with_value) ||
           std::ranges::any_of(zarn_ui::automation::client_call_options(), option_with_value);
}

} // namespace

std::optional<InfoRequest> info_request(std::span<char const* const> arguments)
{
    for (size_t i = 0; i < arguments.size(); ++i) {
        std::string_view const argument = arguments[i];
        // The extra step passes over the flag's value. With a value-taking flag F, the arguments
        // F, --help, --version give Version, because --help is read as F's value. A value-taking
        // flag as the last argument moves i past the end, which ends the loop.
        if (takes_value(argument)) {
            ++i;
            continue;
        }
        if (argument == "--help" || argument == "-h")
            return InfoRequest::Help;
        if (argument == "--version")
            return InfoRequest::Version;
    }
    // Empty arguments, or arguments made only of values and other flags, give no request.
    return std::nullopt;
}

// Adjacent string literals join into one at compile time, and the return builds a single
// std::string from it.
std::string usage_text()
{
    return "usage: git_client [OPTION]...\n"
           "       git_client --call METHOD [PARAMS-JSON] [--socket PATH]\n"
           "A desktop Git client. Opens a window on the repository in GIT_CLIENT_REPO or the\n"
           "current directory; elsewhere it asks for a repository to open.\n"
           "\n"
           "Options (a value may also follow an \"=\": --theme=dark):\n"
           "  --stage-commit MESSAGE  stage every change and commit it with MESSAGE,\n"
           "                          without a window\n"
           "  --shots-narrow PATH     render one 680 x 860 frame to the PNG file PATH,\n"
           "                          without a window\n"
           "  --scene NAME            start in a scene: changes, split, history, branches,\n"
           "                          commit, discard or empty (without GIT_CLIENT_REPO: the\n"
           "                          demonstration repository)\n"
           "  --theme light|dark      the theme of the window and of rendered frames\n"
           "  --shot PATH             render the window's first frame to the PNG file PATH\n"
           "                          and exit\n"
           "  --automation            no window: serve automation (JSON-RPC) on standard\n"
           "                          input and output\n"
           "  --size WxH              the frame size of --automation (default 1280x800)\n"
           "  --automation-socket     the window serves automation on a Unix socket\n"
           "  --call METHOD [PARAMS-JSON]\n"
           "                          send one automation request to the newest running\n"
           "                          window and print the result as JSON\n"
           "  --socket PATH           with --call: the socket to send it to\n"
           "  -h, --help              show this help and exit\n"
           "  --version               show the version and exit\n"
           "\n"
           "Environment:\n"
           "  GIT_CLIENT_REPO         the repository to open\n"
           "  GIT_CLIENT_SAMPLE       set and not 0: show the built-in demonstration\n"
           "                          repository\n"
           "  GIT_CLIENT_SCREEN       history or panels: the screen to start on\n"
           "  GIT_CLIENT_SPLIT        set: start with the side-by-side diff\n"
           "  GIT_CLIENT_FLAP_OPEN    set and not 0: keep the navigation open on a narrow\n"
           "                          window\n"
           "  GIT_CLIENT_AUTOMATION_SOCKET\n"
           "                          set and not 0: as --automation-socket\n"
           "  GIT_CLIENT_NO_A11Y      set and not 0: publish no accessibility tree (as\n"
           "                          NO_AT_BRIDGE)\n"
           "  SSH_AUTH_SOCK           the SSH agent for SSH remotes\n"
           "  LC_ALL, LC_MESSAGES, LANG\n"
           "                          the language of messages\n"
           "  GDK_SCALE               the window's scale factor, unless a scale is stored\n"
           "  XDG_STATE_HOME          where settings are kept (default ~/.local/state)\n"
           "  XDG_RUNTIME_DIR         where the automation sockets are\n"
           "\n"
           "Keys:\n"
           "  1, 2, 3                 Changes, History, Branches & Remotes\n"
           "  d                       switch between unified and side-by-side diff\n"
           "  Up, Down                previous or next file or commit\n"
           "  Enter                   commit, create the branch or open the path being typed\n"
           "  Escape                  leave the input, or close the navigation on a narrow\n"
           "                          window\n";
}

std::string version_text()
{
    // The version comes from the GIT_CLIENT_VERSION macro at build time, so it is fixed in the
    // binary.
    return std::string("git_client ") + GIT_CLIENT_VERSION + "\n";
}

} // namespace git_client
