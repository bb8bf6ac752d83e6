#include "runtime/ui/automation_host.h"

#include "runtime/ui/application.h"

#include <random>

namespace zarn_ui::automation {

using git_client::Error;
using git_client::Result;
using zarn_automation::invalid_params;
using zarn_automation::MethodCall;
using zarn_automation::MethodEffect;
using zarn_automation::ParamType;

namespace {

// More frames than any script needs in one call, and few enough to answer promptly.
constexpr uint64_t max_step_frames = 1000;

Json action_json(zarn_actions::ActionSpec const& spec)
{
    Json argument = nullptr;
    if (spec.argument)
        argument = Json{{"label", spec.argument->label}, {"hint", spec.argument->hint}};
    return Json{{"id", spec.id},
                {"label", spec.label},
                {"operation_type", spec.operation_type ? Json(*spec.operation_type) : Json(nullptr)},
                {"destructive", spec.is_destructive},
                {"argument", argument},
                {"description", spec.description ? Json(*spec.description) : Json(nullptr)}};
}

void collect_nodes(a11y::AccessNode const& node, Json& out)
{
    for (auto const& child : node.children) {
        if (!child.id.empty()) {
            out.push_back(Json{{"id", child.id},
                               {"label", child.label},
                               {"rect", {child.rect.x0, child.rect.y0, child.rect.x1, child.rect.y1}},
                               {"selected", child.selected}});
        }
        collect_nodes(child, out);
    }
}

// Lifecycle ids say nothing about what runs; a random prefix keeps ids of different runs apart.
std::string lifecycle_id(zarn_actions::LifecycleHandle const& handle)
{
    static char const digits[] = "0123456789abcdef";
    std::string id;
    for (uint8_t byte : handle) {
        id += digits[byte >> 4];
        id += digits[byte & 15];
    }
    return id;
}

zarn_actions::LifecycleHandle make_handle(uint64_t sequence)
{
    static uint64_t const run = std::random_device{}() | (uint64_t(std::random_device{}()) << 32);
    zarn_actions::LifecycleHandle handle{};
    for (size_t i = 0; i < 8; ++i) {
        handle[i] = static_cast<uint8_t>(run >> (56 - 8 * i));
        handle[8 + i] = static_cast<uint8_t>(sequence >> (56 - 8 * i));
    }
    return handle;
}

Result<a11y::ActionRequest> node_request(MethodCall const& call)
{
    std::string const action = call.params["action"].get<std::string>();
    bool has_text = call.params.contains("text");
    if (action == "press" || action == "focus") {
        if (has_text)
            return invalid_params("\"text\" is only for set_text and insert_text");
        return action == "press" ? a11y::ActionRequest::press() : a11y::ActionRequest::focus();
    }
    if (action == "set_text" || action == "insert_text") {
        if (!has_text)
            return invalid_params("missing parameter \"text\"");
        std::string text = call.params["text"].get<std::string>();
        return action == "set_text" ? a11y::ActionRequest::set_value(std::move(text))
                                    : a11y::ActionRequest::replace_selected_text(std::move(text));
    }
    return invalid_params("unknown node action \"" + action
                          + "\" (actions: press, focus, set_text, insert_text)");
}

} // namespace

Json resource_json(zarn_actions::Resource const& resource)
{
    Json actions = Json::array();
    for (auto const& spec : resource.actions)
        actions.push_back(action_json(spec));
    Json children = Json::array();
    for (auto const& child : resource.children)
        children.push_back(resource_json(child));
    return Json{{"id", resource.id},
                {"kind", resource.kind},
                {"label", resource.label},
                {"actions", std::move(actions)},
                {"children", std::move(children)}};
}

AutomationHost::AutomationHost(app::Application& application, state::State& state,
                               FrameSource& frames)
    : m_application(application)
    , m_state(state)
    , m_frames(frames)
{
}

void AutomationHost::refresh_if_changed()
{
    if (!m_changed)
        return;
    m_changed = false;
    m_frames.refresh();
}

void AutomationHost::add_runtime_methods(zarn_automation::MethodTable& table)
{
    table.set_before_call([this](std::string_view method) {
        if (method != "app.step")
            refresh_if_changed();
    });

    table.add("resources.list", {}, MethodEffect::ReadsOnly, [this](MethodCall const&) -> Result<Json> {
        Json list = Json::array();
        if (auto* hooks = m_application.automation()) {
            if (auto tree = hooks->resources())
                list.push_back(resource_json(*tree));
        }
        return list;
    });

    table.add("nodes.list", {}, MethodEffect::ReadsOnly, [this](MethodCall const&) -> Result<Json> {
        Json nodes = Json::array();
        collect_nodes(m_application.accessibility(), nodes);
        return nodes;
    });

    table.add("nodes.perform",
              {{"node", ParamType::String, true},
               {"action", ParamType::String, true},
               {"text", ParamType::String, false}},
              MethodEffect::ChangesState, [this](MethodCall const& call) -> Result<Json> {
                  auto request = TRY(node_request(call));
                  bool handled = m_application.perform_node_action(
                      call.params["node"].get<std::string>(), request);
                  mark_changed();
                  return Json{{"handled", handled}};
              });

    table.add("frame.render", {{"path", ParamType::String, true}}, MethodEffect::ReadsOnly,
              [this](MethodCall const& call) -> Result<Json> {
                  std::string path = call.params["path"].get<std::string>();
                  if (path.empty())
                      return invalid_params("\"path\" must not be empty");
                  TRY(m_frames.write_png(path));
                  return Json{{"path", path}};
              });

    table.add("app.step", {{"frames", ParamType::Unsigned, false}}, MethodEffect::ChangesState,
              [this](MethodCall const& call) -> Result<Json> {
                  uint64_t frames = call.params.value("frames", uint64_t(1));
                  if (frames > max_step_frames)
                      return invalid_params("\"frames\" must be at most "
                                            + std::to_string(max_step_frames));
                  TRY(m_frames.step(frames));
                  m_changed = false;
                  return Json{{"frames", frames}};
              });
}

Result<Json> AutomationHost::invoke_operation(zarn_actions::OperationType operation_type,
                                              zarn_actions::EncodedAction const& payload,
                                              zarn_automation::Notifier const& notify)
{
    auto* hooks = m_application.automation();
    if (!hooks)
        return Error("the application offers no operations");
    auto handle = make_handle(m_next_lifecycle++);
    auto outcome = zarn_actions::invoke_operation(*hooks, operation_type, payload, handle);
    mark_changed();
    if (auto const* refused = std::get_if<zarn_actions::ActionError>(&outcome))
        return Error(refused->message);
    if (std::holds_alternative<zarn_actions::InvokeDone>(outcome))
        return Json{{"status", "done"}};
    std::string id = lifecycle_id(handle);
    m_running.push_back({handle, id, notify});
    return Json{{"status", "running"}, {"lifecycle", id}};
}

bool AutomationHost::poll_lifecycles()
{
    auto* hooks = m_application.automation();
    if (!hooks)
        return false;
    std::erase_if(m_running, [&](Running const& running) {
        auto report = hooks->poll_remote_lifecycle(running.handle);
        if (!report)
            return false;
        if (auto const* progress = std::get_if<zarn_actions::LifecycleProgress>(&*report)) {
            running.notify("lifecycle.progress",
                           Json{{"lifecycle", running.id}, {"kind", progress->kind}, {"text", progress->text}});
            return false;
        }
        mark_changed();
        if (std::holds_alternative<zarn_actions::LifecycleCompleted>(*report)) {
            running.notify("lifecycle.completed", Json{{"lifecycle", running.id}});
            return true;
        }
        auto const& failed = std::get<zarn_actions::LifecycleFailed>(*report);
        running.notify("lifecycle.failed",
                       Json{{"lifecycle", running.id}, {"code", failed.code}, {"message", failed.message}});
        return true;
    });
    return !m_running.empty();
}

} // namespace zarn_ui::automation
