#include "git/snapshot_read.h"

#include "git/relative_time.h"
#include "git/repository.h"
#include "git/snapshot_text.h"
#include "base/text.h"
#include "base/utf8.h"

#include <chrono>
#include <unordered_map>

namespace git_client {

namespace {

constexpr size_t k_history_limit = 400;

// libgit2 iterators that keep failing are abandoned after this many errors in a row.
constexpr int k_max_consecutive_errors = 64;

std::string text_of(char const* bytes)
{
    return bytes ? to_utf8_lossy(bytes) : std::string();
}

std::string hex_of(git_oid const& oid)
{
    char hex[GIT_OID_HEXSZ + 1] = {};
    git_oid_tostr(hex, sizeof hex, &oid);
    return std::string(hex, GIT_OID_HEXSZ);
}

std::string trimmed(std::string_view text)
{
    return std::string(trim_ascii_space(text));
}

std::string config_string(git_config* config, char const* key)
{
    GitBuf value;
    if (git_config_get_string_buf(value.get(), config, key) < 0)
        return {};
    if (!is_valid_utf8(value.view()))
        return {};
    return std::string(value.view());
}

using Decorations = std::unordered_map<std::string, std::vector<RefLabel>>;

Decorations read_decorations(git_repository* repository)
{
    Decorations decorations;
    git_reference* raw_head = nullptr;
    if (git_repository_head(&raw_head, repository) == 0) {
        ReferencePtr head(raw_head);
        if (git_oid const* target = git_reference_target(head.get()))
            decorations[hex_of(*target)].push_back(RefLabel{"HEAD", RefKind::Head});
    }

    git_reference_iterator* raw_iterator = nullptr;
    if (git_reference_iterator_new(&raw_iterator, repository) < 0)
        return decorations;
    CHandle<git_reference_iterator, git_reference_iterator_free> iterator(raw_iterator);
    int errors = 0;
    while (true) {
        git_reference* raw = nullptr;
        int rc = git_reference_next(&raw, iterator.get());
        if (rc == GIT_ITEROVER)
            break;
        if (rc < 0) {
            if (++errors > k_max_consecutive_errors)
                break;
            continue;
        }
        errors = 0;
        ReferencePtr reference(raw);
        git_oid const* target = git_reference_target(reference.get());
        if (!target)
            continue;
        std::string name = text_of(git_reference_shorthand(reference.get()));
        if (name.empty() || name == "HEAD")
            continue;
        RefKind kind = RefKind::Branch;
        if (git_reference_is_tag(reference.get()))
            kind = RefKind::Tag;
        else if (git_reference_is_remote(reference.get()))
            kind = RefKind::RemoteBranch;
        decorations[hex_of(*target)].push_back(RefLabel{std::move(name), kind});
    }
    return decorations;
}

// Calls `visit(reference, type)` for every branch libgit2 lists, skipping unreadable ones.
template<typename Visit>
void for_each_branch(git_repository* repository, git_branch_t which, Visit&& visit)
{
    git_branch_iterator* raw_iterator = nullptr;
    if (git_branch_iterator_new(&raw_iterator, repository, which) < 0)
        return;
    BranchIteratorPtr iterator(raw_iterator);
    int errors = 0;
    while (true) {
        git_reference* raw = nullptr;
        git_branch_t type = GIT_BRANCH_LOCAL;
        int rc = git_branch_next(&raw, &type, iterator.get());
        if (rc == GIT_ITEROVER)
            break;
        if (rc < 0) {
            if (++errors > k_max_consecutive_errors)
                break;
            continue;
        }
        errors = 0;
        ReferencePtr reference(raw);
        visit(reference.get(), type);
    }
}

CommitEntry commit_entry(git_commit* commit, int64_t now, Decorations const& decorations)
{
    CommitEntry entry;
    entry.id = hex_of(*git_commit_id(commit));
    // Messages and names are stored in the commit's declared encoding, UTF-8 by default.
    char const* encoding = git_commit_message_encoding(commit);
    auto decode = [&](std::string_view bytes) { return decode_commit_text(bytes, encoding); };
    if (char const* summary = git_commit_summary(commit))
        entry.summary = decode(summary);
    std::string_view message = git_commit_message(commit) ? git_commit_message(commit) : "";
    if (size_t newline = message.find('\n'); newline != std::string_view::npos)
        entry.body = trimmed(decode(message.substr(newline + 1)));
    // An identity stored as UTF-8 but not valid shows as "?" (name) or not at all (e-mail);
    // one in a declared legacy encoding is converted.
    auto identity = [&](char const* text, std::string fallback) {
        if (!text)
            return fallback;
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
    for (unsigned k = 0; k < parents; ++k) {
        if (git_oid const* parent = git_commit_parent_id(commit, k))
            entry.parents.push_back(hex_of(*parent));
    }
    if (auto found = decorations.find(entry.id); found != decorations.end())
        entry.refs = found->second;
    return entry;
}

void read_history(git_repository* repository, Decorations const& decorations,
                  std::vector<CommitEntry>& commits)
{
    git_revwalk* raw_walk = nullptr;
    if (git_revwalk_new(&raw_walk, repository) < 0)
        return;
    RevwalkPtr walk(raw_walk);
    git_revwalk_sorting(walk.get(), GIT_SORT_TOPOLOGICAL | GIT_SORT_TIME);

    auto push_branches = [&](git_branch_t which) {
        for_each_branch(repository, which, [&](git_reference* branch, git_branch_t) {
            if (git_oid const* target = git_reference_target(branch))
                (void)git_revwalk_push(walk.get(), target);
        });
    };
    if (git_revwalk_push_head(walk.get()) < 0)
        push_branches(GIT_BRANCH_LOCAL);
    push_branches(GIT_BRANCH_ALL);

    int64_t const now = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    size_t steps = 0;
    int errors = 0;
    while (steps < k_history_limit) {
        git_oid oid;
        int rc = git_revwalk_next(&oid, walk.get());
        if (rc == GIT_ITEROVER)
            break;
        if (rc < 0) {
            if (++errors > k_max_consecutive_errors)
                break;
            continue;
        }
        errors = 0;
        ++steps;
        git_commit* raw_commit = nullptr;
        if (git_commit_lookup(&raw_commit, repository, &oid) < 0)
            continue;
        CommitPtr commit(raw_commit);
        commits.push_back(commit_entry(commit.get(), now, decorations));
    }
}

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
        git_reference* raw_upstream = nullptr;
        if (git_branch_upstream(&raw_upstream, branch) == 0) {
            ReferencePtr upstream(raw_upstream);
            char const* upstream_name = nullptr;
            // An upstream whose name is not UTF-8 is left out rather than shown garbled.
            if (git_branch_name(&upstream_name, upstream.get()) == 0 && upstream_name &&
                is_valid_utf8(upstream_name))
                entry.upstream = std::string(upstream_name);
            git_oid const* upstream_target = git_reference_target(upstream.get());
            size_t ahead = 0, behind = 0;
            if (target && upstream_target &&
                git_graph_ahead_behind(&ahead, &behind, repository, target, upstream_target) == 0) {
                entry.ahead = static_cast<uint32_t>(ahead);
                entry.behind = static_cast<uint32_t>(behind);
            }
        }
        entry.is_remote = type == GIT_BRANCH_REMOTE;
        entry.is_current = !entry.is_remote && entry.name == head;
        branches.push_back(std::move(entry));
    });
}

void read_tags(git_repository* repository, std::vector<TagEntry>& tags)
{
    git_strarray names = {nullptr, 0};
    if (git_tag_list(&names, repository) < 0)
        return;
    for (size_t i = 0; i < names.count; ++i) {
        // A tag whose name is not UTF-8 could not be named back to libgit2: leave it out.
        if (!names.strings[i] || !is_valid_utf8(names.strings[i]))
            continue;
        TagEntry entry;
        entry.name = names.strings[i];
        std::string const spec = std::string("refs/tags/") + names.strings[i];
        git_object* raw = nullptr;
        if (git_revparse_single(&raw, repository, spec.c_str()) == 0) {
            ObjectPtr object(raw);
            entry.target = short_id(*git_object_id(object.get()));
            if (git_object_type(object.get()) == GIT_OBJECT_TAG) {
                char const* message = git_tag_message(reinterpret_cast<git_tag*>(object.get()));
                if (message && is_valid_utf8(message))
                    entry.message = trimmed(message);
            }
        }
        tags.push_back(std::move(entry));
    }
    git_strarray_dispose(&names);
}

int collect_stash(size_t index, char const* message, git_oid const*, void* payload) noexcept
{
    auto& stashes = *static_cast<std::vector<StashEntry>*>(payload);
    try {
        StashEntry entry;
        entry.message = text_of(message);
        entry.index = index;
        std::string_view text = entry.message;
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

void read_remotes(git_repository* repository, std::vector<RemoteEntry>& remotes)
{
    git_strarray names = {nullptr, 0};
    if (git_remote_list(&names, repository) < 0)
        return;
    for (size_t i = 0; i < names.count; ++i) {
        // A remote whose name is not UTF-8 could not be named back to libgit2: leave it out.
        if (!names.strings[i] || !is_valid_utf8(names.strings[i]))
            continue;
        git_remote* raw = nullptr;
        if (git_remote_lookup(&raw, repository, names.strings[i]) < 0)
            continue;
        RemotePtr remote(raw);
        char const* url = git_remote_url(remote.get());
        remotes.push_back(RemoteEntry{names.strings[i], url && is_valid_utf8(url) ? std::string(url)
                                                                                  : std::string()});
    }
    git_strarray_dispose(&names);
}

} // namespace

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
    snapshot.name = last.empty() || last == "." || last == ".." ? "repository" : std::string(last);
}

void read_identity(git_repository* repository, RepositorySnapshot& snapshot)
{
    git_config* raw = nullptr;
    if (git_repository_config(&raw, repository) < 0)
        return;
    ConfigPtr config(raw);
    snapshot.user_name = config_string(config.get(), "user.name");
    snapshot.user_email = config_string(config.get(), "user.email");
}

void read_head(git_repository* repository, RepositorySnapshot& snapshot)
{
    git_reference* raw = nullptr;
    if (git_repository_head(&raw, repository) < 0) {
        snapshot.head = "(no commits yet)";
        return;
    }
    ReferencePtr head(raw);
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
    git_index* raw = nullptr;
    if (git_repository_index(&raw, repository) < 0)
        return false;
    IndexPtr index(raw);
    git_index_entry const* entry = git_index_get_bypath(index.get(), path, 0);
    return entry && (entry->flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE);
}

} // namespace

void push_status_entry(git_repository* repository, unsigned status,
                       git_diff_delta const* head_to_index,
                       git_diff_delta const* index_to_workdir, RepositorySnapshot& snapshot)
{
    git_diff_delta const* side = head_to_index ? head_to_index : index_to_workdir;
    if (!side || !side->old_file.path || !*side->old_file.path)
        return;
    if ((status & GIT_STATUS_WT_DELETED) && is_skip_worktree(repository, side->old_file.path))
        status &= ~GIT_STATUS_WT_DELETED;
    std::string path = to_utf8_lossy(side->old_file.path);
    if (path.empty())
        return;

    auto push = [&](std::vector<FileEntry>& list, ChangeArea area, ChangeKind kind) {
        list.push_back(FileEntry{path, std::nullopt, 0, 0, area, kind});
    };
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

    if (status & GIT_STATUS_WT_NEW)
        push(snapshot.untracked, ChangeArea::Untracked, ChangeKind::Untracked);
    else if (status & GIT_STATUS_WT_MODIFIED)
        push(snapshot.unstaged, ChangeArea::Unstaged, ChangeKind::Modified);
    else if (status & GIT_STATUS_WT_DELETED)
        push(snapshot.unstaged, ChangeArea::Unstaged, ChangeKind::Deleted);
    else if (status & GIT_STATUS_WT_RENAMED)
        push(snapshot.unstaged, ChangeArea::Unstaged, ChangeKind::Renamed);
}

// Fills the three file lists; false when the status list cannot be made (a bare repository).
bool read_status(git_repository* repository, RepositorySnapshot& snapshot)
{
    git_status_options options = GIT_STATUS_OPTIONS_INIT;
    options.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
    options.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS |
                    GIT_STATUS_OPT_RENAMES_HEAD_TO_INDEX | GIT_STATUS_OPT_RENAMES_INDEX_TO_WORKDIR;
    git_status_list* raw = nullptr;
    if (git_status_list_new(&raw, repository, &options) < 0)
        return false;
    StatusListPtr list(raw);
    size_t const count = git_status_list_entrycount(list.get());
    for (size_t i = 0; i < count; ++i) {
        if (git_status_entry const* entry = git_status_byindex(list.get(), i))
            push_status_entry(repository, entry->status, entry->head_to_index,
                              entry->index_to_workdir, snapshot);
    }
    return true;
}

DiffPtr unstaged_diff(git_repository* repository)
{
    git_diff_options options = GIT_DIFF_OPTIONS_INIT;
    options.flags = GIT_DIFF_INCLUDE_UNTRACKED | GIT_DIFF_RECURSE_UNTRACKED_DIRS;
    options.context_lines = 3;
    git_diff* raw = nullptr;
    if (git_diff_index_to_workdir(&raw, repository, nullptr, &options) < 0)
        return nullptr;
    return DiffPtr(raw);
}

DiffPtr staged_diff(git_repository* repository)
{
    TreePtr head_tree;
    git_object* raw_tree = nullptr;
    if (git_revparse_single(&raw_tree, repository, "HEAD^{tree}") == 0)
        head_tree.reset(reinterpret_cast<git_tree*>(raw_tree));
    git_diff_options options = GIT_DIFF_OPTIONS_INIT;
    options.context_lines = 3;
    git_diff* raw = nullptr;
    if (git_diff_tree_to_index(&raw, repository, head_tree.get(), nullptr, &options) < 0)
        return nullptr;
    return DiffPtr(raw);
}

// A second handle on the repository that `repository` has open; null when it cannot be opened.
RepositoryPtr open_second_handle(git_repository* repository)
{
    git_repository* raw = nullptr;
    if (git_repository_open_ext(&raw, git_repository_path(repository),
                                GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) < 0)
        return nullptr;
    return RepositoryPtr(raw);
}

// `stash_handle` is a handle of the stash listing's own, or null when none could be opened.
void read_history_part(git_repository* repository, git_repository* stash_handle,
                       std::string const& head, HistoryPart& part)
{
    Decorations const decorations = read_decorations(repository);
    read_history(repository, decorations, part.commits);
    read_branches(repository, head, part.branches);
    read_tags(repository, part.tags);
    if (stash_handle)
        read_stashes(stash_handle, part.stashes);
    read_remotes(repository, part.remotes);
}

} // namespace git_client
