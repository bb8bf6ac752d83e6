#pragma once

#include "git/snapshot.h"
#include "git/snapshot_loader.h"
#include "git/worktree_watcher.h"

#include <cstdint>
#include <optional>
#include <string>

namespace git_client {

// The loads behind automatic reloads of one window. Keeps a SnapshotLoader between them, so a
// reload after a few changed files re-checks those files and takes the rest over. Used from
// one thread at a time.
class RefreshLoads {
  public:
    // Reads the repository containing `path` after `changes` happened on disk, giving what
    // load_snapshot would give. `epoch` changes whenever the repository was written or loaded
    // without this object hearing of every changed path (the window's own operations and
    // reloads): the next load then re-checks the whole working tree.
    [[nodiscard]] Result<LoadedSnapshot> load(std::string const& path,
                                              WatchedChanges const& changes, uint64_t epoch);

  private:
    std::optional<SnapshotLoader> m_loader;
    std::string m_path;
    uint64_t m_epoch = 0;
};

} // namespace git_client
