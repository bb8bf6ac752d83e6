// The History screen's commands and its background reading: the selected commit's changes,
// pages past the snapshot's window and the filter.

#include "base/text.h"
#include "git/snapshot_read.h"
#include "runtime/ui/event.h"
#include "ui/git_client_app.h"
#include "ui/history_jobs.h"

#include <algorithm>

namespace git_client {

using zarn_ui::event::Event;
using zarn_ui::event::Key;

namespace {

// A page is asked for while fewer than this many rows lie below the last visible one.
constexpr size_t page_margin_rows = 60;

// The lanes of the filter's list: each found commit linked to its nearest found ancestors.
CommitGraph filtered_graph(std::vector<CommitEntry>& commits,
                           std::vector<std::vector<std::string>> const& shown_parents)
{
    // Builds entries that hold only an id and parents, computes the graph on them, then copies
    // each assigned lane back into commits at the same index.
    std::vector<CommitEntry> linked;
    linked.reserve(commits.size());
    for (size_t i = 0; i < commits.size(); ++i) {
        CommitEntry entry;
        entry.id = commits[i].id;
        // Parents come from shown_parents where it has an entry for this index. With an empty
        // list, as passed for unfinished or in-memory results, every entry keeps its real parents.
        entry.parents = i < shown_parents.size() ? shown_parents[i] : commits[i].parents;
        linked.push_back(std::move(entry));
    }
    CommitGraph graph = compute_graph(linked);
    for (size_t i = 0; i < commits.size(); ++i)
        commits[i].lane = linked[i].lane;
    return graph;
}

} // namespace

// Drops the old jobs and the history reading state first. It leaves m_history_jobs null when the
// backend is not real or there is no repository, and every caller checks for that.
void GitClientApp::restart_history_jobs()
{
    m_history_jobs.reset();
    drop_history_reading(m_state.history);
    if (!m_backend->is_real() || m_state.no_repository)
        return;
    // Copies the refresh wake callback if one is set, otherwise passes an empty function.
    std::function<void()> wake = m_refresh_wake ? *m_refresh_wake : std::function<void()>();
    // A backend with no path passes an empty string.
    m_history_jobs = std::make_unique<HistoryJobs>(m_backend->path().value_or(""), wake);
}

bool GitClientApp::history_busy() const
{
    auto const& history = m_state.history;
    auto const& file = m_state.file;
    // True while any history or file read is still outstanding.
    return history.details.loading || history.page_loading || history.filter.searching ||
           file.history_loading || file.diff_loading || file.blame_loading;
}

// Drains all pending results. Changes and search results are dropped when they belong to a commit
// or query that is no longer current.
void GitClientApp::take_history_outcomes()
{
    if (!m_history_jobs)
        return;
    auto& history = m_state.history;
    for (auto& outcome : m_history_jobs->take_results()) {
        if (auto* changes = std::get_if<HistoryJobs::Changes>(&outcome)) {
            // A newer request is already pending for the current commit, so its loading flag is
            // left set.
            if (changes->commit != history.details.commit)
                continue;
            history.details.loading = false;
            if (changes->changes.is_error()) {
                history.details.error = user_text(changes->changes.error());
                continue;
            }
            history.details.changes = changes->changes.release_value();
            // The cache is keyed by the diffs' addresses, which the new changes may reuse.
            m_state.diff_cache.clear();
        } else if (auto* page = std::get_if<HistoryJobs::Page>(&outcome)) {
            // A failed page ends paging by marking the end, and the error is reported in the
            // status message.
            if (page->error) {
                history.page_loading = false;
                history.at_end = true;
                m_state.status_message = "could not read more history: " + *page->error;
                continue;
            }
            add_history_page(m_state, page->held, std::move(page->commits), page->at_end);
        } else if (auto* search = std::get_if<HistoryJobs::Search>(&outcome)) {
            auto& filter = history.filter;
            // A result for an older query is ignored; the current query's search is still running.
            if (search->query != filter.query)
                continue;
            if (search->error) {
                filter.searching = false;
                filter.error = *search->error;
                continue;
            }
            // Kept in step with the matches appended from this outcome, so each index lines up
            // with filter.commits.
            std::vector<std::vector<std::string>> shown_parents;
            // A finished outcome replaces the list with its own matches. Unfinished ones append to
            // what is already there.
            if (search->finished)
                filter.commits.clear();
            for (auto& match : search->matches) {
                shown_parents.push_back(std::move(match.shown_parents));
                filter.commits.push_back(std::move(match.entry));
            }
            if (search->finished) {
                filter.searching = false;
                // With the search finished, lanes link each match to the found parents the search
                // reported.
                filter.graph = filtered_graph(filter.commits, shown_parents);
            } else {
                // Until the walk ends, lanes link each commit to its real parents found so far.
                filter.graph = filtered_graph(filter.commits, {});
            }
        } else {
            // Any other kind of outcome belongs to the file view.
            take_file_outcome(outcome);
        }
    }
}

// Reruns the filter when the trimmed text changes or a rerun was requested, and clears the old
// results either way.
void GitClientApp::sync_history_filter()
{
    auto& history = m_state.history;
    auto& filter = history.filter;
    std::string const text(trim_ascii_space(m_state.filter_input.text()));
    if (text == filter.query && !filter.rerun)
        return;
    // A rerun with the same text keeps the scroll and selection; only new text resets them to the
    // top.
    bool const changed = text != filter.query;
    // The selected id is captured before the filter state is reset, so it can be found again in
    // the whole list.
    CommitEntry const* entry = selected_commit_entry(m_state);
    std::string const selected = entry ? entry->id : std::string();
    filter.query = text;
    filter.rerun = false;
    filter.commits.clear();
    filter.graph = {};
    filter.error.reset();
    filter.searching = false;
    if (changed) {
        m_state.history_scroll = 0;
        m_state.selected_commit = 0;
        m_state.detail_scroll = 0;
    }
    if (text.empty()) {
        if (m_history_jobs)
            m_history_jobs->cancel_search();
        // Back to the whole list, on the commit that was selected when it is there.
        auto const commits = shown_commits(m_state);
        // If the id is not in the list, the selection stays at 0.
        for (size_t i = 0; i < commits.size(); ++i) {
            if (commits[i].id == selected)
                m_state.selected_commit = i;
        }
        return;
    }
    // With background jobs, the search runs there and its results arrive through
    // take_history_outcomes.
    if (m_history_jobs) {
        filter.searching = true;
        m_history_jobs->search(text);
        return;
    }
    // Without jobs, only the commits already in the snapshot are matched, in memory.
    HistoryQuery const query = parse_history_query(text);
    for (CommitEntry const& commit : m_state.snapshot.commits) {
        if (commit_matches_in_memory(commit, query))
            filter.commits.push_back(commit);
    }
    filter.graph = filtered_graph(filter.commits, {});
}

void GitClientApp::sync_history()
{
    if (m_state.no_repository)
        return;
    // A change in the drops counter since the last sync makes the jobs forget the history they
    // hold.
    if (m_history_jobs && m_state.history.drops != m_history_drops_seen)
        m_history_jobs->forget_history();
    m_history_drops_seen = m_state.history.drops;
    // Outcomes are taken before the filter and file view sync, so both see the latest results.
    take_history_outcomes();
    sync_history_filter();
    sync_file_view();

    auto& history = m_state.history;
    CommitEntry const* commit = selected_commit_entry(m_state);
    // Details are requested only on the History screen and only when the selected commit differs
    // from the one whose details are held or loading.
    if (m_history_jobs && m_state.screen == Screen::History && commit &&
        commit->id != history.details.commit) {
        history.details = {};
        history.details.commit = commit->id;
        history.details.loading = true;
        m_history_jobs->load_changes(commit->id);
    }

    // The next page, when the rows below the last visible one run short.
    bool const snapshot_full = m_state.snapshot.commits.size() >= history_limit;
    // Paging needs jobs, no active filter, no known end, no page already loading, and a snapshot
    // that reached history_limit.
    if (!m_history_jobs || history.filter.active() || history.at_end || history.page_loading ||
        !snapshot_full)
        return;
    auto const commits = shown_commits(m_state);
    auto const& metrics = m_state.metrics;
    // The pitch is at least 1, so the divisions below cannot be by zero.
    double const pitch = std::max(metrics.history_row_height + metrics.history_row_gap, 1.0);
    double const bottom = m_state.history_scroll + metrics.history_visible_height;
    auto const last_visible = static_cast<size_t>(std::max(bottom / pitch, 0.0));
    // Example: scroll 1000, visible height 600 and pitch 40 give bottom 1600 and last_visible 40.
    // Then wanted = max(40, selected) + 60 = 100. With 100 rows shown, 100 < 100 is false, so a
    // page is requested.
    size_t const wanted = std::max(last_visible, m_state.selected_commit) + page_margin_rows;
    if (wanted < commits.size())
        return;
    history.page_loading = true;
    // The page continues from the current row count and the last shown commit's id.
    m_history_jobs->load_page(commits.size(), commits.back().id, history_limit);
}

void GitClientApp::open_commit_file(size_t index)
{
    auto& details = m_state.history.details;
    if (!details.changes || index >= details.changes->files.size())
        return;
    // The list scroll is saved only when opening from the list, so switching between files still
    // returns to the list position on close.
    if (!details.open_file)
        details.list_scroll = m_state.detail_scroll;
    details.open_file = index;
    m_state.detail_scroll = 0;
}

void GitClientApp::close_commit_file()
{
    auto& details = m_state.history.details;
    if (!details.open_file)
        return;
    details.open_file.reset();
    // Restores the list's scroll position saved when the first file was opened.
    m_state.detail_scroll = details.list_scroll;
}

// Keys of the History screen: Home, End, Page Up and Page Down move the selection through the
// list (End reads pages on as it reaches them); Escape closes a file's diff; Ctrl+F goes to the
// filter, Escape there clears it.
bool GitClientApp::handle_history_key(Event const& event)
{
    // Ctrl+F with no other modifiers works on any screen, so it is checked before the screen test.
    if (event.key == Key::Character && event.character == U'f' && event.modifiers.ctrl &&
        !event.modifiers.shift && !event.modifiers.alt && !event.modifiers.super) {
        run_command(Command::simple(CommandId::FocusHistoryFilter));
        return true;
    }
    if (m_state.screen != Screen::History)
        return false;
    // Escape in the filter clears it, drops focus and re-syncs at once, which restores the whole
    // list.
    if (m_state.focus == Focus::HistoryFilter && event.key == Key::Escape) {
        m_state.filter_input.set_text({});
        set_focus(Focus::NoFocus);
        sync_history();
        return true;
    }
    // The remaining keys act only when nothing has focus and no modifier is held.
    if (m_state.focus != Focus::NoFocus || !event.modifiers.none())
        return false;
    if (event.key == Key::Escape && m_state.history.details.open_file) {
        close_commit_file();
        return true;
    }
    size_t const count = shown_commits(m_state).size();
    if (count == 0)
        return false;
    auto const& metrics = m_state.metrics;
    double const pitch = std::max(metrics.history_row_height + metrics.history_row_gap, 1.0);
    // One page is the number of whole rows in the visible height, at least 1. A height of 600 with
    // pitch 40 gives 15.
    auto const page =
        std::max<size_t>(static_cast<size_t>(metrics.history_visible_height / pitch), 1);
    size_t target = m_state.selected_commit;
    switch (event.key) {
    case Key::Home:
        target = 0;
        break;
    case Key::End:
        target = count - 1;
        break;
    case Key::PageUp:
        // Stops at 0 instead of wrapping the unsigned index.
        target = target > page ? target - page : 0;
        break;
    case Key::PageDown:
        target = std::min(target + page, count - 1);
        break;
    default:
        return false;
    }
    git_client::select_commit(m_state, target);
    // Keep the selected row in view.
    double const top = static_cast<double>(target) * pitch;
    // Scrolls only as far as needed to show the row. Example: pitch 40, visible height 600, scroll
    // 0 and target 20 give top 800, so scroll becomes 800 + 40 - 600 = 240.
    if (top < m_state.history_scroll)
        m_state.history_scroll = top;
    else if (top + pitch > m_state.history_scroll + metrics.history_visible_height)
        m_state.history_scroll = std::max(top + pitch - metrics.history_visible_height, 0.0);
    // Syncing here lets End or Page Down near the bottom request the next page.
    sync_history();
    return true;
}

} // namespace git_client
