#include "transport/ssh_target.h"

#include "base/utf8.h"
#include "transport/shell_quote.h"
#include "url/ascii.h"
#include "url/url.h"

#include <cstdlib>

namespace git_client {

namespace {

struct RawTarget {
    std::string host;
    // The scp form never sets a port, so it always uses 22.
    uint16_t port = 22;
    std::string user;
    std::string path;
};

// Every leading "[" and trailing "]" is removed, so "[::1]" becomes "::1" and an unbalanced
// "[[host" becomes "host".
std::string_view trim_brackets(std::string_view host)
{
    while (!host.empty() && host.front() == '[')
        host.remove_prefix(1);
    while (!host.empty() && host.back() == ']')
        host.remove_suffix(1);
    return host;
}

Result<RawTarget> parse_url_form(std::string_view text)
{
    auto parsed = url::Url::parse(text);
    if (parsed.is_error())
        return Error("invalid SSH URL");
    url::Url const& url = parsed.value();
    bool known_scheme =
        url.scheme() == "ssh" || url.scheme() == "git+ssh" || url.scheme() == "ssh+git";
    if (!known_scheme || !url.password().empty() || url.query() || url.fragment())
        return Error("unsupported SSH URL components");
    if (!url.host() || url.host()->empty())
        return Error("SSH URL has no host");

    RawTarget target;
    target.host = trim_brackets(*url.host());
    // A username in the URL form is percent-decoded, while one in the scp form is taken as
    // written.
    target.port = url.port().value_or(22);
    target.user = TRY(percent_decode_ssh(url.username()));
    std::string_view path = url.path();
    // "ssh://host/~/repo" names a path in the user's home directory, like scp-like remotes do.
    if (path.starts_with("/~"))
        path.remove_prefix(1);
    target.path = TRY(percent_decode_ssh(path));
    return target;
}

Result<RawTarget> parse_scp_form(std::string_view text)
{
    // A bracketed host ("[::1]:repo") may hold colons of its own: the separator follows "]".
    // Only a "[" in the authority, before the first ":", opens one; a "[" in the path
    // ("host:repo[old].git") is an ordinary character, as git reads it.
    size_t separator = text.find(':');
    // For "[::1]:repo", the ":" is at 2 and the "[" at 0, and "]:" is found at 4, so the separator
    // is 5, the authority is "[::1]" and the path is "repo". When no "]:" follows, the separator
    // becomes npos and parsing fails.
    if (size_t open = text.find('['); open < separator) {
        size_t close = text.find("]:", open);
        separator = close == std::string_view::npos ? close : close + 1;
    }
    if (separator == std::string_view::npos)
        return Error("SSH remote must have host:path or ssh:// form");

    std::string_view authority = text.substr(0, separator);
    RawTarget target;
    target.path = text.substr(separator + 1);
    // rfind splits at the last "@", so "a@b@host:repo" gives the user "a@b" and the host "host".
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
        target.user = authority.substr(0, at);
        authority.remove_prefix(at + 1);
    }
    target.host = trim_brackets(authority);
    return target;
}

// An environment variable that is set and valid UTF-8.
std::optional<std::string> environment_text(char const* name)
{
    char const* value = std::getenv(name);
    if (!value || !is_valid_utf8(value))
        return std::nullopt;
    return std::string(value);
}

// C0 controls, DEL and C1 controls (U+0080..U+009F, encoded as C2 80..C2 9F).
bool has_control_character(std::string_view text)
{
    for (size_t i = 0; i < text.size(); ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7f)
            return true;
        // The input has already passed the UTF-8 check, so a byte after C2 is at least 0x80, and
        // this test matches exactly C2 80 through C2 9F.
        if (byte == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9f)
            return true;
    }
    return false;
}

} // namespace

Result<std::string> percent_decode_ssh(std::string_view text)
{
    std::string decoded;
    decoded.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded += text[i];
            continue;
        }
        // A "%" with fewer than two characters after it, or with a non-hex digit, fails. For
        // example, "%2F" decodes to 2*16+15 = 47, a "/".
        int high = i + 1 < text.size() ? url::hex_value(text[i + 1]) : -1;
        int low = i + 2 < text.size() ? url::hex_value(text[i + 2]) : -1;
        if (high < 0 || low < 0)
            return Error("invalid percent escape in SSH URL");
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
    }
    // The check runs after decoding, because escapes can produce bytes that are not valid UTF-8.
    if (!is_valid_utf8(decoded))
        return Error("SSH URL is not UTF-8");
    return decoded;
}

std::string ssh_remote_command(git_smart_service_t service, std::string_view path)
{
    // Both receive-pack services, the listing one and the push one, run git-receive-pack; every
    // other service runs git-upload-pack. For example, the path "it's" becomes git-upload-pack
    // 'it'\''s'.
    bool receive = service == GIT_SERVICE_RECEIVEPACK_LS || service == GIT_SERVICE_RECEIVEPACK;
    std::string command = receive ? "git-receive-pack " : "git-upload-pack ";
    return command + shell_single_quoted(path);
}

Result<SshTarget> parse_ssh_target(std::string_view url, git_smart_service_t service,
                                   std::optional<std::string> const& configured_username)
{
    if (!is_valid_utf8(url))
        return Error("SSH URL is not UTF-8");
    // Any "://" anywhere in the text selects the URL form.
    bool url_form = url.find("://") != std::string_view::npos;
    RawTarget raw = TRY(url_form ? parse_url_form(url) : parse_scp_form(url));

    if (raw.user.empty()) {
        std::optional<std::string> fallback;
        // An empty configured username counts as unset, so the environment is tried next.
        if (configured_username && !configured_username->empty())
            fallback = configured_username;
        else if (auto user = environment_text("USER"))
            fallback = std::move(user);
        else
            fallback = environment_text("USERNAME");
        if (!fallback)
            return Error("SSH remote needs a username");
        raw.user = std::move(*fallback);
    }

    // A path starting with "-" would read as an option to the remote program.
    bool invalid = raw.host.empty() || raw.user.empty() || raw.path.empty() ||
                   raw.path.front() == '-' || has_control_character(raw.host) ||
                   has_control_character(raw.user) || has_control_character(raw.path);
    if (invalid)
        return Error("invalid SSH host, username, or repository path");

    SshTarget target;
    target.host = std::move(raw.host);
    target.port = raw.port;
    target.user = std::move(raw.user);
    // The command is built from the path before the path is moved into the target.
    target.command = ssh_remote_command(service, raw.path);
    target.path = std::move(raw.path);
    return target;
}

} // namespace git_client
