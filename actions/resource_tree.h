#pragma once

#include "actions/git_client_operation.h"
#include "git/snapshot.h"
#include "runtime/actions_registry.h"
#include "settings/settings.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace git_client {

// Names and paths inside resource ids: lowercase hexadecimal of their bytes, two digits per
// byte ("main" is "6d61696e").
std::string hex_name(std::string_view text);

// The published spec of one operation: its type is the operation's, and its
// effect bytes and destructive mark follow from the variant. None when the operation cannot
// be encoded (a text that is not UTF-8); the resource then goes without that action.
std::optional<zarn_actions::ActionSpec> operation_spec(std::string id, std::string label,
                                                       GitClientOperation const& operation);

// The files of one commit read apart from the snapshot (the History screen reads a real
// repository's commit when it is selected).
struct CommitFiles {
    std::string_view commit;
    std::span<FileEntry const> files;
};

// The tree published for an open repository: the repository resource with its actions and
// the six collections below it. Labels of the settings actions say what invoking them will
// do with the current `settings`. A commit's file resources come from its `files`, or from
// `read` for the commit it names.
zarn_actions::Resource build_resource_tree(RepositorySnapshot const& snapshot,
                                           Settings const& settings, CommitFiles read = {});

// The actions that take a text argument: three on the repository, the line and hunk actions
// on a diff.
enum class TextOperation : uint8_t {
    Commit,
    CreateBranch,
    SaveStash,
    StageLines,
    UnstageLines,
    DiscardLines,
    StageHunk,
    UnstageHunk,
    DiscardHunk,
};

// Which text operation the action `action_id` is ("commit", "create-branch", "save-stash",
// "stage-lines", "unstage-lines", "discard-lines", "stage-hunk", "unstage-hunk",
// "discard-hunk"); none for every other action.
std::optional<TextOperation> text_operation_for_action(std::string_view action_id);

// The operation an invocation of a text action asks for, its argument "value" becoming the
// message, name or line list unchanged (absent: the empty text); a line action acts on the
// file `path` of its diff resource. When it cannot be encoded, the error has the code
// "zarn.invalid_arguments".
std::variant<zarn_actions::EncodedAction, zarn_actions::ActionError>
encode_text_operation(TextOperation operation, zarn_actions::ActionArgs const& args,
                      std::string_view path = {});

} // namespace git_client
