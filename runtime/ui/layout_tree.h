#pragma once

#include "runtime/ui/geometry.h"

#include <cstdint>
#include <vector>

namespace zarn_ui::app {
class Application;
}

namespace zarn_ui::layout {

using NodeId = uint32_t;

// A length relative to the parent (percent) or in logical pixels.
struct Dimension {
    enum class Kind : uint8_t { Percent = 0, Pixels = 1 };
    Kind kind = Kind::Percent;
    double value = 100;

    static Dimension percent(double value) { return {Kind::Percent, value}; }
    static Dimension pixels(double value) { return {Kind::Pixels, value}; }
    double resolve(double parent_length) const
    {
        return kind == Kind::Percent ? parent_length * value / 100 : value;
    }
};

struct NodeStyle {
    Dimension width = Dimension::percent(100);
    Dimension height = Dimension::percent(100);
};

// The runtime's layout tree: the root covers the window; children are stacked top to bottom
// inside their parent, each sized by its style. A node may name the application that draws in it.
class LayoutTree {
  public:
    LayoutTree();

    NodeId root() const { return 0; }
    NodeId add_leaf(NodeId parent, NodeStyle style);
    void set_widget(NodeId node, app::Application* widget);
    app::Application* widget(NodeId node) const;

    // Lays out the whole tree in a window of the given logical size.
    void compute(Size window);
    Rect rect(NodeId node) const;
    size_t size() const { return m_nodes.size(); }
    void clear();

  private:
    struct Node {
        NodeId parent = 0;
        NodeStyle style;
        std::vector<NodeId> children;
        app::Application* widget = nullptr;
        Rect rect;
    };
    void compute_children(NodeId node);

    std::vector<Node> m_nodes;
};

} // namespace zarn_ui::layout
