/*
 * Routes an operation payload through the application's hooks: first the background start, then
 * synchronous execution, and maps each answer to an invocation outcome.
 */
#include "runtime/actions_automation.h"

namespace zarn_actions {

namespace {

ActionError unhandled(EncodedAction const& payload)
{
    return {"zarn.unhandled_action", "no handler for action kind " + payload.kind};
}

ActionError failed(Failed const& failure)
{
    return {"zarn.action_failed", failure.message};
}

} // namespace

InvokeOutcome invoke_operation(AutomationHooks& hooks, OperationType operation_type,
                               EncodedAction const& payload, LifecycleHandle const& handle)
{
    auto started = hooks.start_remote_operation(operation_type, payload.kind, payload.json, handle);
    // The caller gets the handle back; later reports for it come through poll_remote_lifecycle.
    if (std::holds_alternative<Pending>(started))
        return InvokePending{handle};
    if (auto const* failure = std::get_if<Failed>(&started))
        return failed(*failure);
    if (std::holds_alternative<NotHandled>(started))
        return unhandled(payload);

    // Only NotLifecycle gets here, so the operation runs now; its Done becomes InvokeDone.
    auto result = hooks.execute_operation(operation_type, payload.kind, payload.json);
    if (auto const* failure = std::get_if<Failed>(&result))
        return failed(*failure);
    if (std::holds_alternative<NotHandled>(result))
        return unhandled(payload);
    return InvokeDone{};
}

} // namespace zarn_actions
