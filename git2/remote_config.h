#pragma once

#include "git2/git2.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace git_client {

// Remote URLs and branch upstreams read from the configuration without libgit2's regular-
// expression lookups. libgit2 1.5.1 loses the match data of every regular-expression config
// lookup that does not match (about 20 KB each), and git_remote_lookup and git_branch_upstream
// make one per configuration entry for "insteadOf" and "pushInsteadOf"; a long session that
// reloads its snapshot would pile that up without bound. These read the same keys in the
// same order and apply the same rules, so they give what those calls give.
//
// `config` is best a snapshot (repository_config_snapshot): the values then cannot change
// between the reads of one answer.

// Calls `visit` with every entry of `config`, in the configuration's order (the order libgit2's
// own lookups see). The way to find keys by pattern without a leaking regular expression.
// Fails with libgit2's error when the configuration cannot be read.
[[nodiscard]] Result<void>
for_each_config_entry(git_config* config,
                      std::function<void(git_config_entry const&)> const& visit);

// Which rewrite rules apply to a URL: "url.<base>.insteadOf" (fetching, and explicit push
// URLs) or "url.<base>.pushInsteadOf" (pushing to a remote's "url").
enum class UrlRewrite : uint8_t {
    InsteadOf = 0,
    PushInsteadOf = 1,
};

// `url` with the longest prefix that a rule of `rule`'s kind names replaced by that rule's
// base, or none when no rule matches. Among rules of equal length the first in the
// configuration's order wins. Fails with libgit2's error when the configuration cannot be read.
[[nodiscard]] Result<std::optional<std::string>> rewrite_url(git_config* config,
                                                             std::string_view url, UrlRewrite rule);

// A remote's URLs as git_remote_url and git_remote_pushurl give them.
struct RemoteUrls {
    // "remote.<name>.url" with insteadOf applied; none when unset or empty.
    std::optional<std::string> url;
    // "remote.<name>.pushurl" with insteadOf applied, or, without one, "url" rewritten by
    // pushInsteadOf; none when neither applies (pushing then goes to `url`).
    std::optional<std::string> push_url;
};

// The URLs of the remote `name`. Fails like git_remote_lookup: with GIT_EINVALIDSPEC for a
// name that is not a valid remote name, with GIT_ENOTFOUND ("remote '{name}' does not exist")
// when neither "url" nor "pushurl" is set, or with libgit2's error when the configuration
// cannot be read.
[[nodiscard]] Result<RemoteUrls> read_remote_urls(git_config* config, std::string const& name);

// The full reference name of the upstream of the local branch `refname` ("refs/heads/…"), as
// git_branch_upstream_name gives it: "branch.<name>.merge" itself for the remote ".", or
// mapped through the first of the remote's fetch refspecs whose source matches it. Fails with
// GIT_ENOTFOUND when the branch has no upstream configured or no refspec maps it, with the
// errors of read_remote_urls for a remote that does not exist, and with GIT_ERROR_INVALID for
// a reference that is not a local branch.
[[nodiscard]] Result<std::string> branch_upstream_name(git_config* config,
                                                       std::string_view refname);

} // namespace git_client
