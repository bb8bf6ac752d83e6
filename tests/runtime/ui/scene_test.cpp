/*
 * Tests the Scene drawing API through the testing Canvas, which renders into a pixel buffer that
 * can be read back with pixel(), painted() and bytes(). Rectangles are given as corner pairs with
 * exclusive right and bottom edges, and alpha blends over what is already there. Rounded
 * rectangles clamp their radius and accept corners in any order. Lines, béziers, circles and paths
 * are checked at chosen sample points. Clips intersect as they are pushed and are undone by pops.
 * Coordinates are logical pixels scaled by the canvas scale, and repeated frame requests keep the
 * earliest time.
 */
#include "runtime/ui/scene.h"

#include "tests/runtime/ui/canvas.h"
#include "tests/support/test_support.h"

namespace zarn_ui::scene {
namespace {

using testing::Canvas;
using testing::near;

// A single opaque test colour. near() compares colours within a tolerance, so antialiasing and
// rounding do not break exact checks.
Color const red = Color::from_hex(0xD03030);

TEST(Scene, FillsRectanglesAndBlendsAlpha)
{
    Canvas canvas(100, 60);
    // fill_rect takes corners (x0, y0, x1, y1), not a size: {10, 10, 50, 30} covers x 10–49 and y
    // 10–29.
    canvas.scene().fill_rect({10, 10, 50, 30}, red);
    EXPECT_TRUE(near(canvas.pixel(10, 10), red));
    EXPECT_TRUE(near(canvas.pixel(49, 29), red));
    EXPECT_FALSE(canvas.painted(50, 20)) << "the right edge is exclusive";
    EXPECT_FALSE(canvas.painted(9, 20));

    canvas.clear(Color::white());
    canvas.scene().fill_rect({0, 0, 20, 20}, Color::black().with_alpha(0.5));
    // Black at alpha 0.5 over white gives 0.5 grey. The 1.5/255 tolerance absorbs 8-bit rounding.
    EXPECT_TRUE(near(canvas.pixel(5, 5), Color{0.5, 0.5, 0.5, 1}, 1.5 / 255)) << canvas.pixel(5, 5);
    // A fully transparent colour paints nothing.
    canvas.scene().fill_rect({30, 0, 40, 10}, red.with_alpha(0));
    EXPECT_TRUE(near(canvas.pixel(35, 5), Color::white()));
}

TEST(Scene, RoundedRectangles)
{
    Canvas canvas(120, 80);
    auto& scene = canvas.scene();
    // A radius of 12 on this 100×50 rectangle leaves the corner pixel (10, 10) uncovered. The
    // midpoints of the edges, (10, 35) and (60, 10), are still painted.
    scene.fill_rounded_rect({10, 10, 110, 60}, 12, red);
    EXPECT_FALSE(canvas.painted(10, 10)) << "corner left open";
    EXPECT_FALSE(canvas.painted(109, 59));
    EXPECT_TRUE(canvas.painted(60, 35));
    EXPECT_TRUE(canvas.painted(10, 35)) << "edges between the corners are straight";
    EXPECT_TRUE(canvas.painted(60, 10));

    // A radius beyond half the smaller side is clamped: the shape becomes a pill, not a blob.
    Canvas pill(120, 80);
    // This rectangle is 100×40, so the radius is clamped to 20 and each end is a half circle
    // centred at (30, 40) or (90, 40). Point (12, 22) is about 25 from (30, 40), which puts it
    // outside the arc, while (11, 40) lies on the flat left extreme.
    pill.scene().fill_rounded_rect({10, 20, 110, 60}, 500, red);
    EXPECT_TRUE(pill.painted(11, 40)) << "the pill's left end reaches its edge at mid-height";
    EXPECT_FALSE(pill.painted(12, 22));
    EXPECT_TRUE(pill.painted(60, 21));
    EXPECT_FALSE(pill.painted(60, 61));

    // Corners in any order give the same shape.
    std::string expected = pill.bytes();
    // Each swapped corner pair must give byte-identical pixels, which shows the corners are
    // normalised before drawing.
    for (Rect corners : {Rect{110, 60, 10, 20}, Rect{10, 60, 110, 20}, Rect{110, 20, 10, 60}}) {
        Canvas other(120, 80);
        other.scene().fill_rounded_rect(corners, 500, red);
        EXPECT_EQ(other.bytes(), expected)
            << corners.x0 << "," << corners.y0 << " " << corners.x1 << "," << corners.y1;
    }
    // A negative radius draws square corners.
    Canvas square(40, 40);
    // A negative radius is treated as zero, so the corner pixel (5, 5) is painted.
    square.scene().fill_rounded_rect({5, 5, 35, 35}, -4, red);
    EXPECT_TRUE(square.painted(5, 5));
}

TEST(Scene, LinesCurvesAndCircles)
{
    Canvas canvas(120, 100);
    auto& scene = canvas.scene();
    // With width 8, the round caps reach 4 past each end, so x = 17 and x = 62 are painted. Point
    // (40, 26) is 6 from the centre line, beyond the half-width of 4.
    scene.line({20, 20}, {60, 20}, red, 8);
    EXPECT_TRUE(canvas.painted(17, 20)) << "round caps reach past the end points";
    EXPECT_TRUE(canvas.painted(62, 20));
    EXPECT_FALSE(canvas.painted(40, 26));

    scene.bezier({10, 90}, {10, 50}, {110, 50}, {110, 90}, red, 3);
    // The curve's midpoint is 3/4 of the way to its control points: y = 90 - 0.75 × 40.
    EXPECT_TRUE(canvas.painted(60, 60));
    // Point (60, 80) lies between the curve and its chord, so it shows that the curve is stroked,
    // not filled.
    EXPECT_FALSE(canvas.painted(60, 80));

    Canvas circles(60, 60);
    // For radius 10 at (30, 30), point (21, 30) is 9 away and inside. Point (22, 22) is about 11.3
    // away and outside.
    circles.scene().fill_circle({30, 30}, 10, red);
    EXPECT_TRUE(circles.painted(30, 30));
    EXPECT_TRUE(circles.painted(21, 30));
    EXPECT_FALSE(circles.painted(22, 22)) << "inside the box, outside the circle";
    // A ring of radius 20 and width 2 covers distances of about 19 to 21. Point (10, 30) is 20
    // away and painted. Point (14, 30) is 16 away, which is inside the ring's hole and beyond the
    // earlier fill's radius of 10.
    circles.scene().stroke_circle({30, 30}, 20, red, 2);
    EXPECT_TRUE(circles.painted(10, 30));
    EXPECT_FALSE(circles.painted(14, 30));

    Canvas path(60, 60);
    Path triangle;
    // The path methods chain, and close() joins (50, 50) back to (10, 50).
    triangle.move_to({10, 50}).line_to({30, 10}).line_to({50, 50}).close();
    path.scene().fill_path(triangle, red);
    EXPECT_TRUE(path.painted(30, 40));
    EXPECT_FALSE(path.painted(12, 15));
}

TEST(Scene, ClipLayersNestAndPop)
{
    Canvas canvas(100, 100);
    auto& scene = canvas.scene();
    scene.push_clip({10, 10, 60, 60});
    EXPECT_EQ(scene.clip_bounds(), (Rect{10, 10, 60, 60}));
    // After the second push, the effective clip is the intersection {40, 40, 60, 60}. Only (50,
    // 50) of the sampled points is inside it.
    scene.push_clip({40, 40, 90, 90});
    EXPECT_EQ(scene.clip_depth(), 2u);
    scene.fill_rect({0, 0, 100, 100}, red);
    EXPECT_TRUE(canvas.painted(50, 50));
    EXPECT_FALSE(canvas.painted(70, 70)) << "outside the outer clip";
    EXPECT_FALSE(canvas.painted(20, 20)) << "outside the inner clip";
    // After one pop, only the first clip applies: (20, 20) turns black, while (70, 70) stays
    // outside.
    scene.pop_clip();
    scene.fill_rect({0, 0, 100, 100}, Color::black());
    EXPECT_TRUE(near(canvas.pixel(20, 20), Color::black()));
    EXPECT_FALSE(canvas.painted(70, 70));
    // At depth 0 nothing is clipped, so (70, 70) can be painted.
    scene.pop_clip();
    EXPECT_EQ(scene.clip_depth(), 0u);
    scene.fill_rect({65, 65, 75, 75}, red);
    EXPECT_TRUE(canvas.painted(70, 70));

    Canvas rounded(60, 60);
    // The clip is applied when the fill is drawn, so popping it afterwards leaves the rounded
    // shape in place: the corner (11, 11) is cut away by the radius of 20.
    rounded.scene().push_rounded_clip({10, 10, 50, 50}, 20);
    rounded.scene().fill_rect({0, 0, 60, 60}, red);
    rounded.scene().pop_clip();
    EXPECT_FALSE(rounded.painted(11, 11));
    EXPECT_TRUE(rounded.painted(30, 30));
}

TEST(Scene, LogicalPixelsAreScaledOnce)
{
    // At scale 2, the logical rectangle 10–20 covers device pixels 20–39. clip_bounds still
    // reports logical units, matching the canvas's given 50×50.
    Canvas canvas(50, 50, 2);
    canvas.scene().fill_rect({10, 10, 20, 20}, red);
    EXPECT_FALSE(canvas.painted(19, 30));
    EXPECT_TRUE(canvas.painted(20, 30));
    EXPECT_TRUE(canvas.painted(39, 39));
    EXPECT_FALSE(canvas.painted(40, 30));
    EXPECT_EQ(canvas.scene().clip_bounds(), (Rect{0, 0, 50, 50}));
}

TEST(Scene, EarliestFrameRequestWins)
{
    Canvas canvas(10, 10);
    auto& scene = canvas.scene();
    EXPECT_FALSE(scene.requested_frame_time());
    // Requests arrive out of order, and the 200 ms one is kept. Before any request,
    // requested_frame_time is empty.
    auto base = Clock::time_point{} + std::chrono::seconds(100);
    scene.request_frame_at(base + std::chrono::milliseconds(500));
    scene.request_frame_at(base + std::chrono::milliseconds(200));
    scene.request_frame_at(base + std::chrono::milliseconds(900));
    EXPECT_EQ(scene.requested_frame_time(), base + std::chrono::milliseconds(200));
}

} // namespace
} // namespace zarn_ui::scene
