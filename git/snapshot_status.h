#pragma once

#include <git2/diff.h>
#include <git2/status.h>
#include <span>
#include <vector>

namespace git_client {

// The status list, rebuilt from two diffs that the load prints anyway, so that the working
// tree is scanned once instead of twice. It follows libgit2's own status list step by step:
// the same diff options, the same rename detection, the same pairing and order. Callers
// fall back to git_status_list_new where a diff shows something this does not handle.

// The options of the status list's diffs: type changes, untracked files, 3 lines of context.
// Without type changes these diffs equal the ones the snapshot prints.
git_diff_options status_diff_options();

// True when a delta of `diff` is a type change (a file turned into a link, and so on): the
// printed diff then differs from the status list's, which the caller must use instead.
bool has_type_change(git_diff* diff);

// Runs the status list's rename detection on `diff`. False when it fails.
bool detect_status_renames(git_diff* diff);

// True when `index_to_workdir` holds a rename: telling a renamed file from a renamed and
// modified one needs libgit2's own status list.
bool has_rename(git_diff* index_to_workdir);

struct StatusPair {
    unsigned status = 0;
    git_diff_delta const* head_to_index = nullptr;
    git_diff_delta const* index_to_workdir = nullptr;
};

// The status entries of the two diffs (after rename detection), in the status list's order.
// Either diff may be null. `more_index_to_workdir` are deltas of the second diff made apart
// from it (they must outlive the pairs).
std::vector<StatusPair> pair_status(git_diff* head_to_index, git_diff* index_to_workdir,
                                    std::span<git_diff_delta const> more_index_to_workdir = {});
// The same for the two diffs' deltas, each list in its diff's order.
std::vector<StatusPair> pair_status(std::vector<git_diff_delta const*> staged,
                                    std::vector<git_diff_delta const*> unstaged);

// The deltas of `diff`, in its order; none for a null diff.
std::vector<git_diff_delta const*> deltas_of(git_diff* diff);

} // namespace git_client
