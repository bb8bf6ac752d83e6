#pragma once

#include "diff/file_diff.h"

#include <git2/diff.h>
#include <git2/types.h>
#include <optional>
#include <string>
#include <vector>

namespace git_client {

// Submodules in the working tree, compared with the index as libgit2's status compares them,
// but without libgit2's submodule code: that code looks up .gitmodules with regular
// expressions, and libgit2 1.5.1 leaks the match data of every such lookup, so a window that
// reloads a repository with submodules would grow on every reload. The status diff is made
// with submodules ignored and these changes are added to it.

// A submodule whose checkout differs from what the index records.
struct GitlinkChange {
    std::string path;
    git_oid index_id{};
    git_oid workdir_id{}; // the commit checked out in the submodule
    bool dirty = false;   // changes inside the submodule that its `ignore` setting counts
    std::string patch_text;
};

// The changed submodules among `repository`'s index entries, in index order: those named by
// `candidates` (literal paths, "dir/" for everything below; null: every one). A submodule
// counts as libgit2 counts it: not when .gitmodules says `submodule.<path>.ignore = all`,
// nor when it is not checked out; otherwise when another commit is checked out, or (unless
// `ignore` is "dirty") when its index or working tree has changes, untracked files included
// unless `ignore` is "untracked". nullopt when a submodule needs libgit2's own judgement (a
// checkout that cannot be read, an `ignore` value libgit2 refuses, a path it would quote):
// the caller then lets libgit2 diff the submodules.
std::optional<std::vector<GitlinkChange>>
changed_gitlinks(git_repository* repository, git_index* index,
                 std::vector<std::string> const* candidates);

// The delta libgit2's index-to-working-tree diff holds for `change`; its paths point into
// `change`.
git_diff_delta gitlink_delta(GitlinkChange const& change);

// The parsed diff of `change`, as the snapshot prints libgit2's.
FileDiff gitlink_file_diff(GitlinkChange const& change);

} // namespace git_client
