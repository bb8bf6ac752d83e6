/*
 * Keeps the user's picked diff lines as a sorted, duplicate-free list of indexes into the diff's
 * lines, plus an anchor for range picks. It also turns the picks into old or new line numbers for
 * the line operations. Toggling and extending both restore the sorted order that the binary search
 * in is_line_picked relies on.
 */
#include "ui/line_picking.h"

#include <algorithm>

namespace git_client {

bool is_pickable(DiffLine const& line)
{
    switch (line.kind) {
    case DiffLineKind::Added:
    case DiffLineKind::Removed:
        return true;
    case DiffLineKind::Context:
    case DiffLineKind::HunkHeader:
    case DiffLineKind::FileHeader:
        return false;
    }
    // Reached only for a kind value outside the listed enumerators; such a line is not pickable.
    return false;
}

void toggle_picked_line(ViewState& state, FileDiff const& diff, size_t index)
{
    if (index >= diff.lines.size() || !is_pickable(diff.lines[index]))
        return;
    auto& picked = state.picked_lines;
    // lower_bound yields both the existing entry and the insertion point that keeps the list
    // sorted.
    auto it = std::lower_bound(picked.begin(), picked.end(), index);
    if (it != picked.end() && *it == index)
        picked.erase(it);
    else
        picked.insert(it, index);
    state.line_anchor = index;
}

void extend_picked_lines(ViewState& state, FileDiff const& diff, size_t index)
{
    if (index >= diff.lines.size())
        return;
    size_t const anchor = std::min(state.line_anchor.value_or(index), diff.lines.size() - 1);
    auto& picked = state.picked_lines;
    for (size_t i = std::min(anchor, index); i <= std::max(anchor, index); ++i) {
        if (is_pickable(diff.lines[i]))
            picked.push_back(i);
    }
    // Appending can break the order and repeat indexes already picked, so sort and unique restore
    // the invariant.
    std::sort(picked.begin(), picked.end());
    picked.erase(std::unique(picked.begin(), picked.end()), picked.end());
    if (!state.line_anchor)
        state.line_anchor = index;
}

void clear_picked_lines(ViewState& state)
{
    state.picked_lines.clear();
    state.line_anchor.reset();
    state.dragging_lines = false;
}

bool is_line_picked(ViewState const& state, size_t index)
{
    return std::binary_search(state.picked_lines.begin(), state.picked_lines.end(), index);
}

bool hunk_has_picked_lines(ViewState const& state, FileDiff const& diff, size_t hunk)
{
    return std::any_of(state.picked_lines.begin(), state.picked_lines.end(), [&](size_t index) {
        return index < diff.lines.size() && diff.lines[index].hunk == hunk;
    });
}

std::vector<SelectedLine> picked_selection(ViewState const& state, FileDiff const& diff)
{
    std::vector<SelectedLine> lines;
    for (size_t index : state.picked_lines) {
        if (index >= diff.lines.size())
            continue;
        DiffLine const& line = diff.lines[index];
        // Lines that lack a number for their side are left out.
        if (line.kind == DiffLineKind::Removed && line.old_line)
            lines.push_back({LineSide::Removed, *line.old_line});
        else if (line.kind == DiffLineKind::Added && line.new_line)
            lines.push_back({LineSide::Added, *line.new_line});
    }
    return normalized_selection(lines);
}

} // namespace git_client
