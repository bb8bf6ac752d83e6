/*
 * Exposes the application's accessibility nodes to ATK as GObject instances, so the AT-SPI bridge
 * can serve them over D-Bus. Each object carries a heap `Slot` naming its tree, its kind and a
 * copy of its node. The ATK callbacks below read only that copy, and they send edits and presses
 * back through `AtspiTree::act`. The tree is flat: the root has the frame as its one child, the
 * frame has every node as a child, and nodes have no children. Once `retire` or `detach` clears a
 * slot's tree, every callback falls back to an empty or defunct answer. This lets clients keep
 * stale references without reaching the tree.
 */
#include "runtime/ui/atspi_objects.h"

#include "runtime/ui/atspi_tree.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace zarn_ui::a11y {

// The GObject types ATK wants: one for every object, one more with the text interfaces for
// the inputs. They are plain C structs, as GObject requires.
struct GcAccessible {
    // The parent instance must come first so that a pointer to the object can be cast to
    // `GcAccessible*`, which is what `slot_of` does.
    AtkObject parent;
    // Owned by the object and deleted in `gc_accessible_finalize`; it is null only between
    // `g_object_new` and the assignment in `make_accessible`.
    Slot* slot;
};
struct GcAccessibleClass {
    AtkObjectClass parent_class;
};
// Adds no fields; it exists only so that text inputs get a separate GType that carries the text
// and editable-text interfaces.
struct GcTextAccessible {
    GcAccessible parent;
};
struct GcTextAccessibleClass {
    GcAccessibleClass parent_class;
};

namespace {

// The tree that `util_get_root` reports, set by `publish_tree`; a single process-wide value
// because ATK's util class is global.
AtspiTree* g_tree = nullptr;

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

// Only these roles get the focusable state and the single default action; labels, images, groups
// and the window get neither.
bool is_interactive(Role role)
{
    return role != Role::Label && role != Role::Image && role != Role::Group &&
           role != Role::Window;
}

// Turns a character offset into a byte offset. A negative or too-large offset clamps to the end of
// the text: in "héllo", 2 gives byte 3 and 99 gives byte 6.
size_t byte_offset(std::string const& text, long chars)
{
    long const count = char_count(text);
    if (chars < 0 || chars > count)
        chars = count;
    return static_cast<size_t>(g_utf8_offset_to_pointer(text.c_str(), chars) - text.c_str());
}

// The reverse of `byte_offset`, with the byte offset clamped to the text's size. It assumes the
// offset falls on a character boundary.
long char_offset(std::string const& text, size_t bytes)
{
    bytes = std::min(bytes, text.size());
    return g_utf8_pointer_to_offset(text.c_str(), text.c_str() + bytes);
}

// Returns a new string that the caller frees with `g_free`. If `end` lies before `start`, the max
// makes the result empty instead of giving a negative length.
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

Slot* slot_of(gpointer object)
{
    return reinterpret_cast<GcAccessible*>(object)->slot;
}

long char_count(std::string const& text)
{
    return g_utf8_strlen(text.c_str(), static_cast<gssize>(text.size()));
}

namespace {

// The live node of an object, or null when it left the tree.
AccessNode const* live_node(gpointer object)
{
    Slot* slot = slot_of(object);
    // Root and frame slots hold the window node, not a widget, so only `Node` slots count; a slot
    // with a null tree has been retired.
    if (!slot || !slot->tree || slot->kind != Slot::Kind::Node)
        return nullptr;
    return &slot->node;
}

// The answers follow the flat layout: the root has one child (the frame), the frame has every
// published node, and a node has none.
gint get_n_children(AtkObject* object)
{
    Slot* slot = slot_of(object);
    if (!slot || !slot->tree)
        return 0;
    switch (slot->kind) {
    case Slot::Kind::Root:
        return 1;
    case Slot::Kind::Frame:
        return static_cast<gint>(slot->tree->nodes().size());
    case Slot::Kind::Node:
        return 0;
    }
    return 0;
}

// ATK expects a new reference from `ref_child`, so the child is reffed before it is returned. An
// out-of-range index gives null.
AtkObject* ref_child(AtkObject* object, gint index)
{
    Slot* slot = slot_of(object);
    if (!slot || !slot->tree || index < 0)
        return nullptr;
    AtkObject* child = nullptr;
    if (slot->kind == Slot::Kind::Root && index == 0)
        child = slot->tree->frame();
    if (slot->kind == Slot::Kind::Frame && static_cast<size_t>(index) < slot->tree->nodes().size())
        child = slot->tree->nodes()[static_cast<size_t>(index)];
    return child ? ATK_OBJECT(g_object_ref(child)) : nullptr;
}

// Nodes report the index that `refresh` last gave them. The frame is child 0 of the root, and the
// root also answers 0.
gint get_index_in_parent(AtkObject* object)
{
    Slot* slot = slot_of(object);
    if (!slot || !slot->tree)
        return -1;
    return slot->kind == Slot::Kind::Node ? slot->index : 0;
}

// Builds a new set each call, and the caller owns it. A retired object reports only DEFUNCT, the
// root reports no states, and the frame is always active and resizable.
AtkStateSet* ref_state_set(AtkObject* object)
{
    AtkStateSet* states = atk_state_set_new();
    Slot* slot = slot_of(object);
    if (!slot || !slot->tree) {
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
    // Disabled nodes stay visible and showing but lose ENABLED and SENSITIVE, which matches the
    // pair that `update_node` notifies.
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
    // Toggles reuse `selected` as their checked state, just as `update_node` sends CHECKED rather
    // than SELECTED for them.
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
    // Exposes the node's id as the single attribute "id". The list and its strings are allocated
    // with GLib, for the caller to free as an ATK attribute set.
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
    // Node rectangles are in logical pixels relative to the window and are scaled to device
    // pixels. Screen coordinates add the window's origin. A node's parent is the frame, so in
    // parent coordinates only the frame itself is offset by the origin. With scale 2, origin
    // (100,200) and rect (10,5)-(60,25), screen gives x=120, y=210, w=100, h=40, and window gives
    // x=20, y=10.
    Slot* slot = slot_of(component);
    if (!slot || !slot->tree || slot->kind == Slot::Kind::Root)
        return;
    ScreenPlacement const place = slot->tree->placement();
    Rect const rect = slot->kind == Slot::Kind::Frame ? slot->tree->frame_rect() : slot->node.rect;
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

// Only text inputs accept focus requests; every other role returns FALSE without asking the
// application.
gboolean grab_focus(AtkComponent* component)
{
    AccessNode const* node = live_node(component);
    if (!node || node->role != Role::TextInput)
        return FALSE;
    return slot_of(component)->tree->act(node->id, ActionRequest::focus());
}

// The coordinate test uses the same `get_extents` math, so it works in any coord type; it is
// half-open on the right and bottom edges. Only the frame answers, because nodes have no children.
AtkObject* ref_accessible_at_point(AtkComponent* component, gint x, gint y, AtkCoordType coords)
{
    Slot* slot = slot_of(component);
    if (!slot || !slot->tree || slot->kind != Slot::Kind::Frame)
        return nullptr;
    // The last node drawn is on top.
    auto const& nodes = slot->tree->nodes();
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

// The returned strings are static literals that ATK does not free.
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

// The id is copied before `act` because a request can refresh the tree, and that replaces or
// retires this slot's node.
gboolean do_action(AtkAction* action, gint index)
{
    AccessNode const* node = live_node(action);
    if (!node || index != 0 || !is_interactive(node->role))
        return FALSE;
    std::string const id = node->id;
    return slot_of(action)->tree->act(id, ActionRequest::press());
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
    // A negative `end` means "to the end of the text", as ATK defines it.
    return text_between(value, start, end < 0 ? char_count(value) : end);
}

gint get_character_count(AtkText* text)
{
    return static_cast<gint>(char_count(text_of(text)));
}

// Returns 0 for an offset outside the text; the character count is taken again on each call, so
// the cost grows with the text's length.
gunichar get_character_at_offset(AtkText* text, gint offset)
{
    std::string const& value = text_of(text);
    if (offset < 0 || offset >= char_count(value))
        return 0;
    return g_utf8_get_char(value.c_str() + byte_offset(value, offset));
}

// The node stores its selection as byte offsets in (anchor, caret) order, and this converts both
// to characters. The second value is the caret, and the two may be in reverse order.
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

// Only selection 0 exists. The bounds are put in ascending order because the stored selection may
// run backwards, as in (5,2).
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

// Character offset 3 in "hello" gives [3,4) "l". An offset outside the text, or any larger unit,
// gives the whole text [0,5).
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

// Turns character offsets into byte offsets, because the application's selection request counts
// bytes. Out-of-range offsets clamp to the end of the text.
gboolean select_chars(gpointer object, long start, long end)
{
    AccessNode const* node = live_node(object);
    if (!node)
        return FALSE;
    std::string const id = node->id;
    size_t const from = byte_offset(node->value, start);
    size_t const to = byte_offset(node->value, end);
    return slot_of(object)->tree->act(id, ActionRequest::set_selection(from, to));
}

gboolean set_selection(AtkText* text, gint number, gint start, gint end)
{
    return number == 0 ? select_chars(text, start, end) : FALSE;
}

gboolean add_selection(AtkText* text, gint start, gint end)
{
    return select_chars(text, start, end);
}

// Collapses the selection onto its caret end, so removing it leaves the caret where it was.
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
    // The whole value is replaced in a single request, with no selection step.
    slot_of(text)->tree->act(id, ActionRequest::set_value(contents));
}

// The node is looked up again after selecting, because the selection request refreshes the tree
// and may have retired this object.
void replace_chars(gpointer object, long start, long end, std::string replacement)
{
    if (!select_chars(object, start, end))
        return;
    AccessNode const* node = live_node(object);
    if (!node)
        return;
    std::string const id = node->id;
    slot_of(object)->tree->act(id, ActionRequest::replace_selected_text(std::move(replacement)));
}

// The position is in characters and moves past the inserted text: inserting "é!" (2 characters, 3
// bytes) at 4 leaves it at 6. Text that is not valid UTF-8 is dropped, and the position then stays
// unchanged.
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
    return g_tree ? g_tree->root() : nullptr;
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

// The slot belongs to the object, so a retired object held by a client keeps its slot until the
// client's last reference is dropped.
static void gc_accessible_finalize(GObject* object)
{
    delete reinterpret_cast<GcAccessible*>(object)->slot;
    G_OBJECT_CLASS(gc_accessible_parent_class)->finalize(object);
}

// Only the root, frame and node callbacks are set here; the interface vtables are filled by the
// `*_init` functions that `G_IMPLEMENT_INTERFACE` registered.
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

// Only node objects with the TextInput role get the text type; the root and frame always use the
// plain type. The node's children are cleared because the tree keeps each child as its own object.
// The slot is attached before `atk_object_initialize` and before the role, name and description
// are set.
AtkObject* make_accessible(AtspiTree* tree, Slot::Kind kind, AccessNode node)
{
    GType const type = node.role == Role::TextInput && kind == Slot::Kind::Node
                           ? gc_text_accessible_get_type()
                           : gc_accessible_get_type();
    auto* object = ATK_OBJECT(g_object_new(type, nullptr));
    node.children.clear();
    auto* slot = new Slot{tree, kind, std::move(node), 0};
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
    // The tree is cleared first, so the DEFUNCT notification and every later query see a retired
    // object. The unref drops the tree's reference; clients may still hold others.
    Slot* slot = slot_of(object);
    slot->tree = nullptr;
    atk_object_notify_state_change(object, ATK_STATE_DEFUNCT, TRUE);
    g_object_unref(object);
}

void publish_tree(AtspiTree* tree)
{
    g_tree = tree;
    if (!tree)
        return;
    // The class is referenced so that its structure exists and can be patched. ATK then calls
    // these functions for the root and for the toolkit name and version.
    auto* util = static_cast<AtkUtilClass*>(g_type_class_ref(ATK_TYPE_UTIL));
    util->get_root = util_get_root;
    util->get_toolkit_name = util_toolkit_name;
    util->get_toolkit_version = util_toolkit_version;
}

AtspiTree* published_tree()
{
    return g_tree;
}

} // namespace zarn_ui::a11y
