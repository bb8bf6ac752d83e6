#pragma once

#include "base/result.h"

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarn_actions {

// A typed value in its serialised form: the kind names the type, `json` holds the value as
// compact JSON text.
struct EncodedAction {
    std::string kind;
    std::string json;

    bool operator==(EncodedAction const&) const = default;
};

// The single free-text argument an action may take: its name, the label shown for it and a
// hint of what to type.
struct TextArgument {
    std::string name;
    std::string label;
    std::string hint;

    bool operator==(TextArgument const&) const = default;
};

// A refusal reported back to the automation client: a stable code and a message.
struct ActionError {
    std::string code;
    std::string message;

    bool operator==(ActionError const&) const = default;
};

// What a published operation does. The type travels with every dispatch of the operation; a
// dispatch may carry a value outside the enumeration, which the application refuses.
enum class OperationType : uint8_t {
    // A command that reads or changes the repository.
    Repository = 1,
    // A move between screens and selections.
    Navigation = 2,
};

// One action a resource offers. `operation_type` is set only for operations; settings actions
// carry none. The two effect bytes describe how an
// operation affects the repository; the registry passes them on to clients as they are.
struct ActionSpec {
    std::string id;
    std::string label;
    EncodedAction payload;
    std::optional<OperationType> operation_type;
    std::optional<std::string> description;
    std::optional<TextArgument> argument;
    bool is_destructive = false;
    uint8_t first_effect = 0;
    uint8_t second_effect = 0;

    // The same spec marked as destroying work that cannot be recovered.
    static ActionSpec destructive(ActionSpec spec);

    bool operator==(ActionSpec const&) const = default;
};

// A node of the published tree: actions and children keep the order they were added in.
struct Resource {
    std::string id;
    std::string kind;
    std::string label;
    std::vector<ActionSpec> actions;
    std::vector<Resource> children;

    Resource& with_action(ActionSpec spec);
    Resource& with_child(Resource child);

    // The action with that id, or null.
    ActionSpec const* find_action(std::string_view action_id) const;

    bool operator==(Resource const&) const = default;
};

// The named arguments an invocation brings along.
class ActionArgs {
  public:
    void set_text(std::string name, std::string value);
    // The text argument `name`; the empty text when it is absent.
    std::string text(std::string_view name) const;

  private:
    std::map<std::string, std::string, std::less<>> m_texts;
};

// "SetDiffLayout" or "set_diff_layout" becomes "Set diff layout": words split at capitals and
// underscores, the first capitalised, the rest lower case.
std::string humanize_identifier(std::string_view identifier);

// Holds the published resources and one decoder per payload kind.
class ActionRegistry {
  public:
    // Turns a payload's JSON text into its typed value, or fails with the decoder's message.
    using Decoder = std::function<git_client::Result<std::any>(std::string_view json)>;

    void register_decoder(std::string kind, Decoder decoder);
    bool has_decoder(std::string_view kind) const;

    // Decodes with the decoder registered for the payload's kind. Fails with "no decoder for
    // action kind " and the kind when there is none, or with the decoder's error.
    [[nodiscard]] git_client::Result<std::any> decode(EncodedAction const& action) const;

    void set_resources(std::vector<Resource> resources);
    std::vector<Resource> const& resources() const { return m_resources; }

    // Searches the whole tree for the resource with that id; null when there is none.
    Resource const* find_resource(std::string_view resource_id) const;

  private:
    std::map<std::string, Decoder, std::less<>> m_decoders;
    std::vector<Resource> m_resources;
};

} // namespace zarn_actions
