#pragma once

#include "runtime/ui/a11y.h"
#include "runtime/ui/geometry.h"
#include "ui/command.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace git_client {

// How an element is published to automation and assistive technology.
struct SemanticNode {
    std::string id;
    std::string label;
    zarn_ui::a11y::Role role = zarn_ui::a11y::Role::Button;
    bool selected = false;

    bool operator==(SemanticNode const&) const = default;
};

// One element the last frame drew that takes clicks: its rectangle, the command a click runs
// and, for published elements, its semantic node.
struct Hit {
    zarn_ui::Rect rect;
    Command command;
    std::optional<SemanticNode> node;
};

// The hit rectangles of one frame, in drawing order. Painters add to it; clicks, hovering,
// the semantic nodes and automation read it until the next frame replaces it.
class HitList {
  public:
    void clear() { m_hits.clear(); }

    // Records an element. A rectangle with no area is kept (its node simply is not
    // published) so painters need not check what they clip away.
    void add(zarn_ui::Rect const& rect, Command command, std::optional<SemanticNode> node = {});
    // The same, with the rectangle cut to `clip` (the list area a row was drawn in).
    void add_clipped(zarn_ui::Rect const& rect, zarn_ui::Rect const& clip, Command command,
                     std::optional<SemanticNode> node = {});

    // The element drawn last (on top) whose rectangle contains `point`; null when none does.
    Hit const* at(zarn_ui::Point point) const;
    // The published element with that node id and a rectangle with area; null otherwise.
    Hit const* find_node(std::string_view node_id) const;
    // The first element recorded with that command id (with area); null otherwise.
    Hit const* find_command(CommandId id) const;

    // The published elements with area, in drawing order: the semantic nodes of the frame.
    std::vector<Hit const*> nodes() const;

    std::vector<Hit> const& hits() const { return m_hits; }

  private:
    std::vector<Hit> m_hits;
};

} // namespace git_client
