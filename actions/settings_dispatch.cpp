/*
 * Connects settings payloads to the action registry and to the stored settings. Registration
 * installs a decoder that reads JSON of kind action_kind into a std::any, while the apply path
 * checks an encoded action's kind, decodes its JSON and writes it through apply_settings_action.
 */
#include "actions/settings_dispatch.h"

#include "actions/payload.h"
#include "settings/settings.h"

#include <any>

namespace git_client {

void register_settings_decoder(zarn_actions::ActionRegistry& registry)
{
    registry.register_decoder(std::string(action_kind),
                              [](std::string_view json) -> Result<std::any> {
                                  auto action = TRY(decode_action(json));
                                  // Wrapping the decoded action in std::any lets the registry hold
                                  // every kind's payload in one type.
                                  return std::any(std::move(action));
                              });
}

Result<void> apply_encoded_settings_action(zarn_ui::persist::Store& doc,
                                           zarn_actions::EncodedAction const& action)
{
    if (action.kind != action_kind)
        return Error("not a settings action: " + action.kind);
    auto decoded = TRY(decode_action(action.json));
    return apply_settings_action(doc, decoded);
}

} // namespace git_client
