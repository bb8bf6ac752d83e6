#pragma once

#include "base/result.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace git_client {

struct CredentialScope;

// How to run one configured credential helper.
struct CredentialHelperCommand {
    // The command for "sh -c" (the action " get" is appended when it runs).
    std::string shell_command;
    // True for "!" helpers, which only ever run through the shell.
    bool shell_only = false;
    // The program and arguments to run without a shell when none is installed.
    std::string program;
    std::vector<std::string> arguments;
};

// Turns a helper value ("store --file x", "/usr/bin/helper -v", "!f() { ...; }; f") into the
// commands to run. Fails on unbalanced quoting or an empty helper.
[[nodiscard]] Result<CredentialHelperCommand> parse_credential_helper(std::string_view text);

// True when `command` uses anything only a shell can do: expansions, globs, redirections,
// pipes, lists or a leading tilde, outside the quotes that make them literal.
bool has_shell_syntax(std::string_view command);

// The helper protocol's request: protocol, host, optional path and user name, blank line.
// Fails with "invalid credential username" when the name holds CR, LF or NUL.
[[nodiscard]] Result<std::string>
credential_request_text(CredentialScope const& scope, std::optional<std::string> const& username);

// What the helpers answered so far.
struct HelperCredentials {
    std::optional<std::string> username;
    std::optional<std::string> password;
    bool complete() const { return username && password; }
};

// Takes "username=" and "password=" lines from a helper's output; a value already known is
// kept (the first answer wins), other lines are ignored.
void read_helper_output(std::string_view output, HelperCredentials& credentials);

struct HelperLimits {
    size_t output_cap = 65'536;
};

// Asks the scope's helpers in order with the "get" action until one supplies what is still
// missing. The scope's user name is known from the start. Helpers exiting non-zero are
// skipped; a helper that cannot run or overruns `deadline` ends the search with an error.
[[nodiscard]] Result<HelperCredentials>
ask_credential_helpers(CredentialScope const& scope, std::chrono::steady_clock::time_point deadline,
                       HelperLimits const& limits = {});

} // namespace git_client
