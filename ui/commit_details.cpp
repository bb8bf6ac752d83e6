#include "ui/commit_details.h"

#include "ui/paint_context.h"

namespace git_client {

void paint_commit_details(PaintContext&, zarn_ui::Rect const&) {}

} // namespace git_client
