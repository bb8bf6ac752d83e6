#pragma once

#include "base/result.h"
#include "runtime/actions_registry.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zarn_actions {

// Who dispatched a typed action: the application's reverse-domain identifier, its short
// name, and a label saying what the action does.
struct ActionContext {
    std::string app_id;
    std::string app_name;
    std::string label;

    // This context with its empty fields filled in from `other`.
    ActionContext enriched_by(ActionContext const& other) const;

    bool operator==(ActionContext const&) const = default;
};

// A typed action the host has applied, with its context, kept until the runtime takes it.
struct HostRecord {
    EncodedAction action;
    ActionContext context;

    bool operator==(HostRecord const&) const = default;
};

// Applies the typed actions an application dispatches itself (a setting changed in its
// window) through the same handlers as automation's, and records each one applied so the
// runtime can report it like an automated one.
class ActionHost {
  public:
    using Handler = std::function<git_client::Result<void>(EncodedAction const&)>;

    // The handler for actions of `kind`, replacing any earlier one.
    void set_handler(std::string kind, Handler handler);

    // Applies `json` of `kind` and records it with `context`. Fails, recording nothing, with
    // "no handler for action kind " and the kind, or with the handler's error.
    [[nodiscard]] git_client::Result<void>
    dispatch_with_context(std::string_view kind, std::string json, ActionContext context);

    // The last record not yet taken; none afterwards until the next dispatch.
    std::optional<HostRecord> take_record();

  private:
    std::map<std::string, Handler, std::less<>> m_handlers;
    std::optional<HostRecord> m_pending;
};

} // namespace zarn_actions
