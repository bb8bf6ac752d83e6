/*
 * Adds the runtime's methods to the automation method table: listing resources and accessibility
 * nodes, acting on nodes, rendering a frame to PNG and stepping frames. It also starts application
 * operations and reports their lifecycles as notifications. State-changing calls set a changed
 * flag through `mark_changed`. Before any method other than `app.step` runs, the frame source is
 * refreshed once if that flag is set. `app.step` clears the flag itself after stepping frames.
 * Operations that keep running are polled by `poll_lifecycles`, which sends progress, completion
 * or failure to the notifier saved when each operation started.
 */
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

// Writes `"name":` followed by the JSON-escaped text; the name itself is not escaped, so it must
// be a plain key.
void append_member(std::string& out, std::string_view name, std::string_view text)
{
    out.push_back('"');
    out.append(name);
    out.append("\":");
    zarn_automation::append_json_string(out, text);
}

// `operation_type` is written as its integer value or null. `argument` and `description` are
// always present and may be null.
void append_action(std::string& out, zarn_actions::ActionSpec const& spec)
{
    out.push_back('{');
    append_member(out, "id", spec.id);
    out.push_back(',');
    append_member(out, "label", spec.label);
    out.append(",\"operation_type\":");
    out.append(spec.operation_type ? std::to_string(static_cast<int>(*spec.operation_type))
                                   : "null");
    out.append(",\"destructive\":");
    out.append(spec.is_destructive ? "true" : "false");
    out.append(",\"argument\":");
    if (spec.argument) {
        out.push_back('{');
        append_member(out, "label", spec.argument->label);
        out.push_back(',');
        append_member(out, "hint", spec.argument->hint);
        out.push_back('}');
    } else {
        out.append("null");
    }
    out.push_back(',');
    if (spec.description)
        append_member(out, "description", *spec.description);
    else
        out.append("\"description\":null");
    out.push_back('}');
}

// Depth-first pre-order over the descendants; the node passed in is never listed. Nodes with an
// empty id are left out, but their children are still visited.
void collect_nodes(a11y::AccessNode const& node, Json& out)
{
    for (auto const& child : node.children) {
        if (!child.id.empty()) {
            out.push_back(
                Json{{"id", child.id},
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
    // Each byte becomes two lowercase hex digits, high nibble first, so the byte 0x3c gives "3c".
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
    // Computed once per process from two draws, one for the upper 32 bits and one for the lower 32
    // bits.
    static uint64_t const run = std::random_device{}() | (uint64_t(std::random_device{}()) << 32);
    zarn_actions::LifecycleHandle handle{};
    // Bytes 0–7 hold the run value and bytes 8–15 the sequence, both big-endian; sequence 1 gives
    // bytes 8–14 as zero and byte 15 as 1.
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
    // `press` and `focus` take no text, and sending one is rejected rather than ignored.
    if (action == "press" || action == "focus") {
        if (has_text)
            return invalid_params("\"text\" is only for set_text and insert_text");
        return action == "press" ? a11y::ActionRequest::press() : a11y::ActionRequest::focus();
    }
    if (action == "set_text" || action == "insert_text") {
        if (!has_text)
            return invalid_params("missing parameter \"text\"");
        std::string text = call.params["text"].get<std::string>();
        // `insert_text` replaces the current selection, so with an empty selection it inserts at
        // the caret.
        return action == "set_text" ? a11y::ActionRequest::set_value(std::move(text))
                                    : a11y::ActionRequest::replace_selected_text(std::move(text));
    }
    return invalid_params("unknown node action \"" + action +
                          "\" (actions: press, focus, set_text, insert_text)");
}

} // namespace

// Recurses into the children, so the whole resource subtree goes out as one nested object.
void append_resource_json(std::string& out, zarn_actions::Resource const& resource)
{
    out.push_back('{');
    append_member(out, "id", resource.id);
    out.push_back(',');
    append_member(out, "kind", resource.kind);
    out.push_back(',');
    append_member(out, "label", resource.label);
    out.append(",\"actions\":[");
    for (size_t i = 0; i < resource.actions.size(); ++i) {
        if (i > 0)
            out.push_back(',');
        append_action(out, resource.actions[i]);
    }
    out.append("],\"children\":[");
    for (size_t i = 0; i < resource.children.size(); ++i) {
        if (i > 0)
            out.push_back(',');
        append_resource_json(out, resource.children[i]);
    }
    out.append("]}");
}

AutomationHost::AutomationHost(app::Application& application, state::State& state,
                               FrameSource& frames)
    : m_application(application), m_state(state), m_frames(frames)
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
    // This runs before every method. Skipping `app.step` lets stepping decide the frame state
    // itself rather than triggering a separate refresh first.
    table.set_before_call([this](std::string_view method) {
        if (method != "app.step")
            refresh_if_changed();
    });

    table.add_text("resources.list", {}, MethodEffect::ReadsOnly,
                   [this](MethodCall const&) -> Result<std::string> {
                       // The result is "[]" when the application offers no automation hooks or no
                       // resource tree, and a one-element array otherwise.
                       std::string list = "[";
                       if (auto* hooks = m_application.automation()) {
                           if (auto tree = hooks->resources())
                               append_resource_json(list, *tree);
                       }
                       list.push_back(']');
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
                  // Marked changed even when the node did not handle the request, so the next call
                  // refreshes regardless.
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
                  // The default is one frame; more than `max_step_frames` is refused before any
                  // frame is stepped.
                  uint64_t frames = call.params.value("frames", uint64_t(1));
                  if (frames > max_step_frames)
                      return invalid_params("\"frames\" must be at most " +
                                            std::to_string(max_step_frames));
                  TRY(m_frames.step(frames));
                  // Stepping has just advanced the frames, so any earlier change is treated as
                  // already shown.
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
    // The sequence advances on every call, including refused ones, so no two handles in a run
    // repeat.
    auto handle = make_handle(m_next_lifecycle++);
    auto outcome = zarn_actions::invoke_operation(*hooks, operation_type, payload, handle);
    mark_changed();
    if (auto const* refused = std::get_if<zarn_actions::ActionError>(&outcome))
        return Error(refused->message);
    // Operations that finish at once are not tracked; only running ones are saved with their
    // notifier for `poll_lifecycles`.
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
    // An entry is removed only when it reports completion or failure. Having no report, or a
    // progress report, keeps it, and only the final reports mark state as changed.
    std::erase_if(m_running, [&](Running const& running) {
        auto report = hooks->poll_remote_lifecycle(running.handle);
        if (!report)
            return false;
        if (auto const* progress = std::get_if<zarn_actions::LifecycleProgress>(&*report)) {
            running.notify("lifecycle.progress", Json{{"lifecycle", running.id},
                                                      {"kind", progress->kind},
                                                      {"text", progress->text}});
            return false;
        }
        mark_changed();
        if (std::holds_alternative<zarn_actions::LifecycleCompleted>(*report)) {
            running.notify("lifecycle.completed", Json{{"lifecycle", running.id}});
            return true;
        }
        auto const& failed = std::get<zarn_actions::LifecycleFailed>(*report);
        running.notify(
            "lifecycle.failed",
            Json{{"lifecycle", running.id}, {"code", failed.code}, {"message", failed.message}});
        return true;
    });
    // True while any operation is still running, so the caller knows to poll again.
    return !m_running.empty();
}

} // namespace zarn_ui::automation
