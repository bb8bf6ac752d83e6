#pragma once

#include "runtime/ui/geometry.h"
#include "ui/view_state.h"

#include <string>
#include <vector>

namespace zarn_ui::text_render {
class TextRenderer;
}

namespace git_client {

struct PaintContext;

// The header's geometry for a content rectangle: it reflows into one, two or three rows as the
// width shrinks. Pure apart from measuring text.
struct HeaderLayout {
    int rows = 1;
    double height = 56;
    // The height of a title row (the first row, and the third when there are three).
    double row_height = 56;
    // The height of the tabs row when the tabs have a row of their own.
    double tabs_row_height = 44;
    // The height of the tab bar, the toolbar controls and the navigation toggle.
    double bar_height = 32;
    // Empty on a wide window.
    zarn_ui::Rect navigation_toggle;
    // The title block: repository name, branch chip and status line.
    zarn_ui::Rect title;
    zarn_ui::Rect tabs_card;
    // One per screen, in the order of the screen table.
    std::vector<zarn_ui::Rect> tabs;
    zarn_ui::Rect layout_control;
    zarn_ui::Rect syntax_toggle;
};

HeaderLayout layout_header(zarn_ui::text_render::TextRenderer& text, zarn_ui::Rect const& content,
                           bool narrow);

// The status line's text: the running text while a remote job runs, else the status message,
// else "N pending change" with an "s" unless N is 1.
std::string status_line_text(ViewState const& state);

// The label of a screen's tab.
std::string_view screen_label(Screen screen);

// Draws the header at the top of `content`, records its controls and returns its height.
double paint_header(PaintContext& paint, zarn_ui::Rect const& content);

// The navigation toggle in `rect`: accent fill with white bars while the flap is open.
void paint_navigation_toggle(PaintContext& paint, zarn_ui::Rect const& rect, bool open);

} // namespace git_client
