/*
 * Collects each frame's clickable rectangles in drawing order and answers lookups over them. Every
 * lookup skips rectangles with no area, so clipped-away rows stay recorded but can never be hit or
 * published.
 */
#include "ui/hit_list.h"

namespace git_client {

void HitList::add(zarn_ui::Rect const& rect, Command command, std::optional<SemanticNode> node)
{
    m_hits.push_back({rect.normalized(), std::move(command), std::move(node)});
}

void HitList::add_clipped(zarn_ui::Rect const& rect, zarn_ui::Rect const& clip, Command command,
                          std::optional<SemanticNode> node)
{
    add(rect.normalized().intersection(clip), std::move(command), std::move(node));
}

Hit const* HitList::at(zarn_ui::Point point) const
{
    // Walks backwards so that the element drawn last, which sits on top, wins over the ones
    // beneath it.
    for (auto it = m_hits.rbegin(); it != m_hits.rend(); ++it) {
        if (!it->rect.is_empty() && it->rect.contains(point))
            return &*it;
    }
    return nullptr;
}

Hit const* HitList::find_node(std::string_view node_id) const
{
    for (auto const& hit : m_hits) {
        if (hit.node && hit.node->id == node_id && !hit.rect.is_empty())
            return &hit;
    }
    return nullptr;
}

Hit const* HitList::find_command(CommandId id) const
{
    // This is a forward search, so when a command is recorded more than once the earliest drawn
    // one is returned.
    for (auto const& hit : m_hits) {
        if (hit.command.id == id && !hit.rect.is_empty())
            return &hit;
    }
    return nullptr;
}

std::vector<Hit const*> HitList::nodes() const
{
    std::vector<Hit const*> result;
    for (auto const& hit : m_hits) {
        if (hit.node && !hit.rect.is_empty())
            result.push_back(&hit);
    }
    return result;
}

} // namespace git_client
