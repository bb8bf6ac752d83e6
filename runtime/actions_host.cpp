/*
 * Applies typed actions that the application dispatches itself, through per-kind handlers, and
 * holds the last one applied, with its context, until take_record collects it. A record is stored
 * only after the handler succeeds.
 */
#include "runtime/actions_host.h"

#include "base/error.h"

namespace zarn_actions {

ActionContext ActionContext::enriched_by(ActionContext const& other) const
{
    ActionContext result = *this;
    if (result.app_id.empty())
        result.app_id = other.app_id;
    if (result.app_name.empty())
        result.app_name = other.app_name;
    if (result.label.empty())
        result.label = other.label;
    return result;
}

void ActionHost::set_handler(std::string kind, Handler handler)
{
    m_handlers.insert_or_assign(std::move(kind), std::move(handler));
}

git_client::Result<void> ActionHost::dispatch_with_context(std::string_view kind, std::string json,
                                                           ActionContext context)
{
    auto handler = m_handlers.find(kind);
    if (handler == m_handlers.end())
        return git_client::Error("no handler for action kind " + std::string(kind));
    EncodedAction action{std::string(kind), std::move(json)};
    if (auto applied = handler->second(action); applied.is_error())
        return applied.release_error();
    // This overwrites any record not yet taken, so only the newest applied action survives.
    m_pending = HostRecord{std::move(action), std::move(context)};
    return {};
}

std::optional<HostRecord> ActionHost::take_record()
{
    auto record = std::move(m_pending);
    // Moving from an optional leaves it engaged with a moved-from value. The reset is what makes
    // the next take return none.
    m_pending.reset();
    return record;
}

} // namespace zarn_actions
