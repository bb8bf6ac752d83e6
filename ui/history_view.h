#pragma once

#include "git/commit_changes.h"
#include "git/graph.h"
#include "git/history_search.h"
#include "git/snapshot.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace git_client {

struct ViewState;

// What the selected commit changed, as the details column shows it.
struct CommitDetailsView {
    // The commit the changes below are for, or are being loaded for; empty for none.
    std::string commit;
    bool loading = false;
    std::optional<CommitChanges> changes;
    // Why the changes could not be read.
    std::optional<std::string> error;
    // The changed file whose diff the details column shows instead of the commit.
    std::optional<size_t> open_file;
    // The details' scroll offset while a file's diff shows, restored when it closes.
    double list_scroll = 0;
};

// The history filter and what it found.
// The filter's text input is the view state's `filter_input`.
struct HistoryFilterView {
    // The query the found commits are for; empty while no filter applies.
    std::string query;
    bool searching = false;
    // The commits found so far, newest first, and their lanes (parents rewritten to the
    // nearest found commits).
    std::vector<CommitEntry> commits;
    CommitGraph graph;
    std::optional<std::string> error;
    // The history moved under the query: it is to be run again.
    bool rerun = false;

    bool active() const { return !query.empty(); }
};

// The History screen's own reading of the repository beyond the snapshot: the pages past the
// snapshot's window, the filter, and the selected commit's changes. Pages and filter results
// are dropped when a reload shows that the history moved.
struct HistoryView {
    // The snapshot's commits followed by the pages read after them; empty while no page has
    // been read (the list is then the snapshot's own).
    std::vector<CommitEntry> commits;
    CommitGraph graph;
    // A page is being read for `commits.size()` (or the snapshot's count) commits held.
    bool page_loading = false;
    // The walk ended: there is nothing past what is held.
    bool at_end = false;
    HistoryFilterView filter;
    CommitDetailsView details;
    // Counts the times the reading was dropped because the history moved, so that the
    // background readers can be told to forget what they read.
    unsigned drops = 0;
};

// The commits the history list shows (the filter's, the pages', or the snapshot's) and their
// lanes.
std::span<CommitEntry const> shown_commits(ViewState const& state);
CommitGraph const& shown_graph(ViewState const& state);

// Whether two snapshots walk the same history with the same labels: same HEAD, branch and tag
// targets. Pages and filter results read for one stay right for the other.
bool same_history(RepositorySnapshot const& before, RepositorySnapshot const& after);

// Forgets the pages, the filter's results (its query is run again) and the selected commit's
// changes.
void drop_history_reading(HistoryView& history);

// Appends a page read after the `held` commits the list held when it was asked for; a page for
// another count is dropped. Lays out the lanes of everything held.
void add_history_page(ViewState& state, size_t held, std::vector<CommitEntry> page, bool at_end);

// Selects the commit `id` in the history list, clearing a filter that hides it; nothing when
// the list holds no such commit.
void select_commit_by_id(ViewState& state, std::string_view id);

// The file of the selected commit whose diff the details column shows, or null.
FileDiff const* open_commit_file_diff(ViewState const& state);
// The changed files the details column lists for the selected commit: the loaded changes, or
// the files the demonstration repository carries.
std::span<FileEntry const> selected_commit_files(ViewState const& state);

// Whether `commit` matches `query` by what it carries itself (its texts, and its `files` for a
// path): how the demonstration repository, which has no history to walk, filters its commits.
bool commit_matches_in_memory(CommitEntry const& commit, HistoryQuery const& query);

} // namespace git_client
