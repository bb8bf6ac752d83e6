#include "git/snapshot_worktree.h"

#include "base/file_descriptor.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <git2/index.h>
#include <git2/repository.h>
#include <string_view>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace git_client {

namespace {

// Directory entries are read straight from the kernel in large batches: no directory stream
// to set up (fdopendir costs a fstat and a fcntl per directory) and one call per batch.
constexpr size_t directory_buffer_bytes = 64 * 1024;

// Calls `visit(name, type)` for every entry of the directory open at `fd`, which must be
// at its start. False when the directory cannot be read.
template<typename Visit>
bool for_each_directory_entry(int fd, std::vector<char>& buffer, Visit&& visit)
{
    buffer.resize(directory_buffer_bytes);
    while (true) {
        ssize_t const got = ::getdents64(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        for (ssize_t at = 0; at < got;) {
            auto const* item = reinterpret_cast<struct dirent64 const*>(buffer.data() + at);
            visit(std::string_view(item->d_name), item->d_type);
            at += item->d_reclen;
        }
    }
}

// The index mode libgit2 gives a working-tree file; 0 for anything the index cannot hold.
uint32_t mode_of(struct stat const& info)
{
    if (S_ISREG(info.st_mode))
        return (info.st_mode & S_IXUSR) ? 0100755 : 0100644;
    if (S_ISLNK(info.st_mode))
        return 0120000;
    return 0;
}

class Scan {
  public:
    Scan(std::vector<git_index_entry const*> const& entries, struct timespec index_time)
        : m_entries(entries), m_index_time(index_time)
    {
    }

    // Checks the index entries [begin, end), all below `prefix` ("" or ending in "/"),
    // against the directory open at `fd`, descending into subdirectories. Appends the names
    // the index has directly in this directory to `tracked`.
    void entries(int fd, std::string const& prefix, size_t begin, size_t end,
                 std::vector<std::string_view>& tracked)
    {
        size_t i = begin;
        while (i < end && m_ok) {
            std::string_view const rest = std::string_view(path(i)).substr(prefix.size());
            size_t const slash = rest.find('/');
            if (slash == std::string_view::npos) {
                tracked.push_back(rest);
                check_file(fd, i, rest);
                ++i;
                continue;
            }
            std::string const name(rest.substr(0, slash));
            tracked.push_back(rest.substr(0, slash));
            size_t const child_end = lower_bound(prefix + name + "0", i, end);
            FileDescriptor child(
                ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!child.is_open()) {
                // Gone, or no longer a directory: its files, and what may stand in its place.
                m_paths.push_back(prefix + name);
                m_paths.push_back(prefix + name + "/");
            } else
                directory(std::move(child), prefix + name + "/", i, child_end);
            i = child_end;
        }
    }

    // Everything in the directory open at `fd` that the index does not have (new, or
    // ignored, which libgit2 sorts out). `tracked` must be sorted.
    void untracked(int fd, std::string const& prefix, std::vector<std::string_view> const& tracked)
    {
        bool const read =
            for_each_directory_entry(fd, m_buffer, [&](std::string_view name, unsigned char type) {
                if (name == "." || name == ".." || (prefix.empty() && name == ".git"))
                    return;
                if (std::binary_search(tracked.begin(), tracked.end(), name))
                    return;
                if (type != DT_DIR)
                    m_paths.push_back(prefix + std::string(name));
                if (type == DT_DIR || type == DT_UNKNOWN)
                    m_paths.push_back(prefix + std::string(name) + "/");
            });
        if (!read)
            m_ok = false;
    }

    // The first split point at or after `at` that does not cut a top-level directory in two.
    size_t split_point(size_t at) const
    {
        if (at >= m_entries.size())
            return m_entries.size();
        std::string_view const first = path(at);
        size_t const slash = first.find('/');
        if (slash == std::string_view::npos)
            return at;
        return lower_bound(std::string(first.substr(0, slash)) + "0", at, m_entries.size());
    }

    bool ok() const { return m_ok; }
    void fail() { m_ok = false; }
    std::vector<std::string>& paths() { return m_paths; }

  private:
    void directory(FileDescriptor fd, std::string const& prefix, size_t begin, size_t end)
    {
        if (!m_ok)
            return;
        std::vector<std::string_view> tracked;
        entries(fd.get(), prefix, begin, end, tracked);
        std::sort(tracked.begin(), tracked.end());
        untracked(fd.get(), prefix, tracked);
    }

    char const* path(size_t i) const { return m_entries[i]->path; }

    size_t lower_bound(std::string const& key, size_t low, size_t high) const
    {
        while (low < high) {
            size_t mid = low + (high - low) / 2;
            if (std::strcmp(path(mid), key.c_str()) < 0)
                low = mid + 1;
            else
                high = mid;
        }
        return low;
    }

    // A tracked file is a candidate unless everything libgit2 compares still matches and
    // the file is older than the index, so that its recorded data can be trusted.
    void check_file(int dir, size_t i, std::string_view name)
    {
        git_index_entry const* entry = m_entries[i];
        struct stat info {};
        bool same = GIT_INDEX_ENTRY_STAGE(entry) == 0 &&
                    !(entry->flags_extended & GIT_INDEX_ENTRY_INTENT_TO_ADD) &&
                    ::fstatat(dir, std::string(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
        if (same) {
            // Sizes past 32 bits do not fit the index's field: such files are always compared.
            same = mode_of(info) == entry->mode &&
                   static_cast<uint64_t>(info.st_size) <= UINT32_MAX &&
                   static_cast<uint32_t>(info.st_size) == entry->file_size &&
                   static_cast<int32_t>(info.st_mtim.tv_sec) == entry->mtime.seconds &&
                   static_cast<uint32_t>(info.st_mtim.tv_nsec) == entry->mtime.nanoseconds &&
                   static_cast<int32_t>(info.st_ctim.tv_sec) == entry->ctime.seconds &&
                   static_cast<uint32_t>(info.st_ctim.tv_nsec) == entry->ctime.nanoseconds &&
                   static_cast<uint32_t>(info.st_ino) == entry->ino && info.st_uid == entry->uid &&
                   info.st_gid == entry->gid && older_than_index(info.st_mtim);
        }
        if (!same)
            m_paths.push_back(entry->path);
        if (!same && S_ISDIR(info.st_mode))
            m_paths.push_back(std::string(entry->path) + "/"); // a file turned into a directory
    }

    // Racy files (changed in the second the index was written, or later) need their content
    // compared; a second of margin keeps coarse clocks on the safe side.
    bool older_than_index(struct timespec const& time) const
    {
        return time.tv_sec + 1 < m_index_time.tv_sec;
    }

    std::vector<git_index_entry const*> const& m_entries;
    struct timespec m_index_time;
    std::vector<std::string> m_paths;
    std::vector<char> m_buffer;
    bool m_ok = true;
};

} // namespace

std::optional<std::vector<std::string>>
unstaged_candidate_paths(git_repository* repository, git_index* index, size_t parallel_from)
{
    char const* workdir = git_repository_workdir(repository);
    char const* index_path = git_index_path(index);
    if (!workdir || !index_path || (git_index_caps(index) & GIT_INDEX_CAPABILITY_IGNORE_CASE))
        return std::nullopt;
    struct stat index_info {};
    if (::stat(index_path, &index_info) != 0)
        return std::nullopt;
    // Sparse directory entries need libgit2's own judgement. (Submodules are candidates
    // always: their mode never matches a working-tree file's.)
    size_t const count = git_index_entrycount(index);
    std::vector<git_index_entry const*> entries;
    entries.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        git_index_entry const* entry = git_index_get_byindex(index, i);
        if (!entry || !entry->path || (entry->mode & 0170000) == 0040000)
            return std::nullopt;
        entries.push_back(entry);
    }

    FileDescriptor root(::open(workdir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root.is_open())
        return std::nullopt;

    // The tree is checked in many small pieces, cut between top-level directories, that the
    // workers take one after the other: most of the time goes to the kernel's file lookups,
    // which run in parallel, and a worker on a slower core simply takes fewer pieces.
    Scan cutter(entries, index_info.st_mtim);
    std::vector<size_t> cuts{0};
    size_t const piece = std::clamp<size_t>(count / 64, 1, 256);
    while (cuts.back() < count)
        cuts.push_back(cutter.split_point(std::min(count, cuts.back() + piece)));

    struct Worker {
        Scan scan;
        std::vector<std::string_view> tracked;
    };
    size_t const wanted =
        count >= parallel_from ? std::clamp<size_t>(std::thread::hardware_concurrency(), 2, 4) : 1;
    std::vector<Worker> workers;
    workers.reserve(wanted);
    for (size_t k = 0; k < wanted; ++k)
        workers.push_back(Worker{Scan(entries, index_info.st_mtim), {}});
    std::atomic<size_t> next_piece{0};
    auto work = [&](Worker& worker) noexcept {
        try {
            for (size_t k = next_piece++; k + 1 < cuts.size() && worker.scan.ok(); k = next_piece++)
                worker.scan.entries(root.get(), "", cuts[k], cuts[k + 1], worker.tracked);
        } catch (...) {
            worker.scan.fail();
        }
    };
    std::vector<std::thread> helpers;
    for (size_t k = 1; k < workers.size(); ++k) {
        try {
            helpers.emplace_back(work, std::ref(workers[k]));
        } catch (...) {
            break; // The pieces left are taken by the workers that run.
        }
    }
    work(workers[0]);
    for (auto& helper : helpers)
        helper.join();

    Scan& scan = workers[0].scan;
    std::vector<std::string_view> tracked;
    for (auto& worker : workers) {
        if (!worker.scan.ok())
            return std::nullopt;
        tracked.insert(tracked.end(), worker.tracked.begin(), worker.tracked.end());
    }
    std::sort(tracked.begin(), tracked.end());
    scan.untracked(root.get(), "", tracked);
    if (!scan.ok())
        return std::nullopt;
    auto& paths = scan.paths();
    for (size_t k = 1; k < workers.size(); ++k)
        paths.insert(paths.end(), workers[k].scan.paths().begin(), workers[k].scan.paths().end());
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    return std::move(paths);
}

} // namespace git_client
