/*
 * Names accessibility roles and builds and searches AccessNode trees. The with_* helpers called on
 * an rvalue move the node through, so a chain such as
 * AccessNode(...).with_rect(r).with_selected(true) never copies it, while find walks the tree
 * depth first.
 */
#include "runtime/ui/a11y.h"

namespace zarn_ui::a11y {

std::string_view role_name(Role role)
{
    switch (role) {
    case Role::Window:
        return "window";
    case Role::Group:
        return "group";
    case Role::Button:
        return "button";
    case Role::TextInput:
        return "text input";
    case Role::Tab:
        return "tab";
    case Role::ListItem:
        return "list item";
    case Role::Label:
        return "label";
    case Role::Toggle:
        return "toggle";
    case Role::Image:
        return "image";
    }
    // Reached only for a value outside the enumerators, such as one cast from an unlisted number.
    return "unknown";
}

AccessNode::AccessNode(Role node_role, std::string node_id, std::string node_label)
    : id(std::move(node_id)), role(node_role), label(std::move(node_label))
{
}

AccessNode AccessNode::with_children(std::vector<AccessNode> nodes) const&
{
    // Copies the whole node, old children included, and then replaces the children of the copy
    // only.
    AccessNode copy = *this;
    copy.children = std::move(nodes);
    return copy;
}

AccessNode AccessNode::with_children(std::vector<AccessNode> nodes) &&
{
    children = std::move(nodes);
    return std::move(*this);
}

AccessNode AccessNode::with_rect(Rect r) &&
{
    rect = r;
    return std::move(*this);
}

AccessNode AccessNode::with_description(std::string text) &&
{
    description = std::move(text);
    return std::move(*this);
}

AccessNode AccessNode::with_selected(bool on) &&
{
    selected = on;
    return std::move(*this);
}

AccessNode const* AccessNode::find(std::string_view node_id) const
{
    // The node itself is tested before its children, so when ids repeat the first match in
    // pre-order wins.
    if (id == node_id)
        return this;
    for (auto const& child : children) {
        if (auto const* found = child.find(node_id))
            return found;
    }
    return nullptr;
}

} // namespace zarn_ui::a11y
