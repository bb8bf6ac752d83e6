#pragma once

#include "runtime/actions_host.h"
#include "runtime/actions_registry.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace zarn_actions {

// Identifies one invocation of a long-running operation across its lifecycle reports.
using LifecycleHandle = std::array<uint8_t, 16>;

// How the application answered a dispatched operation.
struct NotHandled {
    bool operator==(NotHandled const&) const = default;
};
struct Done {
    bool operator==(Done const&) const = default;
};
struct Failed {
    std::string message;

    bool operator==(Failed const&) const = default;
};
// The operation does not run in the background; dispatch it the ordinary way.
struct NotLifecycle {
    bool operator==(NotLifecycle const&) const = default;
};
// The operation runs in the background and reports through its lifecycle handle.
struct Pending {
    bool operator==(Pending const&) const = default;
};

using OperationResult = std::variant<NotHandled, Done, Failed>;
using RemoteStart = std::variant<NotHandled, NotLifecycle, Pending, Failed>;

// What a pending operation reports when polled.
struct LifecycleProgress {
    std::string kind;
    std::string text;

    bool operator==(LifecycleProgress const&) const = default;
};
struct LifecycleCompleted {
    bool operator==(LifecycleCompleted const&) const = default;
};
struct LifecycleFailed {
    std::string code;
    std::string message;

    bool operator==(LifecycleFailed const&) const = default;
};
using LifecycleReport = std::variant<LifecycleProgress, LifecycleCompleted, LifecycleFailed>;

// What an application offers automation: its resource tree and its typed operations. Every
// call is made on the main thread.
class AutomationHooks {
  public:
    virtual ~AutomationHooks() = default;

    // The tree as it stands now, or none when the application has nothing to publish.
    virtual std::optional<Resource> resources() = 0;

    // The payload kind of the application's operations.
    virtual std::string_view operation_kind() const = 0;

    // Runs one operation of the given type (that of its published spec).
    virtual OperationResult execute_operation(OperationType operation_type, std::string_view kind,
                                              std::string_view json) = 0;

    // Starts an operation that reports through `handle`, or says it is not such an operation.
    virtual RemoteStart start_remote_operation(OperationType operation_type, std::string_view kind,
                                               std::string_view json,
                                               LifecycleHandle const& handle) = 0;

    // The next report of the pending operation started with `handle`; none while there is
    // nothing new to say.
    virtual std::optional<LifecycleReport> poll_remote_lifecycle(LifecycleHandle const& handle) = 0;

    // Hands over the record of the last typed action the application dispatched itself
    // (ActionHost), leaving none; none when there is nothing new.
    virtual std::optional<HostRecord> take_host_record() { return std::nullopt; }
};

// How one invocation went: finished, still running in the background, or refused.
struct InvokeDone {
    bool operator==(InvokeDone const&) const = default;
};
struct InvokePending {
    LifecycleHandle handle{};

    bool operator==(InvokePending const&) const = default;
};
using InvokeOutcome = std::variant<InvokeDone, InvokePending, ActionError>;

// Dispatches an operation payload: first through the lifecycle-aware entry, then, for an
// operation that does not run in the background, through execute_operation. A refusal has
// the code "zarn.action_failed" and the application's message; a payload nobody handles has
// "zarn.unhandled_action".
InvokeOutcome invoke_operation(AutomationHooks& hooks, OperationType operation_type,
                               EncodedAction const& payload, LifecycleHandle const& handle);

} // namespace zarn_actions
