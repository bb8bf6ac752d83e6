#pragma once

#include "base/file_descriptor.h"
#include "base/result.h"
#include "git2/git2.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace git_client {

enum class WatcherError : uint8_t {
    // The system's limit on watches, or the budget the watcher was given, is used up.
    OutOfWatches = 0,
};

// What changed on disk since the changes were last taken.
struct WatchedChanges {
    // Working-tree paths relative to its root, "/"-separated, as Git names them. A directory
    // stands for everything below it.
    std::set<std::string> paths;
    // HEAD, the index, a reference, the packed references, the stash or FETCH_HEAD changed.
    bool metadata = false;
    // Events were lost (the kernel's queue overflowed): anything may have changed.
    bool everything = false;

    bool empty() const { return paths.empty() && !metadata && !everything; }
    void merge(WatchedChanges&& other);
};

// Whether the working-tree directory `relative` (no trailing "/") is excluded wholesale: the
// ignore rules exclude it and the index tracks nothing below it.
bool is_ignored_directory(git_repository* repository, std::string const& relative);

// Watches, with inotify, the working tree of one repository (every directory that the ignore
// rules do not exclude wholesale, never the repository's own directory) and the few
// repository files that change what the window shows: HEAD, index, refs/, packed-refs,
// FETCH_HEAD and the stash's log. Not thread-safe: one thread at a time reads its events.
class WorktreeWatcher {
  public:
    static constexpr size_t unlimited = std::numeric_limits<size_t>::max();

    // Starts watching the repository that contains `path`, with at most `watch_budget`
    // watches. Fails when the repository cannot be opened or is bare, when inotify is not
    // available (an errno error) or when watches run out (WatcherError::OutOfWatches).
    [[nodiscard]] static Result<std::unique_ptr<WorktreeWatcher>>
    open(std::string_view path, size_t watch_budget = unlimited);

    ~WorktreeWatcher();
    WorktreeWatcher(WorktreeWatcher const&) = delete;
    WorktreeWatcher& operator=(WorktreeWatcher const&) = delete;

    // The inotify descriptor (non-blocking, close-on-exec): readable when events wait.
    int fd() const { return m_fd.get(); }

    // Reads every waiting event without blocking and adds what changed to `changes`; new
    // directories get their watches here. Fails with WatcherError::OutOfWatches when a new
    // directory cannot be watched (`changes` is filled all the same), or with the errno of a
    // failed read.
    [[nodiscard]] Result<void> read_events(WatchedChanges& changes);

    size_t watch_count() const { return m_watches.size(); }
    // The working tree's root and the repository directories, each with a trailing "/".
    std::string const& workdir() const { return m_workdir; }
    std::string const& gitdir() const { return m_gitdir; }
    std::string const& commondir() const { return m_commondir; }

  private:
    // Where a watched directory sits, which decides what its events mean.
    enum class Place : uint8_t {
        WorkTree = 0,
        // The repository directory, or the common directory of a linked working tree.
        RepositoryDirectory = 1,
        References = 2,
        Logs = 3,
        LogReferences = 4,
    };
    struct Watched {
        Place place = Place::WorkTree;
        // Relative to the working tree (WorkTree) or the common directory (References).
        std::string relative;
    };

    WorktreeWatcher(RepositoryPtr repository, FileDescriptor fd, size_t watch_budget);

    [[nodiscard]] Result<void> watch_repository_files();
    // Watches `relative` (a working-tree directory, "" for the root) and every directory
    // below it that is neither ignored nor a repository.
    [[nodiscard]] Result<void> watch_work_tree(std::string const& relative);
    [[nodiscard]] Result<void> watch_references(std::string const& relative);
    // Adds one watch. Returns false without an error when the directory went away or cannot
    // be read; fails when watches run out.
    [[nodiscard]] Result<bool> add_watch(std::string const& absolute, Place place,
                                         std::string relative);
    void forget_work_tree_below(std::string const& relative);
    [[nodiscard]] Result<void> handle_event(int wd, uint32_t mask, std::string_view name,
                                            WatchedChanges& changes);

    RepositoryPtr m_repository;
    FileDescriptor m_fd;
    size_t m_budget;
    std::string m_workdir;
    std::string m_gitdir;
    std::string m_commondir;
    std::unordered_map<int, Watched> m_watches;
    // The working-tree directories watched, relative to its root.
    std::unordered_set<std::string> m_watched_work_tree;
    // The ignore rules changed or events were lost: look for unwatched directories.
    bool m_rescan = false;
};

} // namespace git_client
