#pragma once

#include "git/graph.h"
#include "git/snapshot.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace git_client {

// What the demonstration repository does instead of the Git operations: it changes only the
// snapshot in memory. The diff table is never changed. After each of these the window
// selects first_change_selection() again.

// The first entry of the first non-empty list, in the order staged, unstaged, untracked;
// none when all three are empty.
std::optional<ChangeSelection> first_change_selection(RepositorySnapshot const& snapshot);

// Moves one entry: from the staged list to the end of the unstaged list (area Unstaged),
// from the unstaged list to the end of the staged list (area Staged), from the untracked list
// to the end of the staged list as an added file. Returns false, changing nothing, when the
// list has no entry at `index`.
bool sample_stage_file(RepositorySnapshot& snapshot, ChangeSelection file);

// Appends every unstaged entry, then every untracked entry (as added files), to the staged
// list.
void sample_stage_all(RepositorySnapshot& snapshot);

// Appends every staged entry to the unstaged list, keeping its kind.
void sample_unstage_all(RepositorySnapshot& snapshot);

// Records the staged entries as a new newest commit by the snapshot's identity at `now`
// (seconds since 1970), with the message's first line as summary and the rest, trimmed, as
// body. HEAD and the current branch move to it from the previous newest commit. Returns the
// recomputed graph, or none (changing nothing) when nothing is staged or the message is
// blank.
std::optional<CommitGraph> sample_commit(RepositorySnapshot& snapshot, std::string_view message,
                                         int64_t now);

// The id the demonstration repository gives a commit made on top of `commit_count` commits:
// commit_count × 503 + 2576 as at least 7 lower-case hexadecimal digits.
std::string sample_commit_id(size_t commit_count);

// A pull without a network: the current branch is no longer behind its upstream.
void sample_pull(RepositorySnapshot& snapshot);

// A push without a network: the current branch is no longer ahead of its upstream.
void sample_push(RepositorySnapshot& snapshot);

} // namespace git_client
