#include "git/snapshot_refresh.h"

namespace git_client {

Result<LoadedSnapshot> load_for_refresh(std::string const& path, WatchedChanges const& changes)
{
    // FIXME: Re-read only the changed paths (and the history only when a reference moved)
    // instead of everything.
    (void)changes;
    return load_snapshot(path);
}

} // namespace git_client
