#pragma once

#include "runtime/ui/a11y.h"
#include "runtime/ui/geometry.h"

#include <cstddef>
#include <optional>
#include <string_view>

namespace zarn_ui::scene {
class Scene;
}
namespace zarn_ui::state {
class State;
}
namespace zarn_ui::event {
struct Event;
}
namespace zarn_actions {
// The hooks through which the action registry publishes the application's resources and
// dispatches typed operations to it; defined by the action layer.
class AutomationHooks;
} // namespace zarn_actions

namespace zarn_ui::app {

class App;

// The application object the runtime drives: one table of hooks, each with a default that does
// nothing. For every frame the runtime calls tick, layout, paint (headless_paint for a frame
// rendered to a file) and then frame_request; input and automation arrive between frames.
// Every hook runs on the main thread.
class Application {
  public:
    virtual ~Application() = default;

    virtual std::string_view name() const { return "Application"; }

    // Before every frame, with the runtime state; its document persists across runs.
    virtual void tick(state::State& state);

    // The application's rectangle, every frame: the window's content in logical pixels.
    // Returns whether anything changed.
    virtual bool layout(Rect const& rect);

    virtual void paint(scene::Scene& scene);

    // One input event; returns whether it was handled.
    virtual bool event(event::Event const& event);

    // The root of the application's accessibility tree.
    virtual a11y::AccessNode accessibility();

    // The application's own rectangle, and that of its semantic node number `index` (in the
    // order of accessibility()'s children).
    virtual std::optional<Rect> bounds();
    virtual std::optional<Rect> node_bounds(size_t index);

    // An automation request on the semantic node `node_id`; returns whether it was handled.
    virtual bool perform_node_action(std::string_view node_id, a11y::ActionRequest const& request);

    // Whether another frame is wanted right away (an animation runs). Frames are otherwise
    // painted only when input arrives or a painter asked for one at a time
    // (Scene::request_frame_at).
    virtual bool frame_request();

    // The frame a frame harness renders; the same as paint unless overridden.
    virtual void headless_paint(scene::Scene& scene);

    // The automation hooks (resource tree, host records, typed operations and their
    // lifecycle), or null when the application publishes nothing.
    virtual zarn_actions::AutomationHooks* automation() { return nullptr; }
};

} // namespace zarn_ui::app
