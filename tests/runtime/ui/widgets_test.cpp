/*
 * Paints single widgets onto a test Canvas and checks the pixels that result. It also tests the
 * plain logic behind the avatar, the navigation flap and the accessibility tree. The button tests
 * read one pixel of the face and scan the middle row to tell fill from label, across each variant,
 * hover and disabled state. Avatar initials are checked as a table of names, and FlapState is
 * driven by setting its value and stepping it with chosen time deltas. `surface::card` is read at
 * its centre, its top edge and below it, and `AccessNode` trees are built with its copying `with_`
 * calls and searched by id.
 */
#include "runtime/ui/a11y.h"
#include "runtime/ui/avatar.h"
#include "runtime/ui/button.h"
#include "runtime/ui/nav_split.h"
#include "runtime/ui/surface.h"

#include "tests/runtime/ui/canvas.h"
#include "tests/support/test_support.h"

namespace zarn_ui::widget {
namespace {

using button::Button;
using button::ButtonVariant;
using testing::Canvas;
using testing::near;

// The rect's corners run from (10, 10) to (130, 40). The variant and the two state flags are the
// only things the button tests vary.
Button make_button(ButtonVariant variant, bool hovered = false, bool disabled = false)
{
    // The fields are given in declaration order, so hovered and disabled must stay in the fourth
    // and fifth positions.
    return Button{
        "Stage hunk", {10, 10, 130, 40}, 6, hovered, disabled, 11, text_render::FontWeight::Medium,
        variant};
}

// The button's fill, read at a point of its face that the label does not reach.
Color fill_of(Button const& button, theme::Theme const& theme)
{
    // A fresh canvas is cleared to the panel colour each time, so a variant without a face of its
    // own reads back as the panel.
    Canvas canvas(200, 60, 1, theme);
    canvas.clear(theme.colors.panel);
    Button::paint(canvas.scene(), button);
    // (14, 25) lies 4 px inside the left edge at the vertical middle, left of any centred label.
    return canvas.pixel(14, 25);
}

// Whether the label left ink of a colour different from the fill in the button's middle.
bool has_label(Button const& button, theme::Theme const& theme)
{
    // This uses the same setup as fill_of, so the fill it reads is taken from the same point.
    Canvas canvas(200, 60, 1, theme);
    canvas.clear(theme.colors.panel);
    Button::paint(canvas.scene(), button);
    Color fill = canvas.pixel(14, 25);
    // The scan covers x 40–99 on the middle row, where a centred label lies. Any pixel more than
    // 0.1 away from the fill counts as label ink.
    for (int x = 40; x < 100; ++x)
        if (!near(canvas.pixel(x, 25), fill, 0.1))
            return true;
    return false;
}

// Both themes are checked, and SCOPED_TRACE names the theme in any failure.
TEST(Button, VariantsAndStates)
{
    for (auto const& theme : {theme::Theme::light(), theme::Theme::dark()}) {
        SCOPED_TRACE(std::string(theme.name()));
        auto const& c = theme.colors;
        EXPECT_TRUE(near(fill_of(make_button(ButtonVariant::Quiet), theme), c.panel))
            << fill_of(make_button(ButtonVariant::Quiet), theme);
        EXPECT_TRUE(near(fill_of(make_button(ButtonVariant::Primary), theme), c.accent))
            << fill_of(make_button(ButtonVariant::Primary), theme);
        Color danger = fill_of(make_button(ButtonVariant::Destructive), theme);
        // A destructive fill must be clearly red: its red channel beats green by more than 0.2.
        EXPECT_GT(danger.r, danger.g + 0.2) << danger;
        EXPECT_TRUE(near(fill_of(make_button(ButtonVariant::QuietDestructive), theme), c.panel));
        EXPECT_TRUE(near(fill_of(make_button(ButtonVariant::Text), theme), c.panel))
            << "a text button has no face of its own";
        // An unknown variant looks like the quiet one.
        EXPECT_EQ(fill_of(make_button(static_cast<ButtonVariant>(9)), theme),
                  fill_of(make_button(ButtonVariant::Quiet), theme));

        // This loop covers all five named variants. The cast value 9 above has no name and falls
        // back to the quiet look.
        for (ButtonVariant variant :
             {ButtonVariant::Quiet, ButtonVariant::Primary, ButtonVariant::Destructive,
              ButtonVariant::Text, ButtonVariant::QuietDestructive}) {
            SCOPED_TRACE(static_cast<int>(variant));
            Color normal = fill_of(make_button(variant), theme);
            Color hovered = fill_of(make_button(variant, true), theme);
            Color disabled = fill_of(make_button(variant, false, true), theme);
            Color disabled_hovered = fill_of(make_button(variant, true, true), theme);
            EXPECT_FALSE(near(normal, hovered)) << "hovering shows";
            // An exact match is required, so hover must not change a disabled button's fill at
            // all.
            EXPECT_EQ(disabled, disabled_hovered)
                << "a disabled button does not react to the pointer";
            // A disabled button sits closer to its surface than an enabled one.
            EXPECT_LE(Color::contrast_ratio(disabled, c.panel),
                      Color::contrast_ratio(normal, c.panel) + 0.01);
            EXPECT_TRUE(has_label(make_button(variant), theme));
        }
    }
}

TEST(Button, LabelIsCentredAndKeptInside)
{
    auto theme = theme::Theme::light();
    Canvas canvas(300, 60, 1, theme);
    canvas.clear(theme.colors.panel);
    Button wide{"OK",
                {10, 10, 290, 50},
                6,
                false,
                false,
                12,
                text_render::FontWeight::Medium,
                ButtonVariant::Primary};
    // The button spans x 10–290, so its centre is at 150.
    Button::paint(canvas.scene(), wide);
    // Label ink lies around the middle, not at the left edge.
    int leftmost = 300, rightmost = 0;
    // The scan skips 2 px at each side and covers rows 20–39, where the label lies. Any pixel more
    // than 0.15 away from the accent counts as label ink.
    for (int x = 12; x < 288; ++x) {
        for (int y = 20; y < 40; ++y) {
            if (!near(canvas.pixel(x, y), theme.colors.accent, 0.15)) {
                leftmost = std::min(leftmost, x);
                rightmost = std::max(rightmost, x);
            }
        }
    }
    // The midpoint of the leftmost and rightmost ink must lie within 2 px of 150.
    EXPECT_NEAR((leftmost + rightmost) / 2.0, 150, 2);

    // A label far wider than its button is elided inside it.
    Canvas narrow(200, 60, 1, theme);
    // This canvas is cleared to the window background rather than the panel, so ink spilling
    // outside the button would show against it.
    narrow.clear(theme.colors.window_background);
    Button tight{"A label far too long for this small button",
                 {50, 10, 110, 40},
                 6,
                 false,
                 false,
                 12,
                 text_render::FontWeight::Medium,
                 ButtonVariant::Primary};
    Button::paint(narrow.scene(), tight);
    // The button spans x 50–110. Columns 40 and 120 lie just outside it and must stay untouched on
    // every row the label could reach.
    for (int y = 12; y < 38; ++y) {
        EXPECT_TRUE(near(narrow.pixel(40, y), theme.colors.window_background)) << y;
        EXPECT_TRUE(near(narrow.pixel(120, y), theme.colors.window_background)) << y;
    }
}

TEST(Avatar, Initials)
{
    struct Case {
        char const* name;
        char const* initials;
    };
    // Only the first and last words give letters, lower case is raised, and a word joined by a
    // hyphen gives one letter. When nothing yields a letter, including invalid bytes, the result
    // is "?".
    Case const cases[] = {
        {"Ada Lovelace", "AL"},
        {"grace hopper", "GH"},
        {"Linus", "L"},
        {"Margaret H. Hamilton", "MH"},
        {"  spaced   out  ", "SO"},
        {"\xC3\xA9mile zola", "\xC3\x89Z"},
        {"jean-luc picard", "JP"},
        {"ada@example.org", "A"},
        {"", "?"},
        {"  ", "?"},
        {"--- !!!", "?"},
        {"\xFF\xFE", "?"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(avatar::Avatar::initials_for_name(c.name), c.initials) << '"' << c.name << '"';
}

TEST(Avatar, DrawsACircleOfItsColour)
{
    auto theme = theme::Theme::light();
    Canvas canvas(60, 40, 1, theme);
    Color colour = theme.colors.categorical(2);
    // A wide rectangle: the circle takes its height and stays centred.
    avatar::Avatar::draw_at(canvas.scene(), {10, 5, 50, 35}, "AL", colour);
    // (16, 20) is just inside the circle's left edge on its middle row.
    EXPECT_TRUE(near(canvas.pixel(16, 20), colour)) << canvas.pixel(16, 20);
    EXPECT_FALSE(canvas.painted(11, 6)) << "outside the circle";
    // x = 12 lies inside the rectangle but left of x 15, so it must stay unpainted.
    EXPECT_FALSE(canvas.painted(12, 20)) << "the circle is as wide as the rectangle is high";
    bool white_ink = false;
    // Any pixel with red above 0.9 inside the middle of the circle counts as white initials, since
    // the categorical fill is darker than that.
    for (int x = 20; x < 40; ++x)
        for (int y = 12; y < 28; ++y)
            white_ink = white_ink || canvas.pixel(x, y).r > 0.9;
    EXPECT_TRUE(white_ink) << "the initials are drawn in white on a dark colour";
}

TEST(FlapState, RevealSlideAndAnimation)
{
    nav_split::FlapState flap;
    // A new flap has value 1, fully revealed.
    EXPECT_EQ(flap.reveal(), 1.0) << "starts open";
    struct Case {
        double value;
        double reveal;
    };
    // Values outside 0–1 are clamped by reveal(), so −0.5 gives 0 and 1.5 gives 1.
    for (auto const& c : {Case{-0.5, 0}, Case{0, 0}, Case{0.25, 0.25}, Case{1, 1}, Case{1.5, 1}}) {
        flap.value = c.value;
        EXPECT_DOUBLE_EQ(flap.reveal(), c.reveal) << c.value;
    }
    // Sliding eases out: ahead of the fraction in between, equal at both ends.
    double previous = -1;
    // The loop ends at 1.0001 so that accumulated rounding in 0.1 steps still includes the value
    // 1.
    for (double v = 0; v <= 1.0001; v += 0.1) {
        flap.value = v;
        // The 1e-12 slack allows for the two curves meeting at the ends.
        EXPECT_GE(flap.slide(), flap.reveal() - 1e-12);
        EXPECT_GT(flap.slide(), previous);
        previous = flap.slide();
    }
    flap.value = 0;
    EXPECT_EQ(flap.slide(), 0);
    flap.value = 1;
    EXPECT_EQ(flap.slide(), 1);

    // value + (1 − e^(−14·dt)) × (target − value), dt capped at 0.1 s, snapping within 0.001.
    flap.value = 0;
    // With dt 0.05 the exponent is −14 × 0.05 = −0.7, so the value moves to about 0.503. It
    // returns true because the target has not been reached.
    EXPECT_TRUE(flap.step_towards(1, 0.05));
    EXPECT_NEAR(flap.value, 1 - std::exp(-0.7), 1e-12);
    flap.value = 0;
    flap.step_towards(1, 5);
    // A dt of 5 is capped at 0.1, so the step uses e^(−1.4) and the value becomes about 0.753
    // rather than reaching 1.
    EXPECT_NEAR(flap.value, 1 - std::exp(-1.4), 1e-12)
        << "a long pause moves no more than 0.1 s would";
    flap.value = 0.9995;
    // 0.9995 is within 0.001 of 1, so it snaps to exactly 1 and reports that it has stopped
    // moving.
    EXPECT_FALSE(flap.step_towards(1, 0.001));
    EXPECT_EQ(flap.value, 1);
    int frames = 0;
    // Frames are stepped at 60 per second until step_towards reports it has stopped. The ASSERT
    // keeps a flap that never settles from looping forever.
    for (flap.value = 1; flap.step_towards(0, 1 / 60.0); ++frames)
        ASSERT_LT(frames, 200);
    EXPECT_EQ(flap.value, 0);
    // More than 10 frames means closing takes visible time instead of jumping.
    EXPECT_GT(frames, 10) << "closing is animated";
}

TEST(Surface, CardHasAShadowAFillAndABorder)
{
    for (auto const& theme : {theme::Theme::light(), theme::Theme::dark()}) {
        SCOPED_TRACE(std::string(theme.name()));
        Canvas canvas(120, 80, 1, theme);
        canvas.clear(theme.colors.window_background);
        // The card's corners run from (20, 20) to (100, 60).
        surface::card(canvas.scene(), {20, 20, 100, 60}, 8);
        // The centre (60, 40) shows the panel fill.
        EXPECT_TRUE(near(canvas.pixel(60, 40), theme.colors.panel));
        // (60, 20) lies on the top edge, where the border drawn in edge_on of the panel is
        // expected within 0.05.
        EXPECT_TRUE(near(canvas.pixel(60, 20), surface::edge_on(theme.colors.panel), 0.05))
            << canvas.pixel(60, 20);
        // One pixel below the bottom edge at y 60 must be darker than the window background.
        Color below = canvas.pixel(60, 61);
        EXPECT_LT(below.relative_luminance(), theme.colors.window_background.relative_luminance())
            << "a shadow under the card";
        // Ten pixels below, the shadow has faded back to the background.
        EXPECT_TRUE(near(canvas.pixel(60, 70), theme.colors.window_background))
            << "the shadow is soft and short";

        // A translucent fill is laid over the panel colour, so nothing shows through.
        Canvas tinted(120, 80, 1, theme);
        // Clearing to 0xFF00FF makes any background showing through the translucent tint easy to
        // see.
        tinted.clear(Color::from_hex(0xFF00FF));
        Color tint = theme.colors.lift(0.72);
        surface::card(tinted.scene(), {20, 20, 100, 60}, 4, tint);
        // The expected colour is the tint composited over the panel, so the card paints its panel
        // first and then the tint.
        EXPECT_TRUE(near(tinted.pixel(60, 40), tint.over(theme.colors.panel)))
            << tinted.pixel(60, 40);
    }
}

TEST(AccessNode, TreeBuildingAndLookup)
{
    using a11y::AccessNode;
    using a11y::Role;
    // The `with_` calls each return a node, so a tree can be built in one expression.
    AccessNode commit = AccessNode(Role::Button, "git.changes.commit", "Commit staged changes")
                            .with_rect({1, 2, 3, 4});
    AccessNode tab = AccessNode(Role::Tab, "git.screen.history", "History").with_selected(true);
    AccessNode group = AccessNode(Role::Group, "git.group", "Group").with_children({tab});
    // The root has an empty id, so lookups by any real id reach only its descendants.
    AccessNode root = AccessNode(Role::Window, "", "Git Client")
                          .with_description("Repository changes, history, branches and remotes")
                          .with_children({commit, group});
    ASSERT_EQ(root.children.size(), 2u);
    EXPECT_EQ(root.description, "Repository changes, history, branches and remotes");
    // The tab is found even though it sits one level down inside the group, so find searches
    // nested children.
    ASSERT_NE(root.find("git.screen.history"), nullptr);
    EXPECT_TRUE(root.find("git.screen.history")->selected);
    EXPECT_EQ(root.find("git.changes.commit")->rect, (Rect{1, 2, 3, 4}));
    // An id that is not in the tree gives nullptr rather than failing.
    EXPECT_EQ(root.find("git.nothing"), nullptr);
    // with_children on a kept node leaves the original alone.
    AccessNode copy = group.with_children({});
    EXPECT_TRUE(copy.children.empty());
    EXPECT_EQ(group.children.size(), 1u);
    // role_name gives a readable label for each role.
    EXPECT_EQ(a11y::role_name(Role::TextInput), "text input");
}

} // namespace
} // namespace zarn_ui::widget
