#pragma once

#include "remote/remote_worker.h"
#include "sample/sample_operations.h"
#include "ui/view_state.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace git_client {

// Everything a click, a key, a semantic-node press or a typed operation can ask the window to
// do. Painters record a command with each hit rectangle; GitClientApp::run_command carries
// every one out. New commands are appended at the end.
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
    // Changes screen (`change` names the file or, for StageAll and UnstageAll, the section).
    SelectChange,
    StageFile,
    StageAll,
    UnstageAll,
    FocusCommitInput,
    Commit,
    DiscardFile,
    ToggleHunk,
    DiscardHunk,
    // History screen (`index` is the commit's position in the snapshot's history).
    SelectCommit,
    // Branches screen.
    FocusBranchInput,
    CreateBranch,
    CheckoutBranch,
    DeleteBranch,
    ApplyStash,
    StartRemote,
    // Ctrl+Z: takes back the last discard.
    UndoDiscard,
    // Unified diff gutter (`index` is the line's position in the selected diff) and the
    // buttons shown in place of a hunk's while lines are picked (`index` is the hunk).
    PickLine,
    StagePickedLines,
    DiscardPickedLines,
};

// One command with what it acts on; fields a command does not use keep their defaults.
struct Command {
    CommandId id = CommandId::Nothing;
    Screen screen = Screen::Changes;
    ChangeSelection change;
    // The hunk number (ToggleHunk, DiscardHunk, StagePickedLines, DiscardPickedLines), the
    // diff line (PickLine), the commit's position (SelectCommit) or the
    // stash index (ApplyStash).
    size_t index = 0;
    // The branch name (CheckoutBranch, DeleteBranch).
    std::string name;
    RemoteKind remote = RemoteKind::Fetch;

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
    static Command with_name(CommandId id, std::string name)
    {
        Command command{id};
        command.name = std::move(name);
        return command;
    }
    static Command start_remote(RemoteKind kind)
    {
        Command command{CommandId::StartRemote};
        command.remote = kind;
        return command;
    }

    bool operator==(Command const&) const = default;
};

} // namespace git_client
