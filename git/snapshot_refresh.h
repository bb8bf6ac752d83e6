#pragma once

#include "git/snapshot.h"
#include "git/worktree_watcher.h"

#include <string>

namespace git_client {

// The load behind an automatic reload: reads the repository containing `path` after `changes`
// happened on disk. Returns what load_snapshot would, and fails as it does.
[[nodiscard]] Result<LoadedSnapshot> load_for_refresh(std::string const& path,
                                                      WatchedChanges const& changes);

} // namespace git_client
