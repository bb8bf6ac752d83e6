#pragma once

#include "runtime/ui/geometry.h"

namespace git_client {

struct PaintContext;

// The selected file's diff below the diff header, unified or side by side, scrolled by
// `diff_scroll`. Records the hunk buttons in the hit list and the row height in the metrics.
void paint_diff_body(PaintContext& paint, zarn_ui::Rect const& body);

} // namespace git_client
