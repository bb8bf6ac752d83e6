#pragma once

#include "git/snapshot.h"

#include <git2/types.h>

namespace git_client {

// How a load reads the repository. Both give the same snapshot. Plain asks libgit2 for a
// status list and then for the two diffs, which scans the working tree twice. Fast checks
// the working tree once with a file-system pass of its own, has libgit2 diff only the paths
// that may have changed, builds the status entries from those diffs, and reads the history
// on a second handle in parallel. Tests and benchmarks hold the two against each other.
enum class SnapshotStrategy : uint8_t {
    Plain = 0,
    Fast = 1,
};

struct SnapshotReuse;

// The load after opening, on an open repository. A fast load with `reuse` takes over what it
// says still holds from the previous load on the same handle and leaves what the next may
// take over (SnapshotLoader); the plain load ignores it.
LoadedSnapshot load_snapshot_from(git_repository* repository, SnapshotStrategy strategy,
                                  SnapshotReuse* reuse = nullptr);

} // namespace git_client
