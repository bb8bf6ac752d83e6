#pragma once

#include "runtime/ui/geometry.h"

namespace git_client {

struct PaintContext;

// The History screen's commit list with its lane graph, drawn into `list` and scrolled by
// `history_scroll`. Records one row per commit in the hit list and the row metrics.
void paint_history_list(PaintContext& paint, zarn_ui::Rect const& list);

} // namespace git_client
