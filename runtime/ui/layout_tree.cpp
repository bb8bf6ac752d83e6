/*
 * Keeps layout nodes in one vector indexed by NodeId, with node 0 as the root. compute sets the
 * root to the window and recurses, stacking each parent's children downwards from its top left
 * corner.
 */
#include "runtime/ui/layout_tree.h"

#include <algorithm>

namespace zarn_ui::layout {

LayoutTree::LayoutTree()
{
    clear();
}

void LayoutTree::clear()
{
    m_nodes.clear();
    // The root is recreated so root() stays valid after clearing.
    m_nodes.push_back(Node{});
}

NodeId LayoutTree::add_leaf(NodeId parent, NodeStyle style)
{
    // An out-of-range parent attaches the leaf to the root instead.
    if (parent >= m_nodes.size())
        parent = root();
    auto id = static_cast<NodeId>(m_nodes.size());
    m_nodes.push_back(Node{parent, style, {}, nullptr, {}});
    m_nodes[parent].children.push_back(id);
    return id;
}

void LayoutTree::set_widget(NodeId node, app::Application* widget)
{
    if (node < m_nodes.size())
        m_nodes[node].widget = widget;
}

app::Application* LayoutTree::widget(NodeId node) const
{
    return node < m_nodes.size() ? m_nodes[node].widget : nullptr;
}

void LayoutTree::compute(Size window)
{
    m_nodes[root()].rect = {0, 0, window.width, window.height};
    compute_children(root());
}

void LayoutTree::compute_children(NodeId node)
{
    Rect parent = m_nodes[node].rect;
    double y = parent.y0;
    for (NodeId child : m_nodes[node].children) {
        auto& n = m_nodes[child];
        // Example: in an 800x600 parent, heights of 50% and 200px place the children at y 0 and y
        // 300; negative lengths become 0, and overflow is not trimmed.
        double width = std::max(0.0, n.style.width.resolve(parent.width()));
        double height = std::max(0.0, n.style.height.resolve(parent.height()));
        n.rect = Rect::from_size(parent.x0, y, width, height);
        y += height;
        compute_children(child);
    }
}

Rect LayoutTree::rect(NodeId node) const
{
    return node < m_nodes.size() ? m_nodes[node].rect : Rect{};
}

} // namespace zarn_ui::layout
