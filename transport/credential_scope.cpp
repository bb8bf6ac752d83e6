#include "transport/credential_scope.h"

#include "base/utf8.h"
#include "git2/git2.h"
#include "url/url.h"

#include <git2.h>

namespace git_client {

namespace {

struct HelperValues {
    std::vector<std::string>* helpers;
    bool invalid_text = false;
};

int collect_helper(git_config_entry const* entry, void* payload) noexcept
{
    auto& values = *static_cast<HelperValues*>(payload);
    // A key written without "=" has no value; like an empty one it names no helper.
    std::string_view value = entry->value ? entry->value : "";
    if (!is_valid_utf8(value)) {
        values.invalid_text = true;
        return GIT_EUSER;
    }
    try {
        // An empty value forgets every helper configured before it.
        if (value.empty())
            values.helpers->clear();
        else
            values.helpers->emplace_back(value);
    } catch (...) {
        return GIT_EUSER;
    }
    return 0;
}

Result<void> append_helpers(git_config* config, std::string const& section,
                            std::vector<std::string>& helpers)
{
    HelperValues values{&helpers};
    std::string key = section + ".helper";
    int rc = git_config_get_multivar_foreach(config, key.c_str(), nullptr, collect_helper, &values);
    if (values.invalid_text)
        return Error("Git credential helper is not valid text");
    if (rc == GIT_ENOTFOUND || rc == 0)
        return {};
    return git_error_for(rc);
}

// The remote URL as a configuration section names it: the parser's serialisation, so that a
// space is "%20" (a raw one makes an invalid configuration key) and the host is in its
// canonical form. The root "/" that the serialisation adds to a bare origin is left out when
// the text has none, so "https://host" keeps its one origin section.
std::string section_url(std::string const& url_text, url::Url const& url)
{
    std::string text = url.href();
    if (url.path() == "/" && !url_text.ends_with('/') && text.ends_with('/'))
        text.pop_back();
    return text;
}

} // namespace

std::vector<std::string> credential_sections(std::string const& url_text, url::Url const& url)
{
    std::vector<std::string> sections = {"credential"};
    std::string origin = url.origin();
    // A URL without a tuple origin (origin "null") has no origin section of its own.
    if (origin != "null")
        sections.push_back("credential." + origin);
    std::string specific = "credential." + section_url(url_text, url);
    if (specific != sections.back())
        sections.push_back(std::move(specific));
    return sections;
}

Result<CredentialScope> build_credential_scope(std::string const& url_text, url::Url const& url,
                                               git_config* config)
{
    CredentialScope scope;
    scope.url_text = url_text;
    scope.protocol = url.scheme();
    scope.host = url.host().value_or("");
    if (auto port = url.port())
        scope.host += ":" + std::to_string(*port);

    auto sections = credential_sections(url_text, url);
    for (auto const& section : sections)
        TRY(append_helpers(config, section, scope.helpers));

    if (!url.username().empty())
        scope.username = url.username();
    bool use_http_path = false;
    bool found_use_http_path = false;
    for (auto section = sections.rbegin(); section != sections.rend(); ++section) {
        if (!scope.username) {
            GitBuf value;
            std::string key = *section + ".username";
            int rc = git_config_get_string_buf(value.get(), config, key.c_str());
            if (rc == 0)
                scope.username = std::string(value.view());
            else if (rc != GIT_ENOTFOUND)
                return git_error_for(rc);
        }
        if (!found_use_http_path) {
            int flag = 0;
            std::string key = *section + ".useHttpPath";
            // A value that is not a boolean is passed over like a missing one.
            if (git_config_get_bool(&flag, config, key.c_str()) == 0) {
                use_http_path = flag != 0;
                found_use_http_path = true;
            }
        }
    }
    if (use_http_path) {
        std::string_view path = url.path();
        while (path.starts_with('/'))
            path.remove_prefix(1);
        scope.path = std::string(path);
    }
    return scope;
}

} // namespace git_client
