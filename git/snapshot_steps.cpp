#include "git/snapshot_steps.h"

#include "git/commit_graph_cache.h"
#include "git/file_diffs.h"
#include "git/graph.h"
#include "git/relative_time.h"
#include "git/snapshot_attributes.h"
#include "git/snapshot_cache_tree.h"
#include "git/snapshot_gitlinks.h"
#include "git/snapshot_read.h"
#include "git/snapshot_reuse.h"
#include "git/snapshot_status.h"
#include "git/snapshot_worktree.h"
#include "git2/git2.h"
#include "git2/lookup.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <iterator>
#include <string_view>
#include <strings.h>
#include <thread>

namespace git_client {

namespace {

// The straightforward load on one thread: libgit2's status list, both diffs, the history.
void load_plain(git_repository* repository, LoadedSnapshot& loaded)
{
    RepositorySnapshot& snapshot = loaded.snapshot;
    if (read_status(repository, snapshot)) {
        if (DiffPtr diff = unstaged_diff(repository))
            build_file_diffs(repository, diff.get(), DiffSide::Unstaged, loaded);
        if (DiffPtr diff = staged_diff(repository))
            build_file_diffs(repository, diff.get(), DiffSide::Staged, loaded);
    }
    HistoryPart part;
    RepositoryPtr stash_handle = open_second_handle(repository);
    read_history_part(repository, stash_handle.get(), snapshot.head, part);
    part.move_into(snapshot);
}

// A diff made as the status list makes it; `diff` is null when it would hold nothing.
struct StatusDiff {
    bool ok = false;
    DiffPtr diff;
    std::vector<GitlinkChange> gitlinks; // changed submodules `diff` leaves out
    bool gitlinks_apart = false;         // `diff` leaves submodules out
};

// The status list's diff that `make` builds, limited to exactly the `candidates` when there
// are any (none: nothing changed); with no list the diff looks at everything.
template<typename MakeDiff>
StatusDiff diff_of_candidates(std::optional<std::vector<std::string>> candidates, MakeDiff make)
{
    git_diff_options options = status_diff_options();
    std::vector<char*> pathspec;
    if (candidates) {
        if (candidates->empty())
            return {true, nullptr};
        for (auto& path : *candidates)
            pathspec.push_back(path.data());
        options.flags |= GIT_DIFF_DISABLE_PATHSPEC_MATCH;
        options.pathspec = {pathspec.data(), pathspec.size()};
    }
    git_diff* raw = nullptr;
    if (make(&raw, &options) < 0)
        return {};
    return {true, DiffPtr(raw)};
}

// The status list's diff from HEAD to the index, limited to `paths` when given (the
// index's cached tree ids limit it otherwise, so unchanged trees are never read). Not ok when
// the status list itself would fail (HEAD names something that is not a commit).
StatusDiff status_staged_diff(git_repository* repository,
                              std::optional<std::vector<std::string>> paths = std::nullopt)
{
    TreePtr head_tree;
    auto head = repository_head(repository);
    if (head.is_ok()) {
        auto tree =
            git_out_handle<ObjectPtr>(git_reference_peel, head.value().get(), GIT_OBJECT_TREE);
        if (tree.is_error())
            return {};
        head_tree.reset(reinterpret_cast<git_tree*>(tree.release_value().release()));
    } else if (auto code = head.error().find_code(ErrorDomain::Git);
               !code || (code->value != GIT_ENOTFOUND && code->value != GIT_EUNBORNBRANCH)) {
        return {};
    }
    auto opened_index = repository_index(repository);
    if (opened_index.is_error())
        return {};
    IndexPtr index = opened_index.release_value();

    if (!paths)
        paths = staged_candidate_paths(index.get(), head_tree.get());
    return diff_of_candidates(std::move(paths),
                              [&](git_diff** diff, git_diff_options const* options) {
                                  return git_diff_tree_to_index(diff, repository, head_tree.get(),
                                                                index.get(), options);
                              });
}

// The start of the working-tree side: the index, and the paths that may differ from it.
struct UnstagedStart {
    IndexPtr index;
    std::optional<std::vector<std::string>> candidates;
    // The pass showed that no attributes can apply.
    bool plain_contents = false;
};

// The working tree is read once, cheaply, to find the paths that may have changed; libgit2
// then looks only at those. With `reuse`, the paths it names stand in for the working-tree
// pass, and the paths used are kept in it. Null index when it cannot be read.
UnstagedStart start_unstaged_side(git_repository* repository, SnapshotReuse* reuse)
{
    UnstagedStart start;
    auto opened_index = repository_index(repository);
    if (opened_index.is_error())
        return start;
    start.index = opened_index.release_value();
    // Pick up an index written since it was loaded, as libgit2's own diff does.
    if (git_index_read(start.index.get(), false) < 0)
        git_error_clear();

    start.candidates = reuse && reuse->unstaged_candidates
                           ? std::move(reuse->unstaged_candidates)
                           : unstaged_candidate_paths(repository, start.index.get());
    start.plain_contents =
        start.candidates &&
        attributes_cannot_apply(repository, start.index.get(), *start.candidates);
    if (reuse)
        reuse->candidates = start.candidates;
    return start;
}

// The status list's diff from the index to the working tree limited to `candidates`, with
// submodules left out when `gitlinks` holds them.
StatusDiff diff_unstaged_candidates(git_repository* repository, git_index* index,
                                    std::optional<std::vector<std::string>> candidates,
                                    std::optional<std::vector<GitlinkChange>> gitlinks)
{
    StatusDiff made = diff_of_candidates(
        std::move(candidates), [&](git_diff** diff, git_diff_options const* options) {
            git_diff_options own = *options;
            if (gitlinks)
                own.ignore_submodules = GIT_SUBMODULE_IGNORE_ALL;
            return git_diff_index_to_workdir(diff, repository, index, &own);
        });
    if (made.ok && gitlinks) {
        made.gitlinks = std::move(*gitlinks);
        made.gitlinks_apart = true;
    }
    return made;
}

// The status list's diff from the index to the working tree, limited to the candidates.
StatusDiff status_unstaged_diff(git_repository* repository, UnstagedStart start)
{
    if (!start.index)
        return {};
    // Submodules are compared apart, so that libgit2's diff never reaches its submodule code.
    auto gitlinks = changed_gitlinks(repository, start.index.get(),
                                     start.candidates ? &*start.candidates : nullptr);
    return diff_unstaged_candidates(repository, start.index.get(), std::move(start.candidates),
                                    std::move(gitlinks));
}

// Whether `path` is one of the `paths` (sorted, candidate form) or lies under one of them.
bool covered_by(std::vector<std::string> const& paths, std::string_view path)
{
    auto listed = [&](std::string_view name) {
        return std::binary_search(paths.begin(), paths.end(), name, std::less<>());
    };
    if (listed(path))
        return true;
    for (size_t slash = path.find('/'); slash != std::string_view::npos;
         slash = path.find('/', slash + 1)) {
        if (listed(path.substr(0, slash + 1)))
            return true;
    }
    return false;
}

// The order of a working-tree diff's deltas.
bool delta_before(git_diff_delta const* a, git_diff_delta const* b)
{
    return std::strcmp(a->new_file.path, b->new_file.path) < 0;
}

// The deltas taken over and those of `fresh` (which may be null), in the order one diff of
// them all would give. nullopt where that one diff would hold more: a rename (a deleted file
// and a new one are both present), or two deltas of one path.
std::optional<std::vector<DeltaSource>>
merged_sources(std::vector<git_diff_delta const*> const& kept, git_diff* fresh)
{
    size_t const count = fresh ? git_diff_num_deltas(fresh) : 0;
    std::vector<DeltaSource> sources;
    sources.reserve(kept.size() + count);
    for (git_diff_delta const* delta : kept)
        sources.push_back({delta, nullptr, 0});
    for (size_t i = 0; i < count; ++i) {
        git_diff_delta const* delta = git_diff_get_delta(fresh, i);
        if (!delta || !delta->new_file.path)
            return std::nullopt;
        sources.push_back({delta, fresh, i});
    }
    std::stable_sort(
        sources.begin(), sources.end(),
        [](DeltaSource const& a, DeltaSource const& b) { return delta_before(a.delta, b.delta); });
    bool deleted = false;
    bool added = false;
    for (size_t i = 0; i < sources.size(); ++i) {
        git_delta_t const status = sources[i].delta->status;
        deleted = deleted || status == GIT_DELTA_DELETED;
        added = added || status == GIT_DELTA_UNTRACKED || status == GIT_DELTA_ADDED;
        if (i > 0 && !delta_before(sources[i - 1].delta, sources[i].delta))
            return std::nullopt;
    }
    if (deleted && added)
        return std::nullopt;
    return sources;
}

// The working-tree side of a reload, made by re-diffing only the paths that changed since the
// previous load (and those whose texts were not kept) and taking the previous load's other
// deltas and texts over. False, leaving `side` alone, where that might not give what a diff of
// every candidate gives: the caller diffs them all then.
bool read_unstaged_side_again(git_repository* repository, git_index* index,
                              std::vector<std::string> const& candidates, SnapshotReuse& reuse,
                              StatusSide& side)
{
    if (!reuse.changed_paths || !reuse.unstaged_deltas)
        return false;
    // Submodules are compared apart, as in the diff of every candidate.
    auto gitlinks = changed_gitlinks(repository, index, &candidates);
    if (!gitlinks)
        return false;
    std::vector<std::string> changed;
    for (auto const& path : *reuse.changed_paths) {
        changed.push_back(path);
        changed.push_back(path + "/");
    }
    std::sort(changed.begin(), changed.end());
    std::vector<std::string> again = changed;
    std::vector<git_diff_delta const*> kept;
    for (git_diff_delta const* delta : reuse.unstaged_deltas->deltas()) {
        if (!delta->old_file.path || !delta->new_file.path ||
            std::strcmp(delta->old_file.path, delta->new_file.path) != 0)
            return false;
        std::string_view const path = delta->new_file.path;
        if (covered_by(changed, path))
            continue;
        // A submodule's delta follows commits and files inside it, which no hint names.
        bool const submodule = delta->old_file.mode == GIT_FILEMODE_COMMIT ||
                               delta->new_file.mode == GIT_FILEMODE_COMMIT;
        if (!submodule && (delta->status == GIT_DELTA_UNTRACKED ||
                           reuse.patches.has(DiffSide::Unstaged, delta->new_file.path))) {
            kept.push_back(delta);
            continue;
        }
        again.emplace_back(path);
        again.push_back(std::string(path) + "/");
    }
    std::sort(again.begin(), again.end());
    again.erase(std::unique(again.begin(), again.end()), again.end());

    StatusDiff made =
        diff_unstaged_candidates(repository, index, std::move(again), std::move(gitlinks));
    if (!made.ok || (made.diff && has_type_change(made.diff.get())))
        return false;

    auto sources = merged_sources(kept, made.diff.get());
    if (!sources)
        return false;
    auto files =
        parse_delta_files_from_contents(repository, *sources, DiffSide::Unstaged, reuse.patches);
    if (!files)
        return false;
    DeltaCopies copies;
    for (DeltaSource const& source : *sources)
        copies.add(*source.delta);
    side.diff = std::move(made.diff);
    side.copies = std::move(copies);
    side.files = std::move(*files);
    for (auto const& gitlink : made.gitlinks)
        side.files.push_back(gitlink_file_diff(gitlink));
    side.gitlinks = std::move(made.gitlinks);
    side.gitlinks_apart = true;
    side.made = side.printed = side.usable = true;
    return true;
}

// The staged side of a reload, made by diffing HEAD's tree against the index for only the
// paths where either changed since the previous load, and taking the previous side's other
// deltas and files over. False, leaving `side` alone, where that might not give what the
// whole diff gives (a rename, a type change, a failure): the caller diffs everything then.
// `contents`: print the files from their contents, as the previous side's were.
bool read_staged_side_again(git_repository* repository, bool contents, SnapshotReuse& reuse,
                            StatusSide& side)
{
    if (!reuse.staged_paths || !reuse.staged)
        return false;
    StatusSide& previous = *reuse.staged;
    if (!previous.made || !previous.printed || !previous.usable)
        return false;
    std::vector<std::string> const& paths = *reuse.staged_paths;
    std::vector<git_diff_delta const*> kept;
    for (git_diff_delta const* delta : previous.deltas()) {
        // A rename pairs two paths, and which ones depends on every other delta.
        if (!delta->old_file.path || !delta->new_file.path ||
            std::strcmp(delta->old_file.path, delta->new_file.path) != 0 ||
            delta->status == GIT_DELTA_RENAMED || delta->status == GIT_DELTA_COPIED)
            return false;
        if (!covered_by(paths, delta->new_file.path))
            kept.push_back(delta);
    }
    StatusDiff made = status_staged_diff(repository, paths);
    if (!made.ok || (made.diff && has_type_change(made.diff.get())))
        return false;
    // With no deleted file beside an added one, the status list's rename detection finds
    // nothing, so the deltas need none.
    auto sources = merged_sources(kept, made.diff.get());
    if (!sources)
        return false;

    std::vector<FileDiff> files;
    for (FileDiff& file : previous.files) {
        if (!covered_by(paths, file.raw_path))
            files.push_back(std::move(file));
    }
    if (made.diff) {
        auto fresh = contents ? parse_diff_files_from_contents(repository, made.diff.get(),
                                                               DiffSide::Staged, &reuse.patches)
                              : parse_diff_files(made.diff.get());
        std::move(fresh.begin(), fresh.end(), std::back_inserter(files));
    }
    // The order parse_diff_files gives: by the exact bytes of the path.
    std::sort(files.begin(), files.end(),
              [](FileDiff const& a, FileDiff const& b) { return a.raw_path < b.raw_path; });
    DeltaCopies copies;
    for (DeltaSource const& source : *sources)
        copies.add(*source.delta);
    side.diff = std::move(made.diff);
    side.copies = std::move(copies);
    side.files = std::move(files);
    side.made = side.printed = side.usable = true;
    return true;
}

// `contents`: print the side's files from their contents (attributes_cannot_apply holds).
void read_status_side(git_repository* repository, StatusDiff made, DiffSide diff_side,
                      bool contents, PatchTextCache* cache, StatusSide& side)
{
    bool const workdir = diff_side == DiffSide::Unstaged;
    if (!made.ok)
        return;
    side.made = true;
    side.diff = std::move(made.diff);
    side.gitlinks = std::move(made.gitlinks);
    side.gitlinks_apart = made.gitlinks_apart;
    if (!side.diff) {
        side.printed = side.usable = true;
        return;
    }
    if (has_type_change(side.diff.get()))
        return;
    side.files = contents
                     ? parse_diff_files_from_contents(repository, side.diff.get(), diff_side, cache)
                     : parse_diff_files(side.diff.get());
    for (auto const& gitlink : side.gitlinks)
        side.files.push_back(gitlink_file_diff(gitlink));
    side.printed = true;
    side.usable =
        detect_status_renames(side.diff.get()) && !(workdir && has_rename(side.diff.get()));
}

bool index_ignores_case(git_repository* repository)
{
    auto index = repository_index(repository);
    if (index.is_error())
        return false;
    return (git_index_caps(index.value().get()) & GIT_INDEX_CAPABILITY_IGNORE_CASE) != 0;
}

bool involves_gitlink(git_diff_delta const* delta)
{
    return delta && (delta->old_file.mode == GIT_FILEMODE_COMMIT ||
                     delta->new_file.mode == GIT_FILEMODE_COMMIT);
}

// libgit2's status list without its submodule code, for a load that needs the list itself:
// the list leaves submodules out, and their entries are paired from the staged side's
// submodule deltas and the working tree's own judgement (`unstaged.gitlinks`), then put where
// the list's order puts them. False, with nothing filed, where a submodule's entry would
// share a path with another change (a file where a submodule was, a type change): libgit2
// pairs those itself.
bool read_status_with_gitlinks(git_repository* repository, StatusSide const& staged,
                               StatusSide const& unstaged, RepositorySnapshot& snapshot)
{
    StatusListPtr const list = status_list(repository, GIT_STATUS_OPT_EXCLUDE_SUBMODULES);
    if (!list)
        return false;
    std::vector<StatusPair> pairs;
    std::vector<std::string_view> paths;
    auto note_paths = [&](git_diff_delta const* delta) {
        if (!delta)
            return;
        for (char const* path : {delta->old_file.path, delta->new_file.path}) {
            if (path)
                paths.emplace_back(path);
        }
    };
    size_t const count = git_status_list_entrycount(list.get());
    for (size_t i = 0; i < count; ++i) {
        git_status_entry const* entry = git_status_byindex(list.get(), i);
        if (!entry)
            return false;
        bool const staged_link = involves_gitlink(entry->head_to_index);
        bool const unstaged_link = involves_gitlink(entry->index_to_workdir);
        if (staged_link || unstaged_link) {
            // A submodule the list kept: the pairs below file it, unless it shares an entry
            // with a file.
            if ((entry->head_to_index && !staged_link) ||
                (entry->index_to_workdir && !unstaged_link))
                return false;
            continue;
        }
        pairs.push_back({entry->status, entry->head_to_index, entry->index_to_workdir});
        note_paths(entry->head_to_index);
        note_paths(entry->index_to_workdir);
    }
    std::sort(paths.begin(), paths.end());

    std::vector<git_diff_delta const*> staged_links;
    for (git_diff_delta const* delta : staged.deltas()) {
        if (involves_gitlink(delta))
            staged_links.push_back(delta);
    }
    // The working-tree side's own diff keeps what it sees without libgit2's submodule code
    // (a submodule's folder removed); the rest was judged apart.
    std::vector<git_diff_delta const*> unstaged_links;
    for (git_diff_delta const* delta : unstaged.deltas()) {
        if (involves_gitlink(delta))
            unstaged_links.push_back(delta);
    }
    std::vector<git_diff_delta> link_deltas;
    link_deltas.reserve(unstaged.gitlinks.size());
    for (auto const& gitlink : unstaged.gitlinks)
        link_deltas.push_back(gitlink_delta(gitlink));
    for (git_diff_delta const& delta : link_deltas)
        unstaged_links.push_back(&delta);

    bool const ignore_case = index_ignores_case(repository);
    auto key = [](StatusPair const& pair) {
        git_diff_delta const* delta =
            pair.index_to_workdir ? pair.index_to_workdir : pair.head_to_index;
        return delta->new_file.path ? delta->new_file.path : "";
    };
    auto before = [&](StatusPair const& a, StatusPair const& b) {
        return (ignore_case ? strcasecmp(key(a), key(b)) : std::strcmp(key(a), key(b))) < 0;
    };
    auto shared = [&](git_diff_delta const* delta) {
        if (!delta)
            return false;
        for (char const* path : {delta->old_file.path, delta->new_file.path}) {
            if (path && std::binary_search(paths.begin(), paths.end(), std::string_view(path)))
                return true;
        }
        return false;
    };
    for (StatusPair const& pair : pair_status(std::move(staged_links), std::move(unstaged_links))) {
        if (shared(pair.head_to_index) || shared(pair.index_to_workdir))
            return false;
        pairs.insert(std::upper_bound(pairs.begin(), pairs.end(), pair, before), pair);
    }
    for (StatusPair const& pair : pairs)
        push_status_entry(repository, pair.status, pair.head_to_index, pair.index_to_workdir,
                          snapshot);
    return true;
}

// The commits' relative times as of now, for a history part read earlier.
void refresh_relative_times(HistoryPart& part)
{
    int64_t const now = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    for (auto& commit : part.commits)
        commit.relative_time = relative_time(now, commit.time);
}

bool same_commits(std::vector<CommitEntry> const& a, std::vector<CommitEntry> const& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](CommitEntry const& x, CommitEntry const& y) { return x.id == y.id; });
}

// Reads the history part of `repository` (a handle of the history's own) with the cached
// commit-graph. A cache must never change what is shown: a walk with the graph that fails or
// leaves the window short is made again without it (cheap, as the history is short or the walk
// is needed anyway), and a graph that made a difference is dropped, to be written anew.
void read_history_with_graph(git_repository* repository, std::string const& head, HistoryPart& part)
{
    if (!attach_commit_graph(repository)) {
        read_history_part(repository, repository, head, part);
        return;
    }
    bool const complete = read_history_part(repository, repository, head, part);
    if (complete && part.commits.size() >= history_limit)
        return;
    detach_commit_graph(repository);
    HistoryPart plain;
    bool const plain_complete = read_history_part(repository, repository, head, plain);
    // An error the walk without the graph meets too is the objects' fault, not the graph's.
    if (complete != plain_complete || !same_commits(part.commits, plain.commits))
        drop_commit_graph(repository);
    part = std::move(plain);
}

// The same load with the working tree scanned once. The status list would scan it and then
// the unstaged diff again; instead the diffs are made with the status list's options,
// printed, and paired into status entries as libgit2 pairs them. Meanwhile a second handle
// on another thread reads the history, which needs neither the working tree nor the index.
// With `reuse`, what it says still holds is taken over and what the next load may take over
// is left in it.
void load_fast(git_repository* repository, LoadedSnapshot& loaded, SnapshotReuse* reuse)
{
    RepositorySnapshot& snapshot = loaded.snapshot;
    HistoryPart part;
    bool const history_reused = reuse && reuse->reuse_history && reuse->history;
    RepositoryPtr second = history_reused ? nullptr : open_second_handle(repository);
    auto read_history_side = [&]() noexcept {
        try {
            if (history_reused) {
                part = *reuse->history;
                refresh_relative_times(part);
            } else if (second) {
                // The cached commit-graph spares the walk parsing every commit; once the
                // history is read, it is written or renewed in the background if need be.
                read_history_with_graph(second.get(), snapshot.head, part);
                request_commit_graph_update(second.get(), part.commits);
            } else
                read_history_part(repository, nullptr, snapshot.head, part);
        } catch (...) {
            // Out of memory: what was read so far is kept.
        }
    };
    std::thread worker;
    if (second) {
        try {
            worker = std::thread(read_history_side);
        } catch (...) {
            // No thread: the history is read below, after the working tree.
        }
    }

    PatchTextCache* cache = reuse ? &reuse->patches : nullptr;
    StatusSide unstaged;
    StatusSide staged;
    bool staged_reused = false;
    try {
        UnstagedStart start = start_unstaged_side(repository, reuse);
        bool const plain_contents = start.plain_contents;
        bool const contents_before = reuse && reuse->plain_contents;
        if (reuse && reuse->plain_contents != plain_contents)
            reuse->patches.clear();
        // Texts made from contents are what a reload takes over.
        bool const again = reuse && plain_contents && contents_before && start.index &&
                           start.candidates &&
                           read_unstaged_side_again(repository, start.index.get(),
                                                    *start.candidates, *reuse, unstaged);
        if (!again) {
            read_status_side(repository, status_unstaged_diff(repository, std::move(start)),
                             DiffSide::Unstaged, plain_contents, cache, unstaged);
        }
        if (reuse) {
            reuse->unstaged_deltas.reset();
            reuse->changed_paths.reset();
        }
        bool const staged_holds = reuse && reuse->staged && contents_before == plain_contents;
        staged_reused = staged_holds && reuse->reuse_staged;
        bool const staged_again =
            staged_holds && !staged_reused &&
            read_staged_side_again(repository, plain_contents, *reuse, staged);
        if (staged_reused)
            staged = std::move(*reuse->staged);
        if (!staged_reused && !staged_again) {
            read_status_side(repository, status_staged_diff(repository), DiffSide::Staged,
                             plain_contents, cache, staged);
        }
        if (reuse) {
            reuse->staged.reset();
            reuse->staged_paths.reset();
            reuse->staged_made = staged_reused  ? SnapshotReuse::StagedMade::TakenOver
                                 : staged_again ? SnapshotReuse::StagedMade::ChangedPaths
                                                : SnapshotReuse::StagedMade::Whole;
            reuse->plain_contents = plain_contents;
            reuse->patches.drop_unused(DiffSide::Unstaged);
            // Texts of the staged files taken over were not asked for, yet still serve.
            if (!staged_reused && !staged_again)
                reuse->patches.drop_unused(DiffSide::Staged);
        }
    } catch (...) {
        unstaged.usable = false;
    }
    if (worker.joinable())
        worker.join();
    else
        read_history_side();
    if (reuse) {
        try {
            reuse->history = part;
        } catch (...) {
            reuse->history.reset();
        }
    }
    part.move_into(snapshot);

    // On a case-insensitive index libgit2 pairs and orders entries ignoring case.
    if (staged.usable && unstaged.usable && !index_ignores_case(repository)) {
        std::vector<git_diff_delta> gitlink_deltas;
        for (auto const& gitlink : unstaged.gitlinks)
            gitlink_deltas.push_back(gitlink_delta(gitlink));
        auto unstaged_deltas = unstaged.deltas();
        for (git_diff_delta const& delta : gitlink_deltas)
            unstaged_deltas.push_back(&delta);
        for (auto const& pair : pair_status(staged.deltas(), std::move(unstaged_deltas)))
            push_status_entry(repository, pair.status, pair.head_to_index, pair.index_to_workdir,
                              snapshot);
        if (reuse) {
            reuse->staged.emplace();
            reuse->staged->diff = std::move(staged.diff);
            reuse->staged->copies = std::move(staged.copies);
            reuse->staged->files = staged.files;
            reuse->staged->made = staged.made;
            reuse->staged->printed = staged.printed;
            reuse->staged->usable = staged.usable;
            if (reuse->plain_contents) {
                reuse->unstaged_deltas = unstaged.copies ? std::move(*unstaged.copies)
                                                         : DeltaCopies::of(unstaged.diff.get());
            }
        }
        add_file_diffs(std::move(unstaged.files), DiffSide::Unstaged, snapshot, loaded.diffs);
        add_file_diffs(std::move(staged.files), DiffSide::Staged, snapshot, loaded.diffs);
        return;
    }
    // The next load checks the whole working tree again.
    if (reuse) {
        reuse->candidates.reset();
        reuse->staged.reset();
    }

    // A type change, a rename in the working tree or a failure: libgit2's status list
    // decides, and the printed files are reused where they match the plain diffs. Where the
    // submodules were judged apart, they stay out of libgit2's reach here too.
    bool const apart = unstaged.gitlinks_apart;
    if (!(apart && staged.made &&
          read_status_with_gitlinks(repository, staged, unstaged, snapshot)) &&
        !read_status(repository, snapshot))
        return;
    if (unstaged.printed) {
        add_file_diffs(std::move(unstaged.files), DiffSide::Unstaged, snapshot, loaded.diffs);
    } else if (DiffPtr diff = unstaged_diff(repository, apart)) {
        build_file_diffs(repository, diff.get(), DiffSide::Unstaged, loaded);
        if (apart) {
            std::vector<FileDiff> files;
            for (auto const& gitlink : unstaged.gitlinks)
                files.push_back(gitlink_file_diff(gitlink));
            add_file_diffs(std::move(files), DiffSide::Unstaged, snapshot, loaded.diffs);
        }
    }
    if (staged.printed) {
        add_file_diffs(std::move(staged.files), DiffSide::Staged, snapshot, loaded.diffs);
    } else if (DiffPtr diff = staged_diff(repository)) {
        build_file_diffs(repository, diff.get(), DiffSide::Staged, loaded);
    }
}

} // namespace

LoadedSnapshot load_snapshot_from(git_repository* repository, SnapshotStrategy strategy,
                                  SnapshotReuse* reuse)
{
    LoadedSnapshot loaded;
    RepositorySnapshot& snapshot = loaded.snapshot;
    read_workdir(repository, snapshot);
    read_identity(repository, snapshot);
    read_head(repository, snapshot);
    switch (strategy) {
    case SnapshotStrategy::Plain:
        load_plain(repository, loaded);
        break;
    case SnapshotStrategy::Fast:
        load_fast(repository, loaded, reuse);
        break;
    }
    loaded.graph = compute_graph(snapshot.commits);
    snapshot.graph_width = loaded.graph.width;
    return loaded;
}

} // namespace git_client
