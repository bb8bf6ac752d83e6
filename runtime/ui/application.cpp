/*
 * The default hooks: each one does nothing and reports no change, no handling, no bounds and no
 * further frame.
 */
#include "runtime/ui/application.h"

#include "runtime/ui/scene.h"

namespace zarn_ui::app {

void Application::tick(state::State&) {}

bool Application::layout(Rect const&)
{
    return false;
}

void Application::paint(scene::Scene&) {}

bool Application::event(event::Event const&)
{
    return false;
}

a11y::AccessNode Application::accessibility()
{
    // The default root is a window node with an empty id, labelled with name() and without
    // children.
    return a11y::AccessNode(a11y::Role::Window, {}, std::string(name()));
}

std::optional<Rect> Application::bounds()
{
    return std::nullopt;
}

std::optional<Rect> Application::node_bounds(size_t)
{
    return std::nullopt;
}

bool Application::perform_node_action(std::string_view, a11y::ActionRequest const&)
{
    return false;
}

bool Application::frame_request()
{
    return false;
}

void Application::headless_paint(scene::Scene& scene)
{
    paint(scene);
}

} // namespace zarn_ui::app
