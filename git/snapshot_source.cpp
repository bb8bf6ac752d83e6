/*
 * Keeps one SnapshotLoader behind a mutex so loads from any thread run one after another.
 * open_loader reopens the loader lazily after a failed load has dropped it. The WatchedChanges
 * overload turns watcher events into paths and a scope.
 */
#include "git/snapshot_source.h"

#include "git/worktree_watcher.h"

#include <vector>

namespace git_client {

SnapshotSource::SnapshotSource(std::string path, SnapshotLoader loader)
    : m_path(std::move(path)), m_loader(std::move(loader))
{
}

Result<std::shared_ptr<SnapshotSource>> SnapshotSource::open(std::string path)
{
    auto opened = SnapshotLoader::open(path);
    if (opened.is_error())
        return opened.release_error();
    return std::shared_ptr<SnapshotSource>(
        new SnapshotSource(std::move(path), opened.release_value()));
}

Result<SnapshotLoader*> SnapshotSource::open_loader()
{
    // Empty only after a failed load reset it. A failed reopen returns through TRY and leaves
    // m_loader empty, so the next call tries again.
    if (!m_loader)
        m_loader.emplace(TRY(SnapshotLoader::open(m_path)));
    return &*m_loader;
}

Result<LoadedSnapshot> SnapshotSource::load(std::span<std::string const> changed_paths,
                                            SnapshotLoader::Scope scope)
{
    // The lock is held across the whole load, so a second thread waits and then sees this load's
    // state as its previous one.
    std::lock_guard lock(m_mutex);
    auto loader = TRY(open_loader());
    auto loaded = loader->load(changed_paths, scope);
    // A repository that went away or broke is opened afresh next time.
    if (loaded.is_error())
        m_loader.reset();
    return loaded;
}

Result<LoadedSnapshot> SnapshotSource::load(WatchedChanges const& changes)
{
    // Copied into a vector to give the span overload contiguous storage.
    std::vector<std::string> const paths(changes.paths.begin(), changes.paths.end());
    return load(paths, changes.everything ? SnapshotLoader::Scope::Everything
                                          : SnapshotLoader::Scope::ChangedPaths);
}

} // namespace git_client
