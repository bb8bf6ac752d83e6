#include "ui/diff_view.h"

#include "ui/paint_context.h"

namespace git_client {

void paint_diff_body(PaintContext&, zarn_ui::Rect const&) {}

} // namespace git_client
