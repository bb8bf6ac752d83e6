#include "transport/credential_url_match.h"

#include "url/ascii.h"
#include "url/url.h"

#include <algorithm>

namespace git_client {

namespace {

using Fields = CredentialUrlMatch::Fields;
using Normal = CredentialUrlMatch::Normal;

// The bytes git never percent-encodes: RFC 3986's unreserved characters.
bool is_unreserved(unsigned char byte)
{
    return url::is_ascii_alpha(static_cast<char>(byte)) ||
           url::is_ascii_digit(static_cast<char>(byte)) || byte == '-' || byte == '.' ||
           byte == '_' || byte == '~';
}

void append_escape(std::string& output, unsigned char byte)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    output += '%';
    output += digits[byte >> 4];
    output += digits[byte & 0xF];
}

// Percent-encodes every byte but the unreserved ones (and "/" when `keep_slash`), as git writes
// a credential's user name and path back into a URL.
std::string encode_for_url(std::string_view text, bool keep_slash)
{
    std::string output;
    for (unsigned char byte : text) {
        if (is_unreserved(byte) || (keep_slash && byte == '/'))
            output += static_cast<char>(byte);
        else
            append_escape(output, byte);
    }
    return output;
}

// Brings the percent-encoding of a URL component into git's one form: escapes of unreserved
// characters are decoded, bytes that are never safe in a URL are encoded, an escaped delimiter
// stays escaped (it means something else than the delimiter) and every escape is in upper
// case. Nothing for a "%" not followed by two hex digits, which git refuses to normalise.
std::optional<std::string> normalize_escapes(std::string_view text)
{
    static constexpr std::string_view unsafe = " <>\"%{}|\\^`";
    static constexpr std::string_view reserved = ":/?#[]@!$&'()*+,;=";
    std::string output;
    for (size_t i = 0; i < text.size(); ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        bool escaped = false;
        if (byte == '%') {
            if (i + 2 >= text.size())
                return std::nullopt;
            int high = url::hex_value(text[i + 1]);
            int low = url::hex_value(text[i + 2]);
            if (high < 0 || low < 0)
                return std::nullopt;
            byte = static_cast<unsigned char>(high * 16 + low);
            escaped = true;
            i += 2;
        }
        bool encode = byte <= 0x1F || byte >= 0x7F || unsafe.find(byte) != std::string_view::npos ||
                      (escaped && reserved.find(byte) != std::string_view::npos);
        if (encode)
            append_escape(output, byte);
        else
            output += static_cast<char>(byte);
    }
    return output;
}

bool is_scheme(std::string_view text)
{
    if (text.empty() || !url::is_ascii_alpha(text.front()))
        return false;
    for (char c : text) {
        if (!url::is_ascii_alpha(c) && !url::is_ascii_digit(c) && c != '+' && c != '-' && c != '.')
            return false;
    }
    return true;
}

// git's normal form of `text`, or nothing when git would not normalise it: no
// "scheme://", no host, a malformed escape, or a URL the parser rejects.
std::optional<Normal> normalize(std::string_view text)
{
    size_t scheme_end = text.find("://");
    if (scheme_end == std::string_view::npos || !is_scheme(text.substr(0, scheme_end)))
        return std::nullopt;
    auto parsed = url::Url::parse(text);
    if (parsed.is_error())
        return std::nullopt;
    auto const& url = parsed.value();
    if (!url.host() || url.host()->empty())
        return std::nullopt;

    Normal normal;
    normal.scheme = url.scheme();
    if (!url.username().empty()) {
        normal.user = normalize_escapes(url.username());
        if (!normal.user)
            return std::nullopt;
    }
    // The parser keeps the host of a scheme it does not know as written; git lowers it for any
    // scheme.
    normal.host = url::ascii_lowercase(*url.host());
    normal.port = url.port();
    std::string path = url.path().empty() ? "/" : url.path();
    if (url.query())
        path += "?" + *url.query();
    if (url.fragment())
        path += "#" + *url.fragment();
    auto escaped = normalize_escapes(path);
    if (!escaped)
        return std::nullopt;
    normal.path = std::move(*escaped);
    return normal;
}

bool has_newline(std::optional<std::string> const& field)
{
    return field && field->find('\n') != std::string::npos;
}

// Splits `text` into the fields git's credential keeps, as git does for a remote URL and, with
// `partial`, for a section URL that may lack the scheme, the host or both. Nothing when the
// text is not such a URL or a field holds a newline.
std::optional<Fields> split_fields(std::string_view text, bool partial)
{
    size_t proto_end = text.find("://");
    if (!partial && (proto_end == std::string_view::npos || proto_end == 0))
        return std::nullopt;
    size_t start = proto_end == std::string_view::npos ? 0 : proto_end + 3;
    std::string_view rest = text.substr(start);
    size_t at = rest.find('@');
    size_t colon = rest.find(':');
    // A query or fragment before any slash ends the host, too.
    size_t slash = std::min(rest.find_first_of("/?#"), rest.size());

    Fields fields;
    size_t host = 0;
    if (at != std::string_view::npos && at < slash) {
        size_t user_end = (colon == std::string_view::npos || at <= colon) ? at : colon;
        fields.username = url::percent_decode(rest.substr(0, user_end));
        host = at + 1;
    }
    if (proto_end != std::string_view::npos && proto_end > 0)
        fields.protocol = std::string(text.substr(0, proto_end));
    if (!partial || slash > host)
        fields.host = url::percent_decode(rest.substr(host, slash - host));
    std::string_view path = rest.substr(slash);
    while (path.starts_with('/'))
        path.remove_prefix(1);
    if (!path.empty()) {
        std::string decoded = url::percent_decode(path);
        while (decoded.size() > 1 && decoded.ends_with('/'))
            decoded.pop_back();
        fields.path = std::move(decoded);
    }
    if (has_newline(fields.protocol) || has_newline(fields.username) || has_newline(fields.host) ||
        has_newline(fields.path))
        return std::nullopt;
    return fields;
}

// The credential written back as a URL, the form git normalises and matches sections against.
std::string format_fields(Fields const& fields)
{
    std::string text = fields.protocol.value_or("") + "://";
    if (fields.username && !fields.username->empty())
        text += encode_for_url(*fields.username, false) + "@";
    text += fields.host.value_or("");
    if (fields.path)
        text += "/" + encode_for_url(*fields.path, true);
    return text;
}

// Compares host names label by label; a "*" label in the pattern matches any one label.
bool host_matches(std::string_view host, std::string_view pattern)
{
    while (!host.empty() && !pattern.empty()) {
        size_t host_dot = std::min(host.find('.'), host.size());
        size_t pattern_dot = std::min(pattern.find('.'), pattern.size());
        std::string_view pattern_label = pattern.substr(0, pattern_dot);
        if (pattern_label != "*" && pattern_label != host.substr(0, host_dot))
            return false;
        host.remove_prefix(std::min(host_dot + 1, host.size()));
        pattern.remove_prefix(std::min(pattern_dot + 1, pattern.size()));
    }
    return host.empty() && pattern.empty();
}

// Whether `prefix` is `path` or a leading part of it ending at a "/"; both count as ending
// in "/" when they do not.
bool path_matches(std::string_view path, std::string_view prefix)
{
    if (prefix.empty() || prefix == "/")
        return path.empty() || path.starts_with('/');
    if (prefix.ends_with('/'))
        prefix.remove_suffix(1);
    if (!path.starts_with(prefix))
        return false;
    return path.size() == prefix.size() || path[prefix.size()] == '/';
}

bool normal_matches(Normal const& remote, Normal const& section)
{
    if (remote.scheme != section.scheme)
        return false;
    if (section.user && remote.user != section.user)
        return false;
    return host_matches(remote.host, section.host) && remote.port == section.port &&
           path_matches(remote.path, section.path);
}

// A field the section names must be the remote's, exactly.
bool field_matches(std::optional<std::string> const& want, std::optional<std::string> const& have)
{
    return !want || want == have;
}

} // namespace

CredentialUrlMatch::CredentialUrlMatch(std::string_view remote_url)
    : m_fields(split_fields(remote_url, false))
{
    if (m_fields)
        m_normal = normalize(format_fields(*m_fields));
}

bool CredentialUrlMatch::matches(std::string_view section_url) const
{
    if (!m_fields)
        return false;
    if (auto section = normalize(section_url))
        return m_normal && normal_matches(*m_normal, *section);
    auto want = split_fields(section_url, true);
    if (!want)
        return false;
    return field_matches(want->protocol, m_fields->protocol) &&
           field_matches(want->host, m_fields->host) && field_matches(want->path, m_fields->path) &&
           field_matches(want->username, m_fields->username);
}

} // namespace git_client
