/*
 * Builds libgit2 diffs between two trees, or between a tree and the index, with renames paired
 * using git_rename_metric, a threshold of 50 and the configured rename limit. For two trees it
 * first walks both trees itself to collect the differing paths, descending only into folders whose
 * ids or modes differ. It then passes those paths to libgit2 as a literal pathspec so the diff
 * skips everything else. Each entry point checks the cancel flag before starting and after the
 * diff. It also installs a progress callback that aborts the diff once the flag is seen.
 */
#include "git/tree_renames.h"

#include "base/utf8.h"
#include "git/cancel.h"
#include "git/rename_similarity.h"
#include "git2/lookup.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <git2.h>

namespace git_client {

namespace {

int check_cancel(git_diff const*, char const*, char const*, void* payload) noexcept
{
    // A nonzero return from the progress callback makes libgit2 stop the diff and return that
    // code.
    return is_cancelled(static_cast<std::atomic<bool> const*>(payload)) ? GIT_EUSER : 0;
}

// diff.renameLimit, or git's default of 1000 (libgit2's own is lower).
size_t rename_limit(git_repository* repository)
{
    size_t limit = 1000;
    auto config = repository_config_snapshot(repository);
    if (config.is_ok()) {
        int32_t configured = 0;
        // A missing key, or a zero or negative value, keeps 1000.
        if (git_config_get_int32(&configured, config.value().get(), "diff.renameLimit") == 0 &&
            configured > 0)
            limit = static_cast<size_t>(configured);
    }
    // The error is cleared on every path, so a failed snapshot or an absent key leaves no libgit2
    // error behind.
    git_error_clear();
    return limit;
}

// How a tree entry sorts among its siblings: a tree as though its name ended in "/".
int compare_entries(git_tree_entry const* a, git_tree_entry const* b)
{
    std::string_view const name_a = git_tree_entry_name(a);
    std::string_view const name_b = git_tree_entry_name(b);
    size_t const common = std::min(name_a.size(), name_b.size());
    if (int c = std::memcmp(name_a.data(), name_b.data(), common); c != 0)
        return c;
    auto next = [&](std::string_view name, git_tree_entry const* entry) -> int {
        if (name.size() > common)
            return static_cast<unsigned char>(name[common]);
        return git_tree_entry_type(entry) == GIT_OBJECT_TREE ? '/' : 0;
    };
    // The difference of the next bytes gives the order. A tree "a" ('/') and a file "a" (0) never
    // compare equal, so they are not paired and each is added alone as a one-sided path.
    return next(name_a, a) - next(name_b, b);
}

// Adds to `paths` every path below `prefix` where `old_tree` and `new_tree` (either may be
// null) differ, skipping the subtrees they share, as git does. A folder on one side only is
// added whole, by its own path.
Result<void> changed_paths(git_repository* repository, git_tree const* old_tree,
                           git_tree const* new_tree, std::string const& prefix,
                           std::vector<std::string>& paths, std::atomic<bool> const* cancel)
{
    // The flag is checked once per folder visited, so cancellation is noticed between subtrees.
    if (is_cancelled(cancel))
        return cancelled_error();
    size_t const old_count = old_tree ? git_tree_entrycount(old_tree) : 0;
    size_t const new_count = new_tree ? git_tree_entrycount(new_tree) : 0;
    size_t i = 0;
    size_t j = 0;
    while (i < old_count || j < new_count) {
        git_tree_entry const* old_entry =
            i < old_count ? git_tree_entry_byindex(old_tree, i) : nullptr;
        git_tree_entry const* new_entry =
            j < new_count ? git_tree_entry_byindex(new_tree, j) : nullptr;
        // A merge over both sorted entry lists: a side that has run out always sorts after, so the
        // rest of the other side is added entry by entry.
        int const order = !old_entry ? 1 : !new_entry ? -1 : compare_entries(old_entry, new_entry);
        if (order != 0) {
            git_tree_entry const* only = order < 0 ? old_entry : new_entry;
            paths.push_back(prefix + git_tree_entry_name(only));
            (order < 0 ? i : j)++;
            continue;
        }
        ++i;
        ++j;
        // Equal ids and modes mean the same content, so a shared subtree is skipped without being
        // looked up.
        if (git_oid_equal(git_tree_entry_id(old_entry), git_tree_entry_id(new_entry)) &&
            git_tree_entry_filemode(old_entry) == git_tree_entry_filemode(new_entry))
            continue;
        std::string path = prefix + git_tree_entry_name(new_entry);
        bool const both_trees = git_tree_entry_type(old_entry) == GIT_OBJECT_TREE &&
                                git_tree_entry_type(new_entry) == GIT_OBJECT_TREE;
        // If either side is not a tree (including a file that became a folder), the entry is added
        // as one path.
        if (!both_trees) {
            paths.push_back(std::move(path));
            continue;
        }
        auto old_sub = lookup_tree(repository, *git_tree_entry_id(old_entry));
        if (old_sub.is_error())
            return Error("the tree of " + to_utf8_lossy(path) + " is missing",
                         old_sub.release_error());
        auto new_sub = lookup_tree(repository, *git_tree_entry_id(new_entry));
        if (new_sub.is_error())
            return Error("the tree of " + to_utf8_lossy(path) + " is missing",
                         new_sub.release_error());
        TRY(changed_paths(repository, old_sub.value().get(), new_sub.value().get(), path + "/",
                          paths, cancel));
    }
    return {};
}

// Pairs the diff's deleted and added files that git would call renamed.
Result<void> find_renames(git_repository* repository, git_diff* diff)
{
    git_diff_find_options find = GIT_DIFF_FIND_OPTIONS_INIT;
    find.flags = GIT_DIFF_FIND_RENAMES;
    find.rename_threshold = 50;
    find.rename_limit = rename_limit(repository);
    find.metric = const_cast<git_diff_similarity_metric*>(git_rename_metric());
    if (int found = git_diff_find_similar(diff, &find); found < 0)
        return git_context_error("cannot find the renamed files", found);
    return {};
}

} // namespace

Result<DiffPtr> diff_trees_with_renames(git_repository* repository, git_tree* base, git_tree* tree,
                                        git_diff_options& options, std::atomic<bool> const* cancel)
{
    // libgit2 reads every folder of both trees; git, and this walk, only those that differ.
    // The diff then looks at the paths found here alone.
    std::vector<std::string> paths;
    TRY(changed_paths(repository, base, tree, {}, paths, cancel));
    // Nothing differs (an empty commit): an empty pathspec would not limit the diff at all.
    if (paths.empty())
        return DiffPtr();
    // The pathspec points into the strings of `paths`, which live until this function returns.
    std::vector<char*> pathspec;
    pathspec.reserve(paths.size());
    for (std::string& path : paths)
        pathspec.push_back(path.data());
    options.pathspec = git_strarray{pathspec.data(), pathspec.size()};
    // The paths are exact names from the walk, so pattern matching is turned off for them.
    options.flags |= GIT_DIFF_DISABLE_PATHSPEC_MATCH;
    options.progress_cb = check_cancel;
    options.payload = const_cast<std::atomic<bool>*>(cancel);
    git_diff* raw = nullptr;
    int rc = git_diff_tree_to_tree(&raw, repository, base, tree, &options);
    // The callback, payload and pathspec point at this call's locals, so they are cleared before
    // any return.
    options.progress_cb = nullptr;
    options.payload = nullptr;
    options.pathspec = git_strarray{nullptr, 0};
    // Cancellation takes priority over a diff that has finished; whatever was produced is freed.
    if (is_cancelled(cancel)) {
        git_diff_free(raw);
        return cancelled_error();
    }
    if (rc < 0)
        return git_context_error("cannot compare the commit's files", rc);
    DiffPtr diff(raw);
    TRY(find_renames(repository, diff.get()));
    return diff;
}

Result<DiffPtr> diff_tree_to_index_with_renames(git_repository* repository, git_tree* base,
                                                std::atomic<bool> const* cancel)
{
    if (is_cancelled(cancel))
        return cancelled_error();
    git_diff_options options = GIT_DIFF_OPTIONS_INIT;
    options.progress_cb = check_cancel;
    options.payload = const_cast<std::atomic<bool>*>(cancel);
    git_diff* raw = nullptr;
    // A null index makes libgit2 compare against the repository's own index.
    int const rc = git_diff_tree_to_index(&raw, repository, base, nullptr, &options);
    // The handle owns the result at once, so the cancel and error returns below free it.
    DiffPtr diff(raw);
    if (is_cancelled(cancel))
        return cancelled_error();
    if (rc < 0)
        return git_context_error("cannot compare the index with HEAD", rc);
    TRY(find_renames(repository, diff.get()));
    return diff;
}

Result<DiffPtr> diff_trees_with_copies(git_repository* repository, git_tree* base, git_tree* tree,
                                       std::atomic<bool> const* cancel)
{
    if (is_cancelled(cancel))
        return cancelled_error();
    // Unchanged files are sources too, so the diff has to list them.
    git_diff_options options = GIT_DIFF_OPTIONS_INIT;
    options.flags = GIT_DIFF_INCLUDE_UNMODIFIED;
    options.progress_cb = check_cancel;
    options.payload = const_cast<std::atomic<bool>*>(cancel);
    git_diff* raw = nullptr;
    int const rc = git_diff_tree_to_tree(&raw, repository, base, tree, &options);
    DiffPtr diff(raw);
    if (is_cancelled(cancel))
        return cancelled_error();
    if (rc < 0)
        return git_context_error("cannot compare the commit's files", rc);
    git_diff_find_options find = GIT_DIFF_FIND_OPTIONS_INIT;
    find.flags =
        GIT_DIFF_FIND_RENAMES | GIT_DIFF_FIND_COPIES | GIT_DIFF_FIND_COPIES_FROM_UNMODIFIED;
    // Renames and copies both need 50 percent similarity, and any file of base, changed or not,
    // may be the source for an added file.
    find.rename_threshold = 50;
    find.copy_threshold = 50;
    find.rename_limit = rename_limit(repository);
    find.metric = const_cast<git_diff_similarity_metric*>(git_rename_metric());
    if (int found = git_diff_find_similar(diff.get(), &find); found < 0)
        return git_context_error("cannot find the commit's renamed files", found);
    return diff;
}

} // namespace git_client
