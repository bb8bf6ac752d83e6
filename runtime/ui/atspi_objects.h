#pragma once

#include "runtime/ui/a11y.h"

#include <atk/atk.h>
#include <glib.h>

#include <string>

namespace zarn_ui::a11y {

class AtspiTree;

// What one accessible object stands for. The root and the frame live as long as the tree;
// a node's slot loses its tree when the node leaves the tree, and the object then reports
// itself defunct to clients that still hold it.
struct Slot {
    enum class Kind : uint8_t { Root, Frame, Node };
    AtspiTree* tree = nullptr;
    Kind kind = Kind::Node;
    AccessNode node;
    int index = 0;
};

// A new accessible object for `node` (its children are left out: the tree holds them), with
// its role, name and description set and one reference for the caller. Inputs get the text
// interfaces as well.
AtkObject* make_accessible(AtspiTree* tree, Slot::Kind kind, AccessNode node);

// What an object made by make_accessible stands for.
Slot* slot_of(gpointer object);

// Takes the object out of the tree and drops the tree's reference: clients still holding it
// see it defunct.
void retire(AtkObject* object);

// The characters in UTF-8 `text`: ATK counts characters where the nodes count bytes.
long char_count(std::string const& text);

// Makes `tree` the one ATK reports as the application's root (null: none), and names the
// toolkit; there is one per process.
void publish_tree(AtspiTree* tree);
AtspiTree* published_tree();

} // namespace zarn_ui::a11y
