/*
 * Mirrors the application's accessibility tree as ATK objects and keeps them in step with it. On
 * each `refresh` the application's top-level children are matched by id and role with the objects
 * already published. Unmatched ones become new objects and missing ones are retired. The frame
 * then gets remove and add events, the kept nodes get their state and text events, and focus is
 * moved. `act` passes client requests to the application and, for text requests, refreshes at
 * once. `take_acted` tells the caller whether any request was handled since it last asked.
 */
#include "runtime/ui/atspi_tree.h"

#include "runtime/ui/application.h"
#include "runtime/ui/atspi_objects.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

namespace zarn_ui::a11y {

namespace {

// Updates one kept node and sends the events its change calls for.
void update_node(AtkObject* object, AccessNode fresh)
{
    Slot* slot = slot_of(object);
    // The old node is moved out to be compared field by field with the new one; the slot keeps the
    // same address, so pointers to the object stay valid.
    AccessNode const old = std::move(slot->node);
    fresh.children.clear();
    slot->node = std::move(fresh);
    AccessNode const& now = slot->node;
    if (now.label != old.label)
        atk_object_set_name(object, now.label.c_str());
    if (now.description != old.description)
        atk_object_set_description(object, now.description.c_str());
    if (now.selected != old.selected) {
        bool const checkable = now.role == Role::Toggle;
        atk_object_notify_state_change(object, checkable ? ATK_STATE_CHECKED : ATK_STATE_SELECTED,
                                       now.selected);
    }
    if (now.disabled != old.disabled) {
        atk_object_notify_state_change(object, ATK_STATE_ENABLED, !now.disabled);
        atk_object_notify_state_change(object, ATK_STATE_SENSITIVE, !now.disabled);
    }
    // Text changes are reported as the whole old text deleted and the whole new text inserted:
    // "ab" to "abc" sends delete(0,2) and then insert(0,3).
    if (now.role == Role::TextInput && now.value != old.value) {
        g_signal_emit_by_name(object, "text-changed::delete", 0,
                              static_cast<gint>(char_count(old.value)));
        g_signal_emit_by_name(object, "text-changed::insert", 0,
                              static_cast<gint>(char_count(now.value)));
    }
    // The caret offset is read after the slot holds the new node, so the event carries the new
    // caret in characters.
    if (now.role == Role::TextInput && now.text_selection != old.text_selection)
        g_signal_emit_by_name(object, "text-caret-moved",
                              atk_text_get_caret_offset(ATK_TEXT(object)));
}

} // namespace

AtspiTree::AtspiTree(app::Application& application, std::function<ScreenPlacement()> placement,
                     AccessNode const& application_node)
    : m_application(application), m_placement(std::move(placement))
{
    // The root and frame are built from the same window node; nodes get the frame as their parent
    // in `refresh`.
    m_root = make_accessible(this, Slot::Kind::Root, application_node);
    m_frame = make_accessible(this, Slot::Kind::Frame, application_node);
    atk_object_set_parent(m_frame, m_root);
}

AtspiTree::~AtspiTree()
{
    // The nodes are retired, and the root and frame slots cleared, before the tree's own
    // references are dropped, so clients still holding any object see it as defunct.
    detach();
    g_object_unref(m_frame);
    g_object_unref(m_root);
}

void AtspiTree::detach()
{
    for (AtkObject* object : m_nodes)
        retire(object);
    m_nodes.clear();
    slot_of(m_frame)->tree = nullptr;
    slot_of(m_root)->tree = nullptr;
}

bool AtspiTree::act(std::string const& node_id, ActionRequest const& request)
{
    bool handled = m_application.perform_node_action(node_id, request);
    // The flag is sticky until `take_acted`, so a handled press still counts even though it
    // triggers no refresh here.
    m_acted = m_acted || handled;
    // Text requests are answered from the node, so clients see their own edit at once.
    if (handled && request.kind != ActionRequest::Kind::Press)
        refresh(nullptr);
    return handled;
}

bool AtspiTree::take_acted()
{
    return std::exchange(m_acted, false);
}

void AtspiTree::refresh(std::string const* window_title)
{
    AccessNode tree = m_application.accessibility();
    if (window_title && *window_title != slot_of(m_frame)->node.label) {
        slot_of(m_frame)->node.label = *window_title;
        atk_object_set_name(m_frame, window_title->c_str());
    }
    if (tree.description != slot_of(m_frame)->node.description) {
        slot_of(m_frame)->node.description = tree.description;
        atk_object_set_description(m_frame, tree.description.c_str());
    }
    if (auto bounds = m_application.bounds())
        m_frame_rect = *bounds;
    else
        m_frame_rect = tree.rect;

    // Published objects are indexed by id, and each one matched below is erased, so whatever is
    // left afterwards has left the tree.
    std::unordered_map<std::string, AtkObject*> old_by_id;
    for (AtkObject* object : m_nodes)
        old_by_id.emplace(slot_of(object)->node.id, object);

    std::vector<AtkObject*> fresh;
    std::vector<AtkObject*> added;
    std::vector<std::pair<int, AtkObject*>> removed;
    std::vector<std::pair<AtkObject*, AccessNode>> kept;
    std::string focused;
    for (AccessNode& node : tree.children) {
        if (node.focused)
            focused = node.id;
        auto found = old_by_id.find(node.id);
        // A node keeps its object only if its role is unchanged. A role change means a new object,
        // of a different GType for inputs, and the old one is retired.
        if (found != old_by_id.end() && slot_of(found->second)->node.role == node.role) {
            fresh.push_back(found->second);
            kept.emplace_back(found->second, std::move(node));
            old_by_id.erase(found);
            continue;
        }
        AtkObject* object = make_accessible(this, Slot::Kind::Node, std::move(node));
        atk_object_set_parent(object, m_frame);
        fresh.push_back(object);
        added.push_back(object);
    }
    for (auto& [id, object] : old_by_id)
        removed.emplace_back(slot_of(object)->index, object);

    // A kept node that moved changes its index; clients learn it as a removal and an addition.
    for (size_t i = 0; i < fresh.size(); ++i) {
        Slot* slot = slot_of(fresh[i]);
        bool const is_new = std::find(added.begin(), added.end(), fresh[i]) != added.end();
        if (!is_new && slot->index != static_cast<int>(i)) {
            removed.emplace_back(slot->index, fresh[i]);
            added.push_back(fresh[i]);
        }
        slot->index = static_cast<int>(i);
    }
    m_nodes = std::move(fresh);

    // Removals are sent from the highest index down, so each index is still correct for a client
    // applying them in order.
    std::sort(removed.begin(), removed.end(),
              [](auto const& a, auto const& b) { return a.first > b.first; });
    for (auto& [index, object] : removed)
        g_signal_emit_by_name(m_frame, "children-changed::remove", index, object);
    for (AtkObject* object : added)
        g_signal_emit_by_name(m_frame, "children-changed::add", slot_of(object)->index, object);
    // Moved nodes appear in `removed` but are still published, so only those missing from
    // `m_nodes` are retired.
    for (auto& [index, object] : removed) {
        if (std::find(m_nodes.begin(), m_nodes.end(), object) == m_nodes.end())
            retire(object);
    }

    for (auto& [object, node] : kept)
        update_node(object, std::move(node));

    // The old focus holder is cleared before the new one is set, and ATK's focus tracker is told
    // about the newly focused node. An empty `focused` means that no node has focus.
    if (focused != m_focused_id) {
        for (AtkObject* object : m_nodes) {
            std::string const& id = slot_of(object)->node.id;
            if (id == m_focused_id)
                atk_object_notify_state_change(object, ATK_STATE_FOCUSED, FALSE);
        }
        m_focused_id = focused;
        for (AtkObject* object : m_nodes) {
            if (slot_of(object)->node.id != m_focused_id)
                continue;
            atk_object_notify_state_change(object, ATK_STATE_FOCUSED, TRUE);
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            atk_focus_tracker_notify(object);
            G_GNUC_END_IGNORE_DEPRECATIONS
        }
    }
}

} // namespace zarn_ui::a11y
