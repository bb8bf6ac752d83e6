#include "git/discard_store.h"

#include "base/file_descriptor.h"
#include "base/file_io.h"
#include "git/repository.h"
#include "git2/git2.h"
#include "git2/lookup.h"
#include "git2/loose_objects.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace git_client {

namespace {

namespace fs = std::filesystem;

// The reflog message starts with this; the rest is what the discard threw away.
constexpr std::string_view message_prefix = "discarded ";

// One path of the working tree as it is on disk: a file or a symbolic link with its bytes
// (the link's target for a link), or nothing there.
struct DiskFile {
    bool present = false;
    git_filemode_t mode = GIT_FILEMODE_BLOB;
    std::string bytes;
};

// The entry `name` of the open folder `dir_fd` (or a path, with AT_FDCWD), never following a
// symbolic link in its place.
Result<DiskFile> read_disk_file_at(int dir_fd, char const* name)
{
    struct stat st;
    if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return DiskFile{};
        return Error::from_errno(errno);
    }
    if (S_ISLNK(st.st_mode)) {
        std::string target(static_cast<size_t>(st.st_size) + 1, '\0');
        ssize_t length = ::readlinkat(dir_fd, name, target.data(), target.size());
        if (length < 0)
            return Error::from_errno(errno);
        target.resize(static_cast<size_t>(length));
        return DiskFile{true, GIT_FILEMODE_LINK, std::move(target)};
    }
    // A folder or a special file in the path's place holds nothing a discard could lose.
    if (!S_ISREG(st.st_mode))
        return DiskFile{};
    FileDescriptor fd(
        ::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.is_open())
        return Error::from_errno(errno);
    auto bytes = TRY(read_all(fd.get()));
    git_filemode_t mode = (st.st_mode & 0111) ? GIT_FILEMODE_BLOB_EXECUTABLE : GIT_FILEMODE_BLOB;
    return DiskFile{true, mode, std::move(bytes)};
}

Result<DiskFile> read_disk_file(fs::path const& path)
{
    return read_disk_file_at(AT_FDCWD, path.c_str());
}

Error not_stored(std::string const& context, Error cause)
{
    return Error(context, std::move(cause)).with_code(ErrorCode::own(DiscardStoreError::NotStored));
}

// A folder of the tree being written: its files by name (mode and blob) and its subfolders.
struct TreeFolder {
    std::map<std::string, std::pair<git_filemode_t, git_oid>> files;
    std::map<std::string, TreeFolder> folders;
};

// Adds the blob `id` at the repository-relative `path`, making the folders on the way.
Result<void> add_to_tree(TreeFolder& root, std::string_view path, git_filemode_t mode,
                         git_oid const& id)
{
    TreeFolder* folder = &root;
    while (true) {
        size_t const slash = path.find('/');
        std::string const name(path.substr(0, slash));
        if (name.empty() || name == "." || name == "..")
            return Error("the path is not a working tree path");
        if (slash == std::string_view::npos) {
            if (folder->folders.contains(name))
                return Error("the path is a folder");
            folder->files[name] = {mode, id};
            return {};
        }
        if (folder->files.contains(name))
            return Error("a file is in the way of the path");
        folder = &folder->folders[name];
        path.remove_prefix(slash + 1);
    }
}

// Whether a tree is stored or only its id worked out.
enum class TreeWrite : uint8_t {
    Store = 0,
    HashOnly = 1,
};

// Writes `folder` and its subfolders as tree objects, adding the ids of those written to
// `written`. Git orders a tree's entries by name, a folder's name compared as if it ended
// in "/".
Result<git_oid> write_tree_folder(git_odb* odb, TreeFolder const& folder, TreeWrite write,
                                  std::vector<git_oid>& written)
{
    std::vector<std::pair<std::string, std::string>> entries; // sort key, entry
    auto add = [&](std::string key, std::string const& name, unsigned mode, git_oid const& id) {
        char digits[8];
        auto end = std::to_chars(digits, digits + sizeof digits, mode, 8).ptr;
        std::string entry(digits, end);
        entry += ' ';
        entry += name;
        entry += '\0';
        entry.append(reinterpret_cast<char const*>(id.id), GIT_OID_RAWSZ);
        entries.emplace_back(std::move(key), std::move(entry));
    };
    for (auto const& [name, sub] : folder.folders)
        add(name + "/", name, GIT_FILEMODE_TREE, TRY(write_tree_folder(odb, sub, write, written)));
    for (auto const& [name, file] : folder.files)
        add(name, name, file.first, file.second);
    std::sort(entries.begin(), entries.end());
    std::string bytes;
    for (auto const& entry : entries)
        bytes += entry.second;
    git_oid id;
    if (write == TreeWrite::HashOnly) {
        if (int rc = git_odb_hash(&id, bytes.data(), bytes.size(), GIT_OBJECT_TREE); rc < 0)
            return git_error_for(rc);
        return id;
    }
    if (int rc = git_odb_write(&id, odb, bytes.data(), bytes.size(), GIT_OBJECT_TREE); rc < 0)
        return git_error_for(rc);
    written.push_back(id);
    return id;
}

Result<git_oid> write_tree(git_repository* repo, TreeFolder const& root,
                           std::vector<git_oid>& written)
{
    // The tree is written directly: libgit2's tree builders would read every blob's header
    // back to check it, which for a large file costs as much as storing it.
    auto odb = TRY(repository_odb(repo));
    return write_tree_folder(odb.get(), root, TreeWrite::Store, written);
}

bool same_time(git_index_time const& recorded, timespec const& now)
{
    return recorded.seconds == static_cast<int32_t>(now.tv_sec) &&
           recorded.nanoseconds == static_cast<uint32_t>(now.tv_nsec);
}

// The blob the index holds for the regular file `file` (status `st`) when the file is still
// the one the index entry describes, or nothing. Git's own rule for an unchanged file: the
// same inode, size, mode and change times as recorded, the entry recorded before the index
// file was last written (a change within the same clock tick would not show), and no filter
// between the blob and the disk. This spares hashing a file the discard has just checked out.
std::optional<git_oid> unchanged_index_blob(git_repository* repo, std::string const& file,
                                            struct stat const& st)
{
    auto index = repository_index(repo);
    if (index.is_error())
        return std::nullopt;
    git_index_entry const* entry = git_index_get_bypath(index.value().get(), file.c_str(), 0);
    if (!entry || entry->ino != static_cast<uint32_t>(st.st_ino) ||
        entry->file_size != static_cast<uint32_t>(st.st_size) ||
        (entry->mode & 0111) != (st.st_mode & 0111) || !same_time(entry->mtime, st.st_mtim) ||
        !same_time(entry->ctime, st.st_ctim))
        return std::nullopt;
    char const* index_path = git_index_path(index.value().get());
    struct stat index_st;
    if (!index_path || ::stat(index_path, &index_st) != 0)
        return std::nullopt;
    bool const recorded_before_write =
        entry->mtime.seconds < index_st.st_mtim.tv_sec ||
        (entry->mtime.seconds == index_st.st_mtim.tv_sec &&
         entry->mtime.nanoseconds < static_cast<uint32_t>(index_st.st_mtim.tv_nsec));
    if (!recorded_before_write)
        return std::nullopt;
    auto filters = load_filter_list(repo, file, GIT_FILTER_TO_WORKTREE, GIT_FILTER_DEFAULT);
    if (filters.is_error() || filters.value())
        return std::nullopt;
    auto odb = repository_odb(repo);
    if (odb.is_error() || !git_odb_exists(odb.value().get(), &entry->id))
        return std::nullopt;
    return entry->id;
}

// Stores what `file` holds on disk under `workdir` as a blob: the bytes of a regular file, the
// target of a symbolic link. Returns false for nothing to keep (absent, or a folder or special
// file, which hold nothing a discard could lose).
Result<bool> store_disk_file(git_repository* repo, std::string const& workdir,
                             std::string const& file, git_filemode_t& mode, git_oid& id)
{
    fs::path const path = fs::path(workdir) / file;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return false;
        return Error::from_errno(errno);
    }
    if (S_ISLNK(st.st_mode)) {
        auto link = TRY(read_disk_file(path));
        if (!link.present)
            return false;
        mode = link.mode;
        id = TRY(write_blob_uncompressed(repo, link.bytes));
        return true;
    }
    if (!S_ISREG(st.st_mode))
        return false;
    mode = (st.st_mode & 0111) ? GIT_FILEMODE_BLOB_EXECUTABLE : GIT_FILEMODE_BLOB;
    if (auto known = unchanged_index_blob(repo, file, st)) {
        id = *known;
        return true;
    }
    // The file is read once, straight into the object: no copy of it is held in memory.
    id = TRY(write_file_blob_uncompressed(repo, path));
    return true;
}

// Writes the tree holding `files` as they are now under `workdir`; absent files are left out.
Result<git_oid> write_disk_tree(git_repository* repo, std::string const& workdir,
                                std::span<std::string const> files, std::vector<git_oid>& written)
{
    TreeFolder root;
    for (auto const& file : files) {
        std::string const context = "cannot keep a copy of " + display_path(file);
        git_filemode_t mode = GIT_FILEMODE_BLOB;
        git_oid id;
        auto stored = store_disk_file(repo, workdir, file, mode, id);
        if (stored.is_error())
            return Error(context, stored.release_error());
        if (!stored.value())
            continue;
        if (auto added = add_to_tree(root, file, mode, id); added.is_error())
            return Error(context, added.release_error());
    }
    auto tree = write_tree(repo, root, written);
    if (tree.is_error())
        return Error("cannot write the tree of discarded files", tree.release_error());
    return tree;
}

// The id of the tree write_disk_tree would write for `files` now, with nothing written.
Result<git_oid> hash_disk_tree(std::string const& workdir, std::span<std::string const> files)
{
    TreeFolder root;
    for (auto const& file : files) {
        auto disk = TRY(read_disk_file(fs::path(workdir) / file));
        if (!disk.present)
            continue;
        git_oid id;
        if (int rc = git_odb_hash(&id, disk.bytes.data(), disk.bytes.size(), GIT_OBJECT_BLOB);
            rc < 0)
            return git_error_for(rc);
        TRY(add_to_tree(root, file, disk.mode, id));
    }
    std::vector<git_oid> unused;
    return write_tree_folder(nullptr, root, TreeWrite::HashOnly, unused);
}

// Adds to `root` what "git checkout -- <file>" leaves of `file`: the index's version in its
// working-tree form; nothing when the index has no version of it.
Result<void> add_index_version(git_repository* repo, git_index* index, TreeFolder& root,
                               std::string const& file)
{
    git_index_entry const* entry = git_index_get_bypath(index, file.c_str(), 0);
    if (!entry)
        return {};
    auto const mode = static_cast<git_filemode_t>(entry->mode);
    if (mode != GIT_FILEMODE_BLOB && mode != GIT_FILEMODE_BLOB_EXECUTABLE &&
        mode != GIT_FILEMODE_LINK)
        return {};
    auto filters = mode == GIT_FILEMODE_LINK
                       ? Result<FilterListPtr>(FilterListPtr())
                       : load_filter_list(repo, file, GIT_FILTER_TO_WORKTREE, GIT_FILTER_DEFAULT);
    if (filters.is_error())
        return filters.release_error();
    if (!filters.value())
        return add_to_tree(root, file, mode, entry->id);
    auto blob = TRY(lookup_blob(repo, entry->id));
    GitBuf out;
    if (int rc = git_filter_list_apply_to_blob(out.get(), filters.value().get(), blob.get());
        rc < 0)
        return git_error_for(rc);
    git_oid const id = TRY(write_blob_uncompressed(repo, out.view()));
    return add_to_tree(root, file, mode, id);
}

// Writes the tree of `files` as the discard will leave them: as `left` says for a discard of
// one file, as "git checkout" leaves them otherwise.
Result<git_oid> write_left_tree(git_repository* repo, std::span<std::string const> files,
                                std::variant<LeftAs, LeftContent> const& how,
                                std::vector<git_oid>& written)
{
    TreeFolder root;
    auto const* left = std::get_if<LeftContent>(&how);
    if (left && files.size() == 1) {
        git_oid const id = TRY(write_blob_uncompressed(repo, left->bytes));
        TRY(add_to_tree(root, files[0],
                        left->executable ? GIT_FILEMODE_BLOB_EXECUTABLE : GIT_FILEMODE_BLOB, id));
        return write_tree(repo, root, written);
    }
    auto index = TRY(repository_index(repo));
    // Another program may have written the index since the handle read it.
    if (int rc = git_index_read(index.get(), 0); rc < 0)
        return git_error_for(rc);
    for (auto const& file : files)
        TRY(add_index_version(repo, index.get(), root, file));
    return write_tree(repo, root, written);
}

// The user's identity, or a stand-in: a discard must not fail for want of user.name.
Result<SignaturePtr> signature_for(git_repository* repo)
{
    if (auto signature = default_signature(repo); signature.is_ok())
        return signature;
    return signature_now("git-client", "git-client@localhost");
}

Result<git_oid> write_commit(git_repository* repo, git_oid const& tree_id,
                             std::string const& message, git_commit const* parent)
{
    auto signature = TRY(signature_for(repo));
    auto tree = TRY(lookup_tree(repo, tree_id));
    git_commit const* parents[1] = {parent};
    git_oid id;
    if (int rc = git_commit_create(&id, repo, nullptr, signature.get(), signature.get(), nullptr,
                                   message.c_str(), tree.get(), parent ? 1 : 0, parents);
        rc < 0)
        return git_error_for(rc);
    return id;
}

// The disk space a discard of `files` that is not foreseen may need afterwards: the state it
// left, at most the lines of both versions, or a copy to put a file back; and the entry.
uint64_t space_after_discard(git_repository* repo, std::string const& workdir,
                             std::span<std::string const> files)
{
    uint64_t bytes = 64 << 10;
    auto index = repository_index(repo);
    for (auto const& file : files) {
        struct stat st;
        if (::lstat((workdir + file).c_str(), &st) == 0)
            bytes += uint64_t(st.st_size);
        if (index.is_ok())
            if (auto const* entry = git_index_get_bypath(index.value().get(), file.c_str(), 0))
                bytes += entry->file_size;
    }
    return bytes;
}

// Keeps `bytes` of disk space in a file of the object folder (git prunes forgotten "tmp_obj_"
// files there), so that the work after a discard cannot run out of room. Returns its path.
Result<std::string> reserve_space(std::string const& objects, uint64_t bytes)
{
    static std::atomic<unsigned> counter{0};
    std::string const path = objects + "tmp_obj_reserved_" + std::to_string(::getpid()) + "-" +
                             std::to_string(counter++);
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd.is_open())
        return Error::from_errno("cannot keep room on the disk", errno);
    if (int rc = ::posix_fallocate(fd.get(), 0, off_t(bytes)); rc != 0) {
        ::unlink(path.c_str());
        return Error::from_errno("cannot keep room on the disk", rc);
    }
    return path;
}

// The repository's folder that holds its references and objects, ending in "/".
std::string common_dir(git_repository* repo)
{
    std::string dir = git_repository_commondir(repo);
    if (!dir.ends_with('/'))
        dir += '/';
    return dir;
}

// Flushes the file at `path` to the disk; a missing file is left alone.
Result<void> flush_file(std::string const& path)
{
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.is_open()) {
        if (errno == ENOENT)
            return {};
        return Error::from_errno("cannot flush " + path, errno);
    }
    if (::fsync(fd.get()) != 0)
        return Error::from_errno("cannot flush " + path, errno);
    return {};
}

// Flushes the loose objects `ids` that libgit2 wrote, as the blobs are flushed before they get
// their names: undo reads them after the discard removed the only other copy. A packed object
// has no loose file and is left alone.
Result<void> flush_objects(git_repository* repo, std::span<git_oid const> ids)
{
    std::string const objects = common_dir(repo) + "objects/";
    for (git_oid const& id : ids) {
        char hex[GIT_OID_HEXSZ + 1] = {};
        git_oid_tostr(hex, sizeof hex, &id);
        std::string const name(hex);
        TRY(flush_file(objects + name.substr(0, 2) + "/" + name.substr(2)));
    }
    return {};
}

// Points the reference at `id`, adding a reflog entry with `message`, both flushed to the disk.
// Nothing is left of the entry when this fails.
Result<void> push_entry(git_repository* repo, git_oid const& id, std::string const& message)
{
    // Only a few references get a reflog by default; this one always needs it.
    if (int rc = git_reference_ensure_log(repo, discarded_ref); rc < 0)
        return git_error_for(rc);
    std::string const log = common_dir(repo) + "logs/" + discarded_ref;
    struct stat st;
    off_t const log_size = ::stat(log.c_str(), &st) == 0 ? st.st_size : 0;
    auto moved = create_reference(repo, discarded_ref, id, true, message.c_str());
    if (moved.is_error()) {
        // libgit2 appends to the reflog before it moves the reference: a line cut short by a
        // full disk, or the line of a move that never happened, would spoil the log.
        (void)::truncate(log.c_str(), log_size);
        return moved.release_error();
    }
    TRY(flush_file(common_dir(repo) + discarded_ref));
    TRY(flush_file(log));
    return {};
}

// Takes out the newest entry and points the reference at the one before it, or removes the
// reference when none is left, as "git stash drop" does.
Result<void> drop_newest_entry(git_repository* repo)
{
    auto reflog = TRY(read_reflog(repo, discarded_ref));
    if (git_reflog_entrycount(reflog.get()) == 0)
        return {};
    if (int rc = git_reflog_drop(reflog.get(), 0, 1); rc < 0)
        return git_error_for(rc);
    if (int rc = git_reflog_write(reflog.get()); rc < 0)
        return git_error_for(rc);
    if (git_reflog_entrycount(reflog.get()) == 0) {
        auto reference = lookup_reference(repo, discarded_ref);
        if (reference.is_error())
            return {};
        if (int rc = git_reference_delete(reference.value().get()); rc < 0)
            return git_error_for(rc);
        return {};
    }
    git_reflog_entry const* newest = git_reflog_entry_byindex(reflog.get(), 0);
    TRY(create_reference(repo, discarded_ref, *git_reflog_entry_id_new(newest), true, nullptr));
    // Moving the reference logged a new entry; write the trimmed log over it again.
    if (int rc = git_reflog_write(reflog.get()); rc < 0)
        return git_error_for(rc);
    return {};
}

// Writes and flushes the entry for a discard: a commit of the files as they were (`before`)
// whose one parent holds them as the discard leaves them (`left`), then the reflog entry.
// `written` holds the trees written for it, flushed here too.
Result<void> store_entry(git_repository* repo, git_oid const& before, git_oid const& left,
                         std::string const& message, std::vector<git_oid> written)
{
    auto left_commit_id = TRY(write_commit(repo, left, "left by " + message, nullptr));
    auto left_commit = TRY(lookup_commit(repo, left_commit_id));
    auto entry = TRY(write_commit(repo, before, message, left_commit.get()));
    written.push_back(left_commit_id);
    written.push_back(entry);
    TRY(flush_objects(repo, written));
    return push_entry(repo, entry, message);
}

// Replaces the newest entry by one whose parent holds the files as they are now, for a
// discard that left them otherwise than foreseen.
Result<void> record_files_as_left(git_repository* repo, git_oid const& before,
                                  std::string const& message, std::span<std::string const> files)
{
    char const* workdir = git_repository_workdir(repo);
    std::vector<git_oid> written;
    auto left = TRY(write_disk_tree(repo, workdir, files, written));
    TRY(store_entry(repo, before, left, message, std::move(written)));
    // Take the entry the new one replaces, now the second newest, out of the log.
    auto reflog = TRY(read_reflog(repo, discarded_ref));
    if (git_reflog_entrycount(reflog.get()) < 2)
        return {};
    if (int rc = git_reflog_drop(reflog.get(), 1, 1); rc < 0)
        return git_error_for(rc);
    if (int rc = git_reflog_write(reflog.get()); rc < 0)
        return git_error_for(rc);
    return {};
}

// The entry for `path` in `tree`, or null when the path is not there.
TreeEntryPtr entry_at(git_tree* tree, std::string const& path)
{
    auto entry = tree_entry_bypath(tree, path);
    if (entry.is_error())
        return nullptr;
    return entry.release_value();
}

Error beyond_symbolic_link(std::string_view path)
{
    // Git's own words for a path it will not write through a link.
    return Error::own("'" + display_path(path) + "' is beyond a symbolic link",
                      DiscardStoreError::BeyondSymbolicLink);
}

// Whether the folders on the way to a file may be made.
enum class Folders : uint8_t {
    MustExist = 0,
    Create = 1,
};

// Opens the folder that holds the repository-relative `path` inside the open working tree
// `root`, one name at a time, never following a symbolic link: a path whose folder is a link
// now would lead outside the working tree. Returns a closed descriptor when a folder on the way
// is missing (or is a file) and `folders` is MustExist.
Result<FileDescriptor> open_parent(int root, std::string_view path, Folders folders)
{
    FileDescriptor folder(::dup(root));
    if (!folder.is_open())
        return Error::from_errno(errno);
    std::string_view rest = path;
    for (size_t slash = rest.find('/'); slash != std::string_view::npos; slash = rest.find('/')) {
        std::string const name(rest.substr(0, slash));
        rest.remove_prefix(slash + 1);
        if (name.empty() || name == "." || name == "..")
            return Error("'" + display_path(path) + "' is not a working tree path");
        int const flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        int fd = ::openat(folder.get(), name.c_str(), flags);
        if (fd < 0 && errno == ENOENT && folders == Folders::Create) {
            if (::mkdirat(folder.get(), name.c_str(), 0777) != 0 && errno != EEXIST)
                return Error::from_errno(errno);
            fd = ::openat(folder.get(), name.c_str(), flags);
        }
        if (fd < 0) {
            int const error = errno;
            struct stat st;
            if (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(st.st_mode))
                return beyond_symbolic_link(path);
            if ((error == ENOENT || error == ENOTDIR) && folders == Folders::MustExist)
                return FileDescriptor();
            return Error::from_errno(error);
        }
        folder.reset(fd);
    }
    return folder;
}

std::string leaf_name(std::string const& path)
{
    size_t const slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// True when the disk holds exactly what `expected` says (null: nothing there).
Result<bool> is_as_left(int root, std::string const& path, git_tree_entry const* expected)
{
    auto folder = TRY(open_parent(root, path, Folders::MustExist));
    DiskFile disk;
    struct stat st;
    bool occupied = false;
    if (folder.is_open()) {
        std::string const leaf = leaf_name(path);
        disk = TRY(read_disk_file_at(folder.get(), leaf.c_str()));
        occupied = ::fstatat(folder.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    }
    if (!expected)
        return !disk.present && !occupied;
    if (!disk.present || disk.mode != git_tree_entry_filemode(expected))
        return false;
    git_oid id;
    if (int rc = git_odb_hash(&id, disk.bytes.data(), disk.bytes.size(), GIT_OBJECT_BLOB); rc < 0)
        return git_error_for(rc);
    return git_oid_equal(&id, git_tree_entry_id(expected)) != 0;
}

// Puts `wanted` (null: nothing) at `path` inside the open working tree `root`. The new file
// replaces whatever is in its place, a symbolic link included: it is renamed over it, never
// written through it.
Result<void> restore_file(git_repository* repo, int root, std::string const& path,
                          git_tree_entry const* wanted)
{
    std::string const leaf = leaf_name(path);
    if (!wanted) {
        auto folder = TRY(open_parent(root, path, Folders::MustExist));
        if (folder.is_open() && ::unlinkat(folder.get(), leaf.c_str(), 0) != 0 && errno != ENOENT)
            return Error::from_errno(errno);
        return {};
    }
    auto folder = TRY(open_parent(root, path, Folders::Create));
    auto blob = TRY(lookup_blob(repo, *git_tree_entry_id(wanted)));
    std::string_view bytes(static_cast<char const*>(git_blob_rawcontent(blob.get())),
                           static_cast<size_t>(git_blob_rawsize(blob.get())));
    if (git_tree_entry_filemode(wanted) == GIT_FILEMODE_LINK) {
        std::string const temporary = leaf + std::string(temporary_file_marker) + "link";
        ::unlinkat(folder.get(), temporary.c_str(), 0);
        if (::symlinkat(std::string(bytes).c_str(), folder.get(), temporary.c_str()) != 0)
            return Error::from_errno(errno);
        if (::renameat(folder.get(), temporary.c_str(), folder.get(), leaf.c_str()) != 0) {
            int const error = errno;
            ::unlinkat(folder.get(), temporary.c_str(), 0);
            return Error::from_errno(error);
        }
        return {};
    }
    unsigned const mode =
        git_tree_entry_filemode(wanted) == GIT_FILEMODE_BLOB_EXECUTABLE ? 0755 : 0644;
    return write_file_atomically_at(folder.get(), leaf, bytes, mode);
}

FileDescriptor open_work_tree(char const* workdir)
{
    return FileDescriptor(::open(workdir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// Puts `files` back as `before` holds them, after a discard that cannot be undone otherwise.
Result<void> restore_files(git_repository* repo, git_oid const& before,
                           std::span<std::string const> files)
{
    auto root = open_work_tree(git_repository_workdir(repo));
    if (!root.is_open())
        return Error::from_errno(errno);
    auto tree = TRY(lookup_tree(repo, before));
    for (auto const& file : files) {
        auto wanted = entry_at(tree.get(), file);
        if (auto restored = restore_file(repo, root.get(), file, wanted.get()); restored.is_error())
            return Error("cannot restore " + display_path(file), restored.release_error());
    }
    return {};
}

} // namespace

DiscardRecord::DiscardRecord(git_repository* repo, git_oid before_tree, git_oid left_tree,
                             std::string message, std::vector<std::string> files,
                             std::string reserved)
    : m_repo(repo), m_before_tree(before_tree), m_left_tree(left_tree),
      m_message(std::move(message)), m_files(std::move(files)), m_reserved(std::move(reserved))
{
}

DiscardRecord::DiscardRecord(DiscardRecord&& other) noexcept
    : m_repo(std::exchange(other.m_repo, nullptr)), m_before_tree(other.m_before_tree),
      m_left_tree(other.m_left_tree), m_message(std::move(other.m_message)),
      m_files(std::move(other.m_files)), m_reserved(std::exchange(other.m_reserved, {}))
{
}

DiscardRecord::~DiscardRecord()
{
    // A discard that ended without finish() ended early, by an error.
    if (m_repo)
        (void)finish(Error("the discard stopped"));
}

Result<DiscardRecord> DiscardRecord::begin(git_repository* repo, std::span<std::string const> files,
                                           std::string_view what,
                                           std::variant<LeftAs, LeftContent> left)
{
    std::string const message = std::string(message_prefix) + std::string(what);
    char const* workdir = git_repository_workdir(repo);
    if (!workdir)
        return not_stored(message, Error("the repository has no working tree"));
    std::string reserved;
    if (std::holds_alternative<LeftAs>(left) && std::get<LeftAs>(left) == LeftAs::Unforeseen) {
        auto space =
            reserve_space(common_dir(repo) + "objects/", space_after_discard(repo, workdir, files));
        if (space.is_error())
            return not_stored("nothing was discarded", space.release_error());
        reserved = space.release_value();
    }
    // Gives the room back when the entry cannot be stored.
    auto give_back = [&] {
        if (!reserved.empty())
            ::unlink(reserved.c_str());
    };
    std::vector<git_oid> written;
    auto before = write_disk_tree(repo, workdir, files, written);
    if (before.is_error()) {
        give_back();
        return not_stored("nothing was discarded", before.release_error());
    }
    auto left_tree = write_left_tree(repo, files, left, written);
    if (left_tree.is_error()) {
        give_back();
        return not_stored("nothing was discarded: cannot store how the discard leaves the files",
                          left_tree.release_error());
    }
    auto stored = store_entry(repo, before.value(), left_tree.value(), message, std::move(written));
    if (stored.is_error()) {
        // The reference may have moved before a flush failed: an entry not on the disk for
        // sure must not stay.
        auto reflog = read_reflog(repo, discarded_ref);
        if (reflog.is_ok() && git_reflog_entrycount(reflog.value().get()) > 0) {
            auto const* newest = git_reflog_entry_byindex(reflog.value().get(), 0);
            if (std::string_view(git_reflog_entry_message(newest) ? git_reflog_entry_message(newest)
                                                                  : "") == message)
                (void)drop_newest_entry(repo);
        }
        give_back();
        return not_stored("nothing was discarded: cannot store the discarded files in " +
                              std::string(discarded_ref),
                          stored.release_error());
    }
    return DiscardRecord(repo, before.value(), left_tree.value(), message,
                         std::vector<std::string>(files.begin(), files.end()), std::move(reserved));
}

Result<void> DiscardRecord::finish(Result<void> outcome)
{
    git_repository* repo = std::exchange(m_repo, nullptr);
    if (!repo)
        return outcome;
    // The room kept for what follows is needed now.
    if (!m_reserved.empty())
        ::unlink(std::exchange(m_reserved, {}).c_str());
    auto now = hash_disk_tree(git_repository_workdir(repo), m_files);
    if (now.is_ok() && git_oid_equal(&now.value(), &m_before_tree)) {
        // Nothing was discarded: the discard was refused or failed before it wrote anything.
        (void)drop_newest_entry(repo);
        return outcome;
    }
    if (now.is_ok() && git_oid_equal(&now.value(), &m_left_tree))
        return {};
    std::string const what = m_message.substr(message_prefix.size());
    // The files are left otherwise than the entry says. A discard that failed half way is
    // put back, so that it discarded nothing; one that did its work is recorded as it left
    // the files, so that undo can tell its work from a later edit, or else put back.
    auto put_back = [&](Error cause) -> std::optional<Error> {
        if (restore_files(repo, m_before_tree, m_files).is_error())
            return std::nullopt;
        (void)drop_newest_entry(repo);
        return not_stored("nothing was discarded: " + what + " is as it was", std::move(cause));
    };
    if (outcome.is_error()) {
        if (auto refused = put_back(outcome.error()))
            return *refused;
    }
    auto recorded = record_files_as_left(repo, m_before_tree, m_message, m_files);
    if (recorded.is_ok())
        return outcome;
    if (outcome.is_ok()) {
        if (auto refused = put_back(recorded.error()))
            return *refused;
    }
    std::string files;
    for (auto const& file : m_files)
        files += " " + display_path(file);
    Error cause = outcome.is_error() ? outcome.release_error() : recorded.release_error();
    return Error(what +
                     " was discarded, but Undo last discard cannot bring it back; git checkout " +
                     std::string(discarded_ref) + " --" + files + " does",
                 std::move(cause))
        .with_code(ErrorCode::own(DiscardStoreError::NotUndoable));
}

namespace {

int collect_blob_path(char const* root, git_tree_entry const* entry, void* payload) noexcept
{
    auto* paths = static_cast<std::map<std::string, int>*>(payload);
    if (git_tree_entry_type(entry) == GIT_OBJECT_BLOB)
        (*paths)[std::string(root) + git_tree_entry_name(entry)] = 0;
    return 0;
}

} // namespace

Result<std::string> undo_last_discard(RepositoryRef repo_path)
{
    auto repo = TRY(repo_path.open());
    char const* workdir = git_repository_workdir(repo.get());
    if (!workdir)
        return Error("undo discard", Error("the repository has no working tree"));
    auto nothing = [] {
        return Error::own("there is no discard to undo", DiscardStoreError::NothingToUndo);
    };
    auto reflog = read_reflog(repo.get(), discarded_ref);
    if (reflog.is_error() || git_reflog_entrycount(reflog.value().get()) == 0)
        return nothing();

    git_oid const* entry_id =
        git_reflog_entry_id_new(git_reflog_entry_byindex(reflog.value().get(), 0));
    auto entry = TRY(with_context("undo discard", lookup_commit(repo.get(), *entry_id)));
    std::string message = git_commit_message(entry.get());
    std::string what =
        message.starts_with(message_prefix) ? message.substr(message_prefix.size()) : message;
    if (git_commit_parentcount(entry.get()) != 1)
        return Error::own("the last discard (" + what +
                              ") cannot be undone here; restore it with git checkout",
                          DiscardStoreError::NotUndoable);
    auto after_commit = TRY(with_context("undo discard", commit_parent(entry.get(), 0)));
    auto before = TRY(commit_tree(entry.get()));
    auto after = TRY(commit_tree(after_commit.get()));

    std::map<std::string, int> paths;
    git_tree_walk(before.get(), GIT_TREEWALK_PRE, collect_blob_path, &paths);
    git_tree_walk(after.get(), GIT_TREEWALK_PRE, collect_blob_path, &paths);

    auto root = open_work_tree(workdir);
    if (!root.is_open())
        return Error::from_errno("undo discard: cannot open the working tree", errno);
    // Check every file first, so that a refusal writes nothing.
    for (auto const& [path, unused] : paths) {
        auto expected = entry_at(after.get(), path);
        auto same = is_as_left(root.get(), path, expected.get());
        if (same.is_error() && same.error().has_own(DiscardStoreError::BeyondSymbolicLink))
            return Error(same.error().message() + "; nothing was restored")
                .with_code(*same.error().code());
        if (same.is_error())
            return Error("undo discard: cannot read " + display_path(path), same.release_error());
        if (!same.value())
            return Error::own(display_path(path) +
                                  " changed since it was discarded; nothing was restored",
                              DiscardStoreError::ChangedSince);
    }
    for (auto const& [path, unused] : paths) {
        auto wanted = entry_at(before.get(), path);
        if (auto restored = restore_file(repo.get(), root.get(), path, wanted.get());
            restored.is_error())
            return Error("undo discard: cannot restore " + display_path(path),
                         restored.release_error());
    }
    if (auto dropped = drop_newest_entry(repo.get()); dropped.is_error())
        return Error("undo discard: the files are restored but the entry stays",
                     dropped.release_error());
    // A commit message ends with a newline.
    while (!what.empty() && what.back() == '\n')
        what.pop_back();
    return what;
}

} // namespace git_client
