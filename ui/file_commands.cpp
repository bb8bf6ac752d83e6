// The File screen's commands and its background reading: a file's history, the selected
// commit's diff of it, and its blame.

#include "ui/git_client_app.h"
#include "ui/history_jobs.h"

namespace git_client {

// Opens the File screen on the file in view. On History, that is the file opened in the commit
// details, and its history starts at that commit. Elsewhere it is the selected change's path with
// no start. It returns without change when is_real() is false or when no valid file is chosen.
void GitClientApp::show_shown_file(FilePane pane)
{
    if (!m_backend->is_real())
        return;
    std::string path;
    std::optional<std::string> start;
    if (m_state.screen == Screen::History) {
        auto const& details = m_state.history.details;
        if (!details.changes || !details.open_file ||
            *details.open_file >= details.changes->files.size())
            return;
        path = details.changes->files[*details.open_file].raw_path;
        start = details.commit;
    } else {
        FileEntry const* entry = selected_change(m_state);
        if (!entry)
            return;
        path = std::string(entry_path(*entry));
    }
    // set_screen must come before sync_file_view, because sync_file_view starts nothing unless the
    // screen is File.
    choose_file(m_state, std::move(path), std::move(start), pane);
    set_screen(Screen::File);
    sync_file_view();
}

// Picking a row always switches to the Diff pane and rewinds its scroll. No load starts here:
// sync_file_view compares the row's diff key and asks for the diff when it is called.
void GitClientApp::select_file_history_row(size_t index)
{
    auto& file = m_state.file;
    if (index >= file.history.size())
        return;
    file.selected = index;
    file.pane = FilePane::Diff;
    m_state.file_pane_scroll = 0;
}

// Jumps to History on the commit a blame block came from, after checking both the block index and
// the block's commit index.
void GitClientApp::open_blame_commit(size_t block)
{
    auto const& blame = m_state.file.blame;
    if (block >= blame.blocks.size() || blame.blocks[block].commit >= blame.commits.size())
        return;
    // Copied, so the id stays valid across the screen and selection changes that follow.
    std::string const id = blame.commits[blame.blocks[block].commit].id;
    set_screen(Screen::History);
    select_commit_by_id(m_state, id);
    CommitEntry const* selected = selected_commit_entry(m_state);
    if (!selected || selected->id != id) {
        // Not among the commits the list holds: the filter finds it by its id.
        m_state.filter_input.set_text(id);
    }
    sync_history();
}

// Re-blames the block's lines from its previous commit at the path they had there. A commit
// lacking either value does nothing. The new commit changes blame_request_key, so sync_file_view
// starts a fresh blame.
void GitClientApp::blame_parent(size_t block)
{
    auto& file = m_state.file;
    auto const& blame = file.blame;
    if (block >= blame.blocks.size() || blame.blocks[block].commit >= blame.commits.size())
        return;
    BlameCommit const& commit = blame.commits[blame.blocks[block].commit];
    if (!commit.previous_commit || !commit.previous_path)
        return;
    file.blame_commit = commit.previous_commit;
    file.blame_path = *commit.previous_path;
    m_state.file_pane_scroll = 0;
    sync_file_view();
}

// Each outcome is dropped unless its key equals the one the view last asked for, so a superseded
// request never overwrites newer state. The keys are built as sync_file_view builds them.
void GitClientApp::take_file_outcome(HistoryJobs::Outcome& outcome)
{
    auto& file = m_state.file;
    if (auto* history = std::get_if<HistoryJobs::FileHistory>(&outcome)) {
        if (history->path + "\n" + history->start.value_or("") != file.history_key)
            return;
        // A finished outcome replaces the rows the partial outcomes appended. On error the
        // appended rows are kept, but the list shows only the error.
        if (history->finished) {
            file.history_loading = false;
            file.history_error = history->error;
            if (!history->error) {
                file.history = std::move(history->commits);
                file.history_paths = std::move(history->paths);
            }
            return;
        }
        // Commits and paths are appended in step, so history_paths[i] stays the path the file had
        // in history[i].
        file.history.insert(file.history.end(), std::make_move_iterator(history->commits.begin()),
                            std::make_move_iterator(history->commits.end()));
        file.history_paths.insert(file.history_paths.end(), history->paths.begin(),
                                  history->paths.end());
    } else if (auto* change = std::get_if<HistoryJobs::FileChange>(&outcome)) {
        if (change->commit + "\n" + change->path != file.diff_key)
            return;
        file.diff_loading = false;
        if (change->diff.is_error()) {
            file.diff_error = user_text(change->diff.error());
            return;
        }
        file.diff = change->diff.release_value();
        m_state.diff_cache.clear();
    } else if (auto* update = std::get_if<HistoryJobs::BlameUpdate>(&outcome)) {
        if (update->key != file.blame_key)
            return;
        if (update->error) {
            file.blame_loading = false;
            file.blame_error = update->error;
            return;
        }
        // Loading stays on until the finished update. take_blame merges partial updates and
        // replaces on the finished one.
        file.blame_loading = !update->finished;
        take_blame(file, std::move(update->blame), update->finished);
    }
}

// Starts what the File screen needs and has not asked for: the file's history, the selected
// row's diff of it, and the blame where it is taken now.
void GitClientApp::sync_file_view()
{
    auto& file = m_state.file;
    // Nothing is asked for without a job runner or a chosen file, or while another screen shows.
    if (!m_history_jobs || file.path.empty() || m_state.screen != Screen::File)
        return;
    // Path and start joined by a newline: a change of either restarts the history, clearing its
    // rows and selecting row 0.
    std::string const history_key = file.path + "\n" + file.start.value_or("");
    if (history_key != file.history_key) {
        file.history_key = history_key;
        file.history.clear();
        file.history_paths.clear();
        file.history_error.reset();
        file.history_loading = true;
        file.selected = 0;
        m_history_jobs->load_file_history(file.path, file.start);
    }
    // While the history is still empty, no diff is requested.
    if (file.pane == FilePane::Diff && file.selected < file.history.size()) {
        std::string const& commit = file.history[file.selected].id;
        // The path the file had in that commit, which can differ from file.path.
        std::string const& path = file.history_paths[file.selected];
        std::string const diff_key = commit + "\n" + path;
        if (diff_key != file.diff_key) {
            file.diff_key = diff_key;
            file.diff.reset();
            file.diff_error.reset();
            file.diff_loading = true;
            m_history_jobs->load_file_change(commit, path);
        }
    }
    if (file.pane == FilePane::Blame) {
        // The key covers commit, path and the whitespace flag, so blaming a parent or toggling
        // whitespace starts a new blame.
        std::string const blame_key = blame_request_key(file);
        if (blame_key != file.blame_key) {
            file.blame_key = blame_key;
            file.blame = {};
            file.blame_text.reset();
            file.blame_error.reset();
            file.blame_loading = true;
            m_history_jobs->load_blame(blame_key, file.blame_path,
                                       BlameOptions{file.blame_commit, file.ignore_whitespace});
        }
    }
}

} // namespace git_client
