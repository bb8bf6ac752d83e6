#include "git/discard_store.h"

#include "base/file_io.h"
#include "git/repository.h"
#include "git2/git2.h"
#include "git2/lookup.h"
#include "git2/loose_objects.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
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

Result<DiskFile> read_disk_file(fs::path const& path)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return DiskFile{};
        return Error::from_errno(errno);
    }
    if (S_ISLNK(st.st_mode)) {
        std::string target(static_cast<size_t>(st.st_size) + 1, '\0');
        ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        if (length < 0)
            return Error::from_errno(errno);
        target.resize(static_cast<size_t>(length));
        return DiskFile{true, GIT_FILEMODE_LINK, std::move(target)};
    }
    // A folder or a special file in the path's place holds nothing a discard could lose.
    if (!S_ISREG(st.st_mode))
        return DiskFile{};
    auto bytes = TRY(read_whole_file(path));
    git_filemode_t mode = (st.st_mode & 0111) ? GIT_FILEMODE_BLOB_EXECUTABLE : GIT_FILEMODE_BLOB;
    return DiskFile{true, mode, std::move(bytes)};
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

// Writes `folder` and its subfolders as tree objects. Git orders a tree's entries by name, a
// folder's name compared as if it ended in "/".
Result<git_oid> write_tree_folder(git_odb* odb, TreeFolder const& folder)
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
        add(name + "/", name, GIT_FILEMODE_TREE, TRY(write_tree_folder(odb, sub)));
    for (auto const& [name, file] : folder.files)
        add(name, name, file.first, file.second);
    std::sort(entries.begin(), entries.end());
    std::string bytes;
    for (auto const& entry : entries)
        bytes += entry.second;
    git_oid id;
    if (int rc = git_odb_write(&id, odb, bytes.data(), bytes.size(), GIT_OBJECT_TREE); rc < 0)
        return git_error_for(rc);
    return id;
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
                                std::span<std::string const> files)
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
    // The tree is written directly: libgit2's tree builders would read every blob's header
    // back to check it, which for a large file costs as much as storing it.
    auto odb = TRY(repository_odb(repo));
    auto tree = write_tree_folder(odb.get(), root);
    if (tree.is_error())
        return Error("cannot write the tree of discarded files", tree.release_error());
    return tree;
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

// Points the reference at `id`, adding a reflog entry with `message`.
Result<void> push_entry(git_repository* repo, git_oid const& id, std::string const& message)
{
    // Only a few references get a reflog by default; this one always needs it.
    if (int rc = git_reference_ensure_log(repo, discarded_ref); rc < 0)
        return git_error_for(rc);
    TRY(create_reference(repo, discarded_ref, id, true, message.c_str()));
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

} // namespace

DiscardRecord::DiscardRecord(git_repository* repo, std::string tree_id, std::string message,
                             std::vector<std::string> files)
    : m_repo(repo), m_before_tree(std::move(tree_id)), m_message(std::move(message)),
      m_files(std::move(files))
{
}

DiscardRecord::DiscardRecord(DiscardRecord&& other) noexcept
    : m_repo(std::exchange(other.m_repo, nullptr)), m_before_tree(std::move(other.m_before_tree)),
      m_message(std::move(other.m_message)), m_files(std::move(other.m_files))
{
}

DiscardRecord::~DiscardRecord()
{
    if (m_repo)
        finish();
}

Result<DiscardRecord> DiscardRecord::begin(git_repository* repo, std::span<std::string const> files,
                                           std::string_view what)
{
    std::string const message = std::string(message_prefix) + std::string(what);
    char const* workdir = git_repository_workdir(repo);
    if (!workdir)
        return not_stored(message, Error("the repository has no working tree"));
    auto tree = write_disk_tree(repo, workdir, files);
    if (tree.is_error())
        return not_stored("nothing was discarded", tree.release_error());
    auto commit = write_commit(repo, tree.value(), message, nullptr);
    if (commit.is_error())
        return not_stored("nothing was discarded: cannot store the discarded files",
                          commit.release_error());
    if (auto pushed = push_entry(repo, commit.value(), message); pushed.is_error())
        return not_stored("nothing was discarded: cannot update " + std::string(discarded_ref),
                          pushed.release_error());
    char hex[GIT_OID_HEXSZ + 1] = {};
    git_oid_tostr(hex, sizeof hex, &tree.value());
    return DiscardRecord(repo, hex, message, std::vector<std::string>(files.begin(), files.end()));
}

void DiscardRecord::finish() noexcept
{
    // The entry written by begin() already holds the content; what follows only adds the
    // state the discard left, which undo checks against. A failure here leaves an entry that
    // plain git can still restore from but undo refuses.
    char const* workdir = git_repository_workdir(m_repo);
    auto after = write_disk_tree(m_repo, workdir, m_files);
    if (after.is_error())
        return;
    git_oid before;
    if (git_oid_fromstr(&before, m_before_tree.c_str()) < 0)
        return;
    if (git_oid_equal(&before, &after.value())) {
        // The discard was refused before it wrote anything: it needs no entry.
        (void)drop_newest_entry(m_repo);
        return;
    }
    auto after_commit_id = write_commit(m_repo, after.value(), "left by " + m_message, nullptr);
    if (after_commit_id.is_error())
        return;
    auto after_commit = lookup_commit(m_repo, after_commit_id.value());
    if (after_commit.is_error())
        return;
    auto entry = write_commit(m_repo, before, m_message, after_commit.value().get());
    if (entry.is_error())
        return;
    if (push_entry(m_repo, entry.value(), m_message).is_error())
        return;
    // Replace the provisional entry by the finished one: drop the second newest.
    auto reflog = read_reflog(m_repo, discarded_ref);
    if (reflog.is_error() || git_reflog_entrycount(reflog.value().get()) < 2)
        return;
    if (git_reflog_drop(reflog.value().get(), 1, 1) < 0)
        return;
    (void)git_reflog_write(reflog.value().get());
}

namespace {

int collect_blob_path(char const* root, git_tree_entry const* entry, void* payload) noexcept
{
    auto* paths = static_cast<std::map<std::string, int>*>(payload);
    if (git_tree_entry_type(entry) == GIT_OBJECT_BLOB)
        (*paths)[std::string(root) + git_tree_entry_name(entry)] = 0;
    return 0;
}

// The entry for `path` in `tree`, or null when the path is not there.
TreeEntryPtr entry_at(git_tree* tree, std::string const& path)
{
    auto entry = tree_entry_bypath(tree, path);
    if (entry.is_error())
        return nullptr;
    return entry.release_value();
}

// True when the disk holds exactly what `expected` says (null: nothing there).
Result<bool> is_as_left(fs::path const& disk_path, git_tree_entry const* expected)
{
    auto disk = TRY(read_disk_file(disk_path));
    if (!expected) {
        struct stat st;
        return !disk.present && ::lstat(disk_path.c_str(), &st) != 0;
    }
    if (!disk.present || disk.mode != git_tree_entry_filemode(expected))
        return false;
    git_oid id;
    if (int rc = git_odb_hash(&id, disk.bytes.data(), disk.bytes.size(), GIT_OBJECT_BLOB); rc < 0)
        return git_error_for(rc);
    return git_oid_equal(&id, git_tree_entry_id(expected)) != 0;
}

Result<void> restore_file(git_repository* repo, fs::path const& disk_path,
                          git_tree_entry const* wanted)
{
    if (!wanted) {
        if (::unlink(disk_path.c_str()) != 0 && errno != ENOENT)
            return Error::from_errno(errno);
        return {};
    }
    auto blob = TRY(lookup_blob(repo, *git_tree_entry_id(wanted)));
    std::string_view bytes(static_cast<char const*>(git_blob_rawcontent(blob.get())),
                           static_cast<size_t>(git_blob_rawsize(blob.get())));
    std::error_code ignored;
    fs::create_directories(disk_path.parent_path(), ignored);
    if (git_tree_entry_filemode(wanted) == GIT_FILEMODE_LINK) {
        if (::unlink(disk_path.c_str()) != 0 && errno != ENOENT)
            return Error::from_errno(errno);
        if (::symlink(std::string(bytes).c_str(), disk_path.c_str()) != 0)
            return Error::from_errno(errno);
        return {};
    }
    unsigned mode = git_tree_entry_filemode(wanted) == GIT_FILEMODE_BLOB_EXECUTABLE ? 0755 : 0644;
    TRY(write_file_atomically(disk_path, bytes, mode));
    // The new file was made under the umask; give it the mode it had.
    if (::chmod(disk_path.c_str(), mode) != 0)
        return Error::from_errno(errno);
    return {};
}

} // namespace

Result<std::string> undo_last_discard(std::string_view repo_path)
{
    auto repo = TRY(open_repository(repo_path));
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

    // Check every file first, so that a refusal writes nothing.
    for (auto const& [path, unused] : paths) {
        auto expected = entry_at(after.get(), path);
        auto same = is_as_left(fs::path(workdir) / path, expected.get());
        if (same.is_error())
            return Error("undo discard: cannot read " + display_path(path), same.release_error());
        if (!same.value())
            return Error::own(display_path(path) +
                                  " changed since it was discarded; nothing was restored",
                              DiscardStoreError::ChangedSince);
    }
    for (auto const& [path, unused] : paths) {
        auto wanted = entry_at(before.get(), path);
        if (auto restored = restore_file(repo.get(), fs::path(workdir) / path, wanted.get());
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
