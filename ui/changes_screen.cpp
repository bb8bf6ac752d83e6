#include "ui/changes_screen.h"

#include "ui/paint_context.h"

namespace git_client {

void paint_changes_column(PaintContext&, zarn_ui::Rect const&) {}

double paint_diff_header(PaintContext&, zarn_ui::Rect const&)
{
    return 0;
}

} // namespace git_client
