#pragma once

#include "actions/git_client_operation.h"
#include "base/result.h"
#include "runtime/actions_registry.h"
#include "settings/git_client_action.h"

#include <string>
#include <string_view>

namespace git_client {

// The kinds under which encoded settings actions and operations travel.
inline constexpr std::string_view action_kind = "git_client.action";
inline constexpr std::string_view operation_kind = "git_client.operation";

// Both types travel as compact JSON in the externally tagged form: a variant without fields
// is the JSON string of its name ("ShowChanges"); a variant with fields is an object with one
// member named after the variant, holding an object of the fields
// ({"OpenChange":{"area":"staged","path":"a.txt"}}).

// The action under "git_client.action". Text that is not valid UTF-8 is written with U+FFFD
// in place of the invalid bytes.
zarn_actions::EncodedAction encode_action(GitClientAction const& action);

// File paths are the exact bytes of the path as Git stores it. A path that is valid UTF-8 is
// written as a plain JSON string, so nothing changes for such names; any other path is
// written as an object holding the lowercase hexadecimal of its bytes, two digits per byte:
// {"StageFile":{"path":{"hex":"61ff2e747874"}}} for "a\xff.txt". A JSON string cannot be
// used for those bytes: JSON text is Unicode, and an escape of our own inside a string would
// make some real file names ambiguous. Decoding takes either form for a path.

// The hunk operations carry what the user saw of the hunk, the line operations may: a hunk as
// its header's ranges and a digest of its lines, "-12,7 +12,8 #0123456789abcdef"; lines as
// their list and the digest of their texts, "-7,+12-15 #0123456789abcdef" (the digests are
// made as diff/shown_change.h says; view.state lists the selected file's hunks in this form).
// When the file's diff no longer holds what was shown, the operation is refused and nothing
// is written.

// The operation under "git_client.operation". Fails when a text field other than a path
// (a message, a branch or remote name) is not valid UTF-8, with the JSON writer's message.
[[nodiscard]] Result<zarn_actions::EncodedAction>
encode_operation(GitClientOperation const& operation);

// Reads a value of the JSON form above; member order and white space are free, unknown
// members inside a variant's fields are ignored. Fails with the JSON reader's message, or on a
// variant name that does not exist, a missing field or a field of the wrong JSON type.
[[nodiscard]] Result<GitClientAction> decode_action(std::string_view json);
[[nodiscard]] Result<GitClientOperation> decode_operation(std::string_view json);

// The label of a settings change the window dispatches itself: the variant name of the
// encoded value in words ("Set diff layout"), or "Update" when the JSON names no variant.
std::string action_context_label(std::string_view json);

} // namespace git_client
