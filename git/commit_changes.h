#pragma once

#include "base/result.h"
#include "diff/file_diff.h"
#include "git/snapshot.h"

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <git2/types.h>

namespace git_client {

// What one commit changed, as `git show -M --numstat` reports it: the commit against its first
// parent (a merge too), a root commit against the empty tree.
struct CommitChanges {
    // The commit's full id.
    std::string commit;
    // The full id of the commit the changes are against (the first parent); none for a root
    // commit.
    std::optional<std::string> base;
    // Whether the commit has two or more parents (its changes are against the first only).
    bool is_merge = false;
    // One entry per changed file in git's order: `path` and `raw_path` the new path (the old one
    // for a deletion), `old_path` set for a rename, `kind` Added, Modified, Deleted, Renamed or
    // TypeChanged, the line counts (0 and 0 for a binary file), `area` Staged.
    std::vector<FileEntry> files;
    // Parallel to `files`: each file's parsed diff for the diff view (binary files flagged,
    // mode changes as file-header lines).
    std::vector<FileDiff> diffs;
    // Parallel to `files`: each file's patch text as `git show -M --format=` prints it for that
    // file ("diff --git a/… b/…" and on).
    std::vector<std::string> patches;
};

// Loads what the commit `commit_id` (a full or unique abbreviated hex id) changed. Fails with a
// clear message when the id names no commit, or when an object the diff needs is missing (a
// commit at a shallow boundary whose parent was not fetched compares with the empty tree
// instead, as git does). Returns Error "cancelled" soon after `*cancel` becomes true.
[[nodiscard]] Result<CommitChanges> load_commit_changes(git_repository* repository,
                                                        std::string_view commit_id,
                                                        std::atomic<bool> const* cancel = nullptr);

} // namespace git_client
