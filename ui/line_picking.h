#pragma once

#include "diff/file_diff.h"
#include "diff/line_selection.h"
#include "ui/view_state.h"

#include <cstddef>
#include <vector>

namespace git_client {

// The changed lines the user picks in the unified diff's gutter (ViewState::picked_lines).
// Only added and removed lines can be picked.

bool is_pickable(DiffLine const& line);

// Picks line `index` of `diff`, or drops it when it is picked already, and makes it the anchor.
void toggle_picked_line(ViewState& state, FileDiff const& diff, size_t index);

// Picks every changed line between the anchor (or `index` without one) and `index`.
void extend_picked_lines(ViewState& state, FileDiff const& diff, size_t index);

// Forgets the picked lines, the anchor and any drag.
void clear_picked_lines(ViewState& state);

bool is_line_picked(ViewState const& state, size_t index);

// Whether one of the picked lines belongs to hunk `hunk` of `diff`.
bool hunk_has_picked_lines(ViewState const& state, FileDiff const& diff, size_t hunk);

// The picked lines as the line operations name them: removed lines by their old number, added
// lines by their new number. Indexes outside `diff` or of unchanged lines are left out.
std::vector<SelectedLine> picked_selection(ViewState const& state, FileDiff const& diff);

} // namespace git_client
