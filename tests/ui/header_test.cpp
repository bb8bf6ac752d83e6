/*
 * Checks how layout_header reflows the header into one, two or three rows as the width shrinks.
 * measure reads the widths the reflow depends on from a layout on a 2000-wide window. The test
 * then builds the exact breakpoint widths from those numbers and checks each one and the width one
 * pixel below it. Further tests cover the square navigation toggle on narrow windows, the narrower
 * tabs below 420 and the status line text.
 */
#include "ui/header.h"

#include "runtime/ui/text_render.h"
#include "ui/draw.h"

#include "tests/support/test_support.h"

#include <algorithm>

namespace git_client {
namespace {

using zarn_ui::Rect;
using zarn_ui::text_render::TextRenderer;

// Widths the reflow depends on, measured from a header laid out on a wide window.
struct Measured {
    double tabs_card = 0;
    double toolbar = 0;
    double row = 0;
    double tabs_row = 0;
};

Measured measure(TextRenderer& text)
{
    auto layout = layout_header(text, {0, 0, 2000, 800}, true);
    // The toolbar width runs from the layout control's left edge to the syntax toggle's right
    // edge.
    return {layout.tabs_card.width(), layout.syntax_toggle.x1 - layout.layout_control.x0,
            layout.row_height, layout.tabs_row_height};
}

TEST(Header, ReflowsAtItsExactWidths)
{
    TextRenderer text;
    Measured const m = measure(text);
    // The bar is a 13-point medium line plus 14, at least 32. The tabs row is that bar plus 12, at
    // least 44.
    double const bar =
        std::max(line_height(text, 13, zarn_ui::text_render::FontWeight::Medium) + 14, 32.0);
    EXPECT_DOUBLE_EQ(m.tabs_row, std::max(bar + 12, 44.0));

    // Narrow windows have the 44-pixel navigation slot before the title.
    double const one_row = 44 + 20 + 96 + 8 + m.tabs_card + 24 + m.toolbar + 20;
    // Two rows fit while the title row still holds 40 + 12 beside the toolbar. One pixel less
    // moves the toolbar to a third row, adding another m.row of height.
    double const two_rows = 44 + 20 + 40 + 12 + m.toolbar + 20;
    struct Case {
        double width;
        int rows;
        double height;
    } const cases[] = {
        {one_row, 1, m.row},
        {one_row - 1, 2, m.row + m.tabs_row},
        {two_rows, 2, m.row + m.tabs_row},
        {two_rows - 1, 3, 2 * m.row + m.tabs_row},
    };
    for (auto const& c : cases) {
        auto layout = layout_header(text, Rect::from_size(0, 0, c.width, 800), true);
        EXPECT_EQ(layout.rows, c.rows) << c.width;
        EXPECT_DOUBLE_EQ(layout.height, c.height) << c.width;
    }

    auto two = layout_header(text, Rect::from_size(0, 0, one_row - 1, 800), true);
    EXPECT_DOUBLE_EQ(two.tabs[0].x0, 26) << "the first tab starts 26 from the left edge";
    EXPECT_DOUBLE_EQ(two.syntax_toggle.x1, one_row - 1 - 20);
    EXPECT_DOUBLE_EQ(two.title.x1, two.layout_control.x0 - 12);
    auto three = layout_header(text, Rect::from_size(0, 0, two_rows - 1, 800), true);
    EXPECT_GE(three.layout_control.y0, m.row + m.tabs_row) << "the toolbar has the third row";
    EXPECT_DOUBLE_EQ(three.title.x1, two_rows - 1 - 20);
}

TEST(Header, TheNavigationToggleIsASquareOnNarrowWindowsOnly)
{
    TextRenderer text;
    auto narrow = layout_header(text, {0, 0, 680, 860}, true);
    EXPECT_DOUBLE_EQ(narrow.navigation_toggle.x0, 12);
    // The toggle is a square with the bar's height, 12 from the left edge; the wide layout, built
    // with false, has no toggle and starts its title at 20.
    EXPECT_DOUBLE_EQ(narrow.navigation_toggle.width(), narrow.bar_height);
    EXPECT_DOUBLE_EQ(narrow.navigation_toggle.height(), narrow.bar_height);
    EXPECT_DOUBLE_EQ(narrow.title.x0, 64);
    auto wide = layout_header(text, {0, 0, 1280, 800}, false);
    EXPECT_TRUE(wide.navigation_toggle.is_empty());
    EXPECT_DOUBLE_EQ(wide.title.x0, 20);
    EXPECT_EQ(wide.rows, 1);
}

TEST(Header, TabsAreNarrowerBelow420)
{
    TextRenderer text;
    auto small = layout_header(text, {0, 0, 419, 800}, true);
    auto large = layout_header(text, {0, 0, 420, 800}, true);
    // Each of the three tabs loses exactly 12 pixels of width between 420 and 419.
    for (size_t i = 0; i < 3; ++i)
        EXPECT_DOUBLE_EQ(large.tabs[i].width() - small.tabs[i].width(), 12);
}

TEST(Header, StatusLineCountsPendingChanges)
{
    struct Case {
        size_t files;
        char const* text;
    } const cases[] = {{0, "0 pending changes"}, {1, "1 pending change"}, {2, "2 pending changes"}};
    for (auto const& c : cases) {
        ViewState state;
        // Only the untracked list is filled, which is enough to drive the count; a count of 1
        // takes the singular. A status message, when set, replaces the count.
        state.snapshot.untracked.resize(c.files);
        EXPECT_EQ(status_line_text(state), c.text);
    }
    ViewState state;
    state.status_message = "could not stage";
    EXPECT_EQ(status_line_text(state), "could not stage");
}

} // namespace
} // namespace git_client
