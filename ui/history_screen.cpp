#include "ui/history_screen.h"

#include "ui/paint_context.h"

namespace git_client {

void paint_history_list(PaintContext&, zarn_ui::Rect const&) {}

} // namespace git_client
