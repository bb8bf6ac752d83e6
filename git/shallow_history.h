#pragma once

#include <cstddef>
#include <git2/oid.h>
#include <git2/types.h>
#include <vector>

namespace git_client {

// libgit2 1.5.1 cannot walk the history of a shallow repository: the parents cut off at the
// shallow boundary are missing, so a sorted walk fails before it yields a commit, and it loses
// the list it had built on every try. The history of a shallow repository is walked here
// instead, in the order libgit2's topological and time-sorted walk gives elsewhere: every
// commit after all of its children, and among the commits free to come next the newest first.
// The commits `shallow` names, and commits whose parents cannot be read, end the history.

// The commits listed in the repository's `shallow` file; none when there is none. The file is
// read like every file the program reads: a FIFO or a device in its place is refused.
std::vector<git_oid> shallow_commits(git_repository* repository);

// At most `limit` commits reachable from `tips` (each peeled to a commit; tips that are not
// commits are left out), children first and newest first.
std::vector<git_oid> shallow_history(git_repository* repository, std::vector<git_oid> const& tips,
                                     size_t limit);

} // namespace git_client
