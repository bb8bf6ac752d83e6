#pragma once

#include "base/result.h"
#include "runtime/actions_registry.h"
#include "runtime/persist.h"

namespace git_client {

// Lets the registry read payloads of the kind "git_client.action" into GitClientAction.
void register_settings_decoder(zarn_actions::ActionRegistry& registry);

// Applies an encoded settings action to the stored settings. Fails with "not a settings
// action: " and the kind for any other kind, with the decoder's message for a payload it
// cannot read, or with the document's error when it refuses the write.
[[nodiscard]] Result<void> apply_encoded_settings_action(zarn_ui::persist::Store& doc,
                                                         zarn_actions::EncodedAction const& action);

} // namespace git_client
