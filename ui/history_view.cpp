/*
 * Chooses and maintains what the History screen's commit list works from: the filter's results,
 * then the pages read past the snapshot, then the snapshot itself, in that order of preference.
 * Readers' replies arrive through add_history_page, which ignores a page requested at a different
 * list length. drop_history_reading clears everything read so far when same_history reports that a
 * reload moved the history. Selection, the open file diff and the file list all read from
 * whichever list shown_commits picks, so the commit and graph accessors must keep the same
 * precedence.
 */
#include "ui/history_view.h"

#include "base/case_fold.h"
#include "ui/view_state.h"

#include <algorithm>

namespace git_client {

std::span<CommitEntry const> shown_commits(ViewState const& state)
{
    auto const& history = state.history;
    if (history.filter.active())
        return history.filter.commits;
    if (!history.commits.empty())
        return history.commits;
    return state.snapshot.commits;
}

// Uses the same precedence as shown_commits, so the graph returned is the one computed for the
// commits shown.
CommitGraph const& shown_graph(ViewState const& state)
{
    auto const& history = state.history;
    if (history.filter.active())
        return history.filter.graph;
    if (!history.commits.empty())
        return history.graph;
    return state.graph;
}

bool same_history(RepositorySnapshot const& before, RepositorySnapshot const& after)
{
    auto same_targets = [](auto const& a, auto const& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](auto const& x, auto const& y) {
            return x.name == y.name && x.target == y.target;
        });
    };
    // The four-iterator std::equal also fails when the lengths differ, so an added or removed
    // branch or tag counts as moved history.
    if (before.head != after.head || !same_targets(before.branches, after.branches) ||
        !same_targets(before.tags, after.tags))
        return false;
    // The targets above are short ids: the window of the snapshot settles it.
    return std::equal(before.commits.begin(), before.commits.end(), after.commits.begin(),
                      after.commits.end(), [](CommitEntry const& x, CommitEntry const& y) {
                          return x.id == y.id && x.refs == y.refs;
                      });
}

void drop_history_reading(HistoryView& history)
{
    history.commits.clear();
    history.graph = {};
    history.page_loading = false;
    history.at_end = false;
    history.filter.commits.clear();
    history.filter.graph = {};
    history.filter.searching = false;
    history.filter.error.reset();
    // The query itself is kept, so an active filter is flagged to run again instead of being
    // cleared.
    history.filter.rerun = history.filter.active();
    history.details = {};
    ++history.drops;
}

void add_history_page(ViewState& state, size_t held, std::vector<CommitEntry> page, bool at_end)
{
    auto& history = state.history;
    // This is the count the page request was made at: the snapshot's size until a page has been
    // appended. For example, the snapshot holds 200 and a page of 100 arrives for held 200, making
    // 300. A late reply still tagged 200 then no longer matches and is discarded, leaving
    // page_loading and at_end untouched.
    size_t const have =
        history.commits.empty() ? state.snapshot.commits.size() : history.commits.size();
    if (held != have)
        return;
    history.page_loading = false;
    history.at_end = at_end;
    // An empty page still records at_end but leaves commits empty, so the list stays the
    // snapshot's.
    if (page.empty())
        return;
    // On the first page, the list is seeded with the snapshot's window so that the page follows
    // it.
    if (history.commits.empty())
        history.commits = state.snapshot.commits;
    history.commits.insert(history.commits.end(), std::make_move_iterator(page.begin()),
                           std::make_move_iterator(page.end()));
    // The lanes of the whole walk held so far, so that they run on across the pages.
    history.graph = compute_graph(history.commits);
}

void select_commit_by_id(ViewState& state, std::string_view id)
{
    auto position = [&]() -> std::optional<size_t> {
        auto const commits = shown_commits(state);
        for (size_t i = 0; i < commits.size(); ++i) {
            if (commits[i].id == id)
                return i;
        }
        return std::nullopt;
    };
    auto found = position();
    // The lambda rereads shown_commits, so once the filter is cleared the second search runs over
    // the pages or the snapshot.
    if (!found && state.history.filter.active()) {
        state.filter_input.set_text({});
        state.history.filter = {};
        found = position();
    }
    if (found)
        select_commit(state, *found);
}

FileDiff const* open_commit_file_diff(ViewState const& state)
{
    auto const& details = state.history.details;
    if (!details.open_file || !details.changes)
        return nullptr;
    // An index past the loaded diffs yields null instead of reading out of range.
    if (*details.open_file >= details.changes->diffs.size())
        return nullptr;
    return &details.changes->diffs[*details.open_file];
}

std::span<FileEntry const> selected_commit_files(ViewState const& state)
{
    CommitEntry const* commit = selected_commit_entry(state);
    if (!commit)
        return {};
    if (!commit->files.empty())
        return commit->files;
    auto const& details = state.history.details;
    // Loaded changes are used only when they were read for this very commit id, so changes left
    // over from a previous selection are not listed for it.
    if (details.changes && details.commit == commit->id)
        return details.changes->files;
    return {};
}

bool commit_matches_in_memory(CommitEntry const& commit, HistoryQuery const& query)
{
    // Letters compare as the history search compares them, whatever their case.
    auto contains = [](std::string_view haystack, std::string_view needle) {
        return fold_case(haystack).find(fold_case(needle)) != std::string::npos;
    };
    // Each text must match somewhere in the commit; one unmatched text rejects it, and an empty
    // query accepts every commit.
    for (auto const& text : query.texts) {
        // Ids match only by a prefix of at least four characters: "ab" cannot match by id but may
        // still match the summary, body or author.
        bool const in_id = text.size() >= 4 && commit.id.starts_with(text);
        if (!in_id && !contains(commit.summary, text) && !contains(commit.body, text) &&
            !contains(commit.author_name, text) && !contains(commit.author_email, text))
            return false;
    }
    for (auto const& author : query.authors) {
        if (!contains(commit.author_name, author) && !contains(commit.author_email, author))
            return false;
    }
    for (auto const& path : query.paths) {
        bool const touched =
            std::any_of(commit.files.begin(), commit.files.end(), [&](FileEntry const& file) {
                // A path matches itself or anything beneath it: "src" matches "src/a.cpp" but not
                // "srcx/a.cpp".
                return file.path == path || file.path.starts_with(path + "/");
            });
        if (!touched)
            return false;
    }
    return true;
}

} // namespace git_client
