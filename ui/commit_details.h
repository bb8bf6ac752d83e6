#pragma once

#include "runtime/ui/geometry.h"

namespace git_client {

struct PaintContext;

// The selected commit's details (summary, author, ids, body, changed files) drawn into `pane`
// and scrolled by `detail_scroll`.
void paint_commit_details(PaintContext& paint, zarn_ui::Rect const& pane);

} // namespace git_client
