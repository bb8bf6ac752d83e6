#pragma once

#include "base/result.h"
#include "git2/git2.h"

#include <atomic>

#include <git2/types.h>

namespace git_client {

// The differences between the trees `base` and `tree` (either may be null: the empty tree)
// with renamed files paired as `git diff -M` pairs them (git's similarity score, threshold
// and diff.renameLimit). Only the folders that differ are read, as git reads them. `options`
// is used for the diff and left as it was given. Null when nothing differs. Returns Error
// "cancelled" soon after `*cancel` becomes true.
[[nodiscard]] Result<DiffPtr> diff_trees_with_renames(git_repository* repository, git_tree* base,
                                                      git_tree* tree, git_diff_options& options,
                                                      std::atomic<bool> const* cancel = nullptr);

// The differences between the tree `base` and the index with renamed files paired as
// diff_trees_with_renames pairs them.
[[nodiscard]] Result<DiffPtr> diff_tree_to_index_with_renames(git_repository* repository,
                                                              git_tree* base,
                                                              std::atomic<bool> const* cancel);

// The differences between `base` and `tree` (both commits' trees) with every added file
// paired with the file it was renamed or copied from, taking any file of `base` as a source
// whether it changed or not, as `git log --follow` looks for where a file came from.
[[nodiscard]] Result<DiffPtr> diff_trees_with_copies(git_repository* repository, git_tree* base,
                                                     git_tree* tree,
                                                     std::atomic<bool> const* cancel = nullptr);

} // namespace git_client
