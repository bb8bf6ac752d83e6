#include "transport/credential_helper.h"

#include "base/text.h"
#include "base/utf8.h"
#include "runtime/bounded_command.h"
#include "transport/credential_scope.h"
#include "transport/shell_quote.h"

#include <algorithm>

namespace git_client {

namespace {

constexpr auto is_space = is_ascii_space;
constexpr auto trim = trim_ascii_space;

bool is_ascii_letter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// "C:\", "C:/", "\\server" or "//server": a path that is absolute on Windows.
bool starts_like_windows_path(std::string_view text)
{
    if (text.size() >= 3 && is_ascii_letter(text[0]) && text[1] == ':' &&
        (text[2] == '/' || text[2] == '\\'))
        return true;
    return text.starts_with("\\\\") || text.starts_with("//");
}

// Splits `text` into words the way a POSIX shell does, honouring single quotes, double
// quotes and backslash escapes. Fails on unbalanced quoting.
Result<std::vector<std::string>> split_words(std::string_view text)
{
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    Error const quoting("invalid quoting in Git credential helper");
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            if (in_word)
                words.push_back(std::move(word));
            word.clear();
            in_word = false;
            continue;
        }
        in_word = true;
        if (c == '\\') {
            if (++i == text.size())
                return quoting;
            if (text[i] != '\n') // a backslash-newline joins lines
                word += text[i];
            continue;
        }
        if (c == '\'') {
            size_t close = text.find('\'', i + 1);
            if (close == std::string_view::npos)
                return quoting;
            word.append(text.substr(i + 1, close - i - 1));
            i = close;
            continue;
        }
        if (c == '"') {
            for (++i;; ++i) {
                if (i == text.size())
                    return quoting;
                if (text[i] == '"')
                    break;
                if (text[i] == '\\' && i + 1 < text.size()) {
                    char next = text[i + 1];
                    if (next == '$' || next == '`' || next == '"' || next == '\\' || next == '\n') {
                        ++i;
                        if (next != '\n')
                            word += next;
                        continue;
                    }
                }
                word += text[i];
            }
            continue;
        }
        word += c;
    }
    if (in_word)
        words.push_back(std::move(word));
    return words;
}

// A helper whose executable is a Windows path: the executable is cut out whole (its
// backslashes are not escapes) and the rest is split into arguments.
Result<CredentialHelperCommand> parse_windows_path_helper(std::string_view trimmed)
{
    std::string_view executable;
    std::string_view rest;
    char quote = trimmed.front();
    if (quote == '"' || quote == '\'') {
        size_t close = trimmed.find(quote, 1);
        if (close == std::string_view::npos)
            return Error("unterminated Git helper executable quote");
        if (close + 1 < trimmed.size() && !is_space(trimmed[close + 1]))
            return Error("Git helper executable quote must end at an argument boundary");
        executable = trimmed.substr(1, close - 1);
        rest = trimmed.substr(close + 1);
    } else {
        size_t end = std::find_if(trimmed.begin(), trimmed.end(), is_space) - trimmed.begin();
        executable = trimmed.substr(0, end);
        rest = trimmed.substr(end);
    }
    if (executable.empty())
        return Error("invalid Git helper executable");

    CredentialHelperCommand command;
    command.program = std::string(executable);
    command.arguments = TRY(split_words(rest));
    command.shell_command = shell_single_quoted(executable);
    command.shell_command.append(rest);
    return command;
}

} // namespace

Result<CredentialHelperCommand> parse_credential_helper(std::string_view text)
{
    if (text.starts_with('!')) {
        CredentialHelperCommand command;
        command.shell_command = std::string(text.substr(1));
        command.shell_only = true;
        return command;
    }
    std::string_view trimmed = trim(text);
    std::string_view unquoted = trimmed;
    if (!unquoted.empty() && (unquoted.front() == '"' || unquoted.front() == '\''))
        unquoted.remove_prefix(1);
    if (starts_like_windows_path(unquoted))
        return parse_windows_path_helper(trimmed);

    auto words = TRY(split_words(trimmed));
    if (words.empty())
        return Error("empty Git credential helper");
    CredentialHelperCommand command;
    if (words.front().starts_with('/') || starts_like_windows_path(words.front())) {
        command.program = words.front();
        command.arguments.assign(words.begin() + 1, words.end());
        command.shell_command = std::string(trimmed);
        return command;
    }
    // Anything else names one of Git's helpers: "store" runs "git credential-store".
    command.program = "git";
    command.arguments.push_back("credential-" + words.front());
    command.arguments.insert(command.arguments.end(), words.begin() + 1, words.end());
    command.shell_command = "git credential-" + std::string(trimmed);
    return command;
}

bool has_shell_syntax(std::string_view command)
{
    bool single = false;
    bool double_quoted = false;
    for (size_t i = 0; i < command.size(); ++i) {
        char c = command[i];
        if (c == '\\' && !single) {
            ++i;
            continue;
        }
        if (c == '\'' && !double_quoted) {
            single = !single;
            continue;
        }
        if (c == '"' && !single) {
            double_quoted = !double_quoted;
            continue;
        }
        if (single)
            continue;
        if (c == '$' || c == '`')
            return true;
        if (double_quoted)
            continue;
        if (std::string_view("&()*;<>?[~|").find(c) != std::string_view::npos)
            return true;
    }
    return false;
}

Result<std::string> credential_request_text(CredentialScope const& scope,
                                            std::optional<std::string> const& username)
{
    std::string text = "protocol=" + scope.protocol + "\n" + "host=" + scope.host + "\n";
    if (scope.path)
        text += "path=" + *scope.path + "\n";
    if (username) {
        if (username->find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
            return Error("invalid credential username");
        text += "username=" + *username + "\n";
    }
    text += "\n";
    return text;
}

void read_helper_output(std::string_view output, HelperCredentials& credentials)
{
    while (!output.empty()) {
        // Lines may end in CRLF; the CR is not part of the value.
        std::string_view line = take_line(output);
        if (line.starts_with("username=") && !credentials.username)
            credentials.username = std::string(line.substr(9));
        else if (line.starts_with("password=") && !credentials.password)
            credentials.password = std::string(line.substr(9));
    }
}

Result<HelperCredentials> ask_credential_helpers(CredentialScope const& scope,
                                                 std::chrono::steady_clock::time_point deadline,
                                                 HelperLimits const& limits)
{
    using Clock = std::chrono::steady_clock;
    auto time_left = [&] {
        return std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    };
    HelperCredentials credentials;
    credentials.username = scope.username;
    for (auto const& helper : scope.helpers) {
        std::string request = TRY(credential_request_text(scope, credentials.username));
        if (Clock::now() >= deadline)
            return Error("Git credential helper timed out");
        auto command = TRY(parse_credential_helper(helper));

        auto outcome = bounded_command::run("sh", {"-c", command.shell_command + " get"}, request,
                                            limits.output_cap, time_left());
        if (outcome.is_error() &&
            outcome.error().has_own(bounded_command::FailureKind::ProgramNotFound)) {
            // Without a shell only a plain command can run, and only as written.
            if (command.shell_only || has_shell_syntax(command.shell_command))
                return Error(
                    "configured Git credential helper requires an installed shell for expansion");
            if (Clock::now() >= deadline)
                return Error("Git credential helper timed out");
            auto arguments = command.arguments;
            arguments.push_back("get");
            outcome = bounded_command::run(command.program, arguments, request, limits.output_cap,
                                           time_left());
        }
        if (outcome.is_error())
            return Error("Git credential helper failed or timed out");
        if (outcome.value().exit_status != 0)
            continue;
        std::string const& output = outcome.value().output;
        if (!is_valid_utf8(output))
            return Error("Git credential helper returned invalid text");
        read_helper_output(output, credentials);
        if (credentials.complete())
            break;
    }
    return credentials;
}

} // namespace git_client
