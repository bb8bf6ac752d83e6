#include "git/index_writer.h"

#include "git/index_lock.h"
#include "git2/lookup.h"

#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace git_client {

namespace {

// The blob id git would record for the working file of `entry`, whose status is `st`; nothing
// when the file cannot be compared by content (git then sees the change by its stat).
Result<std::optional<git_oid>> working_file_id(git_repository* repo, git_index_entry const& entry,
                                               std::string const& full_path, struct stat const& st)
{
    git_oid id;
    if (entry.mode == GIT_FILEMODE_LINK && S_ISLNK(st.st_mode)) {
        std::string target(size_t(st.st_size) + 1, '\0');
        ssize_t length = ::readlink(full_path.c_str(), target.data(), target.size());
        if (length < 0)
            return Error::from_errno("read link " + full_path, errno);
        if (int rc = git_odb_hash(&id, target.data(), size_t(length), GIT_OBJECT_BLOB); rc < 0)
            return git_error_for(rc);
        return std::optional<git_oid>(id);
    }
    // Only a regular file is read: a named pipe or a device where a tracked file was would
    // block or never end, and its type alone tells git that it changed.
    if (!S_ISREG(st.st_mode))
        return std::optional<git_oid>();
    if (entry.mode == GIT_FILEMODE_LINK) {
        // A link checked out as a plain file (core.symlinks off) holds the link's text as is.
        if (int rc = git_odb_hashfile(&id, full_path.c_str(), GIT_OBJECT_BLOB); rc < 0)
            return git_error_for(rc);
        return std::optional<git_oid>(id);
    }
    // The clean filters (line ends, ident) turn the file into what "git add" would store.
    if (int rc = git_repository_hashfile(&id, repo, full_path.c_str(), GIT_OBJECT_BLOB, entry.path);
        rc < 0)
        return git_error_for(rc);
    return std::optional<git_oid>(id);
}

// Whether git, comparing whole seconds, would trust `st` as the stat of `entry`'s file. Any
// difference here makes git read the file, so only a match can hide a change.
bool stat_would_match(git_index_entry const& entry, struct stat const& st)
{
    return int64_t(entry.mtime.seconds) == int64_t(st.st_mtim.tv_sec) &&
           uint64_t(entry.file_size) == uint64_t(uint32_t(st.st_size));
}

} // namespace

Result<size_t> smudge_racy_entries(git_repository* repo, git_index* index)
{
    char const* workdir = git_repository_workdir(repo);
    char const* index_path = git_index_path(index);
    if (!workdir || !index_path)
        return size_t(0);
    struct stat index_st;
    if (::stat(index_path, &index_st) != 0) {
        // A repository without an index file yet has no entry git could trust.
        if (errno == ENOENT)
            return size_t(0);
        return Error::from_errno("read the index's time", errno);
    }
    int64_t const index_seconds = index_st.st_mtim.tv_sec;

    std::vector<git_index_entry> smudged;
    size_t const count = git_index_entrycount(index);
    for (size_t i = 0; i < count; ++i) {
        git_index_entry const* entry = git_index_get_byindex(index, i);
        if (!entry || git_index_entry_stage(entry) != 0 || entry->mode == GIT_FILEMODE_COMMIT)
            continue;
        // An entry of size 0 is compared by content already (smudged, or an empty file).
        if (entry->file_size == 0 || int64_t(entry->mtime.seconds) < index_seconds)
            continue;
        if (entry->flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE)
            continue;
        std::string const full_path = std::string(workdir) + entry->path;
        struct stat st;
        if (::lstat(full_path.c_str(), &st) != 0 || !stat_would_match(*entry, st))
            continue;
        auto id = TRY(with_context("compare " + std::string(entry->path) + " with the index",
                                   working_file_id(repo, *entry, full_path, st)));
        if (!id || git_oid_equal(&*id, &entry->id))
            continue;
        smudged.push_back(*entry);
    }
    // Replaced after the walk: adding an entry may reorder the index under the loop. The path
    // stays owned by the old entry until its replacement copies it.
    for (git_index_entry& entry : smudged) {
        std::string const path = entry.path;
        entry.path = path.c_str();
        entry.file_size = 0;
        if (int rc = git_index_add(index, &entry); rc < 0)
            return git_context_error("smudge " + path + " in the index", rc);
    }
    return smudged.size();
}

Result<void> write_index(git_repository* repo, git_index* index)
{
    TRY(smudge_racy_entries(repo, index));
    if (int rc = git_index_write(index); rc < 0)
        return explain_index_lock(repo, git_error_for(rc));
    return {};
}

Result<void> prepare_index_for_libgit2_write(git_repository* repo)
{
    if (git_repository_is_bare(repo))
        return {};
    auto index = TRY(repository_index(repo));
    // Another process may have written the index since this handle read it.
    if (int rc = git_index_read(index.get(), 0); rc < 0)
        return git_error_for(rc);
    if (TRY(smudge_racy_entries(repo, index.get())) == 0)
        return {};
    if (int rc = git_index_write(index.get()); rc < 0)
        return explain_index_lock(repo, git_error_for(rc));
    return {};
}

} // namespace git_client
