#include "git/local_op_helpers.h"

#include "diff/shown_change.h"
#include "git/index_lock.h"
#include "git/index_writer.h"
#include "git/repository.h"
#include "git2/lookup.h"

#include <sys/stat.h>

namespace git_client {

namespace {

// The delta names the wanted file: its new path, or else its old path, is that file.
bool is_wanted_delta(git_diff_delta const* delta, std::string const& file)
{
    char const* path = delta->new_file.path ? delta->new_file.path : delta->old_file.path;
    return path && file == path;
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

// Hunk `h` of `patch` as the window shows it; a reversed patch's hunk is turned back first.
Result<ShownHunk> shown_form(git_patch* patch, size_t h, DiffDirection direction)
{
    git_diff_hunk const* hunk = nullptr;
    size_t line_count = 0;
    if (int rc = git_patch_get_hunk(&hunk, &line_count, patch, h); rc < 0)
        return git_error_for(rc);
    bool const reversed = direction == DiffDirection::Reversed;
    ShownHunkBuilder builder(uint32_t(reversed ? hunk->new_start : hunk->old_start),
                             uint32_t(reversed ? hunk->old_start : hunk->new_start));
    for (size_t l = 0; l < line_count; ++l) {
        git_diff_line const* line = nullptr;
        if (int rc = git_patch_get_line_in_hunk(&line, patch, h, l); rc < 0)
            return git_error_for(rc);
        char origin = line->origin;
        if (origin != GIT_DIFF_LINE_CONTEXT && origin != GIT_DIFF_LINE_ADDITION &&
            origin != GIT_DIFF_LINE_DELETION)
            continue;
        if (reversed && origin != GIT_DIFF_LINE_CONTEXT)
            origin =
                origin == GIT_DIFF_LINE_ADDITION ? GIT_DIFF_LINE_DELETION : GIT_DIFF_LINE_ADDITION;
        builder.add_line(origin, {line->content, line->content_len});
    }
    return builder.finish();
}

// The position of the hunk the user saw among the hunks of `file` in `diff` (as the callbacks
// above count them), found by its ranges and lines; nothing when the diff no longer holds it.
Result<std::optional<size_t>> find_shown_hunk(git_diff* diff, std::string const& file,
                                              ShownHunk const& shown, DiffDirection direction,
                                              std::string const& context)
{
    size_t position = 0;
    for (size_t i = 0; i < git_diff_num_deltas(diff); ++i) {
        git_diff_delta const* delta = git_diff_get_delta(diff, i);
        if (!is_wanted_delta(delta, file))
            continue;
        bool const whole = delta->status == GIT_DELTA_DELETED;
        auto patch = TRY(with_context(context, patch_from_diff(diff, i)));
        size_t const hunks = patch ? git_patch_num_hunks(patch.get()) : 0;
        for (size_t h = 0; h < hunks; ++h) {
            if (TRY(with_context(context, shown_form(patch.get(), h, direction))) == shown)
                return std::optional<size_t>(position + (whole ? 0 : h));
        }
        // A deletion is applied whole and counts as one hunk.
        position += whole ? 1 : hunks;
    }
    return std::optional<size_t>();
}

} // namespace

Result<std::optional<CommitPtr>> head_commit(git_repository* repo)
{
    int unborn = git_repository_head_unborn(repo);
    if (unborn < 0)
        return git_error_for(unborn);
    if (unborn == 1)
        return std::optional<CommitPtr>();
    // Look the target up by id, so that a missing or damaged object is named in the error.
    auto head = TRY(repository_head(repo));
    git_oid const* target = git_reference_target(head.get());
    if (!target)
        return Error("HEAD does not point at an object");
    auto object = TRY(lookup_object(repo, *target, GIT_OBJECT_ANY));
    auto commit = TRY(peel_to_commit(object.get()));
    return std::optional<CommitPtr>(std::move(commit));
}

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

bool is_untracked(git_repository* repo, std::string const& file)
{
    unsigned int flags = 0;
    if (git_status_file(&flags, repo, file.c_str()) != 0)
        return false;
    return (flags & GIT_STATUS_WT_NEW) && !(flags & GIT_STATUS_INDEX_NEW);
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

Result<void> ensure_index_unlocked(git_repository* repo, std::string const& context)
{
    return with_context(context, check_index_unlocked(repo));
}

Result<size_t> locate_shown_hunk(git_diff* diff, std::string const& file, ShownHunk const& shown,
                                 DiffDirection direction, char const* nothing_done)
{
    std::string const context = "find hunk " + format_shown_hunk(shown) + " of " + file;
    auto position = TRY(find_shown_hunk(diff, file, shown, direction, context));
    if (!position) {
        return Error::own(display_path(file) + " changed since it was shown; nothing was " +
                              nothing_done,
                          ShownChangeError::Changed);
    }
    return *position;
}

Result<void> apply_one_hunk(git_repository* repo, git_diff* diff, git_apply_location_t location,
                            std::string_view file, size_t n, std::string const& context)
{
    HunkSelection selection;
    selection.wanted = n;
    selection.path = text(file);
    auto not_found = [&] {
        return Error("hunk " + std::to_string(n) + " not found for " + selection.path);
    };

    TRY(with_context(context, prepare_index_for_libgit2_write(repo)));
    git_apply_options options = GIT_APPLY_OPTIONS_INIT;
    options.delta_cb = select_delta;
    options.hunk_cb = select_hunk;
    options.payload = &selection;
    if (int rc = git_apply(repo, diff, location, &options); rc < 0)
        return explain_index_lock(repo, git_context_error(context, rc));
    if (!selection.found)
        return not_found();
    return {};
}

} // namespace git_client
