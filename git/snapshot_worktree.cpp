#include "git/snapshot_worktree.h"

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
#include <unistd.h>

namespace git_client {

namespace {

struct DirCloser {
    void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};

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
    Scan(git_index* index, struct timespec index_time)
        : m_index(index), m_count(git_index_entrycount(index)), m_index_time(index_time)
    {
    }

    // Reads the directory open at `dir` (taking the descriptor) whose repository path is
    // `prefix` ("" or ending in "/"), holding the index entries [begin, end).
    void directory(int dir, std::string const& prefix, size_t begin, size_t end)
    {
        if (!m_ok)
            return;
        DIR* raw = ::fdopendir(dir);
        if (!raw) {
            ::close(dir);
            m_ok = false;
            return;
        }
        std::unique_ptr<DIR, DirCloser> handle(raw);
        int const fd = ::dirfd(raw);

        // The names the index has here: files, and directories with tracked files below.
        std::vector<std::string_view> tracked;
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
            std::string_view const name = rest.substr(0, slash);
            tracked.push_back(name);
            std::string const child_prefix = prefix + std::string(name) + "/";
            size_t const child_end = lower_bound(prefix + std::string(name) + "0", i, end);
            int child = ::openat(fd, std::string(name).c_str(),
                                 O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0)
                m_paths.push_back(prefix + std::string(name)); // gone, or no longer a directory
            else
                directory(child, child_prefix, i, child_end);
            i = child_end;
        }
        std::sort(tracked.begin(), tracked.end());

        // Everything else here is new to the index (or ignored, which libgit2 sorts out).
        errno = 0;
        while (dirent const* item = ::readdir(raw)) {
            std::string_view const name = item->d_name;
            if (name == "." || name == ".." || (prefix.empty() && name == ".git"))
                continue;
            if (!std::binary_search(tracked.begin(), tracked.end(), name))
                m_paths.push_back(prefix + std::string(name));
        }
        if (errno != 0)
            m_ok = false;
    }

    bool ok() const { return m_ok; }
    std::vector<std::string>& paths() { return m_paths; }

  private:
    char const* path(size_t i) const
    {
        git_index_entry const* entry = git_index_get_byindex(m_index, i);
        return entry && entry->path ? entry->path : "";
    }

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
        git_index_entry const* entry = git_index_get_byindex(m_index, i);
        struct stat info {};
        bool same = entry && GIT_INDEX_ENTRY_STAGE(entry) == 0 &&
                    !(entry->flags_extended & GIT_INDEX_ENTRY_INTENT_TO_ADD) &&
                    ::fstatat(dir, std::string(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
        if (same) {
            same = mode_of(info) == entry->mode &&
                   static_cast<uint32_t>(info.st_size) == entry->file_size &&
                   static_cast<int32_t>(info.st_mtim.tv_sec) == entry->mtime.seconds &&
                   static_cast<uint32_t>(info.st_mtim.tv_nsec) == entry->mtime.nanoseconds &&
                   static_cast<int32_t>(info.st_ctim.tv_sec) == entry->ctime.seconds &&
                   static_cast<uint32_t>(info.st_ctim.tv_nsec) == entry->ctime.nanoseconds &&
                   static_cast<uint32_t>(info.st_ino) == entry->ino && info.st_uid == entry->uid &&
                   info.st_gid == entry->gid && older_than_index(info.st_mtim);
        }
        if (!same)
            m_paths.push_back(path(i));
    }

    // Racy files (changed in the second the index was written, or later) need their content
    // compared; a second of margin keeps coarse clocks on the safe side.
    bool older_than_index(struct timespec const& time) const
    {
        return time.tv_sec + 1 < m_index_time.tv_sec;
    }

    git_index* m_index;
    size_t m_count;
    struct timespec m_index_time;
    std::vector<std::string> m_paths;
    bool m_ok = true;
};

} // namespace

std::optional<std::vector<std::string>> unstaged_candidate_paths(git_repository* repository,
                                                                 git_index* index)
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
    for (size_t i = 0; i < count; ++i) {
        git_index_entry const* entry = git_index_get_byindex(index, i);
        if (!entry || !entry->path || (entry->mode & 0170000) == 0040000)
            return std::nullopt;
    }
    int root = ::open(workdir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0)
        return std::nullopt;
    Scan scan(index, index_info.st_mtim);
    scan.directory(root, "", 0, count);
    if (!scan.ok())
        return std::nullopt;
    auto& paths = scan.paths();
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    return std::move(paths);
}

} // namespace git_client
