#include "git2/remote_config.h"

#include "git2/lookup.h"

#include <utility>
#include <vector>

namespace git_client {

namespace {

constexpr std::string_view heads_prefix = "refs/heads/";

// The value of `key`, or none when it is not set. A key set without a value reads as "", as
// git_config_get_string gives it.
Result<std::optional<std::string>> config_value(git_config* config, std::string const& key)
{
    git_config_entry* raw = nullptr;
    int rc = git_config_get_entry(&raw, config, key.c_str());
    if (rc == GIT_ENOTFOUND) {
        git_error_clear();
        return std::optional<std::string>();
    }
    if (rc < 0)
        return git_error_for(rc);
    ConfigEntryPtr entry(raw);
    return std::optional<std::string>(entry->value ? entry->value : "");
}

// Every value of the multi-valued `key`, in the configuration's order.
Result<std::vector<std::string>> config_values(git_config* config, std::string const& key)
{
    std::vector<std::string> values;
    auto collect = [](git_config_entry const* entry, void* payload) noexcept -> int {
        try {
            static_cast<std::vector<std::string>*>(payload)->emplace_back(
                entry->value ? entry->value : "");
            return 0;
        } catch (...) {
            return -1;
        }
    };
    int rc = git_config_get_multivar_foreach(config, key.c_str(), nullptr, collect, &values);
    if (rc == GIT_ENOTFOUND) {
        git_error_clear();
        return values;
    }
    if (rc < 0)
        return git_error_for(rc);
    return values;
}

Error git_kind_error(std::string message, int code, int git_class)
{
    return Error(std::move(message)).with_code({ErrorDomain::Git, code, git_class});
}

// The remote's "url" and "pushurl" as set, after the checks git_remote_lookup makes: a valid
// name, and at least one of the two set.
Result<std::pair<std::optional<std::string>, std::optional<std::string>>>
read_remote_keys(git_config* config, std::string const& name)
{
    int valid = 0;
    if (int rc = git_remote_name_is_valid(&valid, name.c_str()); rc < 0)
        return git_error_for(rc);
    if (!valid)
        return git_kind_error("'" + name + "' is not a valid remote name.", GIT_EINVALIDSPEC,
                              GIT_ERROR_CONFIG);
    auto url = TRY(config_value(config, "remote." + name + ".url"));
    auto push_url = TRY(config_value(config, "remote." + name + ".pushurl"));
    if (!url && !push_url)
        return git_kind_error("remote '" + name + "' does not exist", GIT_ENOTFOUND,
                              GIT_ERROR_CONFIG);
    return std::pair(std::move(url), std::move(push_url));
}

// A fetch refspec as libgit2 uses it once a remote is loaded: a destination that does not
// start with "refs/" is taken to be under "refs/remotes/" ("refs/" when it starts with
// "remotes/").
Result<RefspecPtr> parse_fetch_refspec(std::string const& text)
{
    auto spec = TRY(git_out_handle<RefspecPtr>(git_refspec_parse, text.c_str(), 1));
    std::string_view const src = git_refspec_src(spec.get());
    char const* raw_dst = git_refspec_dst(spec.get());
    if (!src.starts_with("refs/") || !raw_dst || std::string_view(raw_dst).starts_with("refs/"))
        return spec;
    std::string_view const dst = raw_dst;
    std::string full = git_refspec_force(spec.get()) ? "+" : "";
    full += std::string(src) + ":" + (dst.starts_with("remotes/") ? "refs/" : "refs/remotes/");
    full += dst;
    return git_out_handle<RefspecPtr>(git_refspec_parse, full.c_str(), 1);
}

// `merge` mapped through the first fetch refspec of `remote` whose source matches it.
Result<std::string> map_through_fetch_refspecs(git_config* config, std::string const& remote,
                                               std::string const& merge)
{
    auto texts = TRY(config_values(config, "remote." + remote + ".fetch"));
    for (auto const& text : texts) {
        // An unreadable refspec fails the whole lookup, as loading the remote does.
        auto spec = TRY(parse_fetch_refspec(text));
        if (!git_refspec_src_matches(spec.get(), merge.c_str()))
            continue;
        GitBuf mapped;
        if (int rc = git_refspec_transform(mapped.get(), spec.get(), merge.c_str()); rc < 0)
            return git_error_for(rc);
        return std::string(mapped.view());
    }
    return git_kind_error("no fetch refspec of remote '" + remote + "' maps '" + merge + "'",
                          GIT_ENOTFOUND, GIT_ERROR_REFERENCE);
}

} // namespace

Result<void> for_each_config_entry(git_config* config,
                                   std::function<void(git_config_entry const&)> const& visit)
{
    auto iterator = TRY(git_out_handle<ConfigIteratorPtr>(git_config_iterator_new, config));
    while (true) {
        git_config_entry* entry = nullptr; // owned by the iterator
        int rc = git_config_next(&entry, iterator.get());
        if (rc == GIT_ITEROVER)
            return {};
        if (rc < 0)
            return git_error_for(rc);
        visit(*entry);
    }
}

Result<std::optional<std::string>> rewrite_url(git_config* config, std::string_view url,
                                               UrlRewrite rule)
{
    constexpr std::string_view prefix = "url.";
    std::string_view const suffix = rule == UrlRewrite::InsteadOf ? ".insteadof" : ".pushinsteadof";
    std::optional<std::string> base;
    size_t longest = 0;
    TRY(for_each_config_entry(config, [&](git_config_entry const& entry) {
        // Section and variable names come lowercased; the base between them keeps its case.
        std::string_view const name = entry.name;
        if (name.size() < prefix.size() + suffix.size() || !name.starts_with(prefix) ||
            !name.ends_with(suffix) || !entry.value)
            return;
        std::string_view const value = entry.value;
        if (value.size() <= longest || !url.starts_with(value))
            return;
        longest = value.size();
        base = std::string(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
    }));
    if (!base)
        return std::optional<std::string>();
    return std::optional<std::string>(*base + std::string(url.substr(longest)));
}

Result<RemoteUrls> read_remote_urls(git_config* config, std::string const& name)
{
    auto [url, push_url] = TRY(read_remote_keys(config, name));
    RemoteUrls urls;
    // Empty values count as set (the remote exists) but give no URL.
    if (url && !url->empty()) {
        urls.push_url = TRY(rewrite_url(config, *url, UrlRewrite::PushInsteadOf));
        auto rewritten = TRY(rewrite_url(config, *url, UrlRewrite::InsteadOf));
        urls.url = rewritten ? std::move(rewritten) : std::move(url);
    }
    if (push_url && !push_url->empty()) {
        auto rewritten = TRY(rewrite_url(config, *push_url, UrlRewrite::InsteadOf));
        urls.push_url = rewritten ? std::move(rewritten) : std::move(push_url);
    }
    return urls;
}

Result<std::string> branch_upstream_name(git_config* config, std::string_view refname)
{
    if (!refname.starts_with(heads_prefix))
        return git_kind_error("reference '" + std::string(refname) + "' is not a local branch.", -1,
                              GIT_ERROR_INVALID);
    std::string const branch(refname.substr(heads_prefix.size()));
    auto remote = TRY(config_value(config, "branch." + branch + ".remote"));
    auto merge = TRY(config_value(config, "branch." + branch + ".merge"));
    if (!remote || remote->empty() || !merge || merge->empty())
        return git_kind_error("branch '" + std::string(refname) + "' does not have an upstream",
                              GIT_ENOTFOUND, GIT_ERROR_REFERENCE);
    if (*remote == ".")
        return std::move(*merge);
    // The remote must exist, as loading it would check.
    TRY(read_remote_keys(config, *remote));
    return map_through_fetch_refspecs(config, *remote, *merge);
}

} // namespace git_client
