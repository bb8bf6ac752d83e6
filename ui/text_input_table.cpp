/*
 * Lists the window's four text inputs and finds one by focus, by node id or by the focus command
 * that a click records. Each lookup scans the table in order and returns the first match or null,
 * so a repeated key would resolve to the earlier row.
 */
#include "ui/text_input_table.h"

#include <array>

namespace git_client {

namespace {

constexpr std::array inputs = {
    TextInputEntry{Focus::CommitMessage, "git.commit-message", &ViewState::commit_input,
                   CommandId::FocusCommitInput, CommandId::Commit},
    TextInputEntry{Focus::BranchName, "git.new-branch-name", &ViewState::branch_input,
                   CommandId::FocusBranchInput, CommandId::CreateBranch},
    TextInputEntry{Focus::RepositoryPath, "git.open-path", &ViewState::path_input,
                   CommandId::FocusPathInput, CommandId::OpenRepository},
    // The filter runs as it is typed; Enter has nothing more to do.
    TextInputEntry{Focus::HistoryFilter, "git.history.filter", &ViewState::filter_input,
                   CommandId::FocusHistoryFilter, CommandId::Nothing},
};

// The shared linear scan; the pointer it returns points into the namespace-scope table, which has
// static storage, so the pointer stays valid for the program's life.
template<typename Matches> TextInputEntry const* find_input(Matches matches)
{
    for (auto const& entry : inputs) {
        if (matches(entry))
            return &entry;
    }
    return nullptr;
}

} // namespace

std::span<TextInputEntry const> text_input_table()
{
    return inputs;
}

TextInputEntry const* text_input_for_focus(Focus focus)
{
    return find_input([&](TextInputEntry const& entry) { return entry.focus == focus; });
}

TextInputEntry const* text_input_for_node(std::string_view node_id)
{
    return find_input([&](TextInputEntry const& entry) { return entry.node_id == node_id; });
}

// Matches focus_command only; the submit command is never searched here.
TextInputEntry const* text_input_for_command(CommandId id)
{
    return find_input([&](TextInputEntry const& entry) { return entry.focus_command == id; });
}

} // namespace git_client
