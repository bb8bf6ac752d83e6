/*
 * Discards working-tree changes, of one file or one hunk. Each first begins a DiscardRecord that
 * stores the current state. Every later exit then passes its outcome through record.finish, which
 * settles the stored entry against what the disk now holds. The path and index-lock checks run
 * before the record begins, so a refusal stores nothing.
 */
#include "git/discard_ops.h"

#include "git/discard_store.h"
#include "git/index_lock.h"
#include "git/index_writer.h"
#include "git/local_op_helpers.h"
#include "git/repository.h"
#include "git/work_tree_file.h"
#include "git2/lookup.h"

#include <cerrno>
#include <unistd.h>

namespace git_client {

namespace {

// A path inside the working tree: relative and without ".." components. Operations that
// touch the disk directly refuse anything else.
bool is_inside_work_tree(std::string_view path)
{
    if (path.empty() || path.front() == '/')
        return false;
    size_t start = 0;
    // Splits on '/' and refuses any ".." component. Because start may reach size, a trailing slash
    // gives one last, empty component. For example, "a/../b" fails at its second component and
    // "a..b" passes.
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

} // namespace

Result<void> discard_file(RepositoryRef repo_path, std::string_view file)
{
    auto repo = TRY(repo_path.open());
    std::string path = text(file);
    // Discarding writes to the disk: never for a path that leaves the working tree.
    if (!is_inside_work_tree(path))
        return Error("git restore " + path, Error("path is outside the working tree"));
    TRY(ensure_plain_work_tree_file(repo.get(), path));
    // An untracked file is only unlinked, so it needs no index lock.
    bool const untracked = is_untracked(repo.get(), path);
    // A held index lock refuses the discard before anything is stored.
    if (!untracked)
        TRY(ensure_index_unlocked(repo.get(), "git restore " + path));
    auto record = TRY(DiscardRecord::begin(repo.get(), std::span(&path, 1), display_path(path)));

    if (untracked) {
        auto disk_path = work_tree_path(repo.get(), path);
        // With nothing on disk, finish finds the files as they were stored and drops the entry.
        if (!disk_path || !exists_in_work_tree(repo.get(), path))
            return record.finish({});
        // A file that is already gone (ENOENT) counts as removed.
        if (::unlink(disk_path->c_str()) != 0 && errno != ENOENT)
            return record.finish(Error::from_errno("remove untracked " + path, errno));
        return record.finish({});
    }

    if (auto prepared = prepare_index_for_libgit2_write(repo.get()); prepared.is_error())
        return record.finish(Error("git restore " + path, prepared.release_error()));
    char* raw = path.data();
    git_checkout_options options = GIT_CHECKOUT_OPTIONS_INIT;
    // FORCE overwrites the working copy with the index version, and DISABLE_PATHSPEC_MATCH takes
    // the path literally rather than as a pattern.
    options.checkout_strategy = GIT_CHECKOUT_FORCE | GIT_CHECKOUT_DISABLE_PATHSPEC_MATCH;
    // options.paths points into the buffer of `path`, which must outlive the checkout call.
    options.paths = single_path(raw);
    if (int rc = git_checkout_index(repo.get(), nullptr, &options); rc < 0)
        return record.finish(
            explain_index_lock(repo.get(), git_context_error("git restore " + path, rc)));
    return record.finish({});
}

Result<void> discard_hunk(RepositoryRef repo_path, std::string_view file, ShownHunk const& shown)
{
    auto repo = TRY(repo_path.open());
    std::string path = text(file);
    TRY(ensure_plain_work_tree_file(repo.get(), path));
    char* raw = path.data();
    git_diff_options options = file_diff_options(raw);
    // Reversing turns the index-to-workdir changes into edits that undo the hunk when they are
    // applied to the working tree.
    options.flags |= GIT_DIFF_REVERSE;
    auto diff = TRY(with_context(
        "diff index..workdir for discard",
        git_out_handle<DiffPtr>(git_diff_index_to_workdir, repo.get(), nullptr, &options)));
    size_t const hunk =
        TRY(locate_shown_hunk(diff.get(), path, shown, DiffDirection::Reversed, "discarded"));
    std::string context = "git discard hunk " + std::to_string(hunk) + " of " + path;
    // A held index lock refuses the discard before anything is stored.
    TRY(ensure_index_unlocked(repo.get(), context));
    // The entry counts hunks from 1, as the window shows them.
    auto record = TRY(DiscardRecord::begin(
        repo.get(), std::span(&path, 1),
        "hunk " + std::to_string(hunk + 1) + " of " + display_path(path), LeftAs::Unforeseen));
    // With LeftAs::Unforeseen, begin reserves disk space, and finish records the files as they end
    // up whenever they differ from their index version.
    return record.finish(
        apply_one_hunk(repo.get(), diff.get(), GIT_APPLY_LOCATION_WORKDIR, path, hunk, context));
}

} // namespace git_client
