#pragma once

#include "actions/git_client_operation.h"
#include "remote/remote_worker.h"
#include "ui/view_state.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace git_client {

// Everything a click, a key, a semantic-node press or a typed operation can ask the window to
// do: the window's own intents, and RunOperation, which hands a repository or navigation
// operation to the one runner. Painters record a command with each hit rectangle;
// GitClientApp::run_command carries every one out. New commands are appended at the end.
enum class CommandId : uint8_t {
    // Recorded over an area that takes clicks but does nothing (the status line), so the
    // click does not fall through to what lies beneath.
    Nothing = 0,
    // No-repository page.
    OpenRepository,
    FocusPathInput,
    // Header.
    ToggleNavigation,
    ShowScreen,
    ToggleDiffLayout,
    ToggleSyntax,
    // Changes screen.
    SelectChange,
    FocusCommitInput,
    // Commits the staged changes with the message box's text.
    Commit,
    // Arms the selected file's discard, or discards when it is armed.
    DiscardFile,
    // Stages or unstages hunk `index` of the selected file as the window shows it.
    ToggleHunk,
    // Arms the discard of hunk `index`, or discards it when it is armed.
    DiscardHunk,
    // History screen (`index` is the commit's position in the snapshot's history).
    SelectCommit,
    // Branches screen.
    FocusBranchInput,
    // Creates and checks out a branch named by the branch input's text.
    CreateBranch,
    // Unified diff gutter (`index` is the line's position in the selected diff) and the
    // buttons shown in place of a hunk's while lines are picked (`index` is the hunk).
    PickLine,
    StagePickedLines,
    DiscardPickedLines,
    // Runs `operation`.
    RunOperation,
    // History screen: shows the diff of the selected commit's changed file `index`; goes back
    // to the commit; puts the keyboard in the filter.
    OpenCommitFile,
    CloseCommitFile,
    FocusHistoryFilter,
    // File screen. Opens the file shown (the Changes screen's selected file, or the commit's
    // open file at that commit) with its history, or with its blame.
    ShowFileHistory,
    ShowFileBlame,
    // Shows the diff or the blame (`index` is the FilePane).
    SetFilePane,
    SelectFileHistoryRow,
    ToggleBlameWhitespace,
    // Selects the commit of blame block `index` in History; blames that block's lines again
    // at the commit before (its parent).
    OpenBlameCommit,
    BlameParent,
};

// One command with what it acts on; fields a command does not use keep their defaults.
struct Command {
    CommandId id = CommandId::Nothing;
    Screen screen = Screen::Changes;
    ChangeSelection change;
    // The hunk number (ToggleHunk, DiscardHunk, StagePickedLines, DiscardPickedLines), the
    // diff line (PickLine) or the commit's position (SelectCommit).
    size_t index = 0;
    std::optional<GitClientOperation> operation;

    static Command simple(CommandId id) { return {id}; }
    static Command show_screen(Screen screen) { return {CommandId::ShowScreen, screen}; }
    static Command on_change(CommandId id, ChangeSelection change)
    {
        Command command{id};
        command.change = change;
        return command;
    }
    static Command with_index(CommandId id, size_t index)
    {
        Command command{id};
        command.index = index;
        return command;
    }
    static Command run(GitClientOperation operation)
    {
        Command command{CommandId::RunOperation};
        command.operation = std::move(operation);
        return command;
    }
    // A fetch, pull or push of the current branch's remote.
    static Command start_remote(RemoteKind kind);

    // The remote operation this command starts, if it starts one.
    std::optional<RemoteKind> remote_kind() const;

    bool operator==(Command const&) const = default;
};

} // namespace git_client
