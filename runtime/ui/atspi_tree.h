#pragma once

#include "runtime/ui/a11y.h"
#include "runtime/ui/atspi_bridge.h"
#include "runtime/ui/geometry.h"

#include <functional>
#include <string>
#include <vector>

typedef struct _AtkObject AtkObject;

namespace zarn_ui::app {
class Application;
}

namespace zarn_ui::a11y {

// The application's accessibility tree as ATK objects: the application's root, the window's
// frame under it and one object per node in reading order under that. refresh() compares the
// application's tree with what was published and sends what changed as events.
class AtspiTree {
  public:
    // The root and the frame both stand for `application_node` (the window).
    AtspiTree(app::Application& application, std::function<ScreenPlacement()> placement,
              AccessNode const& application_node);
    ~AtspiTree();
    AtspiTree(AtspiTree const&) = delete;
    AtspiTree& operator=(AtspiTree const&) = delete;

    AtkObject* root() const { return m_root; }
    AtkObject* frame() const { return m_frame; }
    // The published nodes in reading order.
    std::vector<AtkObject*> const& nodes() const { return m_nodes; }
    // The window's rectangle in logical pixels, as of the last refresh.
    Rect frame_rect() const { return m_frame_rect; }
    ScreenPlacement placement() const { return m_placement(); }

    // Reads the application's tree again and sends what changed (focus, names, states,
    // children); the frame takes `window_title` as its name when one is given.
    void refresh(std::string const* window_title);

    // A client's request on the node `node_id`, carried out as automation would; returns
    // whether the application handled it.
    bool act(std::string const& node_id, ActionRequest const& request);
    // Whether a request acted on the application since the last call.
    bool take_acted();

    // Takes every object out of the tree: the nodes leave it, and clients still holding any
    // object see it defunct.
    void detach();

  private:
    app::Application& m_application;
    std::function<ScreenPlacement()> m_placement;
    AtkObject* m_root = nullptr;
    AtkObject* m_frame = nullptr;
    // The published nodes in reading order, one reference each.
    std::vector<AtkObject*> m_nodes;
    std::string m_focused_id;
    Rect m_frame_rect;
    bool m_acted = false;
};

} // namespace zarn_ui::a11y
