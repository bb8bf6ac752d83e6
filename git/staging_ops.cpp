#include "git/staging_ops.h"

#include "diff/shown_change.h"
#include "git/index_lock.h"
#include "git/index_writer.h"
#include "git/local_op_helpers.h"
#include "git/repository.h"
#include "git/snapshot_gitlinks.h"
#include "git/work_tree_file.h"
#include "git2/lookup.h"

#include <sys/stat.h>
#include <unistd.h>

namespace git_client {

namespace {

// A pathspec that matches exactly `path`: wildcards, brackets, backslashes and blanks escaped.
std::string literal_pathspec(std::string_view path)
{
    std::string out;
    out.reserve(path.size());
    for (char c : path) {
        if (c == '\\' || c == '*' || c == '?' || c == '[' || c == ']' || c == ' ' || c == '\t')
            out += '\\';
        out += c;
    }
    return out;
}

// Leaves index entries marked skip-worktree (outside the sparse checkout) as they are, as
// "git add -A" does. Returns 1 to skip the path, 0 to let libgit2 update it.
int skip_sparse_entry(char const* path, char const*, void* payload) noexcept
{
    auto* index = static_cast<git_index*>(payload);
    git_index_entry const* entry = git_index_get_bypath(index, path, 0);
    return entry && (entry->flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE) ? 1 : 0;
}

// The index entry of a submodule at `commit`, with the stat data of its folder `full`.
git_index_entry gitlink_entry(char const* path, git_oid const& commit, std::string const& full)
{
    git_index_entry entry{};
    struct stat info {};
    if (::lstat(full.c_str(), &info) == 0) {
        entry.ctime = {static_cast<int32_t>(info.st_ctim.tv_sec),
                       static_cast<uint32_t>(info.st_ctim.tv_nsec)};
        entry.mtime = {static_cast<int32_t>(info.st_mtim.tv_sec),
                       static_cast<uint32_t>(info.st_mtim.tv_nsec)};
        entry.dev = static_cast<uint32_t>(info.st_dev);
        entry.ino = static_cast<uint32_t>(info.st_ino);
        entry.uid = info.st_uid;
        entry.gid = info.st_gid;
    }
    entry.mode = GIT_FILEMODE_COMMIT;
    entry.id = commit;
    entry.path = path;
    return entry;
}

// A repository found in the working tree where nothing is tracked is recorded at its
// checked-out commit, as "git add -A" records it.
Result<void> add_nested_repository(git_repository* repo, git_index* index, std::string path)
{
    while (path.ends_with('/'))
        path.pop_back();
    std::string const full = std::string(git_repository_workdir(repo)) + path;
    auto nested = TRY(open_repository_at(full, GIT_REPOSITORY_OPEN_NO_SEARCH));
    git_oid head;
    if (git_reference_name_to_id(&head, nested.get(), "HEAD") < 0) {
        git_error_clear();
        return Error("'" + path + "' does not have a commit checked out");
    }
    git_index_entry const entry = gitlink_entry(path.c_str(), head, full);
    if (int rc = git_index_add(index, &entry); rc < 0)
        return git_error_for(rc);
    return {};
}

// "git add -A" without libgit2's submodule code, which looks .gitmodules up with regular
// expressions whose match data libgit2 leaks on every call. The working tree is diffed with
// submodules left out; each changed submodule's checked-out commit is then recorded, as
// libgit2 records it. nullopt, with nothing changed, where a submodule needs libgit2's own
// judgement: the caller stages everything with libgit2 then.
std::optional<Result<void>> stage_all_apart(git_repository* repo, git_index* index)
{
    auto gitlinks = changed_gitlinks(repo, index, nullptr);
    if (!gitlinks)
        return std::nullopt;
    git_diff_options options = GIT_DIFF_OPTIONS_INIT;
    options.flags =
        GIT_DIFF_INCLUDE_TYPECHANGE | GIT_DIFF_INCLUDE_UNTRACKED | GIT_DIFF_RECURSE_UNTRACKED_DIRS;
    options.ignore_submodules = GIT_SUBMODULE_IGNORE_ALL;
    auto made = git_out_handle<DiffPtr>(git_diff_index_to_workdir, repo, index, &options);
    if (made.is_error())
        return Result<void>(made.release_error());
    git_diff* diff = made.value().get();
    size_t const count = git_diff_num_deltas(diff);
    std::string const workdir = git_repository_workdir(repo);
    auto nested_repository = [&](git_diff_delta const& delta) {
        std::string_view const path = delta.new_file.path;
        return delta.status == GIT_DELTA_UNTRACKED && path.ends_with('/') &&
               ::access((workdir + std::string(path) + ".git").c_str(), F_OK) == 0;
    };
    // Anything else that would reach libgit2's submodule code goes to libgit2 whole.
    for (size_t i = 0; i < count; ++i) {
        git_diff_delta const* delta = git_diff_get_delta(diff, i);
        if (!delta || !delta->old_file.path || !delta->new_file.path)
            return std::nullopt;
        bool const exists = (delta->new_file.flags & GIT_DIFF_FLAG_EXISTS) != 0;
        // A tracked file replaced by a named pipe or a device looks deleted to libgit2; git
        // refuses to stage it, and so does "Stage all", before anything is written.
        if (!exists) {
            if (auto plain = ensure_plain_work_tree_file(repo, delta->old_file.path);
                plain.is_error())
                return plain;
        }
        if (exists &&
            (delta->new_file.mode == GIT_FILEMODE_COMMIT ||
             (std::string_view(delta->new_file.path).ends_with('/') && !nested_repository(*delta))))
            return std::nullopt;
    }

    for (size_t i = 0; i < count; ++i) {
        git_diff_delta const& delta = *git_diff_get_delta(diff, i);
        char const* path = delta.old_file.path;
        // Files outside a sparse checkout are absent on purpose.
        if (skip_sparse_entry(path, nullptr, index) != 0)
            continue;
        int rc = 0;
        if ((delta.new_file.flags & GIT_DIFF_FLAG_EXISTS) == 0) {
            rc = git_index_remove_bypath(index, path);
        } else if (nested_repository(delta)) {
            if (auto added = add_nested_repository(repo, index, delta.new_file.path);
                added.is_error())
                return added;
        } else {
            rc = git_index_add_bypath(index, delta.new_file.path);
        }
        if (rc < 0)
            return Result<void>(git_error_for(rc));
    }
    for (GitlinkChange const& gitlink : *gitlinks) {
        if (git_oid_equal(&gitlink.index_id, &gitlink.workdir_id))
            continue;
        git_index_entry const* current = git_index_get_bypath(index, gitlink.path.c_str(), 0);
        if (!current || current->mode != GIT_FILEMODE_COMMIT)
            continue;
        git_index_entry const entry =
            gitlink_entry(current->path, gitlink.workdir_id, workdir + gitlink.path);
        if (int rc = git_index_add(index, &entry); rc < 0)
            return Result<void>(git_error_for(rc));
    }
    return write_index(repo, index);
}

} // namespace

Result<void> stage_file(RepositoryRef repo_path, std::string_view file)
{
    auto repo = TRY(repo_path.open());
    auto index = TRY(repository_index(repo.get()));
    std::string const path = text(file);
    TRY(ensure_plain_work_tree_file(repo.get(), path));
    if (exists_in_work_tree(repo.get(), file)) {
        if (int rc = git_index_add_bypath(index.get(), path.c_str()); rc < 0)
            return git_context_error("git add " + path, rc);
    } else {
        if (int rc = git_index_remove_bypath(index.get(), path.c_str()); rc < 0)
            return git_context_error("git add (deletion) " + path, rc);
    }
    return write_index(repo.get(), index.get());
}

Result<void> unstage_file(RepositoryRef repo_path, std::string_view file)
{
    auto repo = TRY(repo_path.open());
    std::string path = text(file);
    auto head = head_commit(repo.get());
    if (head.is_error())
        return Error("git reset HEAD -- " + display_path(path), head.release_error());
    if (auto const& commit = head.value()) {
        // libgit2 reads the path as a pattern here: "a*" would also unstage "ab", and a name
        // with a backslash or a trailing space would match nothing.
        std::string pattern = literal_pathspec(path);
        char* raw = pattern.data();
        git_strarray paths = single_path(raw);
        TRY(with_context("git reset HEAD -- " + path, prepare_index_for_libgit2_write(repo.get())));
        int rc = git_reset_default(repo.get(), as_object(commit->get()), &paths);
        if (rc < 0)
            return explain_index_lock(repo.get(),
                                      git_context_error("git reset HEAD -- " + path, rc));
        return {};
    }
    // No commits yet: unstaging means taking the path out of the index; the file stays.
    auto index = TRY(repository_index(repo.get()));
    (void)git_index_remove_bypath(index.get(), path.c_str());
    return write_index(repo.get(), index.get());
}

Result<void> stage_hunk(RepositoryRef repo_path, std::string_view file, ShownHunk const& shown,
                        HunkTarget target)
{
    auto repo = TRY(repo_path.open());
    std::string path = text(file);
    TRY(ensure_plain_work_tree_file(repo.get(), path));

    char* raw = path.data();
    git_diff_options options = file_diff_options(raw);
    DiffPtr diff;
    if (target == HunkTarget::Stage) {
        // An untracked file's one hunk holds its whole content.
        options.flags |= GIT_DIFF_INCLUDE_UNTRACKED | GIT_DIFF_RECURSE_UNTRACKED_DIRS |
                         GIT_DIFF_SHOW_UNTRACKED_CONTENT;
        diff = TRY(with_context(
            "diff index..workdir for stage",
            git_out_handle<DiffPtr>(git_diff_index_to_workdir, repo.get(), nullptr, &options)));
    } else {
        options.flags |= GIT_DIFF_REVERSE;
        auto head = head_commit(repo.get());
        if (head.is_error())
            return Error("diff HEAD..index for unstage", head.release_error());
        TreePtr tree;
        if (auto const& commit = head.value()) {
            auto head_tree = commit_tree(commit->get());
            if (head_tree.is_error())
                return Error("diff HEAD..index for unstage", head_tree.release_error());
            tree = head_tree.release_value();
        }
        diff = TRY(with_context("diff HEAD..index for unstage",
                                git_out_handle<DiffPtr>(git_diff_tree_to_index, repo.get(),
                                                        tree.get(), nullptr, &options)));
    }
    bool const staging = target == HunkTarget::Stage;
    size_t const hunk = TRY(locate_shown_hunk(
        diff.get(), path, shown, staging ? DiffDirection::AsShown : DiffDirection::Reversed,
        staging ? "staged" : "unstaged"));

    // A new file has no index version to apply a hunk to: stage it whole.
    if (staging && is_untracked(repo.get(), path)) {
        auto index = TRY(repository_index(repo.get()));
        if (int rc = git_index_add_bypath(index.get(), path.c_str()); rc < 0)
            return git_context_error("git add " + path, rc);
        return write_index(repo.get(), index.get());
    }

    std::string context = std::string(staging ? "git apply hunk " : "git apply (reverse) hunk ") +
                          std::to_string(hunk) + " of " + path;
    return apply_one_hunk(repo.get(), diff.get(), GIT_APPLY_LOCATION_INDEX, path, hunk, context);
}

Result<void> stage_all(RepositoryRef repo_path)
{
    auto repo = TRY(repo_path.open());
    auto index = TRY(repository_index(repo.get()));
    if (auto staged = stage_all_apart(repo.get(), index.get()))
        return std::move(*staged);
    char pattern[] = "*";
    char* raw = pattern;
    git_strarray everything = single_path(raw);
    // Files outside a sparse checkout are absent on purpose; only the callback keeps libgit2
    // from recording them as deleted.
    if (int rc = git_index_add_all(index.get(), &everything, GIT_INDEX_ADD_DEFAULT,
                                   skip_sparse_entry, index.get());
        rc < 0)
        return git_error_for(rc);
    if (int rc = git_index_update_all(index.get(), &everything, skip_sparse_entry, index.get());
        rc < 0)
        return git_error_for(rc);
    return write_index(repo.get(), index.get());
}

Result<void> unstage_all(RepositoryRef repo_path)
{
    auto repo = TRY(repo_path.open());
    auto head = head_commit(repo.get());
    if (head.is_error())
        return Error("git reset HEAD", head.release_error());
    if (auto const& commit = head.value()) {
        TRY(with_context("git reset HEAD", prepare_index_for_libgit2_write(repo.get())));
        int rc = git_reset(repo.get(), as_object(commit->get()), GIT_RESET_MIXED, nullptr);
        if (rc < 0)
            return explain_index_lock(repo.get(), git_context_error("git reset HEAD", rc));
        return {};
    }
    auto index = TRY(repository_index(repo.get()));
    if (int rc = git_index_clear(index.get()); rc < 0)
        return git_error_for(rc);
    return write_index(repo.get(), index.get());
}

} // namespace git_client
