/*
 * Keeps inotify watches on a repository's working-tree directories and on the repository files
 * that decide its state, and turns raw events into a WatchedChanges summary. open finds the
 * repository, creates a non-blocking inotify descriptor, and adds the repository watches before
 * walking the working tree. Each watch descriptor maps in m_watches to its Place and relative
 * path, and these decide how handle_event reads its events. read_events drains the descriptor and
 * lets handle_event add watches for new directories and drop those of moved or vanished ones. It
 * walks the working tree again when ignore rules change or the queue overflows, and every watch
 * counts against the budget given to open.
 */
#include "git/worktree_watcher.h"

#include <git2.h>

#include <array>
#include <cerrno>
#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <vector>

namespace git_client {

namespace {

using DirectoryPtr = CHandle<DIR, closedir>;

// Writes that land in a working-tree directory: a file saved in place or renamed over, made,
// removed, moved, or its mode and times changed.
constexpr uint32_t work_tree_mask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE |
                                    IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_ONLYDIR |
                                    IN_EXCL_UNLINK;
// Git replaces its files by renaming a ".lock" file over them; the rest covers tools that do not.
constexpr uint32_t repository_mask = IN_CREATE | IN_DELETE | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                     IN_MOVED_TO | IN_ONLYDIR | IN_EXCL_UNLINK;

// Names in the repository directory whose change sets WatchedChanges::metadata; any other name
// there, such as a lock file, is passed over.
constexpr std::array<std::string_view, 4> repository_files = {"HEAD", "index", "packed-refs",
                                                              "FETCH_HEAD"};

bool ends_with(std::string_view text, std::string_view tail)
{
    // The size check comes first so substr never gets a start past the end: "a" with tail ".lock"
    // is false without slicing.
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

std::string with_slash(std::string path)
{
    // "/repo" and "/repo/" both become "/repo/", and "" becomes "/", so callers can append a name
    // directly.
    if (path.empty() || path.back() != '/')
        path += '/';
    return path;
}

std::string join(std::string const& relative, std::string_view name)
{
    // The root is "", so its children get no leading slash: join("", "src") is "src" and
    // join("src", "a.c") is "src/a.c", the form Git uses for paths.
    if (relative.empty())
        return std::string(name);
    return relative + "/" + std::string(name);
}

bool is_directory_entry(std::string const& absolute, dirent const& entry)
{
    // readdir's d_type spares a system call when the filesystem fills it; only DT_UNKNOWN falls
    // back to lstat.
    if (entry.d_type == DT_DIR)
        return true;
    if (entry.d_type != DT_UNKNOWN)
        return false;
    struct stat info {};
    // lstat does not follow links, so a symbolic link to a directory is never walked into, just as
    // DT_LNK is rejected above.
    return ::lstat(absolute.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The names of the subdirectories of `absolute`, and whether it holds a ".git" (a repository of
// its own: Git shows it as one untracked entry and never looks inside).
struct Listing {
    std::vector<std::string> directories;
    bool repository = false;
};

// Expects `absolute` to end with "/", since entry names are appended to it directly; a missing or
// unreadable directory yields an empty listing, not an error.
Listing list_directories(std::string const& absolute)
{
    Listing listing;
    DirectoryPtr directory(::opendir(absolute.c_str()));
    if (!directory)
        return listing;
    while (dirent const* entry = ::readdir(directory.get())) {
        std::string_view const name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        // ".git" counts whether it is a file or a directory and is never listed as a subdirectory,
        // so no walk descends into it.
        if (name == ".git") {
            listing.repository = true;
            continue;
        }
        if (is_directory_entry(absolute + std::string(name), *entry))
            listing.directories.emplace_back(name);
    }
    return listing;
}

} // namespace

void WatchedChanges::merge(WatchedChanges&& other)
{
    // Moving the whole set is cheaper when this one is empty; otherwise std::set::merge splices
    // over only the paths not yet here, leaving duplicates in `other`.
    if (paths.empty())
        paths = std::move(other.paths);
    else
        paths.merge(other.paths);
    metadata = metadata || other.metadata;
    everything = everything || other.everything;
}

WorktreeWatcher::WorktreeWatcher(RepositoryPtr repository, FileDescriptor fd, size_t watch_budget)
    : m_repository(std::move(repository)), m_fd(std::move(fd)), m_budget(watch_budget)
{
    // open rejects bare repositories before constructing, so a working directory exists here.
    m_workdir = with_slash(git_repository_workdir(m_repository.get()));
    m_gitdir = with_slash(git_repository_path(m_repository.get()));
    m_commondir = with_slash(git_repository_commondir(m_repository.get()));
}

WorktreeWatcher::~WorktreeWatcher() = default;

Result<std::unique_ptr<WorktreeWatcher>> WorktreeWatcher::open(std::string_view path,
                                                               size_t watch_budget)
{
    ensure_libgit2_initialized();
    git_repository* raw = nullptr;
    std::string const start(path);
    // Flags 0 lets libgit2 search upward from `path`, so any directory inside the working tree
    // finds its repository.
    if (int rc = git_repository_open_ext(&raw, start.c_str(), 0, nullptr); rc < 0)
        return git_context_error("cannot open the repository to watch it", rc);
    RepositoryPtr repository(raw);
    if (git_repository_is_bare(repository.get()))
        return Error("a bare repository has no working tree to watch");

    // Non-blocking, so read_events can drain the queue and stop on EAGAIN instead of waiting.
    FileDescriptor fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!fd.is_open())
        return Error::from_errno("cannot watch the working tree", errno);
    std::unique_ptr<WorktreeWatcher> watcher(
        new WorktreeWatcher(std::move(repository), std::move(fd), watch_budget));
    // Both steps draw from the same budget; a failure in either drops the watcher and closes its
    // descriptor.
    TRY(watcher->watch_repository_files());
    TRY(watcher->watch_work_tree(""));
    return watcher;
}

Result<bool> WorktreeWatcher::add_watch(std::string const& absolute, Place place,
                                        std::string relative)
{
    // Checked before the kernel call, so at most m_budget watches exist; with `unlimited` only the
    // system limit applies.
    if (m_watches.size() >= m_budget)
        return Error::own("no watch is left for " + absolute, WatcherError::OutOfWatches);
    uint32_t const mask = place == Place::WorkTree ? work_tree_mask : repository_mask;
    // For a path that is already watched the kernel returns its existing descriptor, so the map
    // entry below is replaced.
    int const wd = ::inotify_add_watch(m_fd.get(), absolute.c_str(), mask);
    if (wd < 0) {
        int const error = errno;
        // ENOSPC is the kernel's per-user watch limit; it gets the same error kind as the budget,
        // so callers treat both alike.
        if (error == ENOSPC)
            return Error::own("the system's inotify watches are used up",
                              WatcherError::OutOfWatches);
        if (error == ENOMEM)
            return Error::from_errno("cannot watch " + absolute, error);
        // Gone again, not a directory any more, or unreadable: nothing to watch.
        return false;
    }
    if (place == Place::WorkTree)
        m_watched_work_tree.insert(relative);
    m_watches[wd] = Watched{place, std::move(relative)};
    return true;
}

Result<void> WorktreeWatcher::watch_repository_files()
{
    TRY(add_watch(m_gitdir, Place::RepositoryDirectory, ""));
    // In a linked working tree the common directory holds the shared refs and logs and needs its
    // own watch; otherwise both strings name one directory.
    if (m_commondir != m_gitdir)
        TRY(add_watch(m_commondir, Place::RepositoryDirectory, ""));
    TRY(watch_references("refs"));
    // The logs directory may not exist yet; add_watch then returns false and handle_event adds
    // these watches once it appears.
    auto logs = add_watch(m_commondir + "logs", Place::Logs, "logs");
    TRY(logs);
    if (logs.value())
        TRY(add_watch(m_commondir + "logs/refs", Place::LogReferences, "logs/refs"));
    return {};
}

Result<void> WorktreeWatcher::watch_references(std::string const& relative)
{
    // The trailing "/" lets list_directories append child names, while `relative` stays without
    // one, e.g. "refs/heads".
    std::string const absolute = m_commondir + relative + "/";
    auto added = add_watch(absolute, Place::References, relative);
    TRY(added);
    // A directory that vanished or cannot be read ends this branch quietly; only running out of
    // watches stops the walk.
    if (!added.value())
        return {};
    for (auto const& name : list_directories(absolute).directories)
        TRY(watch_references(relative + "/" + name));
    return {};
}

bool is_ignored_directory(git_repository* repository, std::string const& relative)
{
    int ignored = 0;
    // The trailing "/" makes libgit2 match the path as a directory, so rules such as "build/"
    // apply.
    std::string const directory = relative + "/";
    // When the ignore check fails, the directory counts as not ignored and gets watched.
    if (git_ignore_path_is_ignored(&ignored, repository, directory.c_str()) < 0 || !ignored)
        return false;
    // An ignored directory that still holds tracked files is not excluded wholesale.
    git_index* index = nullptr;
    // Without an index nothing can be shown to be tracked, so an ignored directory stays excluded.
    if (git_repository_index(&index, repository) < 0)
        return true;
    IndexPtr owned(index);
    (void)git_index_read(index, false);
    size_t position = 0;
    // Any index entry starting with "dir/" keeps the directory watched: with "build" ignored but
    // "build/keep.txt" tracked, the prefix is found and the result is false.
    return git_index_find_prefix(&position, index, directory.c_str()) == GIT_ENOTFOUND;
}

Result<void> WorktreeWatcher::watch_work_tree(std::string const& relative)
{
    std::string const absolute = with_slash(m_workdir + relative);
    Listing const listing = list_directories(absolute);
    // A subdirectory holding ".git" is a separate repository, so it gets no watch; the root always
    // holds one and is exempt.
    if (!relative.empty() && listing.repository)
        return {};
    // On a rescan, a watched directory is not added again but is still descended into, so newly
    // unignored or missed subdirectories below it get watches.
    if (!m_watched_work_tree.contains(relative)) {
        auto added = add_watch(absolute, Place::WorkTree, relative);
        TRY(added);
        if (!added.value())
            return {};
    }
    for (auto const& name : listing.directories) {
        std::string const child = join(relative, name);
        if (is_ignored_directory(m_repository.get(), child))
            continue;
        TRY(watch_work_tree(child));
    }
    return {};
}

void WorktreeWatcher::forget_work_tree_below(std::string const& relative)
{
    // The slash keeps "src" from matching "src2": only "src" itself and paths under "src/" are
    // removed.
    std::string const prefix = relative + "/";
    for (auto it = m_watches.begin(); it != m_watches.end();) {
        auto const& watched = it->second;
        bool const below = watched.place == Place::WorkTree &&
                           (watched.relative == relative || watched.relative.starts_with(prefix));
        if (!below) {
            ++it;
            continue;
        }
        ::inotify_rm_watch(m_fd.get(), it->first);
        // `watched` refers into this map entry, so the set is updated before the entry is erased;
        // the IN_IGNORED that the kernel later queues for the removed watch finds no entry in
        // handle_event and is dropped.
        m_watched_work_tree.erase(watched.relative);
        it = m_watches.erase(it);
    }
}

Result<void> WorktreeWatcher::handle_event(int wd, uint32_t mask, std::string_view name,
                                           WatchedChanges& changes)
{
    auto found = m_watches.find(wd);
    // Events can still arrive for descriptors already dropped, for instance by
    // forget_work_tree_below.
    if (found == m_watches.end())
        return {};
    if (mask & IN_IGNORED) {
        // The directory went away or its watch was removed.
        if (found->second.place == Place::WorkTree)
            m_watched_work_tree.erase(found->second.relative);
        m_watches.erase(found);
        return {};
    }
    // A copy, since the calls below add and remove entries of m_watches and `found` is not used
    // after them.
    Watched const watched = found->second;
    bool const new_directory = (mask & IN_ISDIR) && (mask & (IN_CREATE | IN_MOVED_TO));
    switch (watched.place) {
    case Place::WorkTree: {
        // An empty name is an event on the watched directory itself; the root's ".git" is the
        // repository's own and is watched separately.
        if (name.empty() || (watched.relative.empty() && name == ".git"))
            return {};
        std::string path = join(watched.relative, name);
        // New rules may un-ignore directories that have no watch yet.
        if (name == ".gitignore")
            m_rescan = true;
        // A watch follows the moved directory's inode, so watches below it would report stale
        // paths; they are dropped, and the IN_MOVED_TO side watches the directory anew if it stays
        // in the tree.
        if ((mask & IN_ISDIR) && (mask & IN_MOVED_FROM))
            forget_work_tree_below(path);
        if (new_directory && !is_ignored_directory(m_repository.get(), path)) {
            // Files may have landed inside before the watch did; the path stands for them.
            auto watched_tree = watch_work_tree(path);
            changes.paths.insert(std::move(path));
            // The path is recorded before returning, so a watch shortage still leaves the change
            // reported.
            return watched_tree;
        }
        changes.paths.insert(std::move(path));
        return {};
    }
    case Place::RepositoryDirectory:
        // A first reflog creates "logs" after open skipped it, so its watches are added now.
        if (new_directory && name == "logs") {
            auto logs = add_watch(m_commondir + "logs", Place::Logs, "logs");
            TRY(logs);
            if (logs.value())
                TRY(add_watch(m_commondir + "logs/refs", Place::LogReferences, "logs/refs"));
            return {};
        }
        // Git renames a lock file over these, so the IN_MOVED_TO event carries the final name.
        for (auto file : repository_files) {
            if (name == file)
                changes.metadata = true;
        }
        return {};
    case Place::References:
        // Lock files come and go with every reference update; the rename that follows reports the
        // real name.
        if (ends_with(name, ".lock"))
            return {};
        changes.metadata = true;
        // A new directory such as "refs/remotes/origin" is walked with its subdirectories, since
        // references may already lie inside.
        if (new_directory)
            return watch_references(join(watched.relative, name));
        return {};
    case Place::Logs:
        if (new_directory && name == "refs")
            TRY(add_watch(m_commondir + "logs/refs", Place::LogReferences, "logs/refs"));
        return {};
    case Place::LogReferences:
        if (name == "stash")
            changes.metadata = true;
        return {};
    }
    return {};
}

Result<void> WorktreeWatcher::read_events(WatchedChanges& changes)
{
    // Aligned for inotify_event so records can be read in place; 64 KiB holds many events per
    // read.
    alignas(inotify_event) char buffer[64 * 1024];
    std::optional<Error> out_of_watches;
    while (true) {
        ssize_t const length = ::read(m_fd.get(), buffer, sizeof buffer);
        if (length < 0) {
            int const error = errno;
            if (error == EINTR)
                continue;
            if (error == EAGAIN)
                break;
            return Error::from_errno("cannot read the working tree's changes", error);
        }
        if (length == 0)
            break;
        for (char const* at = buffer; at < buffer + length;) {
            auto const* event = reinterpret_cast<inotify_event const*>(at);
            // Each record is a fixed header followed by `len` bytes of null-padded name, so the
            // next record starts after both.
            at += sizeof(inotify_event) + event->len;
            // An overflow record has no usable descriptor or name, so it is not passed to
            // handle_event.
            if (event->mask & IN_Q_OVERFLOW) {
                // Directories made meanwhile may have gone unseen.
                changes.everything = true;
                m_rescan = true;
                continue;
            }
            // The name is null-padded, so the view stops at the first null, not at `len`.
            std::string_view const name = event->len ? std::string_view(event->name) : "";
            auto handled = handle_event(event->wd, event->mask, name, changes);
            // Only the first error is kept and draining goes on, so `changes` still gets every
            // remaining event.
            if (handled.is_error() && !out_of_watches)
                out_of_watches = handled.error();
        }
    }
    // With an error pending, the flag stays set and the walk waits for a later call; a walk that
    // fails here is not retried through the flag.
    if (m_rescan && !out_of_watches) {
        m_rescan = false;
        if (auto rescanned = watch_work_tree(""); rescanned.is_error())
            out_of_watches = rescanned.error();
    }
    if (out_of_watches)
        return *out_of_watches;
    return {};
}

} // namespace git_client
