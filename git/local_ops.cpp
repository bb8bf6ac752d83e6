#include "git/local_ops.h"

#include "git/repository.h"
#include "base/text.h"
#include "base/utf8.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace git_client {

namespace {

std::string text(std::string_view s)
{
    return std::string(s);
}

Result<IndexPtr> repository_index(git_repository* repo)
{
    git_index* index = nullptr;
    if (int rc = git_repository_index(&index, repo); rc < 0)
        return git_error_for(rc);
    return IndexPtr(index);
}

Result<void> write_index(git_index* index)
{
    if (int rc = git_index_write(index); rc < 0)
        return git_error_for(rc);
    return {};
}

// HEAD peeled to a commit, or the libgit2 error code when HEAD does not resolve (unborn
// branch, broken reference).
struct HeadCommit {
    CommitPtr commit;
    int rc = 0;
};

HeadCommit head_commit(git_repository* repo)
{
    git_object* object = nullptr;
    int rc = git_revparse_single(&object, repo, "HEAD^{commit}");
    if (rc < 0)
        return {nullptr, rc};
    return {CommitPtr(reinterpret_cast<git_commit*>(object)), 0};
}

// A path inside the working tree: relative and without ".." components. Operations that
// touch the disk directly refuse anything else.
bool is_inside_work_tree(std::string_view path)
{
    if (path.empty() || path.front() == '/')
        return false;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        if (path.substr(start, end - start) == "..")
            return false;
        start = end + 1;
    }
    return true;
}

// The working-tree path of `file`, or nothing for a bare repository.
std::optional<std::string> work_tree_path(git_repository* repo, std::string_view file)
{
    char const* workdir = git_repository_workdir(repo);
    if (!workdir)
        return std::nullopt;
    return std::string(workdir) + text(file);
}

bool exists_in_work_tree(git_repository* repo, std::string_view file)
{
    auto path = work_tree_path(repo, file);
    if (!path)
        return false;
    // lstat: a symbolic link whose target is missing is still a file Git tracks.
    struct stat st;
    return ::lstat(path->c_str(), &st) == 0;
}

bool is_untracked(git_repository* repo, std::string const& file, bool& status_known)
{
    unsigned int flags = 0;
    status_known = git_status_file(&flags, repo, file.c_str()) == 0;
    return status_known && (flags & GIT_STATUS_WT_NEW) && !(flags & GIT_STATUS_INDEX_NEW);
}

git_strarray single_path(char*& path)
{
    return git_strarray {&path, 1};
}

// The delta names the wanted file: its new path, or else its old path, is that file.
bool is_wanted_delta(git_diff_delta const* delta, std::string const& file)
{
    char const* path = delta->new_file.path ? delta->new_file.path : delta->old_file.path;
    return path && file == path;
}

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

// Counts hunks of the wanted file while libgit2 applies a diff, letting only hunk N through.
struct HunkSelection {
    size_t counter = 0;
    size_t wanted = 0;
    std::string path;
    bool found = false;
    // A deletion is applied whole without hunk callbacks; its one hunk is the delta itself.
    bool whole_delta = false;
};

bool take_next_hunk(HunkSelection& selection)
{
    bool take = selection.counter == selection.wanted;
    if (take)
        selection.found = true;
    ++selection.counter;
    return take;
}

int select_delta(git_diff_delta const* delta, void* payload) noexcept
{
    auto* selection = static_cast<HunkSelection*>(payload);
    if (!is_wanted_delta(delta, selection->path))
        return 1;
    selection->whole_delta = delta->status == GIT_DELTA_DELETED;
    if (selection->whole_delta)
        return take_next_hunk(*selection) ? 0 : 1;
    return 0;
}

int select_hunk(git_diff_hunk const*, void* payload) noexcept
{
    auto* selection = static_cast<HunkSelection*>(payload);
    if (selection->whole_delta)
        return 0;
    return take_next_hunk(*selection) ? 0 : 1;
}

// The number of hunks of `file` in `diff`, counted as the callbacks above count them.
Result<size_t> count_hunks(git_diff* diff, std::string const& file, std::string const& context)
{
    size_t count = 0;
    for (size_t i = 0; i < git_diff_num_deltas(diff); ++i) {
        git_diff_delta const* delta = git_diff_get_delta(diff, i);
        if (!is_wanted_delta(delta, file))
            continue;
        if (delta->status == GIT_DELTA_DELETED) {
            ++count;
            continue;
        }
        git_patch* raw_patch = nullptr;
        if (int rc = git_patch_from_diff(&raw_patch, diff, i); rc < 0)
            return git_context_error(context, rc);
        PatchPtr patch(raw_patch);
        if (patch)
            count += git_patch_num_hunks(patch.get());
    }
    return count;
}

// Applies only the hunk the user saw: hunk `n` of `file` in `diff`.
Result<void> apply_one_hunk(git_repository* repo, git_diff* diff, git_apply_location_t location,
                            std::string_view file, size_t n, std::string const& context)
{
    HunkSelection selection;
    selection.wanted = n;
    selection.path = text(file);
    auto not_found = [&] {
        return Error("hunk " + std::to_string(n) + " not found for " + selection.path);
    };

    // libgit2 takes a deleted file out of the index even when the delta callback skipped it,
    // so a hunk that is not there must be refused before anything is applied.
    if (TRY(count_hunks(diff, selection.path, context)) <= n)
        return not_found();

    git_apply_options options = GIT_APPLY_OPTIONS_INIT;
    options.delta_cb = select_delta;
    options.hunk_cb = select_hunk;
    options.payload = &selection;
    if (int rc = git_apply(repo, diff, location, &options); rc < 0)
        return git_context_error(context, rc);
    if (!selection.found)
        return not_found();
    return {};
}

// Leaves index entries marked skip-worktree (outside the sparse checkout) as they are, as
// "git add -A" does. Returns 1 to skip the path, 0 to let libgit2 update it.
int skip_sparse_entry(char const* path, char const*, void* payload) noexcept
{
    auto* index = static_cast<git_index*>(payload);
    git_index_entry const* entry = git_index_get_bypath(index, path, 0);
    return entry && (entry->flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE) ? 1 : 0;
}

git_diff_options file_diff_options(char*& path)
{
    git_diff_options options = GIT_DIFF_OPTIONS_INIT;
    options.pathspec = single_path(path);
    options.context_lines = 3;
    // The path is a file name, not a pattern: "a*" must not match "ab".
    options.flags |= GIT_DIFF_DISABLE_PATHSPEC_MATCH;
    return options;
}

// libgit2 writes the working tree first and finds the index locked only when it writes the
// index at the end, leaving files changed while HEAD and the index stay behind. Operations
// that write both refuse up front while another process holds the lock.
Result<void> ensure_index_unlocked(git_repository* repo, std::string const& context)
{
    std::string const lock = std::string(git_repository_path(repo)) + "index.lock";
    struct stat st;
    if (::lstat(lock.c_str(), &st) != 0)
        return {};
    return Error(
        context,
        Error("the index is locked; this might be due to a concurrent or crashed process"));
}

// Checks out `revision`; messages name it as the user gave it, `name`.
Result<void> checkout_revision(std::string_view repo_path, std::string const& revision,
                               std::string const& name)
{
    auto repo = TRY(open_repository(repo_path));

    git_object* raw_object = nullptr;
    git_reference* raw_reference = nullptr;
    if (int rc = git_revparse_ext(&raw_object, &raw_reference, repo.get(), revision.c_str());
        rc < 0)
        return git_context_error("no such branch " + name, rc);
    ObjectPtr found(raw_object);
    ReferencePtr reference(raw_reference);
    // Only a commit can become HEAD: a tree or blob must not reach the working tree first.
    git_object* raw_commit = nullptr;
    if (int rc = git_object_peel(&raw_commit, found.get(), GIT_OBJECT_COMMIT); rc < 0)
        return git_context_error("no such branch " + name, rc);
    ObjectPtr object(raw_commit);

    TRY(ensure_index_unlocked(repo.get(), "checkout tree for " + name));
    git_checkout_options options = GIT_CHECKOUT_OPTIONS_INIT;
    options.checkout_strategy = GIT_CHECKOUT_SAFE;
    if (int rc = git_checkout_tree(repo.get(), object.get(), &options); rc < 0)
        return git_context_error("checkout tree for " + name, rc);

    if (reference) {
        char const* full_name = git_reference_name(reference.get());
        if (!is_valid_utf8(full_name))
            return Error("branch ref name is not valid UTF-8");
        if (int rc = git_repository_set_head(repo.get(), full_name); rc < 0)
            return git_error_for(rc);
        return {};
    }
    if (int rc = git_repository_set_head_detached(repo.get(), git_object_id(object.get())); rc < 0)
        return git_error_for(rc);
    return {};
}

} // namespace

Result<void> stage_file(std::string_view repo_path, std::string_view file)
{
    auto repo = TRY(open_repository(repo_path));
    auto index = TRY(repository_index(repo.get()));
    std::string const path = text(file);
    if (exists_in_work_tree(repo.get(), file)) {
        if (int rc = git_index_add_bypath(index.get(), path.c_str()); rc < 0)
            return git_context_error("git add " + path, rc);
    } else {
        if (int rc = git_index_remove_bypath(index.get(), path.c_str()); rc < 0)
            return git_context_error("git add (deletion) " + path, rc);
    }
    return write_index(index.get());
}

Result<void> unstage_file(std::string_view repo_path, std::string_view file)
{
    auto repo = TRY(open_repository(repo_path));
    std::string path = text(file);
    auto head = head_commit(repo.get());
    if (head.commit) {
        // libgit2 reads the path as a pattern here: "a*" would also unstage "ab", and a name
        // with a backslash or a trailing space would match nothing.
        std::string pattern = literal_pathspec(path);
        char* raw = pattern.data();
        git_strarray paths = single_path(raw);
        int rc = git_reset_default(repo.get(), reinterpret_cast<git_object*>(head.commit.get()), &paths);
        if (rc < 0)
            return git_context_error("git reset HEAD -- " + path, rc);
        return {};
    }
    // No commits yet: unstaging means taking the path out of the index; the file stays.
    auto index = TRY(repository_index(repo.get()));
    (void)git_index_remove_bypath(index.get(), path.c_str());
    return write_index(index.get());
}

Result<void> stage_hunk(std::string_view repo_path, std::string_view file, size_t hunk, HunkTarget target)
{
    auto repo = TRY(open_repository(repo_path));
    std::string path = text(file);

    if (target == HunkTarget::Stage) {
        // A new file has no index version to apply a hunk to: stage it whole.
        bool status_known = false;
        if (is_untracked(repo.get(), path, status_known)) {
            auto index = TRY(repository_index(repo.get()));
            if (int rc = git_index_add_bypath(index.get(), path.c_str()); rc < 0)
                return git_context_error("git add " + path, rc);
            return write_index(index.get());
        }
    }

    char* raw = path.data();
    git_diff_options options = file_diff_options(raw);
    git_diff* diff = nullptr;
    if (target == HunkTarget::Stage) {
        options.flags |= GIT_DIFF_INCLUDE_UNTRACKED | GIT_DIFF_RECURSE_UNTRACKED_DIRS;
        if (int rc = git_diff_index_to_workdir(&diff, repo.get(), nullptr, &options); rc < 0)
            return git_context_error("diff index..workdir for stage", rc);
    } else {
        options.flags |= GIT_DIFF_REVERSE;
        auto head = head_commit(repo.get());
        TreePtr tree;
        if (head.commit) {
            git_tree* raw_tree = nullptr;
            if (int rc = git_commit_tree(&raw_tree, head.commit.get()); rc < 0)
                return git_context_error("diff HEAD..index for unstage", rc);
            tree.reset(raw_tree);
        }
        if (int rc = git_diff_tree_to_index(&diff, repo.get(), tree.get(), nullptr, &options); rc < 0)
            return git_context_error("diff HEAD..index for unstage", rc);
    }
    DiffPtr owned_diff(diff);

    std::string context = "git apply " + std::string(target == HunkTarget::Unstage ? "(reverse)" : "") + " hunk "
        + std::to_string(hunk) + " of " + path;
    return apply_one_hunk(repo.get(), owned_diff.get(), GIT_APPLY_LOCATION_INDEX, path, hunk, context);
}

Result<void> discard_file(std::string_view repo_path, std::string_view file)
{
    auto repo = TRY(open_repository(repo_path));
    std::string path = text(file);
    // Discarding writes to the disk: never for a path that leaves the working tree.
    if (!is_inside_work_tree(path))
        return Error("git restore " + path, Error("path is outside the working tree"));

    bool status_known = false;
    if (is_untracked(repo.get(), path, status_known)) {
        auto disk_path = work_tree_path(repo.get(), path);
        if (!disk_path || !exists_in_work_tree(repo.get(), path))
            return {};
        if (::unlink(disk_path->c_str()) != 0 && errno != ENOENT)
            return Error::from_errno("remove untracked " + path, errno);
        return {};
    }

    TRY(ensure_index_unlocked(repo.get(), "git restore " + path));
    char* raw = path.data();
    git_checkout_options options = GIT_CHECKOUT_OPTIONS_INIT;
    options.checkout_strategy = GIT_CHECKOUT_FORCE | GIT_CHECKOUT_DISABLE_PATHSPEC_MATCH;
    options.paths = single_path(raw);
    if (int rc = git_checkout_index(repo.get(), nullptr, &options); rc < 0)
        return git_context_error("git restore " + path, rc);
    return {};
}

Result<void> discard_hunk(std::string_view repo_path, std::string_view file, size_t hunk)
{
    auto repo = TRY(open_repository(repo_path));
    std::string path = text(file);
    char* raw = path.data();
    git_diff_options options = file_diff_options(raw);
    options.flags |= GIT_DIFF_REVERSE;
    git_diff* diff = nullptr;
    if (int rc = git_diff_index_to_workdir(&diff, repo.get(), nullptr, &options); rc < 0)
        return git_context_error("diff index..workdir for discard", rc);
    DiffPtr owned_diff(diff);
    std::string context = "git discard hunk " + std::to_string(hunk) + " of " + path;
    return apply_one_hunk(repo.get(), owned_diff.get(), GIT_APPLY_LOCATION_WORKDIR, path, hunk, context);
}

Result<void> stage_all(std::string_view repo_path)
{
    auto repo = TRY(open_repository(repo_path));
    auto index = TRY(repository_index(repo.get()));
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
    return write_index(index.get());
}

Result<void> unstage_all(std::string_view repo_path)
{
    auto repo = TRY(open_repository(repo_path));
    auto head = head_commit(repo.get());
    if (head.commit) {
        int rc = git_reset(repo.get(), reinterpret_cast<git_object*>(head.commit.get()), GIT_RESET_MIXED, nullptr);
        if (rc < 0)
            return git_context_error("git reset HEAD", rc);
        return {};
    }
    auto index = TRY(repository_index(repo.get()));
    if (int rc = git_index_clear(index.get()); rc < 0)
        return git_error_for(rc);
    return write_index(index.get());
}

Result<std::string> commit(std::string_view repo_path, std::string_view message)
{
    if (is_blank(message))
        return Error("empty commit message");
    auto repo = TRY(open_repository(repo_path));

    git_signature* raw_signature = nullptr;
    if (int rc = git_signature_default(&raw_signature, repo.get()); rc < 0)
        return git_context_error("no committer identity — set user.name and user.email", rc);
    SignaturePtr signature(raw_signature);

    auto index = TRY(repository_index(repo.get()));
    git_oid tree_id;
    if (int rc = git_index_write_tree(&tree_id, index.get()); rc < 0)
        return git_context_error("write index tree", rc);
    git_tree* raw_tree = nullptr;
    if (int rc = git_tree_lookup(&raw_tree, repo.get(), &tree_id); rc < 0)
        return git_context_error("write index tree", rc);
    TreePtr tree(raw_tree);

    auto head = head_commit(repo.get());
    git_commit const* parents[1] = {head.commit.get()};
    size_t parent_count = head.commit ? 1 : 0;

    std::string const message_text = text(message);
    git_oid commit_id;
    int rc = git_commit_create(&commit_id, repo.get(), "HEAD", signature.get(), signature.get(), nullptr,
                               message_text.c_str(), tree.get(), parent_count, parents);
    if (rc < 0)
        return git_context_error("create commit", rc);
    return short_id(commit_id);
}

Result<std::string> stash_save(std::string_view repo_path, std::string_view message)
{
    auto repo = TRY(open_repository(repo_path));
    git_signature* raw_signature = nullptr;
    if (int rc = git_signature_default(&raw_signature, repo.get()); rc < 0)
        return git_context_error("no identity — set user.name and user.email", rc);
    SignaturePtr signature(raw_signature);

    std::string const stash_message = is_blank(message) ? std::string("WIP") : text(message);
    TRY(ensure_index_unlocked(repo.get(), "git stash push"));
    git_oid stash_id;
    int rc = git_stash_save(&stash_id, repo.get(), signature.get(), stash_message.c_str(), GIT_STASH_DEFAULT);
    if (rc < 0)
        return git_context_error("git stash push", rc);
    return short_id(stash_id);
}

Result<void> stash_apply(std::string_view repo_path, size_t index)
{
    auto repo = TRY(open_repository(repo_path));
    std::string const context = "git stash apply stash@{" + std::to_string(index) + "}";
    TRY(ensure_index_unlocked(repo.get(), context));
    git_stash_apply_options options = GIT_STASH_APPLY_OPTIONS_INIT;
    if (int rc = git_stash_apply(repo.get(), index, &options); rc < 0)
        return git_context_error(context, rc);
    return {};
}

Result<void> create_branch(std::string_view repo_path, std::string_view name, std::optional<std::string_view> start_point,
                           CheckOut check_out)
{
    if (is_blank(name))
        return Error("empty branch name");
    auto repo = TRY(open_repository(repo_path));

    CommitPtr start;
    if (start_point) {
        std::string const revision = text(*start_point);
        std::string const context = "bad start point " + revision;
        git_object* object = nullptr;
        if (int rc = git_revparse_single(&object, repo.get(), revision.c_str()); rc < 0)
            return git_context_error(context, rc);
        ObjectPtr owned(object);
        git_object* peeled = nullptr;
        if (int rc = git_object_peel(&peeled, owned.get(), GIT_OBJECT_COMMIT); rc < 0)
            return git_context_error(context, rc);
        start.reset(reinterpret_cast<git_commit*>(peeled));
    } else {
        auto head = head_commit(repo.get());
        if (!head.commit)
            return git_context_error("no HEAD to branch from", head.rc);
        start = std::move(head.commit);
    }

    std::string const branch = text(name);
    git_reference* created = nullptr;
    if (int rc = git_branch_create(&created, repo.get(), branch.c_str(), start.get(), 0); rc < 0)
        return git_context_error("create branch " + branch, rc);
    ReferencePtr owned_created(created);
    repo.reset();

    if (check_out == CheckOut::Yes) {
        // The full reference name: a tag or remote-tracking branch with the same short name
        // must not be checked out instead of the branch just created.
        return checkout_revision(repo_path, "refs/heads/" + branch, branch);
    }
    return {};
}

Result<void> checkout_branch(std::string_view repo_path, std::string_view name)
{
    return checkout_revision(repo_path, text(name), text(name));
}

Result<void> delete_branch(std::string_view repo_path, std::string_view name)
{
    auto repo = TRY(open_repository(repo_path));
    std::string const branch = text(name);

    git_reference* raw_head = nullptr;
    if (git_repository_head(&raw_head, repo.get()) == 0) {
        ReferencePtr head(raw_head);
        if (branch == git_reference_shorthand(head.get()))
            return Error("cannot delete the checked-out branch " + branch);
    }

    git_reference* raw_branch = nullptr;
    if (int rc = git_branch_lookup(&raw_branch, repo.get(), branch.c_str(), GIT_BRANCH_LOCAL); rc < 0)
        return git_context_error("no such local branch " + branch, rc);
    ReferencePtr owned_branch(raw_branch);
    if (int rc = git_branch_delete(owned_branch.get()); rc < 0)
        return git_context_error("delete branch " + branch, rc);
    return {};
}

} // namespace git_client
