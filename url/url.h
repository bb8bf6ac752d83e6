#pragma once

#include "base/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace git_client::url {

// A URL parsed by the WHATWG URL rules. Components are stored serialised (percent-encoded
// as the standard leaves them); `href()` is the full serialisation.
class Url {
  public:
    // Parses `input` as an absolute URL (no base). Fails with a short reason. Input that the
    // rules only flag as a validation error (stray tabs, backslashes) still parses.
    [[nodiscard]] static Result<Url> parse(std::string_view input);
    // Parses `input` against `base` (relative references).
    [[nodiscard]] static Result<Url> parse(std::string_view input, Url const& base);

    // "https:" style is not used: scheme() is "https", lowercase, without the colon.
    std::string const& scheme() const { return m_scheme; }
    std::string const& username() const { return m_username; }
    std::string const& password() const { return m_password; }
    // The serialised host ("example.com", "127.0.0.1", "[::1]"), or nothing.
    std::optional<std::string> const& host() const { return m_host; }
    // The port when the URL names one other than the scheme's default.
    std::optional<uint16_t> port() const { return m_port; }
    // The named port, else the scheme's default port, else nothing.
    std::optional<uint16_t> port_or_default() const;
    // The serialised path: "/a/b" for hierarchical URLs, the opaque text otherwise.
    std::string const& path() const { return m_path; }
    // Without the leading "?" / "#"; nothing when absent.
    std::optional<std::string> const& query() const { return m_query; }
    std::optional<std::string> const& fragment() const { return m_fragment; }
    bool has_opaque_path() const { return m_opaque_path; }
    bool is_special() const;

    // The full serialisation.
    std::string href() const;
    // The origin's serialisation ("https://example.com:8443"), or "null" for opaque origins.
    std::string origin() const;

    // Whether a user name and password can be set: the URL has a non-empty host and is not
    // a file URL.
    bool can_have_credentials() const;

    // Setters follow the standard's setter rules (percent-encoding with the userinfo set);
    // they do nothing when can_have_credentials() is false.
    void set_username(std::string_view username);
    void set_password(std::string_view password);

    // The scheme's default port (http 80, https 443, ws 80, wss 443, ftp 21), if any.
    static std::optional<uint16_t> default_port(std::string_view scheme);

  private:
    static Result<Url> parse_with_base(std::string_view input, Url const* base);

    std::string m_scheme;
    std::string m_username;
    std::string m_password;
    std::optional<std::string> m_host;
    std::optional<uint16_t> m_port;
    std::string m_path;
    std::optional<std::string> m_query;
    std::optional<std::string> m_fragment;
    bool m_opaque_path = false;
};

// Percent-decodes bytes ("%2F" -> "/"); malformed escapes are kept as they are.
std::string percent_decode(std::string_view text);

} // namespace git_client::url
