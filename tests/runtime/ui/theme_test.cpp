/*
 * Checks both built-in themes against fixed rules. Text and error colours must reach a contrast
 * ratio of 4.5 against the surfaces they sit on, and each colour role must differ from the others.
 * Lift tints must grow with their level and clamp, categorical colours must repeat every six, and
 * edges must move away from the panel's lightness. `Color::contrast_ratio` is tested on its own
 * first, so the thresholds measured with it can be trusted. The last test runs launch arguments
 * through `LaunchArgs::parse` and `shot_theme` to show that the theme option picks the light or
 * dark palette.
 */
#include "runtime/ui/launch.h"
#include "runtime/ui/shot_theme.h"
#include "runtime/ui/surface.h"
#include "runtime/ui/theme.h"

#include "tests/support/test_support.h"

namespace zarn_ui::theme {
namespace {

using tokens::colors::StatusRole;

TEST(Theme, TextReachesAaContrastOnEverySurface)
{
    for (auto const& theme : {Theme::light(), Theme::dark()}) {
        auto const& c = theme.colors;
        struct Pair {
            char const* text_role;
            Color text;
            char const* surface_role;
            Color surface;
        };
        // Each pair is a text colour on a surface it is drawn on. The lifted surface is the lift
        // tint composited over the panel, because that is the colour that actually ends up under
        // the text.
        Pair const pairs[] = {
            {"primary", c.text_primary, "window background", c.window_background},
            {"primary", c.text_primary, "panel", c.panel},
            {"muted", c.text_muted, "window background", c.window_background},
            {"muted", c.text_muted, "panel", c.panel},
            {"secondary", c.text_secondary, "window background", c.window_background},
            {"secondary", c.text_secondary, "panel", c.panel},
            {"primary", c.text_primary, "chip", c.chip},
            // Selected rows and count chips sit on the lift tint.
            {"primary", c.text_primary, "lifted panel", c.lift(0.72).over(c.panel)},
            {"muted", c.text_muted, "lifted panel", c.lift(0.72).over(c.panel)},
        };
        for (auto const& p : pairs) {
            // The argument order does not matter, as the symmetric check below shows, so text and
            // surface can be passed either way.
            double ratio = Color::contrast_ratio(p.text, p.surface);
            // 4.5:1 is the usual AA threshold for normal-size text. The message names both roles
            // and the measured ratio.
            EXPECT_GE(ratio, 4.5) << theme.name() << ": " << p.text_role << " text on "
                                  << p.surface_role << " is " << ratio << ":1";
        }
        // Error messages are drawn in the deleted status colour on the panel and the background.
        EXPECT_GE(Color::contrast_ratio(c.status(StatusRole::Deleted), c.panel), 4.5)
            << theme.name();
        // The deleted status colour is also used for error text, so it must pass on both surfaces,
        // not only as a status mark.
        EXPECT_GE(Color::contrast_ratio(c.status(StatusRole::Deleted), c.window_background), 4.5)
            << theme.name();
        // White labels on the accent (primary buttons, active tabs) stay readable.
        EXPECT_GE(Color::contrast_ratio(Color::white(), c.accent), 4.0) << theme.name();
    }
}

TEST(Theme, ContrastRatioMatchesTheWcagFormula)
{
    EXPECT_NEAR(Color::contrast_ratio(Color::white(), Color::black()), 21.0, 1e-9);
    // Mid grey on white comes out just under 4.5, which puts the formula's rounding right at the
    // AA boundary.
    EXPECT_NEAR(Color::contrast_ratio(Color::from_hex(0x777777), Color::white()), 4.48, 0.01);
    EXPECT_NEAR(Color::contrast_ratio(Color::white(), Color::from_hex(0x777777)), 4.48, 0.01);
    // Identical colours give 1:1, the lowest possible ratio.
    EXPECT_NEAR(Color::contrast_ratio(Color::from_hex(0x336699), Color::from_hex(0x336699)), 1.0,
                1e-9);
}

TEST(Theme, EachRoleIsItsOwnColour)
{
    for (auto const& theme : {Theme::light(), Theme::dark()}) {
        auto const& c = theme.colors;
        std::vector<Color> distinct = {c.window_background, c.panel,  c.text_primary, c.text_muted,
                                       c.text_secondary,    c.accent, c.divider,      c.chip};
        // Colours are compared only within each set, so a lane may share a colour with a status
        // entry.
        for (auto const& set :
             {std::vector<Color>(c.status_set.begin(), c.status_set.end()),
              std::vector<Color>(c.lanes.begin(), c.lanes.end()),
              std::vector<Color>(c.categorical_set.begin(), c.categorical_set.end())}) {
            for (size_t i = 0; i < set.size(); ++i)
                for (size_t j = i + 1; j < set.size(); ++j)
                    EXPECT_NE(set[i], set[j]) << theme.name() << " colours " << i << " and " << j;
        }
        // Every pair among the eight roles must differ; otherwise two roles could not be told
        // apart on screen.
        for (size_t i = 0; i < distinct.size(); ++i)
            for (size_t j = i + 1; j < distinct.size(); ++j)
                EXPECT_NE(distinct[i], distinct[j])
                    << theme.name() << " roles " << i << " and " << j;
        // The two themes really are light and dark.
        bool dark = theme.kind == ThemeKind::Dark;
        // A window background luminance below 0.2 counts as dark, and it must agree with the
        // theme's declared kind.
        EXPECT_EQ(c.window_background.relative_luminance() < 0.2, dark) << theme.name();
    }
}

TEST(Theme, LiftGrowsWithItsLevelAndCategoricalWraps)
{
    for (auto const& theme : {Theme::light(), Theme::dark()}) {
        auto const& c = theme.colors;
        // Level 0 is a fully transparent tint, so it leaves the panel unchanged.
        EXPECT_EQ(c.lift(0).a, 0);
        double previous = 0;
        for (double level : {0.2, 0.35, 0.72, 1.0}) {
            // The contrast between the tinted panel and the bare panel stands in for how far the
            // tint moves it, and it must grow at each listed level.
            double distance = Color::contrast_ratio(c.lift(level).over(c.panel), c.panel);
            EXPECT_GT(distance, previous) << theme.name() << " level " << level;
            previous = distance;
        }
        // Any level above 1 draws exactly like level 1.
        EXPECT_EQ(c.lift(5), c.lift(1)) << "levels are clamped";
        for (size_t i = 0; i < 6; ++i) {
            EXPECT_EQ(c.categorical(i), c.categorical_set[i]);
            // Index i + 6 returns the same colour as i, so categorical colours repeat with a
            // period of six.
            EXPECT_EQ(c.categorical(i + 6), c.categorical_set[i]);
        }
    }
}

TEST(Theme, EdgesAreDarkerOnLightSurfacesAndLighterOnDarkOnes)
{
    for (auto const& theme : {Theme::light(), Theme::dark()}) {
        Color panel = theme.colors.panel;
        // `edge_on` derives the edge colour from the surface alone, so the same call serves both
        // themes.
        Color edge = surface::edge_on(panel);
        bool dark = theme.kind == ThemeKind::Dark;
        if (dark)
            EXPECT_GT(edge.relative_luminance(), panel.relative_luminance());
        else
            EXPECT_LT(edge.relative_luminance(), panel.relative_luminance());
        // A ratio above 1.15 keeps the edge faint but still distinguishable from the panel.
        EXPECT_GT(Color::contrast_ratio(edge, panel), 1.15)
            << theme.name() << ": the edge must be visible";
    }
}

TEST(Theme, ShotThemeFollowsTheThemeOption)
{
    // The flag and scene lists passed to parse are empty; only the theme option matters here.
    std::vector<std::string> flags;
    std::vector<std::string> scenes;
    struct Case {
        std::vector<char const*> arguments;
        ThemeKind expected;
    };
    // Both the separated ("--theme", "dark") and joined ("--theme=dark") forms are accepted, and
    // with no arguments the theme is light.
    Case const cases[] = {
        {{}, ThemeKind::Light},
        {{"--theme", "light"}, ThemeKind::Light},
        {{"--theme", "dark"}, ThemeKind::Dark},
        {{"--theme=dark"}, ThemeKind::Dark},
    };
    for (auto const& c : cases) {
        auto args = launch::LaunchArgs::parse(c.arguments, flags, scenes);
        ASSERT_OK(args);
        auto theme = launch::shot_theme(args.value());
        EXPECT_EQ(theme.kind, c.expected);
        // Comparing the background as well as the kind shows that the full palette of the chosen
        // theme is returned, not just its label.
        EXPECT_EQ(theme.colors.window_background,
                  (c.expected == ThemeKind::Dark ? Theme::dark() : Theme::light())
                      .colors.window_background);
    }
}

} // namespace
} // namespace zarn_ui::theme
