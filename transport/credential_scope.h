#pragma once

#include "base/result.h"

#include <optional>
#include <string>
#include <vector>

typedef struct git_config git_config;

namespace git_client {

namespace url {
class Url;
}

// What the Git configuration says about credentials for one remote URL.
struct CredentialScope {
    std::string url_text; // the remote URL exactly as configured
    std::string protocol; // the URL's scheme
    std::string host;     // host, plus ":port" when the port is not the scheme's default
    // The path without leading "/", only when the scope's useHttpPath is true.
    std::optional<std::string> path;
    std::optional<std::string> username;
    std::vector<std::string> helpers; // helper command texts, in the order to ask them
};

// Reads the helpers, user name and useHttpPath flag for `url_text` from `config`: the
// `credential.*` keys without a URL and those of every `credential.<url>` section that matches
// `url_text` as git matches them (see CredentialUrlMatch), in configuration order. Fails
// with "Git credential helper is not valid text" or with libgit2's iteration error.
[[nodiscard]] Result<CredentialScope>
build_credential_scope(std::string const& url_text, url::Url const& url, git_config* config);

} // namespace git_client
