/*
 * Turns object ids into hex text, and finds the commit that a typed hex id names, full or
 * abbreviated, with a readable error when it fails.
 */
#include "git/commit_id.h"

#include <algorithm>
#include <array>

#include <git2.h>

namespace git_client {

namespace {

bool is_hex(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

} // namespace

std::string hex_of(git_oid const& id)
{
    // The extra char holds the terminating NUL that git_oid_tostr writes.
    std::array<char, GIT_OID_HEXSZ + 1> text{};
    git_oid_tostr(text.data(), text.size(), &id);
    return text.data();
}

Result<CommitPtr> find_commit(git_repository* repository, std::string_view commit_id)
{
    std::string const shown(commit_id);
    // Length and digits are checked first, so any text that is not a hex id fails with the same
    // message before libgit2 sees it.
    if (commit_id.size() < GIT_OID_MINPREFIXLEN || commit_id.size() > GIT_OID_HEXSZ ||
        !is_hex(commit_id))
        return Error("no commit has the id '" + shown + "'");
    git_oid prefix{};
    if (int rc = git_oid_fromstrn(&prefix, commit_id.data(), commit_id.size()); rc < 0)
        return git_context_error("no commit has the id '" + shown + "'", rc);
    git_object* raw = nullptr;
    // The prefix length is counted in hex digits. Asking only for GIT_OBJECT_COMMIT is what makes
    // the cast to git_commit below hold.
    if (int rc = git_object_lookup_prefix(&raw, repository, &prefix, commit_id.size(),
                                          GIT_OBJECT_COMMIT);
        rc < 0) {
        if (rc == GIT_EAMBIGUOUS)
            return git_context_error("the id '" + shown + "' names more than one object", rc);
        return git_context_error("no commit has the id '" + shown + "'", rc);
    }
    return CommitPtr(reinterpret_cast<git_commit*>(raw));
}

} // namespace git_client
