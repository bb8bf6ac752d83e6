/*
 * Checks the drawing helpers in two ways: pure functions (categorical and status colours, text
 * metrics, monospace elision) against values computed by hand, and painting helpers by rendering
 * into a test Canvas and sampling single pixels or bands. Pixel checks use `near` for colour
 * within a tolerance and `painted` for any coverage. The expected coordinates all follow from the
 * geometry passed in. Rects here are given as two corners, so reversed corners must give the same
 * result.
 */
#include "ui/draw.h"

#include "base/siphash.h"
#include "git/snapshot.h"
#include "runtime/ui/colors.h"
#include "runtime/ui/text_render.h"

#include "tests/runtime/ui/canvas.h"
#include "tests/support/test_support.h"

#include <string>
#include <vector>

namespace git_client {
namespace {

using zarn_ui::Color;
using zarn_ui::Rect;
using zarn_ui::testing::Canvas;
using zarn_ui::testing::near;
using zarn_ui::text_render::FontStyle;
using zarn_ui::text_render::FontWeight;
using zarn_ui::theme::Theme;
using zarn_ui::tokens::colors::Colors;
using zarn_ui::tokens::colors::StatusRole;

// A strong red that is easy to tell from an empty or themed background in pixel checks.
Color const ink = Color::from_hex(0xD03030);

// Expected values computed independently (SipHash-1-3, zero keys, over the text and 0xFF).
TEST(Draw, CategoricalColourIsStableSipHash)
{
    struct Case {
        std::string text;
        uint64_t hash;
        size_t index;
    };
    std::vector<Case> const cases = {
        {"", 0x30406ea523c53defULL, 1},
        {"a", 0x719b50b9a4f0e9f3ULL, 3},
        {"abcdefg", 0x2295ef44bd078ae9ULL, 1}, // with the 0xFF byte, exactly one block
        {"abcdefgh", 0x5cd7657fa7f96c16ULL, 4},
        {"ada@example.org", 0x4b1db06e18c8602fULL, 1},
        {"Linus Torvalds <torvalds@linux-foundation.org>", 0x4aa3b81d8a6792a9ULL, 1},
        {"\xC3\xA9", 0xd6e909f7d92e03b3ULL, 5},
    };
    Colors const colors = Colors::light();
    // Each case pins three links in a chain: the hash over the text with 0xFF appended, the index
    // taken from it, and the set colour at that index. Even the empty text hashes one byte.
    for (auto const& c : cases) {
        EXPECT_EQ(siphash13(c.text + "\xFF"), c.hash) << c.text;
        EXPECT_EQ(categorical_index(c.text), c.index) << c.text;
        EXPECT_EQ(categorical_colour(colors, c.text), colors.categorical_set[c.index]) << c.text;
    }
}

TEST(Draw, StatusAndLaneColoursByRole)
{
    for (Theme const& theme : {Theme::light(), Theme::dark()}) {
        Colors const& colors = theme.colors;
        struct Case {
            ChangeKind kind;
            StatusRole status;
        };
        // Untracked shares Added's colour and Conflicted shares Deleted's.
        for (auto c : {Case{ChangeKind::Added, StatusRole::Added},
                       Case{ChangeKind::Untracked, StatusRole::Added},
                       Case{ChangeKind::Modified, StatusRole::Modified},
                       Case{ChangeKind::Deleted, StatusRole::Deleted},
                       Case{ChangeKind::Conflicted, StatusRole::Deleted},
                       Case{ChangeKind::Renamed, StatusRole::Renamed}})
            EXPECT_EQ(status_colour(colors, c.kind), colors.status(c.status))
                << static_cast<int>(c.kind) << " in " << theme.name();
        // Lanes wrap every 6, so lane 6 takes lane 0's colour and lane 13 takes lane 1's.
        for (size_t lane : {0u, 1u, 5u, 6u, 7u, 13u})
            EXPECT_EQ(lane_colour(colors, lane), colors.lanes[lane % 6]) << lane;

        EXPECT_EQ(added_tint(colors), colors.status(StatusRole::Added).with_alpha(28.0 / 255.0));
        EXPECT_EQ(removed_tint(colors),
                  colors.status(StatusRole::Deleted).with_alpha(28.0 / 255.0));
    }
}

TEST(Draw, TextMetrics)
{
    zarn_ui::text_render::TextRenderer text;
    // A line's height is the measured height of "Ag" at that size and weight.
    EXPECT_DOUBLE_EQ(line_height(text, 13, FontWeight::Medium),
                     text.measure_weighted("Ag", 13, FontWeight::Medium).height);
    EXPECT_DOUBLE_EQ(line_height(text, 15, FontWeight::Bold),
                     text.measure_weighted("Ag", 15, FontWeight::Bold).height);

    // Small chips take size + 6; from size 14 on, the label's line height plus 2.5 wins.
    struct Case {
        double size;
        double height;
    };
    // Size 12 gives 12 + 6 = 18. Size 20 gives 27.5 rather than 26, so the label's line height
    // there is 25.
    for (auto c : {Case{12, 18}, Case{11.5, 17.5}, Case{14, 20}, Case{20, 27.5}})
        EXPECT_DOUBLE_EQ(chip_height(text, c.size), c.height) << c.size;

    // The line sits centred in its band: 100 + (40 - 16.25) / 2 = 111.875.
    EXPECT_DOUBLE_EQ(centre_y(100, 40, 16.25), 111.875);
    // (10 - 20) / 2 = -5.
    EXPECT_DOUBLE_EQ(centre_y(0, 10, 20), -5) << "a line taller than its band overhangs it evenly";
}

TEST(Draw, ElideMonospace)
{
    zarn_ui::text_render::TextRenderer text;
    double const size = 12.5;
    auto width_of = [&](std::string_view s) {
        return text.measure_styled(s, size, FontStyle::Monospace).width;
    };
    // Widths below are built from the width of one cell and one ellipsis, so each expected result
    // follows from how many whole cells fit beside the ellipsis.
    double const cell = width_of("a");
    double const dots = width_of("…");
    ASSERT_GT(cell, 0);
    ASSERT_DOUBLE_EQ(width_of("abcd"), 4 * cell) << "the code face is monospace";

    std::string const path = "src/render/scene.rs";
    struct Case {
        char const* name;
        std::string source;
        double width;
        std::string expected;
    };
    std::vector<Case> const cases = {
        {"empty text", "", 100, ""},
        {"zero width", path, 0, ""},
        {"negative width", path, -3, ""},
        {"fits exactly", path, width_of(path), path},
        {"fits loosely", path, 1000, path},
        {"narrower than the ellipsis", path, dots / 2, "…"},
        {"room for the ellipsis only", path, dots + cell / 2, "…"},
        {"three characters", path, dots + 3 * cell + cell / 2, "src…"},
        {"one pixel short of the whole text", path, width_of(path) - 1,
         path.substr(0, path.size() - 2) + "…"},
        {"spaces before the cut are kept", "ab   cdef", dots + 4 * cell, "ab  …"},
        {"multi-byte characters stay whole", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
         dots + 2 * cell + cell / 2, "\xC3\xA9\xC3\xA9…"},
        {"invalid bytes are cut as shown",
         "ab\xFF\xFE"
         "cdefgh",
         dots + 3 * cell + 1, "ab\xEF\xBF\xBD…"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(elide_monospace(text, c.source, size, c.width), c.expected) << c.name;
}

TEST(Draw, RectanglesAndLines)
{
    Canvas canvas(60, 60);
    auto& scene = canvas.scene();
    // Corners are given in reverse, and the fill still covers 10 to 30 on each axis, ending before
    // pixel 30.
    scene.fill_rect({30, 30, 10, 10}, ink);
    EXPECT_TRUE(near(canvas.pixel(10, 10), ink));
    EXPECT_TRUE(near(canvas.pixel(29, 29), ink));
    EXPECT_FALSE(canvas.painted(30, 20));

    Canvas rounded(60, 60);
    // The rect spans x 10 to 50 and y 20 to 40, so the 100 radius is held to 10, half the 20-pixel
    // height.
    rounded.scene().fill_rounded_rect({50, 40, 10, 20}, 100, ink);
    EXPECT_TRUE(near(rounded.pixel(30, 30), ink));
    EXPECT_TRUE(rounded.painted(10, 30)) << "a pill reaches its end at mid-height";
    EXPECT_FALSE(rounded.painted(11, 21)) << "the corner radius is half the height";

    // A 1-pixel line on a half-pixel centre covers exactly one row or column; the round caps
    // reach half a pixel past its ends.
    Canvas lines(60, 60);
    // Runs from x 5 to 40 on row 10; the round cap reaches to 4.5, so pixel 4 is partly covered
    // and pixel 3 not at all.
    hline(lines.scene(), 5, 40, 10.5, ink);
    // Covers column 20 from y 20 to 50; the cap reaches 50.5, partly covering row 50 and leaving
    // row 51 empty.
    vline(lines.scene(), 20.5, 20, 50, ink);
    EXPECT_TRUE(near(lines.pixel(30, 10), ink));
    EXPECT_FALSE(lines.painted(30, 9));
    EXPECT_FALSE(lines.painted(30, 11));
    EXPECT_GT(lines.pixel(4, 10).a, 0.2) << "the cap's half disc covers part of the pixel";
    EXPECT_EQ(lines.pixel(3, 10).a, 0);
    EXPECT_TRUE(near(lines.pixel(20, 35), ink));
    EXPECT_FALSE(lines.painted(19, 35));
    EXPECT_FALSE(lines.painted(21, 35));
    EXPECT_GT(lines.pixel(20, 50).a, 0.2);
    EXPECT_EQ(lines.pixel(20, 51).a, 0);
}

// Whether any pixel of the band is close to `color`.
bool band_has(Canvas& canvas, int x0, int x1, int y0, int y1, Color color, double tolerance)
{
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (near(canvas.pixel(x, y), color, tolerance))
                return true;
    return false;
}

TEST(Draw, TextChip)
{
    Canvas canvas(200, 60);
    Color const background = canvas.theme().colors.accent;
    auto& text = canvas.text();
    double const label_width = text.measure_weighted("main", 14, FontWeight::Medium).width;
    double const height = chip_height(text, 14);

    double advance = text_chip(canvas.scene(), "main", {10, 10}, 14, background, Color::white());
    // The pill ends at 10 + label width + 12, and the returned advance adds 6 more after it; a
    // 30-pixel label gives 48.
    EXPECT_DOUBLE_EQ(advance, label_width + 12 + 6);

    int const middle = static_cast<int>(10 + height / 2);
    EXPECT_TRUE(near(canvas.pixel(13, middle), background)) << "inside the left padding";
    EXPECT_FALSE(canvas.painted(10, 10)) << "pill corners are round";
    int const right = static_cast<int>(10 + label_width + 12);
    EXPECT_TRUE(canvas.painted(right - 1, middle));
    EXPECT_FALSE(canvas.painted(right + 1, middle));
    EXPECT_FALSE(canvas.painted(30, static_cast<int>(10 + height) + 1));
    // The band starts 6 past the left edge and stops 6 short of the right, so only the label can
    // match it.
    EXPECT_TRUE(band_has(canvas, 16, right - 6, 12, static_cast<int>(10 + height) - 2,
                         Color::white(), 0.05))
        << "the label is drawn in the given colour";
}

TEST(Draw, SectionCard)
{
    for (Theme const& theme : {Theme::light(), Theme::dark()}) {
        Canvas canvas(320, 220, 1, theme);
        Colors const& colors = theme.colors;
        canvas.clear(colors.window_background);
        Rect const card{20, 20, 300, 200};

        Rect content = section_card(canvas.scene(), card, "Staged", 3);
        // The content area starts 48 below the card's top and ends 12 above its bottom, keeping
        // the card's sides.
        EXPECT_EQ(content, (Rect{20, 68, 300, 188})) << theme.name();

        // The separator: a 1-pixel line 40 below the top, 12 inside each edge. Placed on a
        // whole pixel it covers the rows above and below by half.
        Color const separator = colors.lift(0.35).with_alpha(colors.lift(0.35).a / 2);
        // The halved alpha stands for the half coverage of each row, composited over the panel.
        Color const expected_line = separator.over(colors.panel);
        EXPECT_TRUE(near(canvas.pixel(160, 60), expected_line, 3.0 / 255))
            << canvas.pixel(160, 60) << " in " << theme.name();
        EXPECT_TRUE(near(canvas.pixel(160, 59), expected_line, 3.0 / 255));
        EXPECT_TRUE(near(canvas.pixel(26, 60), colors.panel)) << "left of the separator";
        EXPECT_TRUE(near(canvas.pixel(294, 60), colors.panel)) << "right of the separator";
        EXPECT_TRUE(near(canvas.pixel(160, 120), colors.panel)) << "the card's body";

        // The title at size 13 in the primary colour, 16 from the left edge, in the 40-pixel bar.
        auto& text = canvas.text();
        double const title_width = text.measure_weighted("Staged", 13, FontWeight::Semibold).width;
        // The title starts 16 in from the card's left edge at 20, so nothing in x 22 to 36 may be
        // title-coloured.
        EXPECT_FALSE(band_has(canvas, 22, 36, 22, 58, colors.text_primary, 0.2))
            << "nothing before the title's start";
        EXPECT_TRUE(band_has(canvas, 36, static_cast<int>(36 + title_width), 22, 58,
                             colors.text_primary, 0.05));

        // The count chip on the 0.72 lift, 8 after the title.
        double const chip_x = 36 + title_width + 8;
        Color const chip_fill = colors.lift(0.72).over(colors.panel);
        // Three pixels into the chip shows its fill, and two pixels before the chip shows bare
        // panel, so the chip starts within that gap.
        EXPECT_TRUE(near(canvas.pixel(static_cast<int>(chip_x) + 3, 40), chip_fill, 3.0 / 255))
            << canvas.pixel(static_cast<int>(chip_x) + 3, 40);
        EXPECT_TRUE(near(canvas.pixel(static_cast<int>(chip_x) - 2, 40), colors.panel));

        // Corners given in another order make the same card.
        Canvas other(320, 220, 1, theme);
        other.clear(colors.window_background);
        EXPECT_EQ(section_card(other.scene(), {300, 200, 20, 20}, "Staged", 3), content);
        // Reversed corners must give the same content rect and a byte-identical image.
        EXPECT_EQ(other.bytes(), canvas.bytes());
    }
}

TEST(Draw, Avatar)
{
    Canvas canvas(60, 60);
    Color const colour = Colors::light().categorical_set[2];
    // A 32-pixel circle placed at (10, 10) spans x 10 to 42, so its square corner (10, 10) stays
    // empty and so does x 43 on the middle row.
    draw_avatar(canvas.scene(), {10, 10}, 32, "Ada Lovelace", colour);
    EXPECT_TRUE(near(canvas.pixel(13, 26), colour)) << "inside the circle, left of the initials";
    EXPECT_FALSE(canvas.painted(10, 10)) << "outside the circle";
    EXPECT_FALSE(canvas.painted(43, 26)) << "beyond the square";
    EXPECT_TRUE(canvas.painted(41, 26));
    // Either initials colour is accepted here.
    EXPECT_TRUE(band_has(canvas, 18, 34, 18, 34, Color::white(), 0.05) ||
                band_has(canvas, 18, 34, 18, 34, Color::from_hex(0x1C2128), 0.1))
        << "the initials are drawn";
}

} // namespace
} // namespace git_client
