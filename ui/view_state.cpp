#include "ui/view_state.h"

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
                     .with_placeholder("/path/to/repository"))
{
}

std::string_view entry_path(FileEntry const& entry)
{
    // Entries built by hand (the demonstration repository, tests) may carry only the text.
    return entry.raw_path.empty() ? std::string_view(entry.path) : std::string_view(entry.raw_path);
}

FileEntry const* selected_change(ViewState const& state)
{
    if (!state.selection)
        return nullptr;
    auto const& list = change_list(state.snapshot, state.selection->list);
    if (state.selection->index >= list.size())
        return nullptr;
    return &list[state.selection->index];
}

FileDiff const* selected_diff(ViewState const& state)
{
    FileEntry const* entry = selected_change(state);
    if (!entry)
        return nullptr;
    return state.diffs.find(entry_path(*entry), diff_side(state.selection->list));
}

CommitEntry const* selected_commit_entry(ViewState const& state)
{
    if (state.selected_commit >= state.snapshot.commits.size())
        return nullptr;
    return &state.snapshot.commits[state.selected_commit];
}

size_t pending_change_count(RepositorySnapshot const& snapshot)
{
    return snapshot.staged.size() + snapshot.unstaged.size() + snapshot.untracked.size();
}

void install_snapshot(ViewState& state, LoadedSnapshot loaded)
{
    state.snapshot = std::move(loaded.snapshot);
    state.diffs = std::move(loaded.diffs);
    state.diff_cache.clear();
    state.graph = compute_graph(state.snapshot.commits);
    state.selection = first_change_selection(state.snapshot);
    state.diff_scroll = 0;
    if (state.selected_commit >= state.snapshot.commits.size())
        state.selected_commit = 0;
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
    }
    return "M";
}

} // namespace git_client
