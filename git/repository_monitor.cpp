/*
 * Follows one repository with a working tree on a thread of its own. start() opens the repository,
 * records its directories and a first stamp of its small metadata files, then run() sets up an
 * inotify watcher, or falls back to StatSweep, which walks the working tree a budgeted slice at a
 * time. Changes from the watcher, from periodic or requested checks and from sweeps gather in
 * m_burst under m_mutex. run() closes a burst after `quiet` without growth or `longest_wait` in
 * all, drops ignored untracked paths, moves the rest to m_ready and calls the notify callback with
 * the lock released. take_changes() and take_all_changes() hand the gathered changes to the
 * caller, and wake_thread() writes to an eventfd so that poll() returns at once.
 */
#include "git/repository_monitor.h"

#include "base/siphash.h"

#include <git2.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unordered_map>
#include <vector>

namespace git_client {

namespace {

using DirectoryPtr = CHandle<DIR, closedir>;

// Hashes mode, size, inode and both the modification and status-change times together, so a change
// to any of them almost surely gives a different number; access time is left out, so reading a
// file changes nothing.
uint64_t stamp_of(struct stat const& info)
{
    uint64_t const fields[] = {
        static_cast<uint64_t>(info.st_mode),         static_cast<uint64_t>(info.st_size),
        static_cast<uint64_t>(info.st_ino),          static_cast<uint64_t>(info.st_mtim.tv_sec),
        static_cast<uint64_t>(info.st_mtim.tv_nsec), static_cast<uint64_t>(info.st_ctim.tv_sec),
        static_cast<uint64_t>(info.st_ctim.tv_nsec),
    };
    return siphash13(std::string_view(reinterpret_cast<char const*>(fields), sizeof fields));
}

uint64_t file_stamp(std::string const& path)
{
    struct stat info {};
    // A file that cannot be lstat'ed, a missing one for example, gives 0, so its appearing or
    // vanishing still moves the combined stamp.
    if (::lstat(path.c_str(), &info) != 0)
        return 0;
    return stamp_of(info);
}

// Mixes the stamps of every file below `directory` into `stamp`, looking at no more than
// `budget` entries.
void stamp_tree(std::string const& directory, uint64_t& stamp, size_t& budget)
{
    DirectoryPtr listing(::opendir(directory.c_str()));
    if (!listing)
        return;
    while (dirent const* entry = ::readdir(listing.get())) {
        std::string_view const name = entry->d_name;
        // Once the budget is spent, the rest of the listing is still read but adds nothing and
        // opens no deeper directory.
        if (name == "." || name == ".." || budget == 0)
            continue;
        --budget;
        std::string const path = directory + "/" + std::string(name);
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0)
            continue;
        // Mixing in the path's hash means a renamed reference changes the stamp even when its
        // metadata does not; lstat does not follow links, so a symlinked directory is never
        // descended into.
        stamp = stamp * 31 + siphash13(path) + stamp_of(info);
        if (S_ISDIR(info.st_mode))
            stamp_tree(path, stamp, budget);
    }
}

bool newer_than(timespec const& time, timespec const& limit)
{
    // Strictly later: equal times count as not newer.
    return time.tv_sec > limit.tv_sec ||
           (time.tv_sec == limit.tv_sec && time.tv_nsec > limit.tv_nsec);
}

timespec realtime_now()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

// Says once per process that changes are found by looking, not told.
void log_fallback(Error const& reason)
{
    static std::atomic<bool> said{false};
    // exchange makes exactly one caller see false, even when several threads fall back at once.
    if (said.exchange(true))
        return;
    std::fprintf(stderr,
                 "git_client: cannot watch the working tree (%s); checking it for changes "
                 "periodically instead\n",
                 reason.chain().c_str());
}

} // namespace

uint64_t repository_files_stamp(std::string const& gitdir, std::string const& commondir)
{
    uint64_t stamp = 0;
    // HEAD and the index are per worktree (gitdir), while the references are shared (commondir);
    // libgit2 returns both directories with a trailing "/".
    for (auto const& path : {gitdir + "HEAD", gitdir + "index", commondir + "packed-refs",
                             commondir + "FETCH_HEAD", commondir + "logs/refs/stash"})
        stamp = stamp * 31 + file_stamp(path);
    // One budget for the whole refs tree, so a repository with a huge number of loose references
    // costs at most 10000 lstat calls per stamp.
    size_t budget = 10'000;
    stamp_tree(commondir + "refs", stamp, budget);
    return stamp;
}

// The polling mode's look at the working tree: it remembers every entry's stamp and visits
// a bounded number of entries per check, directory by directory, so a large tree is covered
// over several checks.
class StatSweep {
  public:
    // `repository` is borrowed from the monitor.
    StatSweep(git_repository* repository, std::string workdir)
        : m_repository(repository), m_workdir(std::move(workdir))
    {
    }

    // Looks at about `budget` entries and adds those that changed since they were last seen.
    // Changes no newer than the last forget() are taken in silently.
    void sweep(size_t budget, WatchedChanges& changes)
    {
        size_t seen = 0;
        while (seen < budget) {
            if (m_queue.empty()) {
                if (m_round_started) {
                    // A whole round is done: the next check starts the next one.
                    m_round_started = false;
                    return;
                }
                // A round starts at the root, whose relative path is "". m_queue is used as a
                // stack, so the walk goes depth first.
                m_queue.push_back("");
                m_round_started = true;
            }
            std::string directory = std::move(m_queue.back());
            m_queue.pop_back();
            // visit() may return more than the budget left, so one check can overshoot the budget
            // by one directory's size.
            seen += visit(directory, changes);
        }
    }

    // The working tree as it is now is the caller's own doing.
    void forget() { m_own_writes_until = realtime_now(); }

  private:
    using Entries = std::unordered_map<std::string, uint64_t>;

    size_t visit(std::string const& relative, WatchedChanges& changes)
    {
        std::string const absolute = relative.empty() ? m_workdir : m_workdir + relative + "/";
        struct stat directory_info {};
        DirectoryPtr listing(::opendir(absolute.c_str()));
        // An unreadable directory loses its record, so when it can be read again its first visit
        // is silent.
        if (!listing || ::fstat(dirfd(listing.get()), &directory_info) != 0) {
            m_seen.erase(relative);
            return 1;
        }
        Entries now;
        bool repository = false;
        std::vector<std::string> subdirectories;
        // Starts from the directory's own ctime, which moves when entries are added, removed or
        // renamed.
        timespec newest = directory_info.st_ctim;
        while (dirent const* entry = ::readdir(listing.get())) {
            std::string_view const name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            // ".git" is skipped whether it is a directory or a file pointing elsewhere.
            if (name == ".git") {
                repository = true;
                continue;
            }
            struct stat info {};
            if (::fstatat(dirfd(listing.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            now.emplace(name, stamp_of(info));
            if (newer_than(info.st_ctim, newest))
                newest = info.st_ctim;
            if (S_ISDIR(info.st_mode))
                subdirectories.emplace_back(name);
        }
        // A nested repository below the root is not looked into: with `now` empty it records no
        // entries and queues no subdirectories.
        if (repository && !relative.empty())
            now.clear();
        for (auto const& name : subdirectories) {
            std::string child = relative.empty() ? name : relative + "/" + name;
            if (now.empty() || is_ignored_directory(m_repository, child))
                continue;
            m_queue.push_back(std::move(child));
        }

        // The +1 counts the directory itself, so even empty directories use up budget and the loop
        // ends.
        size_t const count = now.size() + 1;
        auto found = m_seen.find(relative);
        // A directory seen for the first time is only recorded; this is how a baseline round
        // learns the tree without reporting it.
        if (found == m_seen.end()) {
            m_seen.emplace(relative, std::move(now));
            return count;
        }
        // Compares only when something here changed after the last forget(). For example, with
        // forget() at 12:00:05, a directory whose newest ctime is 12:00:03 is recorded silently.
        if (newer_than(newest, m_own_writes_until))
            compare(relative, found->second, now, changes);
        found->second = std::move(now);
        return count;
    }

    static void compare(std::string const& relative, Entries const& before, Entries const& now,
                        WatchedChanges& changes)
    {
        auto path = [&](std::string const& name) {
            return relative.empty() ? name : relative + "/" + name;
        };
        for (auto const& [name, stamp] : now) {
            auto was = before.find(name);
            // Added or changed entries; a subdirectory whose contents changed is reported too, as
            // its own times moved.
            if (was == before.end() || was->second != stamp)
                changes.paths.insert(path(name));
        }
        for (auto const& [name, stamp] : before) {
            if (!now.contains(name))
                changes.paths.insert(path(name));
        }
    }

    git_repository* m_repository;
    std::string m_workdir;
    // Per directory relative to the working tree, each entry's name and stamp as last seen.
    std::unordered_map<std::string, Entries> m_seen;
    std::vector<std::string> m_queue;
    bool m_round_started = false;
    // Zero until the first forget(), so every change found before it is reported.
    timespec m_own_writes_until{};
};

RepositoryMonitor::RepositoryMonitor(MonitorOptions options, std::function<void()> notify)
    : m_options(options), m_notify(std::move(notify))
{
}

std::unique_ptr<RepositoryMonitor> RepositoryMonitor::start(std::string const& path,
                                                            MonitorOptions options,
                                                            std::function<void()> notify)
{
    ensure_libgit2_initialized();
    git_repository* raw = nullptr;
    // Flags 0 searches upward from `path` for the repository.
    if (git_repository_open_ext(&raw, path.c_str(), 0, nullptr) < 0)
        return nullptr;
    RepositoryPtr repository(raw);
    if (git_repository_is_bare(repository.get()))
        return nullptr;

    // The constructor is private, so make_unique cannot reach it.
    std::unique_ptr<RepositoryMonitor> monitor(new RepositoryMonitor(options, std::move(notify)));
    monitor->m_workdir = git_repository_workdir(repository.get());
    monitor->m_gitdir = git_repository_path(repository.get());
    monitor->m_commondir = git_repository_commondir(repository.get());
    monitor->m_wake.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    // Taken before the thread starts, so the first check sees anything written after start().
    monitor->m_stamp = repository_files_stamp(monitor->m_gitdir, monitor->m_commondir);
    monitor->m_sweep = std::make_unique<StatSweep>(repository.get(), monitor->m_workdir);
    // The sweep keeps the raw pointer; the object it points to moves into m_repository unchanged.
    monitor->m_repository = std::move(repository);

    // Started last, once every field is set; the destructor joins before the object goes.
    monitor->m_thread = std::thread([raw_monitor = monitor.get()] { raw_monitor->run(); });
    return monitor;
}

void RepositoryMonitor::set_up()
{
    // A large tree takes a while to watch; the window goes on meanwhile.
    auto watcher = WorktreeWatcher::open(m_workdir, m_options.watch_budget);
    {
        std::lock_guard lock(m_mutex);
        if (watcher.is_ok())
            m_watcher = watcher.release_value();
        else
            fall_back_to_polling(watcher.error());
        // What was written while the watches were being set up.
        check(Clock::now());
        m_set_up = true;
    }
    // Wakes any mode() call waiting for m_set_up.
    m_set_up_changed.notify_all();
}

RepositoryMonitor::~RepositoryMonitor()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    // Without the wake, poll() could sleep until its timeout before run() sees m_stopping.
    wake_thread();
    if (m_thread.joinable())
        m_thread.join();
}

MonitorMode RepositoryMonitor::mode() const
{
    std::unique_lock lock(m_mutex);
    // Blocks until set_up() has decided between watching and polling.
    m_set_up_changed.wait(lock, [this] { return m_set_up; });
    return m_watcher ? MonitorMode::Watching : MonitorMode::Polling;
}

void RepositoryMonitor::wake_thread()
{
    uint64_t const one = 1;
    if (m_wake.is_open())
        (void)!::write(m_wake.get(), &one, sizeof one);
}

std::optional<WatchedChanges> RepositoryMonitor::take_changes()
{
    std::lock_guard lock(m_mutex);
    return std::exchange(m_ready, std::nullopt);
}

void RepositoryMonitor::check_now()
{
    {
        std::lock_guard lock(m_mutex);
        m_check_requested = true;
    }
    wake_thread();
}

WatchedChanges RepositoryMonitor::take_all_changes()
{
    std::lock_guard lock(m_mutex);
    // Pending events are read first, so changes already queued by inotify are not reported after
    // the caller's load.
    if (m_watcher)
        read_watcher_events();
    WatchedChanges changes = std::exchange(m_burst, {});
    if (m_ready)
        changes.merge(std::move(*m_ready));
    m_ready.reset();
    // A fresh stamp and forget() make the caller's own writes, and anything before them, count as
    // seen.
    m_stamp = repository_files_stamp(m_gitdir, m_commondir);
    m_sweep->forget();
    if (!m_watcher)
        changes.everything = true;
    return changes;
}

void RepositoryMonitor::fall_back_to_polling(Error const& reason)
{
    log_fallback(reason);
    m_watcher.reset();
    // The first periodic check comes one interval from now.
    m_next_poll = Clock::now() + m_options.poll_interval;
    // Its first round only learns what is there.
    WatchedChanges baseline;
    m_sweep->sweep(m_options.sweep_budget, baseline);
}

void RepositoryMonitor::note_changes(WatchedChanges&& changes, Clock::time_point now)
{
    if (changes.empty())
        return;
    // m_burst_began is set only by a burst's first change, so longest_wait counts from there. For
    // example, with quiet 50 ms and longest_wait 1000 ms, changes every 30 ms end the burst at
    // 1000 ms.
    if (m_burst.empty())
        m_burst_began = now;
    m_burst_grew = now;
    m_burst.merge(std::move(changes));
}

void RepositoryMonitor::read_watcher_events()
{
    WatchedChanges changes;
    auto read = m_watcher->read_events(changes);
    bool const lost = read.is_error();
    if (lost) {
        fall_back_to_polling(read.error());
        // What the watches would have seen from now on is unknown: look at everything once.
        changes.everything = true;
    }
    note_changes(std::move(changes), Clock::now());
}

void RepositoryMonitor::check(Clock::time_point now)
{
    WatchedChanges changes;
    uint64_t const stamp = repository_files_stamp(m_gitdir, m_commondir);
    // metadata is set when HEAD, the index, packed-refs, FETCH_HEAD, the stash log or any
    // reference moved since the last stamp.
    changes.metadata = stamp != m_stamp;
    m_stamp = stamp;
    if (!m_watcher) {
        m_sweep->sweep(m_options.sweep_budget, changes);
        // The sweep looks at part of the tree each time: what it found says something
        // changed, not that nothing else did.
        if (!changes.paths.empty())
            changes.everything = true;
    }
    note_changes(std::move(changes), now);
}

void RepositoryMonitor::drop_ignored_files(WatchedChanges& changes)
{
    // A build writing many ignored files next to the sources would otherwise reload the
    // window for nothing; a burst too large to check one by one goes through as it is.
    constexpr size_t most_to_check = 2000;
    // metadata or everything makes the caller reload anyway, so filtering would gain nothing.
    if (changes.metadata || changes.everything || changes.paths.size() > most_to_check)
        return;
    git_index* index = nullptr;
    if (git_repository_index(&index, m_repository.get()) < 0)
        return;
    IndexPtr owned(index);
    (void)git_index_read(index, false);
    std::erase_if(changes.paths, [&](std::string const& path) {
        int ignored = 0;
        // A path whose ignore check fails is kept.
        if (git_ignore_path_is_ignored(&ignored, m_repository.get(), path.c_str()) < 0 || !ignored)
            return false;
        // A tracked file stays tracked whatever the ignore rules say.
        return git_index_get_bypath(index, path.c_str(), 0) == nullptr;
    });
}

void RepositoryMonitor::run()
{
    // set_up() takes m_mutex itself, so it runs before this lock.
    set_up();
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        auto now = Clock::now();
        // -1 makes poll() wait with no limit: no burst is open and the watcher is in use.
        int timeout = -1;
        auto wait_until = [&](Clock::time_point when) {
            auto const ms = std::chrono::ceil<std::chrono::milliseconds>(when - now).count();
            // Deadlines already past give 0, so poll() returns at once; 20 ms before m_burst_grew
            // + quiet gives 20.
            int const wait = static_cast<int>(std::clamp<long long>(ms, 0, 60'000));
            timeout = timeout < 0 ? wait : std::min(timeout, wait);
        };
        if (!m_burst.empty())
            wait_until(
                std::min(m_burst_grew + m_options.quiet, m_burst_began + m_options.longest_wait));
        if (!m_watcher)
            wait_until(m_next_poll);

        // When polling, fd -1 makes poll() ignore the second entry.
        pollfd fds[2] = {{m_wake.get(), POLLIN, 0}, {m_watcher ? m_watcher->fd() : -1, POLLIN, 0}};
        // Released during poll() so callers can take changes or request checks meanwhile.
        lock.unlock();
        int const ready = ::poll(fds, 2, timeout);
        lock.lock();
        if (ready < 0 && errno != EINTR) {
            // Nothing sensible is left to wait on; stop quietly rather than spin.
            return;
        }
        now = Clock::now();
        if (fds[0].revents & POLLIN) {
            uint64_t count = 0;
            (void)!::read(m_wake.get(), &count, sizeof count);
        }
        if (m_watcher && (fds[1].revents & POLLIN))
            read_watcher_events();
        // check_now() requests are served here in either mode.
        if (m_check_requested || (!m_watcher && now >= m_next_poll)) {
            m_check_requested = false;
            check(now);
            if (!m_watcher)
                m_next_poll = now + m_options.poll_interval;
        }

        bool const burst_over = !m_burst.empty() && (now >= m_burst_grew + m_options.quiet ||
                                                     now >= m_burst_began + m_options.longest_wait);
        if (!burst_over)
            continue;
        WatchedChanges burst = std::exchange(m_burst, {});
        drop_ignored_files(burst);
        if (burst.empty())
            continue;
        if (!m_ready)
            m_ready.emplace();
        m_ready->merge(std::move(burst));
        // The next check compares against the metadata files as they stood when this burst was
        // handed over.
        m_stamp = repository_files_stamp(m_gitdir, m_commondir);
        // Unlocked so the callback may call take_changes() without deadlocking.
        lock.unlock();
        if (m_notify)
            m_notify();
        lock.lock();
    }
}

} // namespace git_client
