#include "git/snapshot_worktree.h"

#include "base/file_descriptor.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <git2/index.h>
#include <git2/repository.h>
#include <memory>
#include <string_view>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace git_client {

namespace {

struct DirCloser {
    void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};

using DirPtr = std::unique_ptr<DIR, DirCloser>;

// A directory stream over `fd`, which it then owns; null (with `fd` closed) on failure.
DirPtr open_directory(FileDescriptor fd)
{
    DIR* dir = ::fdopendir(fd.get());
    if (!dir)
        return nullptr;
    (void)fd.release();
    return DirPtr(dir);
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

    // Everything in the directory that the index does not have (new, or ignored, which
    // libgit2 sorts out). `tracked` must be sorted.
    void untracked(DIR* dir, std::string const& prefix,
                   std::vector<std::string_view> const& tracked)
    {
        errno = 0;
        while (dirent const* item = ::readdir(dir)) {
            std::string_view const name = item->d_name;
            if (name == "." || name == ".." || (prefix.empty() && name == ".git"))
                continue;
            if (std::binary_search(tracked.begin(), tracked.end(), name))
                continue;
            if (item->d_type != DT_DIR)
                m_paths.push_back(prefix + std::string(name));
            if (item->d_type == DT_DIR || item->d_type == DT_UNKNOWN)
                m_paths.push_back(prefix + std::string(name) + "/");
        }
        if (errno != 0)
            m_ok = false;
    }

    // The top-level split point nearest to `middle` that does not cut a directory in two.
    size_t split_point(size_t middle) const
    {
        if (middle >= m_entries.size())
            return m_entries.size();
        std::string_view const first = path(middle);
        size_t const slash = first.find('/');
        if (slash == std::string_view::npos)
            return middle;
        return lower_bound(std::string(first.substr(0, slash)) + "0", middle, m_entries.size());
    }

    bool ok() const { return m_ok; }
    void fail() { m_ok = false; }
    std::vector<std::string>& paths() { return m_paths; }

  private:
    void directory(FileDescriptor fd, std::string const& prefix, size_t begin, size_t end)
    {
        if (!m_ok)
            return;
        DirPtr dir = open_directory(std::move(fd));
        if (!dir) {
            m_ok = false;
            return;
        }
        std::vector<std::string_view> tracked;
        entries(::dirfd(dir.get()), prefix, begin, end, tracked);
        std::sort(tracked.begin(), tracked.end());
        untracked(dir.get(), prefix, tracked);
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

    DirPtr root = open_directory(FileDescriptor(::open(workdir, O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
    if (!root)
        return std::nullopt;
    DIR* raw_root = root.get();

    // Two halves of the tree are checked at once; most of the time goes to the kernel's
    // file lookups, which run in parallel.
    Scan scan(entries, index_info.st_mtim);
    Scan first_half(entries, index_info.st_mtim);
    size_t const split = scan.split_point(count / 2);
    std::vector<std::string_view> tracked;
    std::vector<std::string_view> first_tracked;
    auto scan_first = [&]() noexcept {
        try {
            first_half.entries(::dirfd(raw_root), "", 0, split, first_tracked);
        } catch (...) {
            first_half.fail();
        }
    };
    std::thread helper;
    if (count >= parallel_from) {
        try {
            helper = std::thread(scan_first);
        } catch (...) {
            // Checked below on this thread.
        }
    }
    if (!helper.joinable())
        scan_first();
    scan.entries(::dirfd(raw_root), "", split, count, tracked);
    if (helper.joinable())
        helper.join();
    if (!scan.ok() || !first_half.ok())
        return std::nullopt;
    tracked.insert(tracked.end(), first_tracked.begin(), first_tracked.end());
    std::sort(tracked.begin(), tracked.end());
    scan.untracked(raw_root, "", tracked);
    if (!scan.ok())
        return std::nullopt;
    auto& paths = scan.paths();
    paths.insert(paths.end(), first_half.paths().begin(), first_half.paths().end());
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    return std::move(paths);
}

} // namespace git_client
