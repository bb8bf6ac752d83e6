/*
 * Builds the view state's text inputs and implements the selection, snapshot-installing and
 * scroll-limit helpers that commands and painters call. Selections are stored as positions in the
 * snapshot's lists, so each reader checks them against the current lists and returns null when
 * they are out of range. Installing a snapshot resets the selection to the first change. The
 * keeping-view variant saves the selected file's path, its diff, the commit id and the scroll
 * offsets, installs, then looks them up again in the new data. Scroll limits use the metrics that
 * the last paint recorded.
 */
#include "ui/view_state.h"

#include "ui/line_picking.h"

#include <algorithm>
#include <utility>

namespace git_client {

using zarn_ui::widget::text_input::TextInput;

ViewState::ViewState()
    : commit_input(TextInput::local("Commit message", 13)
                       .with_id("git.commit-message")
                       .with_placeholder("Summary of changes…")),
      branch_input(TextInput::local("New branch name", 12.5)
                       .with_id("git.branch-name")
                       .with_kind(zarn_ui::widget::text_input::InputKind::Name)
                       .with_placeholder("new branch name…")),
      path_input(TextInput::local("Repository path", 14)
                     .with_id("git.repository-path")
                     .with_kind(zarn_ui::widget::text_input::InputKind::Path)
                     .with_placeholder("/path/to/repository")),
      filter_input(TextInput::local("Filter commits", 12.5)
                       .with_id("git.history.filter")
                       .with_placeholder("Filter commits"))
{
}

FileEntry const* selected_change(ViewState const& state)
{
    if (!state.selection)
        return nullptr;
    // The index is checked against the list it names because a new snapshot can shorten that list
    // after the selection was made.
    auto const& list = change_list(state.snapshot, state.selection->list);
    if (state.selection->index >= list.size())
        return nullptr;
    return &list[state.selection->index];
}

FileDiff const* selected_diff(ViewState const& state)
{
    if (!state.selection)
        return nullptr;
    return change_diff(state, *state.selection);
}

FileDiff const* change_diff(ViewState const& state, ChangeSelection change)
{
    return find_change_diff(state.snapshot, state.diffs, change);
}

void select_change(ViewState& state, ChangeSelection change)
{
    // An out-of-range position leaves the selection, the scroll and any pending discard untouched.
    if (change.index >= change_list(state.snapshot, change.list).size())
        return;
    // Picked lines are dropped only when the target differs, so reselecting the same file keeps
    // them, while the scroll and any armed discard still reset.
    if (state.selection != change)
        clear_picked_lines(state);
    state.selection = change;
    state.diff_scroll = 0;
    state.pending_discard = PendingDiscard::nothing();
}

void select_commit(ViewState& state, size_t index)
{
    // Bounds the index against shown_commits, the list the history displays, so the index always
    // names a row there.
    if (index >= shown_commits(state).size())
        return;
    state.selected_commit = index;
    state.detail_scroll = 0;
}

CommitEntry const* selected_commit_entry(ViewState const& state)
{
    auto const commits = shown_commits(state);
    if (state.selected_commit >= commits.size())
        return nullptr;
    return &commits[state.selected_commit];
}

size_t pending_change_count(RepositorySnapshot const& snapshot)
{
    return snapshot.staged.size() + snapshot.unstaged.size() + snapshot.untracked.size();
}

void install_snapshot(ViewState& state, LoadedSnapshot loaded)
{
    // Checked before the old snapshot is replaced, since same_history compares the old snapshot
    // with the new one; on a mismatch the history's read pages are dropped.
    if (!same_history(state.snapshot, loaded.snapshot))
        drop_history_reading(state.history);
    state.snapshot = std::move(loaded.snapshot);
    state.diffs = std::move(loaded.diffs);
    // The cached highlighted and side-by-side rows belong to the old diffs, so every install
    // clears them.
    state.diff_cache.clear();
    // A load computes the lanes already; a snapshot put together without them gets them here.
    if (loaded.graph.rows.size() == state.snapshot.commits.size())
        state.graph = std::move(loaded.graph);
    else
        state.graph = compute_graph(state.snapshot.commits);
    // Reset to the first change even when the old file is still listed;
    // install_snapshot_keeping_view restores it afterwards.
    state.selection = first_change_selection(state.snapshot);
    state.diff_scroll = 0;
    // A commit position past the new shown list falls back to the top; e.g. 40 selected when only
    // 30 commits show gives 0.
    if (state.selected_commit >= shown_commits(state).size())
        state.selected_commit = 0;
}

double diff_scroll_limit(ViewState const& state)
{
    FileDiff const* diff = selected_diff(state);
    if (!diff)
        return 0;
    auto const& metrics = state.metrics;
    // Content height is the line count times the row height plus an 8-unit margin; e.g. 100 lines
    // at 18 give 1808, and with 600 visible the limit is 1208. A diff shorter than the pane gives
    // 0.
    double const content = static_cast<double>(diff->lines.size()) * metrics.diff_row_height + 8;
    return std::max(content - metrics.diff_visible_height, 0.0);
}

double history_scroll_limit(ViewState const& state)
{
    auto const& metrics = state.metrics;
    double rows = static_cast<double>(shown_commits(state).size());
    // Room for the line that says a page is being read.
    if (state.history.page_loading)
        rows += 1;
    // Each row takes its height plus the gap; e.g. 10 rows at 68 + 4 plus 8 make 728, which
    // against 500 visible allows 228.
    double const content = rows * (metrics.history_row_height + metrics.history_row_gap) + 8;
    return std::max(content - metrics.history_visible_height, 0.0);
}

void install_snapshot_keeping_view(ViewState& state, LoadedSnapshot loaded)
{
    // Saves the path rather than the index, since the file's position in its list may shift in the
    // new snapshot.
    std::optional<std::pair<ChangeArea, std::string>> file;
    std::optional<FileDiff> file_diff;
    if (FileEntry const* entry = selected_change(state)) {
        file.emplace(state.selection->list, std::string(entry_path(*entry)));
        // The diff is copied into the optional because install_snapshot replaces the table that
        // this pointer points into.
        if (FileDiff const* diff = selected_diff(state))
            file_diff = *diff;
    }
    std::optional<std::string> commit;
    if (CommitEntry const* entry = selected_commit_entry(state))
        commit = entry->id;
    // Saved before installing because install_snapshot resets diff_scroll to 0.
    double const diff_scroll = state.diff_scroll;
    double const detail_scroll = state.detail_scroll;

    install_snapshot(state, std::move(loaded));

    bool same_diff = false;
    if (file) {
        auto const& list = change_list(state.snapshot, file->first);
        // Matches by exact path within the same area only; a file that moved from unstaged to
        // staged is not found, leaving the first-change selection that install_snapshot made.
        auto found = std::find_if(list.begin(), list.end(), [&](FileEntry const& entry) {
            return entry_path(entry) == file->second;
        });
        if (found != list.end()) {
            state.selection =
                ChangeSelection{file->first, static_cast<size_t>(found - list.begin())};
            // The old offset is kept but capped by the new diff's limit, which still uses the
            // visible height from the last frame.
            state.diff_scroll = std::min(diff_scroll, diff_scroll_limit(state));
            FileDiff const* diff = selected_diff(state);
            // Only an equal diff keeps the pending discard and picked lines; a vanished file or a
            // changed diff leaves same_diff false.
            same_diff = file_diff && diff && *diff == *file_diff;
        }
    }
    // A hunk number or a file armed for discarding, and lines picked by their place in the
    // diff, mean something else once the diff changed.
    if (!same_diff) {
        state.pending_discard = PendingDiscard::nothing();
        state.picked_lines.clear();
        state.line_anchor.reset();
        state.dragging_lines = false;
    }

    auto const commits = shown_commits(state);
    auto found_commit =
        commit ? std::find_if(commits.begin(), commits.end(),
                              [&](CommitEntry const& entry) { return entry.id == *commit; })
               : commits.end();
    // A commit found again by id keeps its detail scroll unclamped; otherwise the details start
    // from the top, while selected_commit stays as install_snapshot left it.
    if (found_commit != commits.end()) {
        state.selected_commit = static_cast<size_t>(found_commit - commits.begin());
        state.detail_scroll = detail_scroll;
    } else {
        state.detail_scroll = 0;
    }
    // Capped in case the new list is shorter than the old one.
    state.history_scroll = std::min(state.history_scroll, history_scroll_limit(state));
}

void clear_status_line(ViewState& state)
{
    state.status_message.reset();
    state.status_notice.reset();
}

std::string_view area_word(ChangeArea area)
{
    switch (area) {
    case ChangeArea::Staged:
        return "Staged";
    case ChangeArea::Unstaged:
        return "Unstaged";
    case ChangeArea::Untracked:
        return "Untracked";
    }
    // Reached only for a value outside the enumerators, which then gets the unstaged word.
    return "Unstaged";
}

std::string_view change_letter(ChangeKind kind)
{
    switch (kind) {
    case ChangeKind::Added:
        return "A";
    case ChangeKind::Modified:
        return "M";
    case ChangeKind::Deleted:
        return "D";
    case ChangeKind::Renamed:
        return "R";
    case ChangeKind::Untracked:
        return "?";
    case ChangeKind::Conflicted:
        return "!";
    case ChangeKind::TypeChanged:
        return "T";
    }
    // Kind values outside the enumerators fall back to the modified letter.
    return "M";
}

} // namespace git_client
