/*
 * Runs the loads behind one window's automatic reloads through a kept SnapshotLoader. The loader
 * is reopened when the path differs or a load fails, and the epoch decides whether only the
 * changed paths are re-checked.
 */
#include "git/snapshot_refresh.h"

#include <vector>

namespace git_client {

Result<LoadedSnapshot> RefreshLoads::load(std::string const& path, WatchedChanges const& changes,
                                          uint64_t epoch)
{
    // The whole tree is checked when events were lost, the epoch moved, or the loader is fresh or
    // for another path. In each of these cases the previous load's results do not carry over to
    // the unlisted paths.
    bool const everything = changes.everything || epoch != m_epoch || !m_loader || path != m_path;
    if (!m_loader || path != m_path) {
        m_loader.reset();
        auto opened = SnapshotLoader::open(path);
        if (opened.is_error())
            return opened.release_error();
        m_loader.emplace(opened.release_value());
        m_path = path;
    }
    m_epoch = epoch;
    std::vector<std::string> const paths(changes.paths.begin(), changes.paths.end());
    auto loaded = m_loader->load(paths, everything ? SnapshotLoader::Scope::Everything
                                                   : SnapshotLoader::Scope::ChangedPaths);
    // A repository that went away or broke is opened afresh next time.
    if (loaded.is_error())
        m_loader.reset();
    return loaded;
}

} // namespace git_client
