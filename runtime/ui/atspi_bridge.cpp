#include "runtime/ui/atspi_bridge.h"

#include "runtime/readiness_watcher.h"
#include "runtime/ui/a11y.h"
#include "runtime/ui/application.h"
#include "runtime/ui/launch_identity.h"

#include <atk-bridge.h>
#include <atk/atk.h>
#include <dbus/dbus.h>
#include <glib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zarn_ui::a11y {

namespace {

// What one accessible object stands for. The root and the frame live as long as the bridge;
// a node's slot loses its bridge when the node leaves the tree, and the object then reports
// itself defunct to clients that still hold it.
struct Slot {
    enum class Kind : uint8_t { Root, Frame, Node };
    AtspiBridge::Impl* bridge = nullptr;
    Kind kind = Kind::Node;
    AccessNode node;
    int index = 0;
};

} // namespace

// The GObject types ATK wants: one for every object, one more with the text interfaces for
// the inputs. They are plain C structs, as GObject requires.
struct GcAccessible {
    AtkObject parent;
    Slot* slot;
};
struct GcAccessibleClass {
    AtkObjectClass parent_class;
};
struct GcTextAccessible {
    GcAccessible parent;
};
struct GcTextAccessibleClass {
    GcAccessibleClass parent_class;
};

struct AtspiBridge::Impl {
    app::Application& application;
    std::function<ScreenPlacement()> placement;
    AtkObject* root = nullptr;
    AtkObject* frame = nullptr;
    // The published nodes in reading order, one reference each.
    std::vector<AtkObject*> nodes;
    std::string focused_id;
    Rect frame_rect;
    bool acted = false;
    // Null when no thread could be started: the loop then looks at the bus every few
    // milliseconds instead.
    std::unique_ptr<ReadinessWatcher> watcher;

    Impl(app::Application& app, std::function<ScreenPlacement()> place)
        : application(app), placement(std::move(place))
    {
    }

    void refresh(std::string const* window_title);
    bool act(std::string const& node_id, ActionRequest const& request)
    {
        bool handled = application.perform_node_action(node_id, request);
        acted = acted || handled;
        // Text requests are answered from the node, so clients see their own edit at once.
        if (handled && request.kind != ActionRequest::Kind::Press)
            refresh(nullptr);
        return handled;
    }
};

namespace {

AtspiBridge::Impl* g_bridge = nullptr;
bool g_atk_bridge_running = false;

Slot* slot_of(gpointer object);
AtkObject* make_accessible(AtspiBridge::Impl* bridge, Slot::Kind kind, AccessNode node);

AtkRole atk_role(Role role)
{
    switch (role) {
    case Role::Window:
        return ATK_ROLE_FRAME;
    case Role::Group:
        return ATK_ROLE_PANEL;
    case Role::Button:
        return ATK_ROLE_PUSH_BUTTON;
    case Role::TextInput:
        return ATK_ROLE_ENTRY;
    case Role::Tab:
        return ATK_ROLE_PAGE_TAB;
    case Role::ListItem:
        return ATK_ROLE_LIST_ITEM;
    case Role::Label:
        return ATK_ROLE_LABEL;
    case Role::Toggle:
        return ATK_ROLE_TOGGLE_BUTTON;
    case Role::Image:
        return ATK_ROLE_IMAGE;
    }
    return ATK_ROLE_UNKNOWN;
}

bool is_interactive(Role role)
{
    return role != Role::Label && role != Role::Image && role != Role::Group &&
           role != Role::Window;
}

// UTF-8 helpers: ATK counts characters, the nodes count bytes.
long char_count(std::string const& text)
{
    return g_utf8_strlen(text.c_str(), static_cast<gssize>(text.size()));
}

size_t byte_offset(std::string const& text, long chars)
{
    long const count = char_count(text);
    if (chars < 0 || chars > count)
        chars = count;
    return static_cast<size_t>(g_utf8_offset_to_pointer(text.c_str(), chars) - text.c_str());
}

long char_offset(std::string const& text, size_t bytes)
{
    bytes = std::min(bytes, text.size());
    return g_utf8_pointer_to_offset(text.c_str(), text.c_str() + bytes);
}

gchar* text_between(std::string const& text, long start, long end)
{
    size_t const from = byte_offset(text, start);
    size_t const to = std::max(from, byte_offset(text, end));
    return g_strndup(text.c_str() + from, to - from);
}

} // namespace

// GObject boilerplate: the type definitions and their virtual functions.

static void gc_component_init(AtkComponentIface* iface);
static void gc_action_init(AtkActionIface* iface);
static void gc_text_init(AtkTextIface* iface);
static void gc_editable_text_init(AtkEditableTextIface* iface);

G_DEFINE_TYPE_WITH_CODE(GcAccessible, gc_accessible, ATK_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_COMPONENT, gc_component_init)
                            G_IMPLEMENT_INTERFACE(ATK_TYPE_ACTION, gc_action_init))

G_DEFINE_TYPE_WITH_CODE(GcTextAccessible, gc_text_accessible, gc_accessible_get_type(),
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_TEXT, gc_text_init)
                            G_IMPLEMENT_INTERFACE(ATK_TYPE_EDITABLE_TEXT, gc_editable_text_init))

namespace {

Slot* slot_of(gpointer object)
{
    return reinterpret_cast<GcAccessible*>(object)->slot;
}

// The live node of an object, or null when it left the tree.
AccessNode const* live_node(gpointer object)
{
    Slot* slot = slot_of(object);
    if (!slot || !slot->bridge || slot->kind != Slot::Kind::Node)
        return nullptr;
    return &slot->node;
}

gint get_n_children(AtkObject* object)
{
    Slot* slot = slot_of(object);
    if (!slot || !slot->bridge)
        return 0;
    switch (slot->kind) {
    case Slot::Kind::Root:
        return 1;
    case Slot::Kind::Frame:
        return static_cast<gint>(slot->bridge->nodes.size());
    case Slot::Kind::Node:
        return 0;
    }
    return 0;
}

AtkObject* ref_child(AtkObject* object, gint index)
{
    Slot* slot = slot_of(object);
    if (!slot || !slot->bridge || index < 0)
        return nullptr;
    AtkObject* child = nullptr;
    if (slot->kind == Slot::Kind::Root && index == 0)
        child = slot->bridge->frame;
    if (slot->kind == Slot::Kind::Frame && static_cast<size_t>(index) < slot->bridge->nodes.size())
        child = slot->bridge->nodes[static_cast<size_t>(index)];
    return child ? ATK_OBJECT(g_object_ref(child)) : nullptr;
}

gint get_index_in_parent(AtkObject* object)
{
    Slot* slot = slot_of(object);
    if (!slot || !slot->bridge)
        return -1;
    return slot->kind == Slot::Kind::Node ? slot->index : 0;
}

AtkStateSet* ref_state_set(AtkObject* object)
{
    AtkStateSet* states = atk_state_set_new();
    Slot* slot = slot_of(object);
    if (!slot || !slot->bridge) {
        atk_state_set_add_state(states, ATK_STATE_DEFUNCT);
        return states;
    }
    if (slot->kind == Slot::Kind::Root)
        return states;
    for (AtkStateType state :
         {ATK_STATE_VISIBLE, ATK_STATE_SHOWING, ATK_STATE_ENABLED, ATK_STATE_SENSITIVE})
        atk_state_set_add_state(states, state);
    if (slot->kind == Slot::Kind::Frame) {
        atk_state_set_add_state(states, ATK_STATE_ACTIVE);
        atk_state_set_add_state(states, ATK_STATE_RESIZABLE);
        return states;
    }
    AccessNode const& node = slot->node;
    if (node.disabled) {
        atk_state_set_remove_state(states, ATK_STATE_ENABLED);
        atk_state_set_remove_state(states, ATK_STATE_SENSITIVE);
    }
    if (is_interactive(node.role))
        atk_state_set_add_state(states, ATK_STATE_FOCUSABLE);
    if (node.focused)
        atk_state_set_add_state(states, ATK_STATE_FOCUSED);
    switch (node.role) {
    case Role::Tab:
    case Role::ListItem:
        atk_state_set_add_state(states, ATK_STATE_SELECTABLE);
        if (node.selected)
            atk_state_set_add_state(states, ATK_STATE_SELECTED);
        break;
    case Role::Toggle:
        atk_state_set_add_state(states, ATK_STATE_CHECKABLE);
        if (node.selected)
            atk_state_set_add_state(states, ATK_STATE_CHECKED);
        break;
    case Role::TextInput:
        atk_state_set_add_state(states, ATK_STATE_EDITABLE);
        atk_state_set_add_state(states, ATK_STATE_SINGLE_LINE);
        break;
    case Role::Window:
    case Role::Group:
    case Role::Button:
    case Role::Label:
    case Role::Image:
        break;
    }
    return states;
}

AtkAttributeSet* get_attributes(AtkObject* object)
{
    AccessNode const* node = live_node(object);
    if (!node)
        return nullptr;
    auto* attribute = static_cast<AtkAttribute*>(g_malloc(sizeof(AtkAttribute)));
    attribute->name = g_strdup("id");
    attribute->value = g_strdup(node->id.c_str());
    return g_slist_append(nullptr, attribute);
}

// Component: the node's rectangle, in the coordinates the client asks for.
void get_extents(AtkComponent* component, gint* x, gint* y, gint* width, gint* height,
                 AtkCoordType coords)
{
    *x = *y = *width = *height = -1;
    Slot* slot = slot_of(component);
    if (!slot || !slot->bridge || slot->kind == Slot::Kind::Root)
        return;
    ScreenPlacement const place = slot->bridge->placement();
    Rect const rect = slot->kind == Slot::Kind::Frame ? slot->bridge->frame_rect : slot->node.rect;
    double left = rect.x0 * place.scale;
    double top = rect.y0 * place.scale;
    if (coords == ATK_XY_SCREEN || (coords == ATK_XY_PARENT && slot->kind == Slot::Kind::Frame)) {
        left += place.origin.x;
        top += place.origin.y;
    }
    *x = static_cast<gint>(std::lround(left));
    *y = static_cast<gint>(std::lround(top));
    *width = static_cast<gint>(std::lround((rect.x1 - rect.x0) * place.scale));
    *height = static_cast<gint>(std::lround((rect.y1 - rect.y0) * place.scale));
}

gboolean grab_focus(AtkComponent* component)
{
    AccessNode const* node = live_node(component);
    if (!node || node->role != Role::TextInput)
        return FALSE;
    return slot_of(component)->bridge->act(node->id, ActionRequest::focus());
}

AtkObject* ref_accessible_at_point(AtkComponent* component, gint x, gint y, AtkCoordType coords)
{
    Slot* slot = slot_of(component);
    if (!slot || !slot->bridge || slot->kind != Slot::Kind::Frame)
        return nullptr;
    // The last node drawn is on top.
    auto const& nodes = slot->bridge->nodes;
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
        gint left, top, width, height;
        get_extents(ATK_COMPONENT(*it), &left, &top, &width, &height, coords);
        if (x >= left && x < left + width && y >= top && y < top + height)
            return ATK_OBJECT(g_object_ref(*it));
    }
    return nullptr;
}

// Action: one default action that presses the node as automation does.
gint get_n_actions(AtkAction* action)
{
    AccessNode const* node = live_node(action);
    return node && is_interactive(node->role) ? 1 : 0;
}

gchar const* action_name(AtkAction* action, gint index)
{
    AccessNode const* node = live_node(action);
    if (!node || index != 0 || !is_interactive(node->role))
        return nullptr;
    return node->role == Role::TextInput ? "activate" : "click";
}

gchar const* action_description(AtkAction* action, gint index)
{
    AccessNode const* node = live_node(action);
    if (!node || index != 0 || !is_interactive(node->role))
        return nullptr;
    return node->role == Role::TextInput ? "Moves the keyboard focus into the input"
                                         : "Presses the control";
}

gboolean do_action(AtkAction* action, gint index)
{
    AccessNode const* node = live_node(action);
    if (!node || index != 0 || !is_interactive(node->role))
        return FALSE;
    std::string const id = node->id;
    return slot_of(action)->bridge->act(id, ActionRequest::press());
}

// Text: the input's text, caret and selection.
std::string const& text_of(gpointer object)
{
    static std::string const empty;
    AccessNode const* node = live_node(object);
    return node ? node->value : empty;
}

gchar* get_text(AtkText* text, gint start, gint end)
{
    std::string const& value = text_of(text);
    return text_between(value, start, end < 0 ? char_count(value) : end);
}

gint get_character_count(AtkText* text)
{
    return static_cast<gint>(char_count(text_of(text)));
}

gunichar get_character_at_offset(AtkText* text, gint offset)
{
    std::string const& value = text_of(text);
    if (offset < 0 || offset >= char_count(value))
        return 0;
    return g_utf8_get_char(value.c_str() + byte_offset(value, offset));
}

std::pair<long, long> selection_chars(gpointer object)
{
    AccessNode const* node = live_node(object);
    if (!node || !node->text_selection)
        return {0, 0};
    auto [start, end] = *node->text_selection;
    return {char_offset(node->value, start), char_offset(node->value, end)};
}

gint get_caret_offset(AtkText* text)
{
    return static_cast<gint>(selection_chars(text).second);
}

gint get_n_selections(AtkText* text)
{
    auto [start, end] = selection_chars(text);
    return start != end ? 1 : 0;
}

gchar* get_selection(AtkText* text, gint number, gint* start, gint* end)
{
    auto [from, to] = selection_chars(text);
    if (number != 0 || from == to) {
        *start = *end = 0;
        return nullptr;
    }
    *start = static_cast<gint>(std::min(from, to));
    *end = static_cast<gint>(std::max(from, to));
    return text_between(text_of(text), *start, *end);
}

gchar* get_string_at_offset(AtkText* text, gint offset, AtkTextGranularity granularity, gint* start,
                            gint* end)
{
    std::string const& value = text_of(text);
    long const count = char_count(value);
    // The inputs hold one line, so every unit larger than a character is the whole text.
    if (granularity == ATK_TEXT_GRANULARITY_CHAR && offset >= 0 && offset < count) {
        *start = offset;
        *end = offset + 1;
    } else {
        *start = 0;
        *end = static_cast<gint>(count);
    }
    return text_between(value, *start, *end);
}

gboolean select_chars(gpointer object, long start, long end)
{
    AccessNode const* node = live_node(object);
    if (!node)
        return FALSE;
    std::string const id = node->id;
    size_t const from = byte_offset(node->value, start);
    size_t const to = byte_offset(node->value, end);
    return slot_of(object)->bridge->act(id, ActionRequest::set_selection(from, to));
}

gboolean set_selection(AtkText* text, gint number, gint start, gint end)
{
    return number == 0 ? select_chars(text, start, end) : FALSE;
}

gboolean add_selection(AtkText* text, gint start, gint end)
{
    return select_chars(text, start, end);
}

gboolean remove_selection(AtkText* text, gint number)
{
    if (number != 0)
        return FALSE;
    long caret = selection_chars(text).second;
    return select_chars(text, caret, caret);
}

gboolean set_caret_offset(AtkText* text, gint offset)
{
    return select_chars(text, offset, offset);
}

// EditableText: every edit is a selection followed by a replacement, as typing does.
void set_text_contents(AtkEditableText* text, gchar const* contents)
{
    AccessNode const* node = live_node(text);
    if (!node || !contents)
        return;
    std::string const id = node->id;
    slot_of(text)->bridge->act(id, ActionRequest::set_value(contents));
}

void replace_chars(gpointer object, long start, long end, std::string replacement)
{
    if (!select_chars(object, start, end))
        return;
    AccessNode const* node = live_node(object);
    if (!node)
        return;
    std::string const id = node->id;
    slot_of(object)->bridge->act(id, ActionRequest::replace_selected_text(std::move(replacement)));
}

void insert_text(AtkEditableText* text, gchar const* string, gint length, gint* position)
{
    if (!string || !position)
        return;
    std::string inserted =
        length < 0 ? std::string(string) : std::string(string, static_cast<size_t>(length));
    if (!g_utf8_validate(inserted.c_str(), static_cast<gssize>(inserted.size()), nullptr))
        return;
    long const chars = char_count(inserted);
    replace_chars(text, *position, *position, std::move(inserted));
    *position += static_cast<gint>(chars);
}

void delete_text(AtkEditableText* text, gint start, gint end)
{
    replace_chars(text, start, end, {});
}

AtkObject* util_get_root()
{
    return g_bridge ? g_bridge->root : nullptr;
}

gchar const* util_toolkit_name()
{
    return "zarn_ui";
}

gchar const* util_toolkit_version()
{
    return "1";
}

} // namespace

static void gc_accessible_init(GcAccessible* self)
{
    self->slot = nullptr;
}

static void gc_accessible_finalize(GObject* object)
{
    delete reinterpret_cast<GcAccessible*>(object)->slot;
    G_OBJECT_CLASS(gc_accessible_parent_class)->finalize(object);
}

static void gc_accessible_class_init(GcAccessibleClass* klass)
{
    G_OBJECT_CLASS(klass)->finalize = gc_accessible_finalize;
    AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
    atk->get_n_children = get_n_children;
    atk->ref_child = ref_child;
    atk->get_index_in_parent = get_index_in_parent;
    atk->ref_state_set = ref_state_set;
    atk->get_attributes = get_attributes;
}

static void gc_text_accessible_init(GcTextAccessible*) {}
static void gc_text_accessible_class_init(GcTextAccessibleClass*) {}

static void gc_component_init(AtkComponentIface* iface)
{
    iface->get_extents = get_extents;
    iface->grab_focus = grab_focus;
    iface->ref_accessible_at_point = ref_accessible_at_point;
}

static void gc_action_init(AtkActionIface* iface)
{
    iface->get_n_actions = get_n_actions;
    iface->get_name = action_name;
    iface->get_description = action_description;
    iface->do_action = do_action;
}

static void gc_text_init(AtkTextIface* iface)
{
    iface->get_text = get_text;
    iface->get_character_count = get_character_count;
    iface->get_character_at_offset = get_character_at_offset;
    iface->get_caret_offset = get_caret_offset;
    iface->get_n_selections = get_n_selections;
    iface->get_selection = get_selection;
    iface->get_string_at_offset = get_string_at_offset;
    iface->set_selection = set_selection;
    iface->add_selection = add_selection;
    iface->remove_selection = remove_selection;
    iface->set_caret_offset = set_caret_offset;
}

static void gc_editable_text_init(AtkEditableTextIface* iface)
{
    iface->set_text_contents = set_text_contents;
    iface->insert_text = insert_text;
    iface->delete_text = delete_text;
}

namespace {

AtkObject* make_accessible(AtspiBridge::Impl* bridge, Slot::Kind kind, AccessNode node)
{
    GType const type = node.role == Role::TextInput && kind == Slot::Kind::Node
                           ? gc_text_accessible_get_type()
                           : gc_accessible_get_type();
    auto* object = ATK_OBJECT(g_object_new(type, nullptr));
    node.children.clear();
    auto* slot = new Slot{bridge, kind, std::move(node), 0};
    reinterpret_cast<GcAccessible*>(object)->slot = slot;
    atk_object_initialize(object, nullptr);
    AtkRole role = kind == Slot::Kind::Root    ? ATK_ROLE_APPLICATION
                   : kind == Slot::Kind::Frame ? ATK_ROLE_FRAME
                                               : atk_role(slot->node.role);
    atk_object_set_role(object, role);
    atk_object_set_name(object, slot->node.label.c_str());
    atk_object_set_description(object, slot->node.description.c_str());
    return object;
}

// Leaves the tree: clients still holding the object see it defunct.
void retire(AtkObject* object)
{
    Slot* slot = slot_of(object);
    slot->bridge = nullptr;
    atk_object_notify_state_change(object, ATK_STATE_DEFUNCT, TRUE);
    g_object_unref(object);
}

// Updates one kept node and sends the events its change calls for.
void update_node(AtkObject* object, AccessNode fresh)
{
    Slot* slot = slot_of(object);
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
    if (now.role == Role::TextInput && now.value != old.value) {
        g_signal_emit_by_name(object, "text-changed::delete", 0,
                              static_cast<gint>(char_count(old.value)));
        g_signal_emit_by_name(object, "text-changed::insert", 0,
                              static_cast<gint>(char_count(now.value)));
    }
    if (now.role == Role::TextInput && now.text_selection != old.text_selection)
        g_signal_emit_by_name(object, "text-caret-moved", get_caret_offset(ATK_TEXT(object)));
}

} // namespace

void AtspiBridge::Impl::refresh(std::string const* window_title)
{
    AccessNode tree = application.accessibility();
    if (window_title && *window_title != slot_of(frame)->node.label) {
        slot_of(frame)->node.label = *window_title;
        atk_object_set_name(frame, window_title->c_str());
    }
    if (tree.description != slot_of(frame)->node.description) {
        slot_of(frame)->node.description = tree.description;
        atk_object_set_description(frame, tree.description.c_str());
    }
    if (auto bounds = application.bounds())
        frame_rect = *bounds;
    else
        frame_rect = tree.rect;

    std::unordered_map<std::string, AtkObject*> old_by_id;
    for (AtkObject* object : nodes)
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
        if (found != old_by_id.end() && slot_of(found->second)->node.role == node.role) {
            fresh.push_back(found->second);
            kept.emplace_back(found->second, std::move(node));
            old_by_id.erase(found);
            continue;
        }
        AtkObject* object = make_accessible(this, Slot::Kind::Node, std::move(node));
        atk_object_set_parent(object, frame);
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
    nodes = std::move(fresh);

    std::sort(removed.begin(), removed.end(),
              [](auto const& a, auto const& b) { return a.first > b.first; });
    for (auto& [index, object] : removed)
        g_signal_emit_by_name(frame, "children-changed::remove", index, object);
    for (AtkObject* object : added)
        g_signal_emit_by_name(frame, "children-changed::add", slot_of(object)->index, object);
    for (auto& [index, object] : removed) {
        if (std::find(nodes.begin(), nodes.end(), object) == nodes.end())
            retire(object);
    }

    for (auto& [object, node] : kept)
        update_node(object, std::move(node));

    if (focused != focused_id) {
        for (AtkObject* object : nodes) {
            std::string const& id = slot_of(object)->node.id;
            if (id == focused_id)
                atk_object_notify_state_change(object, ATK_STATE_FOCUSED, FALSE);
        }
        focused_id = focused;
        for (AtkObject* object : nodes) {
            if (slot_of(object)->node.id != focused_id)
                continue;
            atk_object_notify_state_change(object, ATK_STATE_FOCUSED, TRUE);
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            atk_focus_tracker_notify(object);
            G_GNUC_END_IGNORE_DEPRECATIONS
        }
    }
}

bool accessibility_bus_present()
{
    if (char const* address = std::getenv("AT_SPI_BUS_ADDRESS"); address && *address)
        return true;
    char const* session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!session || !*session)
        return false;
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* connection = dbus_connection_open_private(session, &error);
    if (!connection) {
        dbus_error_free(&error);
        return false;
    }
    dbus_connection_set_exit_on_disconnect(connection, FALSE);
    bool present = false;
    if (dbus_bus_register(connection, &error)) {
        // Asks whether the bus launcher runs without activating it: starting a bus nobody
        // listens on is exactly the cost the window must not pay.
        DBusMessage* call =
            dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                         "org.freedesktop.DBus", "NameHasOwner");
        char const* name = "org.a11y.Bus";
        if (call && dbus_message_append_args(call, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID)) {
            DBusMessage* reply =
                dbus_connection_send_with_reply_and_block(connection, call, 500, &error);
            dbus_bool_t owned = FALSE;
            if (reply &&
                dbus_message_get_args(reply, &error, DBUS_TYPE_BOOLEAN, &owned, DBUS_TYPE_INVALID))
                present = owned;
            if (reply)
                dbus_message_unref(reply);
        }
        if (call)
            dbus_message_unref(call);
    }
    dbus_error_free(&error);
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
    return present;
}

std::unique_ptr<AtspiBridge> AtspiBridge::try_start(app::Application& application,
                                                    std::function<ScreenPlacement()> placement,
                                                    std::function<void()> wake,
                                                    launch::LaunchIdentity const& identity)
{
    for (std::string const& off :
         {identity.accessibility_off_variable, std::string("NO_AT_BRIDGE")}) {
        if (off.empty())
            continue;
        if (char const* value = std::getenv(off.c_str());
            value && *value && std::strcmp(value, "0") != 0)
            return nullptr;
    }
    // One bridge per process: ATK has one root.
    if (g_bridge || !accessibility_bus_present())
        return nullptr;

    auto impl = std::make_unique<Impl>(application, std::move(placement));
    AccessNode tree = application.accessibility();
    AccessNode application_node(Role::Window, tree.id, tree.label);
    impl->root = make_accessible(impl.get(), Slot::Kind::Root, application_node);
    impl->frame = make_accessible(impl.get(), Slot::Kind::Frame, application_node);
    atk_object_set_parent(impl->frame, impl->root);
    g_bridge = impl.get();

    auto* util = static_cast<AtkUtilClass*>(g_type_class_ref(ATK_TYPE_UTIL));
    util->get_root = util_get_root;
    util->get_toolkit_name = util_toolkit_name;
    util->get_toolkit_version = util_toolkit_version;
    if (!g_atk_bridge_running) {
        if (!identity.program_name.empty())
            g_set_prgname(identity.program_name.c_str());
        g_set_application_name(tree.label.c_str());
        if (atk_bridge_adaptor_init(nullptr, nullptr) != 0) {
            g_bridge = nullptr;
            return nullptr;
        }
        g_atk_bridge_running = true;
    }
    impl->watcher = ReadinessWatcher::start(std::move(wake));
    return std::unique_ptr<AtspiBridge>(new AtspiBridge(std::move(impl)));
}

AtspiBridge::AtspiBridge(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

AtspiBridge::~AtspiBridge()
{
    for (AtkObject* object : m_impl->nodes)
        retire(object);
    m_impl->nodes.clear();
    slot_of(m_impl->frame)->bridge = nullptr;
    slot_of(m_impl->root)->bridge = nullptr;
    // Sends the last messages (the removals) before the window goes.
    service();
    if (g_bridge == m_impl.get())
        g_bridge = nullptr;
    g_object_unref(m_impl->frame);
    g_object_unref(m_impl->root);
}

bool AtspiBridge::service()
{
    // Bounded, so a flood of requests cannot starve the window's own input.
    for (int i = 0; i < 256 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
    return std::exchange(m_impl->acted, false);
}

int AtspiBridge::prepare_wait()
{
    // Without a watcher (or while another thread owns the context) the bus is looked at
    // this often.
    constexpr int unwatched_interval_ms = 10;
    if (!m_impl->watcher)
        return unwatched_interval_ms;
    GMainContext* context = g_main_context_default();
    if (!g_main_context_acquire(context))
        return unwatched_interval_ms;
    // The first half of a main-loop iteration: which sources are ready now, and which
    // descriptors and deadline the rest wait for. service() runs whole iterations later.
    gint priority = 0;
    bool const ready = g_main_context_prepare(context, &priority);
    gint timeout = -1;
    std::vector<GPollFD> descriptors(8);
    while (true) {
        gint const count = g_main_context_query(context, priority, &timeout, descriptors.data(),
                                                static_cast<gint>(descriptors.size()));
        if (static_cast<size_t>(count) <= descriptors.size()) {
            descriptors.resize(static_cast<size_t>(count));
            break;
        }
        descriptors.resize(static_cast<size_t>(count));
    }
    g_main_context_release(context);
    if (ready)
        return 0;
    std::vector<pollfd> watched;
    watched.reserve(descriptors.size());
    for (GPollFD const& descriptor : descriptors)
        watched.push_back(pollfd{descriptor.fd, static_cast<short>(descriptor.events), 0});
    m_impl->watcher->watch(std::move(watched));
    return timeout;
}

void AtspiBridge::frame_painted(std::string const& window_title)
{
    m_impl->refresh(&window_title);
}

} // namespace zarn_ui::a11y
