#include "ui/branches_screen.h"

#include "ui/paint_context.h"

namespace git_client {

void paint_branches_screen(PaintContext&, zarn_ui::Rect const&) {}

} // namespace git_client
