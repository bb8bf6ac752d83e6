/*
 * Builds and searches the published tree of resources and their actions, maps payload kinds to
 * decoders, and turns identifiers into labels. Resources are assembled with chained with_action
 * and with_child calls, stored whole in the registry, and searched depth-first. Decoding picks the
 * decoder registered for an action's kind.
 */
#include "runtime/actions_registry.h"

#include <cctype>

namespace zarn_actions {

ActionSpec ActionSpec::destructive(ActionSpec spec)
{
    spec.is_destructive = true;
    return spec;
}

Resource& Resource::with_action(ActionSpec action)
{
    actions.push_back(std::move(action));
    return *this;
}

Resource& Resource::with_child(Resource child)
{
    children.push_back(std::move(child));
    return *this;
}

ActionSpec const* Resource::find_action(std::string_view action_id) const
{
    for (auto const& action : actions) {
        // The first match in insertion order wins, so a later action with a duplicate id is never
        // returned.
        if (action.id == action_id)
            return &action;
    }
    return nullptr;
}

void ActionArgs::set_text(std::string name, std::string value)
{
    m_texts.insert_or_assign(std::move(name), std::move(value));
}

std::string ActionArgs::text(std::string_view name) const
{
    auto it = m_texts.find(name);
    if (it == m_texts.end())
        return {};
    return it->second;
}

std::string humanize_identifier(std::string_view identifier)
{
    std::string words;
    bool pending_space = false;
    bool previous_upper = false;
    for (char ch : identifier) {
        auto byte = static_cast<unsigned char>(ch);
        // Separators only mark a break. A leading separator adds nothing because words is still
        // empty, and repeated separators collapse into one space: "__a" gives "A".
        if (ch == '_' || ch == '-' || ch == ' ') {
            pending_space = !words.empty();
            previous_upper = false;
            continue;
        }
        // A run of capitals ("HTTPS") stays one word.
        bool upper = std::isupper(byte) != 0;
        // A capital starts a new word only after a non-capital. In "SetHTTPS" the H after t
        // breaks, but the T, T, P and S after it do not, giving "Set https".
        if (upper && !previous_upper && !words.empty())
            pending_space = true;
        previous_upper = upper;
        if (pending_space) {
            words.push_back(' ');
            pending_space = false;
        }
        // Only the very first character is upper-cased, and every later one is lowered, including
        // the first letter of each new word.
        words.push_back(static_cast<char>(words.empty() ? std::toupper(byte) : std::tolower(byte)));
    }
    return words;
}

void ActionRegistry::register_decoder(std::string kind, Decoder decoder)
{
    m_decoders.insert_or_assign(std::move(kind), std::move(decoder));
}

bool ActionRegistry::has_decoder(std::string_view kind) const
{
    return m_decoders.find(kind) != m_decoders.end();
}

git_client::Result<std::any> ActionRegistry::decode(EncodedAction const& action) const
{
    auto it = m_decoders.find(action.kind);
    if (it == m_decoders.end())
        return git_client::Error("no decoder for action kind " + action.kind);
    return it->second(action.json);
}

void ActionRegistry::set_resources(std::vector<Resource> resources)
{
    m_resources = std::move(resources);
}

static Resource const* find_in(std::vector<Resource> const& resources, std::string_view id)
{
    for (auto const& resource : resources) {
        if (resource.id == id)
            return &resource;
        // The search is pre-order: a node is checked before its children, and its whole subtree
        // before later siblings. With duplicate ids, the first in that order wins.
        if (auto const* found = find_in(resource.children, id))
            return found;
    }
    return nullptr;
}

Resource const* ActionRegistry::find_resource(std::string_view resource_id) const
{
    return find_in(m_resources, resource_id);
}

} // namespace zarn_actions
