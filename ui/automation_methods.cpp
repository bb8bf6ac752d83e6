/*
 * Registers the program's JSON automation methods on a runtime method table and implements them.
 * An "actions.invoke" call looks up a resource and action in the tree the application's automation
 * hooks publish. It builds the payload to dispatch from the action's own payload and an optional
 * text argument, then either stores it as a settings change or hands it to the host as an
 * operation. A "view.state" call reads the GitClientApp's ViewState into JSON. Both handlers hold
 * the host by reference, so the host must outlive the table.
 */
#include "ui/automation_methods.h"

#include "actions/payload.h"
#include "actions/resource_tree.h"
#include "actions/settings_dispatch.h"
#include "diff/shown_change.h"
#include "runtime/rpc_method_table.h"
#include "runtime/state.h"
#include "runtime/ui/application.h"
#include "runtime/ui/automation_host.h"
#include "ui/git_client_app.h"
#include "ui/history_methods.h"
#include "ui/screen_table.h"
#include "ui/view_state.h"

namespace git_client {

using zarn_automation::invalid_params;
using zarn_automation::Json;
using zarn_automation::MethodCall;
using zarn_automation::MethodEffect;
using zarn_automation::ParamType;
using zarn_ui::automation::AutomationHost;

namespace {

// The payload an invocation dispatches: the action's own, or for the actions that take a text
// argument the operation built from it.
// The file a line or hunk action ("stage-lines", "stage-hunk", …) acts on, as its own payload
// names it; empty for every other action.
std::string line_action_path(zarn_actions::EncodedAction const& payload)
{
    // A payload that does not decode as an operation has no file to report, so the result is empty
    // rather than an error.
    auto operation = decode_operation(payload.json);
    if (operation.is_error())
        return {};
    return std::visit(
        [](auto const& variant) -> std::string {
            // Decided per alternative at compile time: an operation type with a `lines` or `hunk`
            // member yields its `path`; every other alternative yields empty.
            if constexpr (
                requires { variant.lines; } || requires { variant.hunk; })
                return variant.path;
            else
                return {};
        },
        operation.value());
}

// An argument sent to an action that takes none is refused as invalid parameters. An action that
// declares an argument but has no text operation dispatches its own payload and ignores any
// argument. Otherwise the text, when given, goes in as "value", together with the file named by
// the action's own payload, so a line action keeps acting on its file.
Result<zarn_actions::EncodedAction> invocation_payload(zarn_actions::ActionSpec const& spec,
                                                       MethodCall const& call)
{
    bool has_argument = call.params.contains("argument");
    if (!spec.argument) {
        if (has_argument)
            return invalid_params("action \"" + spec.id + "\" takes no argument");
        return spec.payload;
    }
    auto text_operation = text_operation_for_action(spec.id);
    if (!text_operation)
        return spec.payload;
    zarn_actions::ActionArgs args;
    if (has_argument)
        args.set_text("value", call.params["argument"].get<std::string>());
    auto encoded = encode_text_operation(*text_operation, args, line_action_path(spec.payload));
    // An encoder refusal becomes a plain error carrying its message; any other result is the
    // encoded action.
    if (auto const* refused = std::get_if<zarn_actions::ActionError>(&encoded))
        return Error(refused->message);
    return std::get<zarn_actions::EncodedAction>(encoded);
}

// Each call builds a fresh registry from the tree the hooks publish at that moment. Missing hooks
// and an absent tree both read as no open repository. Unknown names are invalid parameters, and
// payload errors propagate through TRY.
Result<Json> invoke_action(AutomationHost& host, MethodCall const& call)
{
    auto* hooks = host.application().automation();
    std::optional<zarn_actions::Resource> tree;
    if (hooks)
        tree = hooks->resources();
    if (!tree)
        return Error("no repository is open");
    zarn_actions::ActionRegistry registry;
    registry.set_resources({std::move(*tree)});
    std::string const resource_id = call.params["resource"].get<std::string>();
    std::string const action_id = call.params["action"].get<std::string>();
    auto const* resource = registry.find_resource(resource_id);
    if (!resource)
        return invalid_params("unknown resource \"" + resource_id + "\"");
    auto const* spec = resource->find_action(action_id);
    if (!spec)
        return invalid_params("resource \"" + resource_id + "\" has no action \"" + action_id +
                              "\"");

    auto payload = TRY(invocation_payload(*spec, call));
    // A payload whose kind is `action_kind` goes to the settings dispatch and finishes at once
    // with status "done". Any other payload needs an action with an operation type, which the host
    // runs with the call's notify.
    if (payload.kind == action_kind) {
        // A settings change is stored like one the window makes; the next frame reads it.
        TRY(apply_encoded_settings_action(host.state().document(), payload));
        host.mark_changed();
        return Json{{"status", "done"}};
    }
    if (!spec->operation_type)
        return Error("action \"" + action_id + "\" is not an operation");
    return host.invoke_operation(*spec->operation_type, payload, call.notify);
}

std::string_view screen_word(Screen screen)
{
    return screen_entry(screen).word;
}

// Parts that are absent become JSON null: selected_file without a selected change, selected_commit
// without a commit entry, file while no file path is set, and repo_path without a repository. For
// a selected file, hunks lists only the hunks for which shown_hunk yields a value, and is empty
// when there is no diff.
Json view_state(ViewState const& state)
{
    Json selected_file = nullptr;
    if (state.selection) {
        if (FileEntry const* entry = selected_change(state)) {
            // The hunks as the window shows them, in the form the hunk operations take.
            Json hunks = Json::array();
            if (FileDiff const* diff = selected_diff(state)) {
                for (size_t i = 0; i < diff->hunks.size(); ++i) {
                    if (auto shown = shown_hunk(*diff, i))
                        hunks.push_back(format_shown_hunk(*shown));
                }
            }
            selected_file = Json{{"area", change_area_name(state.selection->list)},
                                 {"path", entry_path(*entry)},
                                 {"hunks", std::move(hunks)}};
        }
    }
    Json selected_commit = nullptr;
    if (CommitEntry const* commit = selected_commit_entry(state))
        selected_commit = commit->id;
    Json file = nullptr;
    if (!state.file.path.empty()) {
        file = Json{{"path", state.file.path},
                    {"pane", state.file.pane == FilePane::Blame ? "blame" : "diff"},
                    {"blame_commit",
                     state.file.blame_commit ? Json(*state.file.blame_commit) : Json(nullptr)},
                    {"blame_path", state.file.blame_path}};
    }
    return Json{{"screen", screen_word(state.screen)},
                {"no_repository", state.no_repository},
                {"repo_path", state.repo_path ? Json(*state.repo_path) : Json(nullptr)},
                {"status_text", state.status_text},
                {"selected_file", selected_file},
                {"selected_commit", selected_commit},
                {"remote_running", state.remote_job.is_running()},
                {"file", std::move(file)}};
}

} // namespace

void add_automation_methods(zarn_automation::MethodTable& table, AutomationHost& host)
{
    table.add("actions.invoke",
              {{"resource", ParamType::String, true},
               {"action", ParamType::String, true},
               {"argument", ParamType::String, false}},
              MethodEffect::ChangesState,
              [&host](MethodCall const& call) { return invoke_action(host, call); });
    table.add("view.state", {}, MethodEffect::ReadsOnly,
              [&host](MethodCall const&) -> Result<Json> {
                  // The view state belongs to GitClientApp, so any other application type answers
                  // with an error.
                  auto* app = dynamic_cast<GitClientApp*>(&host.application());
                  if (!app)
                      return Error("the application has no view state");
                  return view_state(app->state());
              });
    add_history_methods(table, host);
}

} // namespace git_client
