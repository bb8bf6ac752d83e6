#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace git_client {

// A remote URL as git matches `credential.<url>.*` configuration sections against it. Both the
// remote and a section's URL are normalised the way git normalises URLs (scheme and host in
// lower case, the default port left out, percent-encoding in one form, dot segments resolved),
// so a section applies however the user spelled it.
class CredentialUrlMatch {
  public:
    // Takes the remote URL as configured. A URL without "scheme://" matches no section.
    explicit CredentialUrlMatch(std::string_view remote_url);

    // Whether `credential.<section_url>.*` applies to the remote: the scheme, host and port
    // are equal, a user name in the section is the remote's, a "*" label in the section's
    // host stands for any one label, and the section's path is the remote's path or a prefix
    // of it ending at a "/". A section URL git cannot normalise ("example.com", "https://")
    // is compared field by field instead, as git does.
    bool matches(std::string_view section_url) const;

    // The fields git's credential keeps for a URL, percent-decoded; nothing for a field the URL
    // leaves out.
    struct Fields {
        std::optional<std::string> protocol;
        std::optional<std::string> username;
        std::optional<std::string> host; // with ":port" as written
        std::optional<std::string> path; // without leading and trailing "/"
    };

    // A URL in git's normal form, split for matching.
    struct Normal {
        std::string scheme;
        std::optional<std::string> user;
        std::string host;
        std::optional<uint16_t> port;
        std::string path; // starts with "/", followed by any query and fragment
    };

  private:
    std::optional<Fields> m_fields;
    std::optional<Normal> m_normal;
};

} // namespace git_client
