#include "git/local_ops.h"

#include "base/text.h"
#include "base/utf8.h"
#include "diff/shown_change.h"
#include "git/discard_store.h"
#include "git/index_lock.h"
#include "git/index_writer.h"
#include "git/repository.h"
#include "git/snapshot_gitlinks.h"
#include "git/work_tree_file.h"
#include "git2/lookup.h"
#include "git2/loose_objects.h"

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

// HEAD peeled to a commit; none on an unborn branch (no commits yet). A HEAD that exists but
// does not resolve (a garbage reference, a missing or damaged commit) is an error: treating
// it as "no commits" would let the callers drop the index or the history.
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

git_object const* as_object(git_commit const* commit)
{
    return reinterpret_cast<git_object const*>(commit);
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

bool is_untracked(git_repository* repo, std::string const& file)
{
    unsigned int flags = 0;
    if (git_status_file(&flags, repo, file.c_str()) != 0)
        return false;
    return (flags & GIT_STATUS_WT_NEW) && !(flags & GIT_STATUS_INDEX_NEW);
}

git_strarray single_path(char*& path)
{
    return git_strarray{&path, 1};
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

// Whether a diff runs the way the window shows it or reversed, as a hunk is applied to take
// it back out.
enum class DiffDirection : uint8_t {
    AsShown = 0,
    Reversed = 1,
};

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

// Where the hunk the user saw is in `diff`, or the refusal that writes nothing when the file
// changed since; `nothing_done` ends that refusal's text ("staged", "discarded").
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

// Applies only hunk `n` of `file` in `diff`: the hunk the user saw, found in this same diff
// by locate_shown_hunk, so it is there (libgit2 would take a deleted file out of the index even
// when the delta callback skipped it, so a missing hunk must never reach git_apply).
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
    return with_context(context, check_index_unlocked(repo));
}

// Checks out `revision`; messages name it as the user gave it, `name`.
Result<void> checkout_revision(std::string_view repo_path, std::string const& revision,
                               std::string const& name)
{
    auto repo = TRY(open_repository(repo_path));

    auto [found, reference] =
        TRY(with_context("no such branch " + name, revparse_ext(repo.get(), revision)));
    // Only a commit can become HEAD: a tree or blob must not reach the working tree first.
    auto peeled = peel_to_commit(found.get());
    if (peeled.is_error())
        return Error("no such branch " + name, peeled.release_error());
    CommitPtr commit = peeled.release_value();

    TRY(ensure_index_unlocked(repo.get(), "checkout tree for " + name));
    TRY(with_context("checkout tree for " + name, prepare_index_for_libgit2_write(repo.get())));
    git_checkout_options options = GIT_CHECKOUT_OPTIONS_INIT;
    options.checkout_strategy = GIT_CHECKOUT_SAFE;
    if (int rc = git_checkout_tree(repo.get(), as_object(commit.get()), &options); rc < 0)
        return git_context_error("checkout tree for " + name, rc);

    if (reference) {
        char const* full_name = git_reference_name(reference.get());
        if (!is_valid_utf8(full_name))
            return Error("branch ref name is not valid UTF-8");
        if (int rc = git_repository_set_head(repo.get(), full_name); rc < 0)
            return git_error_for(rc);
        return {};
    }
    if (int rc = git_repository_set_head_detached(repo.get(), git_commit_id(commit.get())); rc < 0)
        return git_error_for(rc);
    return {};
}

// What a commit needs besides the index, read before anything is written.
struct CommitInputs {
    SignaturePtr signature;
    std::optional<CommitPtr> parent;
};

// The committer identity and HEAD's commit (none on an unborn branch). A HEAD that does not
// resolve fails as "create commit" with the reason as its cause.
Result<CommitInputs> read_commit_inputs(git_repository* repo)
{
    auto signature = TRY(with_context("no committer identity — set user.name and user.email",
                                      default_signature(repo)));
    auto parent = TRY(with_context("create commit", head_commit(repo)));
    return CommitInputs{std::move(signature), std::move(parent)};
}

int check_tree_entry(char const*, git_tree_entry const* entry, void* payload) noexcept
{
    auto& walk = *static_cast<std::pair<git_repository*, std::optional<Error>>*>(payload);
    if (git_tree_entry_type(entry) != GIT_OBJECT_BLOB)
        return 0;
    auto checked = check_loose_object(walk.first, *git_tree_entry_id(entry));
    if (checked.is_ok())
        return 0;
    walk.second = checked.release_error();
    return -1;
}

// Reads every tree of `commit` (libgit2 reads each through the checked loose reader) and
// checks every loose blob it names, so that a commit on top of it never builds on damaged
// objects. Packed blobs are not inflated: their packs carry checksums of their own.
Result<void> check_commit_readable(git_repository* repo, git_commit const* commit)
{
    auto tree = TRY(commit_tree(commit));
    std::pair<git_repository*, std::optional<Error>> walk{repo, std::nullopt};
    int rc = git_tree_walk(tree.get(), GIT_TREEWALK_PRE, check_tree_entry, &walk);
    if (walk.second)
        return *walk.second;
    if (rc < 0)
        return git_error_for(rc);
    return {};
}

} // namespace

Result<void> check_commit_ready(std::string_view repo_path, std::string_view message)
{
    if (is_blank(message))
        return Error("empty commit message");
    auto repo = TRY(open_repository(repo_path));
    auto inputs = TRY(read_commit_inputs(repo.get()));
    if (inputs.parent)
        TRY(with_context("create commit", check_commit_readable(repo.get(), inputs.parent->get())));
    return {};
}

Result<void> stage_file(std::string_view repo_path, std::string_view file)
{
    auto repo = TRY(open_repository(repo_path));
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

Result<void> unstage_file(std::string_view repo_path, std::string_view file)
{
    auto repo = TRY(open_repository(repo_path));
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

Result<void> stage_hunk(std::string_view repo_path, std::string_view file, ShownHunk const& shown,
                        HunkTarget target)
{
    auto repo = TRY(open_repository(repo_path));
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

Result<void> discard_file(std::string_view repo_path, std::string_view file)
{
    auto repo = TRY(open_repository(repo_path));
    std::string path = text(file);
    // Discarding writes to the disk: never for a path that leaves the working tree.
    if (!is_inside_work_tree(path))
        return Error("git restore " + path, Error("path is outside the working tree"));
    TRY(ensure_plain_work_tree_file(repo.get(), path));
    bool const untracked = is_untracked(repo.get(), path);
    // A held index lock refuses the discard before anything is stored.
    if (!untracked)
        TRY(ensure_index_unlocked(repo.get(), "git restore " + path));
    auto record = TRY(DiscardRecord::begin(repo.get(), std::span(&path, 1), display_path(path)));

    if (untracked) {
        auto disk_path = work_tree_path(repo.get(), path);
        if (!disk_path || !exists_in_work_tree(repo.get(), path))
            return record.finish({});
        if (::unlink(disk_path->c_str()) != 0 && errno != ENOENT)
            return record.finish(Error::from_errno("remove untracked " + path, errno));
        return record.finish({});
    }

    if (auto prepared = prepare_index_for_libgit2_write(repo.get()); prepared.is_error())
        return record.finish(Error("git restore " + path, prepared.release_error()));
    char* raw = path.data();
    git_checkout_options options = GIT_CHECKOUT_OPTIONS_INIT;
    options.checkout_strategy = GIT_CHECKOUT_FORCE | GIT_CHECKOUT_DISABLE_PATHSPEC_MATCH;
    options.paths = single_path(raw);
    if (int rc = git_checkout_index(repo.get(), nullptr, &options); rc < 0)
        return record.finish(
            explain_index_lock(repo.get(), git_context_error("git restore " + path, rc)));
    return record.finish({});
}

Result<void> discard_hunk(std::string_view repo_path, std::string_view file, ShownHunk const& shown)
{
    auto repo = TRY(open_repository(repo_path));
    std::string path = text(file);
    TRY(ensure_plain_work_tree_file(repo.get(), path));
    char* raw = path.data();
    git_diff_options options = file_diff_options(raw);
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
    return record.finish(
        apply_one_hunk(repo.get(), diff.get(), GIT_APPLY_LOCATION_WORKDIR, path, hunk, context));
}

namespace {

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

Result<void> stage_all(std::string_view repo_path)
{
    auto repo = TRY(open_repository(repo_path));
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

Result<void> unstage_all(std::string_view repo_path)
{
    auto repo = TRY(open_repository(repo_path));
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

Result<std::string> commit(std::string_view repo_path, std::string_view message)
{
    if (is_blank(message))
        return Error("empty commit message");
    auto repo = TRY(open_repository(repo_path));
    auto inputs = TRY(read_commit_inputs(repo.get()));

    auto index = TRY(repository_index(repo.get()));
    git_oid tree_id;
    if (int rc = git_index_write_tree(&tree_id, index.get()); rc < 0)
        return git_context_error("write index tree", rc);
    auto tree = TRY(with_context("write index tree", lookup_tree(repo.get(), tree_id)));

    git_commit const* parents[1] = {inputs.parent ? inputs.parent->get() : nullptr};
    size_t parent_count = inputs.parent ? 1 : 0;
    SignaturePtr const& signature = inputs.signature;

    std::string const message_text = text(message);
    git_oid commit_id;
    int rc = git_commit_create(&commit_id, repo.get(), "HEAD", signature.get(), signature.get(),
                               nullptr, message_text.c_str(), tree.get(), parent_count, parents);
    if (rc < 0)
        return git_context_error("create commit", rc);
    return short_id(commit_id);
}

Result<std::string> stash_save(std::string_view repo_path, std::string_view message)
{
    auto repo = TRY(open_repository(repo_path));
    auto signature = TRY(
        with_context("no identity — set user.name and user.email", default_signature(repo.get())));

    std::string const stash_message = is_blank(message) ? std::string("WIP") : text(message);
    TRY(ensure_index_unlocked(repo.get(), "git stash push"));
    TRY(with_context("git stash push", prepare_index_for_libgit2_write(repo.get())));
    git_oid stash_id;
    int rc = git_stash_save(&stash_id, repo.get(), signature.get(), stash_message.c_str(),
                            GIT_STASH_DEFAULT);
    if (rc < 0)
        return git_context_error("git stash push", rc);
    return short_id(stash_id);
}

Result<void> stash_apply(std::string_view repo_path, size_t index)
{
    auto repo = TRY(open_repository(repo_path));
    std::string const context = "git stash apply stash@{" + std::to_string(index) + "}";
    TRY(ensure_index_unlocked(repo.get(), context));
    TRY(with_context(context, prepare_index_for_libgit2_write(repo.get())));
    git_stash_apply_options options = GIT_STASH_APPLY_OPTIONS_INIT;
    if (int rc = git_stash_apply(repo.get(), index, &options); rc < 0)
        return git_context_error(context, rc);
    return {};
}

Result<void> create_branch(std::string_view repo_path, std::string_view name,
                           std::optional<std::string_view> start_point, CheckOut check_out)
{
    if (is_blank(name))
        return Error("empty branch name");
    auto repo = TRY(open_repository(repo_path));

    CommitPtr start;
    if (start_point) {
        std::string const revision = text(*start_point);
        std::string const context = "bad start point " + revision;
        auto object = TRY(with_context(context, revparse_single(repo.get(), revision)));
        start = TRY(with_context(context, peel_to_commit(object.get())));
    } else {
        auto head = TRY(with_context("no HEAD to branch from", head_commit(repo.get())));
        if (!head)
            return Error("no HEAD to branch from", Error("the current branch has no commits yet"));
        start = std::move(*head);
    }

    std::string const branch = text(name);
    TRY(with_context("create branch " + branch,
                     git_out_handle<ReferencePtr>(git_branch_create, repo.get(), branch.c_str(),
                                                  start.get(), 0)));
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

    if (auto head = repository_head(repo.get()); head.is_ok()) {
        if (branch == git_reference_shorthand(head.value().get()))
            return Error("cannot delete the checked-out branch " + branch);
    }

    auto owned_branch = TRY(with_context("no such local branch " + branch,
                                         lookup_branch(repo.get(), branch, GIT_BRANCH_LOCAL)));
    if (int rc = git_branch_delete(owned_branch.get()); rc < 0)
        return git_context_error("delete branch " + branch, rc);
    return {};
}

} // namespace git_client
