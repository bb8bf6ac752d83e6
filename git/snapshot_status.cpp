/*
 * Rebuilds libgit2-style status entries from the two status diffs, HEAD to index and index to
 * working tree. pair_status merges both sides' deltas by path into StatusPair entries whose flags
 * follow git_status. index_status and workdir_status translate each delta kind into those flags.
 * The remaining helpers give the status diff options, rename detection, and scans for type changes
 * and renames.
 */
#include "git/snapshot_status.h"

#include <algorithm>
#include <cstring>
#include <git2/oid.h>

namespace git_client {

namespace {

unsigned index_status(git_diff_delta const& delta)
{
    switch (delta.status) {
    case GIT_DELTA_ADDED:
    case GIT_DELTA_COPIED:
        return GIT_STATUS_INDEX_NEW;
    case GIT_DELTA_DELETED:
        return GIT_STATUS_INDEX_DELETED;
    case GIT_DELTA_MODIFIED:
        return GIT_STATUS_INDEX_MODIFIED;
    case GIT_DELTA_RENAMED:
        // A rename whose blob id also changed counts as modified too. For example, a.txt moved to
        // b.txt with an edit gives INDEX_RENAMED | INDEX_MODIFIED.
        return GIT_STATUS_INDEX_RENAMED |
               (git_oid_equal(&delta.old_file.id, &delta.new_file.id) ? 0
                                                                      : GIT_STATUS_INDEX_MODIFIED);
    case GIT_DELTA_TYPECHANGE:
        return GIT_STATUS_INDEX_TYPECHANGE;
    case GIT_DELTA_CONFLICTED:
        return GIT_STATUS_CONFLICTED;
    default:
        return GIT_STATUS_CURRENT;
    }
}

unsigned workdir_status(git_diff_delta const& delta)
{
    switch (delta.status) {
    case GIT_DELTA_ADDED:
    case GIT_DELTA_COPIED:
    case GIT_DELTA_UNTRACKED:
        return GIT_STATUS_WT_NEW;
    case GIT_DELTA_UNREADABLE:
        return GIT_STATUS_WT_UNREADABLE;
    case GIT_DELTA_DELETED:
        return GIT_STATUS_WT_DELETED;
    case GIT_DELTA_MODIFIED:
        return GIT_STATUS_WT_MODIFIED;
    case GIT_DELTA_IGNORED:
        return GIT_STATUS_IGNORED;
    case GIT_DELTA_RENAMED:
        // Callers fall back to libgit2's status list before this can matter.
        return GIT_STATUS_WT_RENAMED;
    case GIT_DELTA_TYPECHANGE:
        return GIT_STATUS_WT_TYPECHANGE;
    case GIT_DELTA_CONFLICTED:
        return GIT_STATUS_CONFLICTED;
    default:
        return GIT_STATUS_CURRENT;
    }
}

char const* path_or_empty(char const* path)
{
    return path ? path : "";
}

} // namespace

std::vector<git_diff_delta const*> deltas_of(git_diff* diff)
{
    std::vector<git_diff_delta const*> deltas;
    if (!diff)
        return deltas;
    size_t const count = git_diff_num_deltas(diff);
    deltas.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        // Null deltas are skipped, so the result can be shorter than the diff's count.
        if (git_diff_delta const* delta = git_diff_get_delta(diff, i))
            deltas.push_back(delta);
    }
    return deltas;
}

git_diff_options status_diff_options()
{
    git_diff_options options = GIT_DIFF_OPTIONS_INIT;
    // Recursing untracked directories gives every untracked file its own delta instead of one for
    // the directory.
    options.flags =
        GIT_DIFF_INCLUDE_TYPECHANGE | GIT_DIFF_INCLUDE_UNTRACKED | GIT_DIFF_RECURSE_UNTRACKED_DIRS;
    options.context_lines = 3;
    return options;
}

bool has_type_change(git_diff* diff)
{
    for (git_diff_delta const* delta : deltas_of(diff)) {
        if (delta->status == GIT_DELTA_TYPECHANGE)
            return true;
    }
    return false;
}

bool has_rename(git_diff* index_to_workdir)
{
    for (git_diff_delta const* delta : deltas_of(index_to_workdir)) {
        if (delta->status == GIT_DELTA_RENAMED)
            return true;
    }
    return false;
}

bool detect_status_renames(git_diff* diff)
{
    git_diff_find_options options = GIT_DIFF_FIND_OPTIONS_INIT;
    // FOR_UNTRACKED lets untracked files count as rename targets. The result is true only when
    // git_diff_find_similar returns 0.
    options.flags = GIT_DIFF_FIND_FOR_UNTRACKED;
    return git_diff_find_similar(diff, &options) == 0;
}

std::vector<StatusPair> pair_status(git_diff* head_to_index, git_diff* index_to_workdir,
                                    std::span<git_diff_delta const> more_index_to_workdir)
{
    // The pairs point into the span's deltas, so the span must outlive the result. The appended
    // deltas are sorted by the overload below.
    auto unstaged = deltas_of(index_to_workdir);
    for (git_diff_delta const& delta : more_index_to_workdir)
        unstaged.push_back(&delta);
    return pair_status(deltas_of(head_to_index), std::move(unstaged));
}

std::vector<StatusPair> pair_status(std::vector<git_diff_delta const*> staged,
                                    std::vector<git_diff_delta const*> unstaged)
{

    // Working-tree changes are matched by their index-side path.
    auto index_side = [](git_diff_delta const* delta) {
        // A working-tree delta meets the index by its old path, and by its new path only when the
        // old one is null.
        return delta->old_file.path ? delta->old_file.path : path_or_empty(delta->new_file.path);
    };
    // Only the working-tree side is sorted here. The merge below expects `staged` already in
    // new-path order. Ties order by delta kind, and stable_sort keeps the input order among equal
    // entries.
    std::stable_sort(
        unstaged.begin(), unstaged.end(), [&](git_diff_delta const* a, git_diff_delta const* b) {
            int order = std::strcmp(index_side(a), index_side(b));
            return order != 0 ? order < 0
                              : static_cast<int>(a->status) < static_cast<int>(b->status);
        });

    std::vector<StatusPair> pairs;
    pairs.reserve(staged.size() + unstaged.size());
    size_t i = 0, j = 0;
    // Two-pointer merge matching a staged delta's new path with a working-tree delta's old path.
    // For example, staged a.txt and unstaged a.txt make one pair, while a staged b.txt alone pairs
    // with a null working-tree delta.
    while (i < staged.size() || j < unstaged.size()) {
        git_diff_delta const* h2i = i < staged.size() ? staged[i] : nullptr;
        git_diff_delta const* i2w = j < unstaged.size() ? unstaged[j] : nullptr;
        int order = !i2w   ? -1
                    : !h2i ? 1
                           : std::strcmp(path_or_empty(h2i->new_file.path),
                                         path_or_empty(i2w->old_file.path));
        if (order < 0) {
            ++i;
            i2w = nullptr;
        } else if (order > 0) {
            ++j;
            h2i = nullptr;
        } else {
            ++i;
            ++j;
        }
        // Both sides' flags are ORed. A file that was staged and then edited again gets
        // INDEX_MODIFIED | WT_MODIFIED.
        StatusPair pair{GIT_STATUS_CURRENT, h2i, i2w};
        if (h2i)
            pair.status |= index_status(*h2i);
        if (i2w)
            pair.status |= workdir_status(*i2w);
        pairs.push_back(pair);
    }

    // The list is ordered by the newest path of each entry.
    auto key = [](StatusPair const& pair) {
        git_diff_delta const* delta =
            pair.index_to_workdir ? pair.index_to_workdir : pair.head_to_index;
        return path_or_empty(delta->new_file.path);
    };
    std::stable_sort(pairs.begin(), pairs.end(), [&](StatusPair const& a, StatusPair const& b) {
        return std::strcmp(key(a), key(b)) < 0;
    });
    return pairs;
}

} // namespace git_client
