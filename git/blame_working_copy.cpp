/*
 * Builds the working-copy side of a blame. read_working_copy_file takes HEAD and any MERGE_HEAD
 * commits as the parents, and checks HEAD's tree and the index to reject submodules and unknown
 * paths. It then reads the file from disk. A symbolic link contributes its target text, and a
 * regular file contributes its bytes passed through the repository's to-ODB filters by
 * to_committed_form. Either way the result is hashed as a blob id without being stored.
 * merge_heads and mode_in_tree clear their libgit2 errors, so that a missing MERGE_HEAD or path
 * simply reads as "none".
 */
#include "git/blame_working_copy.h"

#include "base/errno_text.h"
#include "base/file_io.h"
#include "base/utf8.h"
#include "git/repository.h"
#include "git2/git2.h"
#include "git2/lookup.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include <git2.h>

namespace git_client {

namespace {

// The commits a merge in progress brings in, which git blames the working copy's lines on as
// well as HEAD.
std::vector<git_oid> merge_heads(git_repository* repository)
{
    std::vector<git_oid> heads;
    // git_repository_path ends in a slash, so the file is looked for directly inside the
    // repository's git folder.
    std::string const file = std::string(git_repository_path(repository)) + "MERGE_HEAD";
    auto text = read_whole_file(file);
    // No MERGE_HEAD, or one that cannot be read, gives no extra parents rather than an error.
    if (text.is_error())
        return heads;
    std::string_view rest = text.value();
    // Each line should start with a 40-digit id. A line that does not parse is skipped, and a
    // remainder shorter than an id ends the loop.
    while (rest.size() >= GIT_OID_HEXSZ) {
        git_oid id{};
        if (git_oid_fromstrn(&id, rest.data(), GIT_OID_HEXSZ) == 0)
            heads.push_back(id);
        size_t const end = rest.find('\n');
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    // Drops any error that a failed id parse left set in libgit2.
    git_error_clear();
    return heads;
}

// The mode of `path` in HEAD's tree; 0 when HEAD has no such path.
uint32_t mode_in_tree(git_tree* tree, std::string const& path)
{
    git_tree_entry* raw = nullptr;
    // A missing path is an expected answer here, not a failure, so its error is cleared and 0 is
    // returned.
    if (git_tree_entry_bypath(&raw, tree, path.c_str()) < 0) {
        git_error_clear();
        return 0;
    }
    TreeEntryPtr entry(raw);
    return static_cast<uint32_t>(git_tree_entry_filemode(entry.get()));
}

// Converts the working copy's bytes as `git add` would before hashing them (line ends and
// the other filters the attributes ask for).
Result<std::string> to_committed_form(git_repository* repository, std::string const& path,
                                      std::string content)
{
    git_filter_list* raw = nullptr;
    if (int rc = git_filter_list_load(&raw, repository, nullptr, path.c_str(), GIT_FILTER_TO_ODB,
                                      GIT_FILTER_DEFAULT);
        rc < 0)
        return git_context_error("cannot read the filters of " + display_path(path), rc);
    // No filter applies to this path, so the bytes are already in committed form.
    if (!raw)
        return content;
    FilterListPtr filters(raw);
    GitBuf out;
    if (int rc = git_filter_list_apply_to_buffer(out.get(), filters.get(), content.data(),
                                                 content.size());
        rc < 0)
        return git_context_error("cannot convert " + display_path(path), rc);
    return std::string(out.view());
}

} // namespace

Result<WorkingCopyFile> read_working_copy_file(git_repository* repository, std::string_view path)
{
    std::string const key(path);
    std::string const shown = display_path(path);
    char const* workdir = git_repository_workdir(repository);
    if (!workdir)
        return Error("the repository has no working copy to blame " + shown + " in");
    git_oid head{};
    // An unborn HEAD has no commit to blame uncommitted lines against.
    if (int rc = git_reference_name_to_id(&head, repository, "HEAD"); rc < 0)
        return git_context_error("cannot blame " + shown + ": the repository has no commits yet",
                                 rc);
    WorkingCopyFile file;
    // HEAD is always the first parent, and merge heads follow in the order MERGE_HEAD lists them.
    file.parents.push_back(head);
    for (git_oid const& id : merge_heads(repository))
        file.parents.push_back(id);

    CommitPtr commit = TRY(lookup_commit(repository, head));
    TreePtr tree = TRY(commit_tree(commit.get()));
    uint32_t const head_mode = mode_in_tree(tree.get(), key);
    uint32_t index_mode = 0;
    // Only stage 0 is looked at, and an index that cannot be opened counts as not holding the
    // path.
    if (auto index = repository_index(repository); index.is_ok()) {
        if (git_index_entry const* entry =
                git_index_get_bypath(index.value().get(), key.c_str(), 0))
            index_mode = entry->mode;
    }
    git_error_clear();
    if (head_mode == GIT_FILEMODE_COMMIT || index_mode == GIT_FILEMODE_COMMIT)
        return Error(shown + " is a submodule, which has no lines to blame");
    // A folder in HEAD counts as absent, so a path that is only a folder there and not in the
    // index is reported as missing.
    bool const in_head = head_mode != 0 && head_mode != GIT_FILEMODE_TREE;
    if (!in_head && index_mode == 0)
        return Error("no such path '" + shown + "' in HEAD");

    std::string const full = std::string(workdir) + key;
    // lstat rather than stat, so that a symbolic link is read as the link itself, whose text is
    // what gets stored, and not as its target.
    struct stat info {};
    if (::lstat(full.c_str(), &info) != 0)
        return Error("cannot read " + shown + " in the working copy: " + errno_text(errno));
    std::string content;
    if (S_ISLNK(info.st_mode)) {
        // The buffer is one byte more than lstat reports, and the final size comes from what
        // readlink returned.
        content.resize(static_cast<size_t>(info.st_size) + 1);
        ssize_t const length = ::readlink(full.c_str(), content.data(), content.size());
        if (length < 0)
            return Error("cannot read the link " + shown + ": " + errno_text(errno));
        content.resize(static_cast<size_t>(length));
        file.mode = GIT_FILEMODE_LINK;
    } else if (S_ISREG(info.st_mode)) {
        auto bytes = read_whole_file(full);
        if (bytes.is_error())
            return Error("cannot read " + shown + " in the working copy", bytes.release_error());
        // Only regular files go through the filters; link text is hashed exactly as read.
        content = TRY(to_committed_form(repository, key, bytes.release_value()));
        // Any execute bit (owner, group or others) makes the mode executable.
        file.mode = (info.st_mode & 0111) ? GIT_FILEMODE_BLOB_EXECUTABLE : GIT_FILEMODE_BLOB;
    } else {
        return Error(shown + " is not a file in the working copy");
    }
    // Computes the id the content would have as a blob without writing anything to the object
    // store.
    if (int rc = git_odb_hash(&file.blob, content.data(), content.size(), GIT_OBJECT_BLOB); rc < 0)
        return git_context_error("cannot hash " + shown, rc);
    file.content = std::move(content);
    return file;
}

} // namespace git_client
