/*
 * Reads the parts of a repository snapshot through libgit2: ref labels per commit, a window of
 * history, branches, tags, stashes, remotes, the working directory's name, the user's identity,
 * HEAD, the status lists and the staged and unstaged diffs. read_history_part ties the history
 * side together: decorations come first because commit_entry copies each commit's labels out of
 * them, then the walk fixes the commit order and read_commit_entries fills in each commit. Every
 * iterator loop skips failing steps and gives up only after a run of errors. Text that is not
 * valid UTF-8 is either converted lossily or left out, case by case.
 */
#include "git/snapshot_read.h"

#include "base/text.h"
#include "base/utf8.h"
#include "git/commit_id.h"
#include "git/relative_time.h"
#include "git/repository.h"
#include "git/shallow_history.h"
#include "git/snapshot_text.h"
#include "git2/lookup.h"
#include "git2/remote_config.h"

#include <chrono>
#include <unordered_map>

namespace git_client {

namespace {

// libgit2 iterators that keep failing are abandoned after this many errors in a row.
constexpr int max_consecutive_errors = 64;

// A null pointer gives an empty string; any other bytes give a string, invalid UTF-8 being
// converted lossily rather than rejected.
std::string text_of(char const* bytes)
{
    return bytes ? to_utf8_lossy(bytes) : std::string();
}

std::string trimmed(std::string_view text)
{
    return std::string(trim_ascii_space(text));
}

// A key that is missing, unreadable or not valid UTF-8 all give the same empty string, so callers
// cannot tell them apart.
std::string config_string(git_config* config, char const* key)
{
    GitBuf value;
    if (git_config_get_string_buf(value.get(), config, key) < 0)
        return {};
    if (!is_valid_utf8(value.view()))
        return {};
    return std::string(value.view());
}

} // namespace

// Keys are full hexadecimal ids, so commit_entry can look a commit up by its own id. HEAD's label
// goes in first, which puts it ahead of any branch label on the same commit.
Decorations read_decorations(git_repository* repository)
{
    Decorations decorations;
    if (auto head = repository_head(repository); head.is_ok()) {
        if (git_oid const* target = git_reference_target(head.value().get()))
            decorations[hex_of(*target)].push_back(RefLabel{"HEAD", RefKind::Head});
    }

    using ReferenceIteratorPtr = CHandle<git_reference_iterator, git_reference_iterator_free>;
    auto listed = git_out_handle<ReferenceIteratorPtr>(git_reference_iterator_new, repository);
    if (listed.is_error())
        return decorations;
    ReferenceIteratorPtr iterator = listed.release_value();
    // Counts failures in a row only: a success resets it, so the loop stops on the 65th
    // consecutive failure, not the 65th overall.
    int errors = 0;
    while (true) {
        git_reference* raw = nullptr;
        int rc = git_reference_next(&raw, iterator.get());
        if (rc == GIT_ITEROVER)
            break;
        if (rc < 0) {
            if (++errors > max_consecutive_errors)
                break;
            continue;
        }
        errors = 0;
        ReferencePtr reference(raw);
        git_oid const* target = git_reference_target(reference.get());
        // Symbolic references have no direct target and get no label here.
        if (!target)
            continue;
        std::string name = text_of(git_reference_shorthand(reference.get()));
        // The shorthand "HEAD" is skipped because HEAD's label was already added above.
        if (name.empty() || name == "HEAD")
            continue;
        // Any reference that is neither a tag nor a remote-tracking branch is labelled a branch.
        RefKind kind = RefKind::Branch;
        if (git_reference_is_tag(reference.get()))
            kind = RefKind::Tag;
        else if (git_reference_is_remote(reference.get()))
            kind = RefKind::RemoteBranch;
        decorations[hex_of(*target)].push_back(RefLabel{std::move(name), kind});
    }
    return decorations;
}

namespace {

// Calls `visit(reference, type)` for every branch libgit2 lists, skipping unreadable ones.
template<typename Visit>
void for_each_branch(git_repository* repository, git_branch_t which, Visit&& visit)
{
    // When the iterator cannot be made, `visit` is never called and the caller sees no branches.
    auto listed = git_out_handle<BranchIteratorPtr>(git_branch_iterator_new, repository, which);
    if (listed.is_error())
        return;
    BranchIteratorPtr iterator = listed.release_value();
    int errors = 0;
    while (true) {
        git_reference* raw = nullptr;
        git_branch_t type = GIT_BRANCH_LOCAL;
        int rc = git_branch_next(&raw, &type, iterator.get());
        if (rc == GIT_ITEROVER)
            break;
        if (rc < 0) {
            if (++errors > max_consecutive_errors)
                break;
            continue;
        }
        errors = 0;
        // The reference is freed when this iteration ends, so `visit` must not keep the pointer.
        ReferencePtr reference(raw);
        visit(reference.get(), type);
    }
}

} // namespace

CommitEntry commit_entry(git_commit* commit, int64_t now, Decorations const& decorations)
{
    CommitEntry entry;
    entry.id = hex_of(*git_commit_id(commit));
    // Messages and names are stored in the commit's declared encoding, UTF-8 by default.
    char const* encoding = git_commit_message_encoding(commit);
    // Every decoded text goes through the commit's declared encoding; a null encoding is passed on
    // to decode_commit_text as it is.
    auto decode = [&](std::string_view bytes) { return decode_commit_text(bytes, encoding); };
    if (char const* summary = git_commit_summary(commit))
        entry.summary = decode(summary);
    // A null message is treated as empty, which leaves the body empty too.
    std::string_view message = git_commit_message(commit) ? git_commit_message(commit) : "";
    // The body is everything after the first line, trimmed: "Fix\n\nDetails\n" gives the body
    // "Details"; a one-line message has none.
    if (size_t newline = message.find('\n'); newline != std::string_view::npos)
        entry.body = trimmed(decode(message.substr(newline + 1)));
    // An identity stored as UTF-8 but not valid shows as "?" (name) or not at all (e-mail);
    // one in a declared legacy encoding is converted.
    auto identity = [&](char const* text, std::string fallback) {
        if (!text)
            return fallback;
        // The validity check applies only when the declared encoding is UTF-8; names in a declared
        // legacy encoding are always handed to decode.
        if (names_utf8(encoding) && !is_valid_utf8(text))
            return fallback;
        return decode(text);
    };
    git_signature const* author = git_commit_author(commit);
    entry.author_name = identity(author ? author->name : nullptr, "?");
    entry.author_email = identity(author ? author->email : nullptr, std::string());
    entry.time = git_commit_time(commit);
    entry.relative_time = relative_time(now, entry.time);
    unsigned const parents = git_commit_parentcount(commit);
    entry.parents.reserve(parents);
    // A parent id libgit2 cannot give is skipped, so `parents` may hold fewer ids than the parent
    // count.
    for (unsigned k = 0; k < parents; ++k) {
        if (git_oid const* parent = git_commit_parent_id(commit, k))
            entry.parents.push_back(hex_of(*parent));
    }
    if (auto found = decorations.find(entry.id); found != decorations.end())
        entry.refs = found->second;
    return entry;
}

int64_t seconds_now()
{
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// HEAD's commit comes first when HEAD resolves; on an unborn HEAD the local branches stand in.
// Every local and remote branch is added after either way, so the same id may appear more than
// once, e.g. HEAD and its branch.
std::vector<git_oid> history_tips(git_repository* repository)
{
    std::vector<git_oid> tips;
    auto add_branches = [&](git_branch_t which) {
        for_each_branch(repository, which, [&](git_reference* branch, git_branch_t) {
            if (git_oid const* target = git_reference_target(branch))
                tips.push_back(*target);
        });
    };
    git_oid head;
    if (git_reference_name_to_id(&head, repository, "HEAD") == 0) {
        tips.push_back(head);
    } else {
        git_error_clear();
        add_branches(GIT_BRANCH_LOCAL);
    }
    add_branches(GIT_BRANCH_ALL);
    return tips;
}

// Appends at most `limit` ids to `order`. True when the walk ran without error to its end or to
// the limit; false when the walker could not be made or any step failed, though what was read
// stays in `order`.
bool walk_history(git_repository* repository, std::vector<git_oid> const& tips, size_t limit,
                  std::vector<git_oid>& order)
{
    // libgit2 cannot walk a shallow repository (see shallow_history.h); the same starting
    // points are walked without it.
    if (git_repository_is_shallow(repository) == 1) {
        order = shallow_history(repository, tips, limit);
        return true;
    }
    // Clears any error left by the shallow check before the walk starts.
    git_error_clear();
    auto made = git_out_handle<RevwalkPtr>(git_revwalk_new, repository);
    if (made.is_error())
        return false;
    RevwalkPtr walk = made.release_value();
    // Topological order with time as tie-breaker, so no parent is listed before a child.
    git_revwalk_sorting(walk.get(), GIT_SORT_TOPOLOGICAL | GIT_SORT_TIME);
    // A tip that is not a commit (a branch set to a tree) is left out, as git leaves it out.
    for (git_oid const& tip : tips)
        (void)git_revwalk_push(walk.get(), &tip);

    int errors = 0;
    bool complete = true;
    // The limit ends the walk early: with a limit of 500 the walk stops after 500 ids even when
    // the history is longer.
    while (order.size() < limit) {
        git_oid oid;
        int rc = git_revwalk_next(&oid, walk.get());
        if (rc == GIT_ITEROVER)
            break;
        if (rc < 0) {
            complete = false;
            if (++errors > max_consecutive_errors)
                break;
            continue;
        }
        errors = 0;
        order.push_back(oid);
    }
    // Leaves no libgit2 error behind, whether from a failed push or the walk itself.
    git_error_clear();
    return complete;
}

// Appends to `commits` rather than replacing them. A single `now` is taken for all entries so
// their relative times share one reference point; an id that cannot be looked up is skipped and
// the result becomes false.
bool read_commit_entries(git_repository* repository, std::span<git_oid const> ids,
                         Decorations const& decorations, std::vector<CommitEntry>& commits)
{
    int64_t const now = seconds_now();
    bool complete = true;
    commits.reserve(commits.size() + ids.size());
    for (git_oid const& id : ids) {
        auto commit = lookup_commit(repository, id);
        if (commit.is_error()) {
            complete = false;
            continue;
        }
        commits.push_back(commit_entry(commit.value().get(), now, decorations));
    }
    return complete;
}

namespace {

// Reads the history window into `commits`; false when the walk met an error (what it read is
// kept).
bool read_history(git_repository* repository, Decorations const& decorations,
                  std::vector<CommitEntry>& commits)
{
    std::vector<git_oid> order;
    // Both steps always run, so a walk that failed part way still yields the commits it did reach.
    bool const walked = walk_history(repository, history_tips(repository), history_limit, order);
    bool const read = read_commit_entries(repository, order, decorations, commits);
    return walked && read;
}

// One entry per local and remote-tracking branch; `head` is the name read_head shows, compared
// with each local branch's name to mark the current one.
void read_branches(git_repository* repository, std::string const& head,
                   std::vector<BranchEntry>& branches)
{
    for_each_branch(repository, GIT_BRANCH_ALL, [&](git_reference* branch, git_branch_t type) {
        char const* raw_name = nullptr;
        if (git_branch_name(&raw_name, branch) < 0 || !raw_name || !*raw_name)
            return;
        BranchEntry entry;
        entry.name = to_utf8_lossy(raw_name);
        git_oid const* target = git_reference_target(branch);
        if (target)
            entry.target = short_id(*target);
        if (auto found = branch_upstream(branch); found.is_ok()) {
            ReferencePtr const& upstream = found.value();
            char const* upstream_name = nullptr;
            // An upstream whose name is not UTF-8 is left out rather than shown garbled.
            if (git_branch_name(&upstream_name, upstream.get()) == 0 && upstream_name &&
                is_valid_utf8(upstream_name))
                entry.upstream = std::string(upstream_name);
            git_oid const* upstream_target = git_reference_target(upstream.get());
            // Ahead and behind stay zero when either side has no direct target or libgit2 cannot
            // count them.
            size_t ahead = 0, behind = 0;
            if (target && upstream_target &&
                git_graph_ahead_behind(&ahead, &behind, repository, target, upstream_target) == 0) {
                entry.ahead = static_cast<uint32_t>(ahead);
                entry.behind = static_cast<uint32_t>(behind);
            }
        }
        entry.is_remote = type == GIT_BRANCH_REMOTE;
        // A remote-tracking branch is never current, even if its name equals `head`.
        entry.is_current = !entry.is_remote && entry.name == head;
        branches.push_back(std::move(entry));
    });
}

// Resolving "refs/tags/<name>" yields the tag object for an annotated tag, so its target is that
// object's short id and it carries a message; a lightweight tag resolves to what it points at and
// has no message.
void read_tags(git_repository* repository, std::vector<TagEntry>& tags)
{
    StrArray names;
    if (git_tag_list(names.get(), repository) < 0)
        return;
    for (size_t i = 0; i < names.size(); ++i) {
        // A tag whose name is not UTF-8 could not be named back to libgit2: leave it out.
        if (!names.at(i) || !is_valid_utf8(names.at(i)))
            continue;
        TagEntry entry;
        entry.name = names.at(i);
        if (auto object = revparse_single(repository, "refs/tags/" + entry.name); object.is_ok()) {
            git_object* found = object.value().get();
            entry.target = short_id(*git_object_id(found));
            if (git_object_type(found) == GIT_OBJECT_TAG) {
                char const* message = git_tag_message(reinterpret_cast<git_tag*>(found));
                if (message && is_valid_utf8(message))
                    entry.message = trimmed(message);
            }
        }
        tags.push_back(std::move(entry));
    }
}

// The callback may not throw into libgit2, so any exception becomes -1, which ends the listing
// with what was collected so far.
int collect_stash(size_t index, char const* message, git_oid const*, void* payload) noexcept
{
    auto& stashes = *static_cast<std::vector<StashEntry>*>(payload);
    try {
        StashEntry entry;
        entry.message = text_of(message);
        entry.index = index;
        std::string_view text = entry.message;
        // Only messages of the form "WIP on main: 1a2b3c4 Fix" name a branch, here "main"; other
        // messages leave the branch empty.
        if (text.starts_with("WIP on ")) {
            text.remove_prefix(7);
            entry.branch = std::string(text.substr(0, text.find(':')));
        }
        stashes.push_back(std::move(entry));
    } catch (...) {
        return -1;
    }
    return 0;
}

// The stash listing runs on a handle of its own so that it cannot disturb the caller's.
void read_stashes(git_repository* own_handle, std::vector<StashEntry>& stashes)
{
    (void)git_stash_foreach(own_handle, collect_stash, &stashes);
}

// Without both the remote names and a configuration snapshot no remote is listed. A remote whose
// URL is missing or not valid UTF-8 is still listed, with an empty URL.
void read_remotes(git_repository* repository, std::vector<RemoteEntry>& remotes)
{
    auto names = list_remote_names(repository);
    auto config = repository_config_snapshot(repository);
    if (names.is_error() || config.is_error())
        return;
    for (auto& name : names.value()) {
        // A remote whose name is not UTF-8 could not be named back to libgit2: leave it out.
        if (!is_valid_utf8(name))
            continue;
        // Read from the configuration rather than loaded with git_remote_lookup, whose
        // insteadOf lookups leak (see read_remote_urls).
        auto urls = read_remote_urls(config.value().get(), name);
        if (urls.is_error())
            continue;
        auto& url = urls.value().url;
        remotes.push_back(RemoteEntry{std::move(name), url && is_valid_utf8(*url) ? std::move(*url)
                                                                                  : std::string()});
    }
}

} // namespace

// A bare repository has no working directory and leaves both fields as they were.
void read_workdir(git_repository* repository, RepositorySnapshot& snapshot)
{
    char const* workdir = git_repository_workdir(repository);
    if (!workdir)
        return;
    snapshot.workdir = text_of(workdir);
    std::string_view path = snapshot.workdir;
    while (!path.empty() && path.back() == '/')
        path.remove_suffix(1);
    std::string_view last =
        path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
    // The name is the last path component after trailing slashes go: "/home/u/proj/" gives "proj";
    // an empty, "." or ".." component gives "repository".
    snapshot.name = last.empty() || last == "." || last == ".." ? "repository" : std::string(last);
}

void read_identity(git_repository* repository, RepositorySnapshot& snapshot)
{
    auto opened = repository_config(repository);
    if (opened.is_error())
        return;
    ConfigPtr const& config = opened.value();
    snapshot.user_name = config_string(config.get(), "user.name");
    snapshot.user_email = config_string(config.get(), "user.email");
}

// When HEAD cannot be resolved, as on a branch with no commits, a placeholder is shown; a detached
// HEAD shows its short id.
void read_head(git_repository* repository, RepositorySnapshot& snapshot)
{
    auto found = repository_head(repository);
    if (found.is_error()) {
        snapshot.head = "(no commits yet)";
        return;
    }
    ReferencePtr const& head = found.value();
    if (git_reference_is_branch(head.get())) {
        char const* name = git_reference_shorthand(head.get());
        snapshot.head = name && is_valid_utf8(name) ? std::string(name) : "HEAD";
        return;
    }
    git_oid const* target = git_reference_target(head.get());
    snapshot.head = "detached @ " + (target ? short_id(*target) : std::string("HEAD"));
}

namespace {

// A file outside a sparse checkout is missing from the disk on purpose; it is not deleted.
bool is_skip_worktree(git_repository* repository, char const* path)
{
    auto index = repository_index(repository);
    if (index.is_error())
        return false;
    git_index_entry const* entry = git_index_get_bypath(index.value().get(), path, 0);
    return entry && (entry->flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE);
}

} // namespace

// Adds at most one staged and one working-tree entry per status entry. The path is the old side of
// the head-to-index delta when there is one, else of the index-to-workdir delta, so a renamed file
// is listed under its old path.
void push_status_entry(git_repository* repository, unsigned status,
                       git_diff_delta const* head_to_index, git_diff_delta const* index_to_workdir,
                       RepositorySnapshot& snapshot)
{
    git_diff_delta const* side = head_to_index ? head_to_index : index_to_workdir;
    if (!side || !side->old_file.path || !*side->old_file.path)
        return;
    // A deletion of a skip-worktree file is dropped, since sparse checkout leaves that file off
    // the disk by design.
    if ((status & GIT_STATUS_WT_DELETED) && is_skip_worktree(repository, side->old_file.path))
        status &= ~GIT_STATUS_WT_DELETED;
    std::string const raw_path = side->old_file.path;
    std::string const path = to_utf8_lossy(raw_path);

    auto push = [&](std::vector<FileEntry>& list, ChangeArea area, ChangeKind kind) {
        // The raw bytes are kept beside the display path so the file can later be named to libgit2
        // exactly as stored.
        list.push_back(FileEntry{path, std::nullopt, 0, 0, area, kind, raw_path});
    };
    // The staged checks run in priority order, so only the first matching flag counts; a
    // conflicted file goes to the staged list but is marked as unstaged.
    if (status & GIT_STATUS_CONFLICTED)
        push(snapshot.staged, ChangeArea::Unstaged, ChangeKind::Conflicted);
    else if (status & GIT_STATUS_INDEX_NEW)
        push(snapshot.staged, ChangeArea::Staged, ChangeKind::Added);
    else if (status & GIT_STATUS_INDEX_MODIFIED)
        push(snapshot.staged, ChangeArea::Staged, ChangeKind::Modified);
    else if (status & GIT_STATUS_INDEX_DELETED)
        push(snapshot.staged, ChangeArea::Staged, ChangeKind::Deleted);
    else if (status & GIT_STATUS_INDEX_RENAMED)
        push(snapshot.staged, ChangeArea::Staged, ChangeKind::Renamed);
    else if (status & GIT_STATUS_INDEX_TYPECHANGE)
        push(snapshot.staged, ChangeArea::Staged, ChangeKind::TypeChanged);

    if (status & GIT_STATUS_WT_NEW)
        push(snapshot.untracked, ChangeArea::Untracked, ChangeKind::Untracked);
    else if (status & GIT_STATUS_WT_MODIFIED)
        push(snapshot.unstaged, ChangeArea::Unstaged, ChangeKind::Modified);
    else if (status & GIT_STATUS_WT_DELETED)
        push(snapshot.unstaged, ChangeArea::Unstaged, ChangeKind::Deleted);
    else if (status & GIT_STATUS_WT_RENAMED)
        push(snapshot.unstaged, ChangeArea::Unstaged, ChangeKind::Renamed);
    else if (status & GIT_STATUS_WT_TYPECHANGE)
        push(snapshot.unstaged, ChangeArea::Unstaged, ChangeKind::TypeChanged);
}

// Untracked directories are listed file by file and renames are detected on both sides;
// `extra_flags` are added to these, and any failure gives null.
StatusListPtr status_list(git_repository* repository, unsigned extra_flags)
{
    git_status_options options = GIT_STATUS_OPTIONS_INIT;
    options.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
    options.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS |
                    GIT_STATUS_OPT_RENAMES_HEAD_TO_INDEX | GIT_STATUS_OPT_RENAMES_INDEX_TO_WORKDIR |
                    extra_flags;
    auto made = git_out_handle<StatusListPtr>(git_status_list_new, repository, &options);
    return made.is_ok() ? made.release_value() : nullptr;
}

// Fills the three file lists; false when the status list cannot be made (a bare repository).
bool read_status(git_repository* repository, RepositorySnapshot& snapshot)
{
    StatusListPtr const list = status_list(repository);
    if (!list)
        return false;
    size_t const count = git_status_list_entrycount(list.get());
    for (size_t i = 0; i < count; ++i) {
        if (git_status_entry const* entry = git_status_byindex(list.get(), i))
            push_status_entry(repository, entry->status, entry->head_to_index,
                              entry->index_to_workdir, snapshot);
    }
    return true;
}

// With `without_submodules` every submodule is left out of the diff, so a caller can add submodule
// changes itself as snapshot_gitlinks.h describes. Failure gives null.
DiffPtr unstaged_diff(git_repository* repository, bool without_submodules)
{
    git_diff_options options = GIT_DIFF_OPTIONS_INIT;
    options.flags = GIT_DIFF_INCLUDE_UNTRACKED | GIT_DIFF_RECURSE_UNTRACKED_DIRS;
    options.context_lines = 3;
    if (without_submodules)
        options.ignore_submodules = GIT_SUBMODULE_IGNORE_ALL;
    auto diff = git_out_handle<DiffPtr>(git_diff_index_to_workdir, repository, nullptr, &options);
    return diff.is_ok() ? diff.release_value() : nullptr;
}

// Without a readable HEAD commit the tree stays null, so the diff compares the index with an empty
// tree and every entry shows as added.
DiffPtr staged_diff(git_repository* repository)
{
    TreePtr head_tree;
    if (auto head = repository_head(repository); head.is_ok()) {
        if (auto commit = peel_reference_to_commit(head.value().get()); commit.is_ok()) {
            if (auto tree = commit_tree(commit.value().get()); tree.is_ok())
                head_tree = tree.release_value();
        }
    }
    git_diff_options options = GIT_DIFF_OPTIONS_INIT;
    options.context_lines = 3;
    auto diff = git_out_handle<DiffPtr>(git_diff_tree_to_index, repository, head_tree.get(),
                                        nullptr, &options);
    return diff.is_ok() ? diff.release_value() : nullptr;
}

// A second handle on the repository that `repository` has open; null when it cannot be opened.
RepositoryPtr open_second_handle(git_repository* repository)
{
    // The path is already the git directory, so no search upward is needed.
    auto second =
        open_repository_at(git_repository_path(repository), GIT_REPOSITORY_OPEN_NO_SEARCH);
    if (second.is_error())
        return nullptr;
    return second.release_value();
}

// `stash_handle` is a handle of the stash listing's own, or null when none could be opened.
bool read_history_part(git_repository* repository, git_repository* stash_handle,
                       std::string const& head, HistoryPart& part)
{
    // Decorations are read before the history because every commit entry copies its labels from
    // them.
    Decorations const decorations = read_decorations(repository);
    bool const complete = read_history(repository, decorations, part.commits);
    read_branches(repository, head, part.branches);
    read_tags(repository, part.tags);
    if (stash_handle)
        read_stashes(stash_handle, part.stashes);
    read_remotes(repository, part.remotes);
    // The result reflects only the history walk and commit reading; branches, tags, stashes and
    // remotes fail silently.
    return complete;
}

} // namespace git_client
