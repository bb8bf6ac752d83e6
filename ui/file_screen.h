#pragma once

#include "runtime/ui/geometry.h"

namespace git_client {

struct PaintContext;

// The File screen: the chosen file's history in the list column (the commits that changed it,
// newest first, each with the path it had there) and, in the pane, the selected commit's diff
// of the file or the file's blame.
void paint_file_history(PaintContext& paint, zarn_ui::Rect const& list);
void paint_file_pane(PaintContext& paint, zarn_ui::Rect const& pane);

} // namespace git_client
