/*
 * Parses URL strings, alone or against a base URL, with a byte-driven state machine and turns the
 * result into a Url. Url::parse_with_base cleans the input, unpacks any base into a Record and
 * runs a Parser, which calls step once for every byte and once more with no byte for the end of
 * input. States move the read position back to read bytes again, and they share one buffer for the
 * scheme, credentials, host, port, path segments and query. The finished Record is flattened into
 * a Url, joining path segments with "/", and Url's accessors serialise it back.
 */
#include "url/url.h"

#include "base/text.h"
#include "url/ascii.h"
#include "url/host.h"
#include "url/percent_encoding.h"

#include <vector>

namespace git_client::url {

namespace {

enum class State : uint8_t {
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
};

// Special means having a default port (http, https, ws, wss, ftp) or being file; these get domain
// hosts, backslash separators and one skipped slash in PathStart.
bool is_special_scheme(std::string_view scheme)
{
    return Url::default_port(scheme).has_value() || scheme == "file";
}

// The URL while it is being parsed: the path is kept as segments so that "." and ".." can
// be applied, and a base URL is unpacked into the same form.
struct Record {
    std::string scheme;
    std::string username;
    std::string password;
    // Absent for URLs without an authority; an empty string for a file URL with no host.
    std::optional<std::string> host;
    // Left empty when the written port equals the scheme's default.
    std::optional<uint16_t> port;
    std::vector<std::string> path;
    // Used instead of path when has_opaque_path is set, which happens when a non-special scheme is
    // not followed by '/'.
    std::string opaque_path;
    bool has_opaque_path = false;
    // Absent and empty differ: "x?" has an empty query and "x" has none; the same holds for the
    // fragment.
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    bool is_special() const { return is_special_scheme(scheme); }
};

// The second argument must already be lowercase, as only the first is folded.
bool equals_ignoring_case(std::string_view text, std::string_view lowercase)
{
    if (text.size() != lowercase.size())
        return false;
    for (size_t index = 0; index < text.size(); ++index) {
        if (ascii_lower(text[index]) != lowercase[index])
            return false;
    }
    return true;
}

bool is_windows_drive_letter(std::string_view text)
{
    return text.size() == 2 && is_ascii_alpha(text[0]) && (text[1] == ':' || text[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view text)
{
    return text.size() == 2 && is_ascii_alpha(text[0]) && text[1] == ':';
}

// The drive letter must be the whole text or be followed by a separator: "C:/x" and "C:" match,
// "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view text)
{
    if (text.size() < 2 || !is_windows_drive_letter(text.substr(0, 2)))
        return false;
    if (text.size() == 2)
        return true;
    char third = text[2];
    return third == '/' || third == '\\' || third == '?' || third == '#';
}

bool is_single_dot_segment(std::string_view segment)
{
    return segment == "." || equals_ignoring_case(segment, "%2e");
}

// Tested on the encoded segment; '%' is not in the path set, so "%2e" arrives as typed.
bool is_double_dot_segment(std::string_view segment)
{
    return segment == ".." || equals_ignoring_case(segment, ".%2e") ||
           equals_ignoring_case(segment, "%2e.") || equals_ignoring_case(segment, "%2e%2e");
}

// A file path holding only a drive letter such as "C:" keeps it, so ".." cannot climb above the
// drive.
void shorten_path(Record& url)
{
    if (url.scheme == "file" && url.path.size() == 1 &&
        is_normalized_windows_drive_letter(url.path[0]))
        return;
    if (!url.path.empty())
        url.path.pop_back();
}

// Leading and trailing C0 controls and spaces go; tabs and newlines anywhere are dropped.
std::string clean_input(std::string_view input)
{
    // Bytes up to 0x20 are the C0 controls and space; the unsigned view keeps bytes above 0x7F
    // from reading as negative.
    while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20)
        input.remove_prefix(1);
    while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20)
        input.remove_suffix(1);
    std::string cleaned;
    cleaned.reserve(input.size());
    for (char c : input) {
        if (c != '\t' && c != '\n' && c != '\r')
            cleaned.push_back(c);
    }
    return cleaned;
}

// "/a/b" gives "a" and "b"; an empty path has no segments.
std::vector<std::string> split_path(std::string_view path)
{
    std::vector<std::string> segments;
    if (path.empty())
        return segments;
    // The leading '/' is dropped before splitting, since each segment is written back later behind
    // its own '/'.
    for (auto segment : split_at(path.substr(1), '/'))
        segments.emplace_back(segment);
    return segments;
}

// Holds one parse: the cleaned input, the optional base, the Record being built and the state
// machine's cursor and flags. run moves the Record out, so the Parser is spent afterwards.
class Parser {
  public:
    Parser(std::string input, Record const* base) : m_input(std::move(input)), m_base(base) {}

    Result<Record> run();

  private:
    // The byte at `m_pointer`, or nullopt past the end (the end-of-input code point).
    std::optional<char> current() const
    {
        // The pointer sits at -1 after a restart or a reconsume at the first byte.
        if (m_pointer < 0 || static_cast<size_t>(m_pointer) >= m_input.size())
            return std::nullopt;
        return m_input[m_pointer];
    }
    std::string_view remaining() const
    {
        // The text after the current byte, used for one-byte lookahead such as the second '/' of
        // "//".
        size_t next = static_cast<size_t>(m_pointer + 1);
        return next >= m_input.size() ? std::string_view() : std::string_view(m_input).substr(next);
    }
    std::string_view rest_from_pointer() const
    {
        size_t at = static_cast<size_t>(m_pointer);
        // The text from the current byte on, for the drive-letter tests in the file states.
        return at >= m_input.size() ? std::string_view() : std::string_view(m_input).substr(at);
    }
    bool is(std::optional<char> c, char expected) const { return c && *c == expected; }
    // "/" always separates; "\" does too in special URLs.
    bool is_slash(std::optional<char> c) const
    {
        return is(c, '/') || (m_url.is_special() && is(c, '\\'));
    }
    // The end of input, a slash, "?" or "#" ends the authority, host, port or path segment.
    bool ends_part(std::optional<char> c) const
    {
        return !c || is_slash(c) || *c == '?' || *c == '#';
    }
    // The current code point is read again in `state`.
    void reconsume_in(State state)
    {
        m_state = state;
        // run's increment undoes the decrement, so the same byte is stepped again.
        --m_pointer;
    }

    // A "?" or "#" starts the query or the fragment; returns whether `c` was one.
    bool start_query_or_fragment(std::optional<char> c);
    // The base's user, password, host and port.
    void take_base_authority();
    // The base's path and query, for a relative reference without an authority. A "?" or "#"
    // then replaces just what follows it; returns true when a path follows instead (the base
    // query is dropped and the caller trims the path).
    bool take_base_path(std::optional<char> c);

    Result<void> step(std::optional<char> c);
    Result<void> authority(std::optional<char> c);
    Result<void> host(std::optional<char> c);
    Result<void> port(std::optional<char> c);
    Result<void> file_host(std::optional<char> c);
    void path(std::optional<char> c);

    std::string m_input;
    // Borrowed; it must stay alive until run returns.
    Record const* m_base;
    Record m_url;
    State m_state = State::SchemeStart;
    // Shared by the scheme, authority, host, port, path and query states, each of which clears it
    // when it hands over.
    std::string m_buffer;
    // Signed so it can hold -1 before the first byte.
    ptrdiff_t m_pointer = 0;
    // Kept across several '@' in the authority, so credentials after the first ':' keep going to
    // the password.
    bool m_at_sign_seen = false;
    // Set between '[' and ']' so an IPv6 host's colons are not taken for a port.
    bool m_inside_brackets = false;
    bool m_password_token_seen = false;
};

// Steps each byte, then once more with no byte when the pointer equals the size. The end test
// comes after step because a step may move the pointer back: an end-of-input step that reconsumes
// lands on the last byte, and the loop reaches the end again in the new state. For empty input
// with a base, Relative copies the base's authority, path and query, giving the base without its
// fragment.
Result<Record> Parser::run()
{
    for (m_pointer = 0;; ++m_pointer) {
        auto c = current();
        TRY(step(c));
        if (m_pointer >= static_cast<ptrdiff_t>(m_input.size()))
            break;
    }
    return std::move(m_url);
}

Result<void> Parser::step(std::optional<char> c)
{
    switch (m_state) {
    case State::SchemeStart:
        if (c && is_ascii_alpha(*c)) {
            m_buffer.push_back(ascii_lower(*c));
            m_state = State::Scheme;
        } else {
            reconsume_in(State::NoScheme);
        }
        return {};

    case State::Scheme:
        if (c &&
            (is_ascii_alpha(*c) || is_ascii_digit(*c) || *c == '+' || *c == '-' || *c == '.')) {
            m_buffer.push_back(ascii_lower(*c));
            return {};
        }
        if (is(c, ':')) {
            m_url.scheme = std::move(m_buffer);
            m_buffer.clear();
            if (m_url.scheme == "file") {
                m_state = State::File;
            } else if (m_url.is_special() && m_base && m_base->scheme == m_url.scheme) {
                m_state = State::SpecialRelativeOrAuthority;
            } else if (m_url.is_special()) {
                m_state = State::SpecialAuthoritySlashes;
            } else if (remaining().starts_with('/')) {
                m_state = State::PathOrAuthority;
                ++m_pointer;
            } else {
                // Anything else, as in "mailto:a", is an opaque path.
                m_url.has_opaque_path = true;
                m_state = State::OpaquePath;
            }
            return {};
        }
        // No ':' ended the scheme, so parsing starts over at the first byte in NoScheme. For
        // "a/b", 'a' is buffered, '/' lands here, and the pointer at -1 plus run's increment reads
        // 'a' again.
        m_buffer.clear();
        m_state = State::NoScheme;
        m_pointer = -1;
        return {};

    case State::NoScheme:
        // A base with an opaque path accepts only a reference starting with '#', which copies all
        // of the base but its fragment.
        if (!m_base || (m_base->has_opaque_path && !is(c, '#')))
            return Error("URL has no scheme");
        if (m_base->has_opaque_path) {
            m_url.scheme = m_base->scheme;
            m_url.has_opaque_path = true;
            m_url.opaque_path = m_base->opaque_path;
            m_url.query = m_base->query;
            m_url.fragment = "";
            m_state = State::Fragment;
        } else {
            reconsume_in(m_base->scheme == "file" ? State::File : State::Relative);
        }
        return {};

    case State::SpecialRelativeOrAuthority:
        // Two slashes start a new authority; anything else, a single slash included, is read
        // relative to the base.
        if (is(c, '/') && remaining().starts_with('/')) {
            m_state = State::SpecialAuthorityIgnoreSlashes;
            ++m_pointer;
        } else {
            reconsume_in(State::Relative);
        }
        return {};

    case State::PathOrAuthority:
        if (is(c, '/')) {
            m_state = State::Authority;
        } else {
            reconsume_in(State::Path);
        }
        return {};

    case State::Relative:
        m_url.scheme = m_base->scheme;
        if (is_slash(c)) {
            m_state = State::RelativeSlash;
            return {};
        }
        take_base_authority();
        if (take_base_path(c)) {
            shorten_path(m_url);
            reconsume_in(State::Path);
        }
        return {};

    case State::RelativeSlash:
        // After one slash, a second (either kind in special URLs) starts a new authority; a path
        // byte keeps the base authority but not its path.
        if (m_url.is_special() && (is(c, '/') || is(c, '\\'))) {
            m_state = State::SpecialAuthorityIgnoreSlashes;
        } else if (is(c, '/')) {
            m_state = State::Authority;
        } else {
            take_base_authority();
            reconsume_in(State::Path);
        }
        return {};

    case State::SpecialAuthoritySlashes:
        m_state = State::SpecialAuthorityIgnoreSlashes;
        // Both slashes are skipped when present; otherwise the byte is read again, and the next
        // state skips any number of '/' or '\', so "http:/h" and "http:h" still reach the host.
        if (is(c, '/') && remaining().starts_with('/'))
            ++m_pointer;
        else
            --m_pointer;
        return {};

    case State::SpecialAuthorityIgnoreSlashes:
        if (!is(c, '/') && !is(c, '\\'))
            reconsume_in(State::Authority);
        return {};

    case State::Authority:
        return authority(c);

    case State::Host:
        return host(c);

    case State::Port:
        return port(c);

    case State::File:
        // File URLs always have a host, empty unless one is given or copied from the base.
        m_url.scheme = "file";
        m_url.host = "";
        if (is(c, '/') || is(c, '\\')) {
            m_state = State::FileSlash;
        } else if (m_base && m_base->scheme == "file") {
            m_url.host = m_base->host;
            // Without a slash, a file reference keeps the base host and path; a drive letter at
            // its start replaces the whole base path, otherwise the last base segment is dropped.
            if (take_base_path(c)) {
                if (!starts_with_windows_drive_letter(rest_from_pointer()))
                    shorten_path(m_url);
                else
                    m_url.path.clear();
                reconsume_in(State::Path);
            }
        } else {
            reconsume_in(State::Path);
        }
        return {};

    case State::FileSlash:
        if (is(c, '/') || is(c, '\\')) {
            m_state = State::FileHost;
            return {};
        }
        if (m_base && m_base->scheme == "file") {
            m_url.host = m_base->host;
            // For a reference starting with one slash, the base's drive letter stays as the first
            // segment unless the reference brings its own.
            if (!starts_with_windows_drive_letter(rest_from_pointer()) && !m_base->path.empty() &&
                is_normalized_windows_drive_letter(m_base->path[0]))
                m_url.path.push_back(m_base->path[0]);
        }
        reconsume_in(State::Path);
        return {};

    case State::FileHost:
        return file_host(c);

    case State::PathStart:
        // Special URLs consume one leading slash of either kind. Non-special ones accept only '/',
        // may go straight to a query or fragment, and leave the path empty at end of input.
        if (m_url.is_special()) {
            m_state = State::Path;
            if (!is(c, '/') && !is(c, '\\'))
                --m_pointer;
        } else if (!start_query_or_fragment(c) && c) {
            m_state = State::Path;
            if (!is(c, '/'))
                --m_pointer;
        }
        return {};

    case State::Path:
        path(c);
        return {};

    case State::OpaquePath:
        if (start_query_or_fragment(c) || !c)
            return {};
        if (*c == ' ') {
            // A space right before the query or fragment would be lost to trimming when the
            // URL is parsed again, so it is the one space that gets encoded.
            auto next = remaining();
            bool before_suffix = next.starts_with('?') || next.starts_with('#');
            m_url.opaque_path += before_suffix ? "%20" : " ";
            return {};
        }
        // Other bytes are copied, with C0 controls and bytes above 0x7E encoded.
        percent_encode_append(m_url.opaque_path, std::string_view(&*c, 1), EncodeSet::C0Control);
        return {};

    case State::Query:
        // The query is buffered and encoded in one go at '#' or at the end, and special schemes
        // also encode '\''. start_query_or_fragment, the only way into this state, has already set
        // the query to "".
        if (!c || *c == '#') {
            auto set = m_url.is_special() ? EncodeSet::SpecialQuery : EncodeSet::Query;
            percent_encode_append(*m_url.query, m_buffer, set);
            m_buffer.clear();
            if (c) {
                m_url.fragment = "";
                m_state = State::Fragment;
            }
        } else {
            m_buffer.push_back(*c);
        }
        return {};

    case State::Fragment:
        // Every way into this state first sets the fragment to "", so bytes are appended to it
        // directly.
        if (c)
            percent_encode_append(*m_url.fragment, std::string_view(&*c, 1), EncodeSet::Fragment);
        return {};
    }
    return {};
}

bool Parser::start_query_or_fragment(std::optional<char> c)
{
    if (is(c, '?')) {
        m_url.query = "";
        m_state = State::Query;
        return true;
    }
    if (is(c, '#')) {
        m_url.fragment = "";
        m_state = State::Fragment;
        return true;
    }
    return false;
}

void Parser::take_base_authority()
{
    m_url.username = m_base->username;
    m_url.password = m_base->password;
    m_url.host = m_base->host;
    m_url.port = m_base->port;
}

bool Parser::take_base_path(std::optional<char> c)
{
    m_url.path = m_base->path;
    m_url.query = m_base->query;
    if (start_query_or_fragment(c) || !c)
        return false;
    m_url.query.reset();
    return true;
}

// Buffers the authority until '@' or its end. Each '@' turns the buffer into credentials, split at
// the first ':' of the whole authority, and a later '@' is kept as "%40". For "u:p@q@h", the first
// '@' gives username "u" and password "p", the second appends "%40q" to the password, and "h"
// becomes the host.
Result<void> Parser::authority(std::optional<char> c)
{
    if (is(c, '@')) {
        if (m_at_sign_seen)
            m_buffer.insert(0, "%40");
        m_at_sign_seen = true;
        for (char byte : m_buffer) {
            if (byte == ':' && !m_password_token_seen) {
                m_password_token_seen = true;
                continue;
            }
            auto& target = m_password_token_seen ? m_url.password : m_url.username;
            percent_encode_append(target, std::string_view(&byte, 1), EncodeSet::Userinfo);
        }
        m_buffer.clear();
        return {};
    }
    if (ends_part(c)) {
        if (m_at_sign_seen && m_buffer.empty())
            return Error("URL has user information but no host");
        // Rewinds over the buffer and the terminator, so Host reads from the byte after the last
        // '@' or from the authority's start; for "h/x" the buffer is "h" and the pointer moves
        // back two.
        m_pointer -= static_cast<ptrdiff_t>(m_buffer.size()) + 1;
        m_buffer.clear();
        m_state = State::Host;
        return {};
    }
    m_buffer.push_back(*c);
    return {};
}

Result<void> Parser::host(std::optional<char> c)
{
    auto kind = m_url.is_special() ? HostKind::Domain : HostKind::Opaque;
    // An unbracketed ':' ends the host and starts the port; an empty host before it fails even for
    // opaque hosts.
    if (is(c, ':') && !m_inside_brackets) {
        if (m_buffer.empty())
            return Error("URL has a port but no host");
        m_url.host = TRY(parse_host(m_buffer, kind));
        m_buffer.clear();
        m_state = State::Port;
        return {};
    }
    if (ends_part(c)) {
        // The terminator is read again in PathStart; special URLs then need a non-empty host,
        // while others may keep an empty one.
        --m_pointer;
        if (m_url.is_special() && m_buffer.empty())
            return Error("URL has no host");
        m_url.host = TRY(parse_host(m_buffer, kind));
        m_buffer.clear();
        m_state = State::PathStart;
        return {};
    }
    if (*c == '[')
        m_inside_brackets = true;
    if (*c == ']')
        m_inside_brackets = false;
    m_buffer.push_back(*c);
    return {};
}

Result<void> Parser::port(std::optional<char> c)
{
    if (c && is_ascii_digit(*c)) {
        m_buffer.push_back(*c);
        return {};
    }
    if (ends_part(c)) {
        if (!m_buffer.empty()) {
            uint32_t value = 0;
            for (char digit : m_buffer) {
                // Checked at each digit, so the value stays at or below 655359 and cannot
                // overflow; "65536" fails.
                value = value * 10 + (digit - '0');
                if (value > 65535)
                    return Error("URL port is out of range");
            }
            auto port = static_cast<uint16_t>(value);
            if (Url::default_port(m_url.scheme) == port)
                m_url.port.reset();
            else
                m_url.port = port;
            m_buffer.clear();
        }
        reconsume_in(State::PathStart);
        return {};
    }
    // Any other byte, such as a letter, fails the URL.
    return Error("invalid URL port");
}

Result<void> Parser::file_host(std::optional<char> c)
{
    if (c && *c != '/' && *c != '\\' && *c != '?' && *c != '#') {
        m_buffer.push_back(*c);
        return {};
    }
    // The terminator is read again by whichever state follows.
    --m_pointer;
    if (is_windows_drive_letter(m_buffer)) {
        // "file://C:/x" names a drive, not a host: the buffer becomes the first segment.
        m_state = State::Path;
        return {};
    }
    if (m_buffer.empty()) {
        m_url.host = "";
        m_state = State::PathStart;
        return {};
    }
    auto host = TRY(parse_host(m_buffer, HostKind::Domain));
    // "localhost" counts as no host.
    if (host == "localhost")
        host.clear();
    m_url.host = std::move(host);
    m_buffer.clear();
    m_state = State::PathStart;
    return {};
}

// At each segment end, ".." drops the last segment and "." is skipped; when either ends the input
// or comes before '?' or '#', an empty segment keeps the trailing slash, so "/a/.." gives "/" and
// "/a/." gives "/a/". A file URL's first segment "C|" becomes "C:". The terminator then opens a
// query or fragment if it is one.
void Parser::path(std::optional<char> c)
{
    bool slash = is_slash(c);
    if (ends_part(c)) {
        if (is_double_dot_segment(m_buffer)) {
            shorten_path(m_url);
            if (!slash)
                m_url.path.emplace_back();
        } else if (is_single_dot_segment(m_buffer) && !slash) {
            m_url.path.emplace_back();
        } else if (!is_single_dot_segment(m_buffer)) {
            if (m_url.scheme == "file" && m_url.path.empty() && is_windows_drive_letter(m_buffer))
                m_buffer[1] = ':';
            m_url.path.push_back(m_buffer);
        }
        m_buffer.clear();
        start_query_or_fragment(c);
        return;
    }
    // Bytes are encoded as they arrive, so the dot-segment tests above see the encoded segment.
    percent_encode_append(m_buffer, std::string_view(&*c, 1), EncodeSet::Path);
}

// Unpacks a finished Url into parser form, splitting its path into segments unless it is opaque.
Record to_record(Url const& url)
{
    Record record;
    record.scheme = url.scheme();
    record.username = url.username();
    record.password = url.password();
    record.host = url.host();
    record.port = url.port();
    record.has_opaque_path = url.has_opaque_path();
    if (record.has_opaque_path)
        record.opaque_path = url.path();
    else
        record.path = split_path(url.path());
    record.query = url.query();
    record.fragment = url.fragment();
    return record;
}

} // namespace

Result<Url> Url::parse(std::string_view input)
{
    return parse_with_base(input, nullptr);
}

Result<Url> Url::parse(std::string_view input, Url const& base)
{
    return parse_with_base(input, &base);
}

Result<Url> Url::parse_with_base(std::string_view input, Url const* base)
{
    std::optional<Record> base_record;
    if (base)
        base_record = to_record(*base);
    // base_record lives until run returns, since the Parser holds only a pointer to it.
    auto record = TRY(Parser(clean_input(input), base ? &*base_record : nullptr).run());

    Url url;
    url.m_scheme = std::move(record.scheme);
    url.m_username = std::move(record.username);
    url.m_password = std::move(record.password);
    url.m_host = std::move(record.host);
    url.m_port = record.port;
    url.m_opaque_path = record.has_opaque_path;
    if (record.has_opaque_path) {
        url.m_path = std::move(record.opaque_path);
    } else {
        // Each segment is written behind '/': segments "a" and "" give "/a/", and no segments give
        // an empty path.
        for (auto const& segment : record.path)
            url.m_path += "/" + segment;
    }
    url.m_query = std::move(record.query);
    url.m_fragment = std::move(record.fragment);
    return url;
}

bool Url::is_special() const
{
    return is_special_scheme(m_scheme);
}

std::optional<uint16_t> Url::default_port(std::string_view scheme)
{
    if (scheme == "http" || scheme == "ws")
        return 80;
    if (scheme == "https" || scheme == "wss")
        return 443;
    if (scheme == "ftp")
        return 21;
    return std::nullopt;
}

std::optional<uint16_t> Url::port_or_default() const
{
    return m_port ? m_port : default_port(m_scheme);
}

// Credentials need a non-empty host and a scheme other than file; the setters below change nothing
// otherwise.
bool Url::can_have_credentials() const
{
    return m_host && !m_host->empty() && m_scheme != "file";
}

std::string Url::href() const
{
    std::string output = m_scheme + ":";
    if (m_host) {
        output += "//";
        // Credentials are written when either one is non-empty; a password alone still gives
        // ":p@".
        if (!m_username.empty() || !m_password.empty()) {
            output += m_username;
            if (!m_password.empty())
                output += ":" + m_password;
            output += "@";
        }
        output += *m_host;
        if (m_port)
            output += ":" + std::to_string(*m_port);
    }
    // Without a host, a path starting with "//" would read back as an authority.
    if (!m_host && !m_opaque_path && m_path.starts_with("//"))
        output += "/.";
    output += m_path;
    if (m_query)
        output += "?" + *m_query;
    if (m_fragment)
        output += "#" + *m_fragment;
    return output;
}

std::string Url::origin() const
{
    // A blob URL takes the origin of the URL in its path, and only when that URL is http or https.
    if (m_scheme == "blob") {
        auto inner = Url::parse(m_path);
        if (inner.is_ok() &&
            (inner.value().scheme() == "http" || inner.value().scheme() == "https"))
            return inner.value().origin();
        return "null";
    }
    // Only schemes with a default port that also have a host get a tuple origin; the port is
    // printed when present, and parsing leaves it empty for the default.
    if (!default_port(m_scheme) || !m_host)
        return "null";
    std::string output = m_scheme + "://" + *m_host;
    if (m_port)
        output += ":" + std::to_string(*m_port);
    return output;
}

void Url::set_username(std::string_view username)
{
    // The new value replaces the old one, encoded with the userinfo set, so ':' and '@' become
    // escapes.
    if (can_have_credentials())
        m_username = percent_encode(username, EncodeSet::Userinfo);
}

void Url::set_password(std::string_view password)
{
    if (can_have_credentials())
        m_password = percent_encode(password, EncodeSet::Userinfo);
}

} // namespace git_client::url
