#pragma once

#include "git/snapshot.h"

#include <git2/types.h>

namespace git_client {

// How the working-tree part of a load is read. Both give the same snapshot: Plain asks
// libgit2 for a status list and then for the two diffs, Fast scans the working tree once
// and reads history on a second handle in parallel.
enum class SnapshotStrategy : uint8_t {
    Plain = 0,
    Fast = 1,
};

// The load after opening, on an open repository.
LoadedSnapshot load_snapshot_from(git_repository* repository, SnapshotStrategy strategy);

} // namespace git_client
