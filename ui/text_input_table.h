#pragma once

#include "ui/command.h"
#include "ui/view_state.h"

#include <span>
#include <string_view>

namespace git_client {

// One text input of the window: the focus it takes, its semantic node, where it lives in the
// view state, the command a click on it records and the command Enter runs.
struct TextInputEntry {
    Focus focus = Focus::NoFocus;
    std::string_view node_id;
    zarn_ui::widget::text_input::TextInput ViewState::*input = nullptr;
    CommandId focus_command = CommandId::Nothing;
    CommandId submit = CommandId::Nothing;
};

std::span<TextInputEntry const> text_input_table();
// The input that takes `focus`, the one published as `node_id`, or the one a click with the
// command `id` focuses; null when there is none.
TextInputEntry const* text_input_for_focus(Focus focus);
TextInputEntry const* text_input_for_node(std::string_view node_id);
TextInputEntry const* text_input_for_command(CommandId id);

} // namespace git_client
