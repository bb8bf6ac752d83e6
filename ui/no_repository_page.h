#pragma once

#include "runtime/ui/geometry.h"

namespace git_client {

struct PaintContext;

// The whole window while no repository is open: a title, the repository-path input, the
// "Open" button and, when opening failed, the reason under the input.
void paint_no_repository_page(PaintContext& paint, zarn_ui::Rect const& content);

} // namespace git_client
