#pragma once

#include "runtime/ui/geometry.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarn_ui::a11y {

enum class Role : uint8_t {
    Window = 0,
    Group = 1,
    Button = 2,
    TextInput = 3,
    Tab = 4,
    ListItem = 5,
    Label = 6,
    Toggle = 7,
    Image = 8,
};

std::string_view role_name(Role role);

// What automation or assistive technology asks a node to do.
struct ActionRequest {
    enum class Kind : uint8_t {
        Press = 0,
        Focus = 1,
        Blur = 2,
        // Replace the whole text of an input with `text`.
        SetValue = 3,
        // Replace the selection (or insert at the caret) with `text`.
        ReplaceSelectedText = 4,
        // Select the bytes [selection_start, selection_end) of an input's text.
        SetSelection = 5,
        SelectAll = 6,
    };

    Kind kind = Kind::Press;
    std::string text;
    size_t selection_start = 0;
    size_t selection_end = 0;

    static ActionRequest press() { return {Kind::Press, {}, 0, 0}; }
    static ActionRequest focus() { return {Kind::Focus, {}, 0, 0}; }
    static ActionRequest set_value(std::string text)
    {
        return {Kind::SetValue, std::move(text), 0, 0};
    }
    static ActionRequest replace_selected_text(std::string text)
    {
        return {Kind::ReplaceSelectedText, std::move(text), 0, 0};
    }
    static ActionRequest set_selection(size_t start, size_t end)
    {
        return {Kind::SetSelection, {}, start, end};
    }
};

// One node of the accessibility tree: a control or a group with a stable id, a label and the
// rectangle it occupies in logical pixels.
struct AccessNode {
    std::string id;
    Role role = Role::Group;
    std::string label;
    std::string description;
    std::string value;
    Rect rect;
    bool selected = false;
    bool focused = false;
    bool disabled = false;
    // For text inputs: the selected byte range of `value` (equal ends mark the caret).
    std::optional<std::pair<size_t, size_t>> text_selection;
    std::vector<AccessNode> children;

    AccessNode() = default;
    AccessNode(Role role, std::string id, std::string label);

    AccessNode with_children(std::vector<AccessNode> nodes) const&;
    AccessNode with_children(std::vector<AccessNode> nodes) &&;
    AccessNode with_rect(Rect r) &&;
    AccessNode with_description(std::string text) &&;
    AccessNode with_selected(bool on) &&;

    // This node or the first descendant (depth first) with the id; null when there is none.
    AccessNode const* find(std::string_view node_id) const;
};

} // namespace zarn_ui::a11y
