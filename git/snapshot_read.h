#pragma once

#include "git/snapshot.h"
#include "git2/git2.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace git_client {

// The history window holds at most this many commits.
inline constexpr size_t history_limit = 400;

// The pieces of a snapshot load, each reading one part of the repository and leaving it
// empty when it cannot be read. Both ways of loading (snapshot_steps.h) are made of these.

// `workdir` and `name`; both stay empty for a repository without working directory.
void read_workdir(git_repository* repository, RepositorySnapshot& snapshot);

// `user_name` and `user_email` from the configuration, all levels.
void read_identity(git_repository* repository, RepositorySnapshot& snapshot);

// `head`: a branch name, "detached @ " and a short id, or "(no commits yet)".
void read_head(git_repository* repository, RepositorySnapshot& snapshot);

// Files one status entry (its status flags and its two deltas) into the three lists. A file
// outside a sparse checkout (skip-worktree) is not listed as deleted from the working tree.
void push_status_entry(git_repository* repository, unsigned status,
                       git_diff_delta const* head_to_index, git_diff_delta const* index_to_workdir,
                       RepositorySnapshot& snapshot);

// libgit2's status list as the snapshot reads it, with the status flags `extra_flags` added;
// null when it cannot be made (a repository without working directory).
StatusListPtr status_list(git_repository* repository, unsigned extra_flags = 0);

// Fills the three file lists from libgit2's status list; false when the list cannot be made.
bool read_status(git_repository* repository, RepositorySnapshot& snapshot);

// The two diffs the snapshot shows: index to working tree (untracked files included) and
// HEAD to index. Null when libgit2 cannot make them. `without_submodules` leaves submodules
// out of the working-tree diff, for callers that compare them apart.
DiffPtr unstaged_diff(git_repository* repository, bool without_submodules = false);
DiffPtr staged_diff(git_repository* repository);

// Another handle on the repository that `repository` has open; null when it cannot be opened.
RepositoryPtr open_second_handle(git_repository* repository);

// The history every view of it walks (the snapshot's window, the pages after it, the search):
// HEAD and every branch, each commit after all of its children and, among the commits free to
// come next, the newest first.

// The walk's starting points: HEAD (the local branches when HEAD has no commit), then every
// branch, local and remote.
std::vector<git_oid> history_tips(git_repository* repository);

// Appends to `order` the first at most `limit` commits of the walk from `tips`. A shallow
// repository is walked by shallow_history. False when the walk met an error: `order` holds
// what was read around it.
bool walk_history(git_repository* repository, std::vector<git_oid> const& tips, size_t limit,
                  std::vector<git_oid>& order);

// The labels of each commit (HEAD, branches, tags), by full hex id.
using Decorations = std::unordered_map<std::string, std::vector<RefLabel>>;
Decorations read_decorations(git_repository* repository);

// The seconds since the epoch, for the commits' relative times.
int64_t seconds_now();

// One commit as every history view shows it; `now` dates it.
CommitEntry commit_entry(git_commit* commit, int64_t now, Decorations const& decorations);

// Appends the entries of the commits `ids` to `commits`, in order; false when one could not
// be read (it is left out).
bool read_commit_entries(git_repository* repository, std::span<git_oid const> ids,
                         Decorations const& decorations, std::vector<CommitEntry>& commits);

// Everything of a load that does not touch the working tree.
struct HistoryPart {
    std::vector<CommitEntry> commits;
    std::vector<BranchEntry> branches;
    std::vector<TagEntry> tags;
    std::vector<StashEntry> stashes;
    std::vector<RemoteEntry> remotes;

    void move_into(RepositorySnapshot& snapshot)
    {
        snapshot.commits = std::move(commits);
        snapshot.branches = std::move(branches);
        snapshot.tags = std::move(tags);
        snapshot.stashes = std::move(stashes);
        snapshot.remotes = std::move(remotes);
    }
};

// History window, branches, tags, stashes and remotes. `stash_handle` is a handle of the
// stash listing's own, or null when none could be opened (no stashes then). False when the
// history walk met an error: the window holds what was read before and after it.
bool read_history_part(git_repository* repository, git_repository* stash_handle,
                       std::string const& head, HistoryPart& part);

} // namespace git_client
