#include "transport/credential_scope.h"

#include "base/utf8.h"
#include "git2/git2.h"
#include "transport/credential_url_match.h"
#include "url/ascii.h"
#include "url/url.h"

#include <git2.h>

namespace git_client {

namespace {

constexpr std::string_view section_prefix = "credential.";

// What the matching `credential.*` entries say, read in configuration order.
struct ScopeValues {
    std::vector<std::string> helpers;
    std::optional<std::string> username;
    bool use_http_path = false;
};

// Takes one configuration entry into `values` when it is a credential key whose section
// applies to `remote`. Like git, every matching entry counts, in configuration order, however
// general its section: helpers accumulate and the last user name and useHttpPath win.
Result<void> apply_entry(git_config_entry const& entry, CredentialUrlMatch const& remote,
                         ScopeValues& values)
{
    std::string_view name = entry.name;
    if (!name.starts_with(section_prefix))
        return {};
    name.remove_prefix(section_prefix.size());
    std::string_view variable = name;
    size_t dot = name.rfind('.');
    if (dot != std::string_view::npos) {
        variable = name.substr(dot + 1);
        if (!remote.matches(name.substr(0, dot)))
            return {};
    }
    std::string key = url::ascii_lowercase(variable);
    if (key == "helper") {
        // A key written without "=" has no value; like an empty one it names no helper.
        std::string_view value = entry.value ? entry.value : "";
        if (!is_valid_utf8(value))
            return Error("Git credential helper is not valid text");
        // An empty value forgets every helper configured before it.
        if (value.empty())
            values.helpers.clear();
        else
            values.helpers.emplace_back(value);
        return {};
    }
    if (key == "username" && entry.value) {
        values.username = entry.value;
        return {};
    }
    if (key == "usehttppath") {
        // A value that is not a boolean is passed over like a missing one.
        int flag = 0;
        if (git_config_parse_bool(&flag, entry.value) == 0)
            values.use_http_path = flag != 0;
    }
    return {};
}

Result<ScopeValues> read_scope_values(git_config* config, CredentialUrlMatch const& remote)
{
    ScopeValues values;
    git_config_iterator* raw = nullptr;
    int rc = git_config_iterator_glob_new(&raw, config, "^credential\\.");
    if (rc != 0)
        return git_error_for(rc);
    ConfigIteratorPtr iterator(raw);
    git_config_entry* entry = nullptr;
    while ((rc = git_config_next(&entry, iterator.get())) == 0)
        TRY(apply_entry(*entry, remote, values));
    if (rc != GIT_ITEROVER)
        return git_error_for(rc);
    return values;
}

} // namespace

Result<CredentialScope> build_credential_scope(std::string const& url_text, url::Url const& url,
                                               git_config* config)
{
    CredentialScope scope;
    scope.url_text = url_text;
    scope.protocol = url.scheme();
    scope.host = url.host().value_or("");
    if (auto port = url.port())
        scope.host += ":" + std::to_string(*port);

    auto values = TRY(read_scope_values(config, CredentialUrlMatch(url_text)));
    scope.helpers = std::move(values.helpers);
    scope.username = std::move(values.username);
    if (!url.username().empty())
        scope.username = url.username();
    if (values.use_http_path) {
        std::string_view path = url.path();
        while (path.starts_with('/'))
            path.remove_prefix(1);
        scope.path = std::string(path);
    }
    return scope;
}

} // namespace git_client
