#pragma once

#include "base/result.h"
#include "git/snapshot.h"

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include <git2/types.h>

namespace git_client {

// A commit-graph of our own for each repository, kept among the application's caches and never
// in the repository. libgit2 reads only the first form of git's graph file (git itself now
// writes one it ignores) and, given one, walks the history from the graph instead of parsing
// every commit: the history of a large repository loads about ten times faster. Commits never
// change, so a graph written earlier stays right; commits it lacks are read from the objects.
//
// The graph of a repository is <directory>/<hex SipHash of its common git directory>/info/
// commit-graph. A shallow repository, one with grafts or one with replace references gets none:
// its history is not what its commit objects say.

// Sets the folder that holds the graphs, or none: then no load uses or writes a graph (the
// default, so that tests and tools never touch the user's caches unless they ask to).
void set_commit_graph_directory(std::optional<std::filesystem::path> directory);

// The folder of `repository`'s graph (the one holding info/commit-graph); none when no folder
// of graphs is set.
std::optional<std::filesystem::path> commit_graph_folder(git_repository* repository);

// Whether the history of `repository` is what its commit objects say: false for a shallow
// repository, one with grafts, one with replace references, or when that cannot be told.
bool commit_graph_applies(git_repository* repository);

// Makes the history walks of `repository` read its cached graph. False, with nothing changed,
// when there is no usable graph: none written yet, not a regular file, unreadable, damaged or
// the graph does not apply. A damaged file (its checksum or its structure wrong: see
// sound_commit_graph_ids) is removed, so that the next update writes it anew.
bool attach_commit_graph(git_repository* repository);

// Makes the history walks of `repository` read the commit objects again, as before
// attach_commit_graph.
void detach_commit_graph(git_repository* repository);

// After a walk with the attached graph showed other commits than one without it: detaches the
// graph from `repository` and removes the cached file, so that the next update writes it anew.
void drop_commit_graph(git_repository* repository);

// Writes the graph of every commit reachable from HEAD and the references of `repository`,
// replacing the cached one atomically. Reads the repository only. Fails when no folder of
// graphs is set, when the graph does not apply, or with the step that failed (libgit2's or the
// file system's error as the cause).
[[nodiscard]] Result<void> write_commit_graph(git_repository* repository);

// After a load that walked the history and showed `shown` (the history window): when the window
// is full and the cached graph is missing, damaged or lacks many of the shown commits, writes it
// again on a background thread at the lowest priority. Returns at once; does nothing while
// another write runs, or for a repository whose write already failed in this process.
void request_commit_graph_update(git_repository* repository, std::span<CommitEntry const> shown);

// Waits until no background write runs (tests and benchmarks).
void wait_for_commit_graph_updates();

} // namespace git_client
