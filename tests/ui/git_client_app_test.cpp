/*
 * Checks the Git client window in two layers: the pure frame-layout functions, which map a window
 * width and screen to a layout whose flap either pushes the pane aside or slides over it, and the
 * running application driven through an AppWindow harness. Most application tests send characters,
 * keys, clicks or wheel events, then read the view state, the published semantic nodes or the
 * settings document to see the effect. Environment variables are set with ScopedEnv before the app
 * or window is built, because the cases check the state straight after construction. Settings
 * changes are also seen as host action records that can be taken once.
 */
#include "ui/git_client_app.h"

#include "runtime/persist.h"
#include "settings/settings.h"
#include "ui/flap.h"
#include "ui/frame_layout.h"

#include "tests/support/test_support.h"
#include "tests/ui/app_window.h"

#include <cmath>

namespace git_client {
namespace {

using testing::AppWindow;
using testing::ScopedEnv;
using zarn_ui::Point;
using zarn_ui::Rect;
using zarn_ui::event::Event;
using zarn_ui::event::Key;

TEST(FrameLayout, WideFromExactly760AndBranchesAlwaysWide)
{
    // The threshold is inclusive: 760 counts as wide and 759.9 does not, for Changes and History
    // alike, while Branches counts as wide even at 300.
    EXPECT_TRUE(is_wide(760, Screen::Changes));
    EXPECT_FALSE(is_wide(759.9, Screen::Changes));
    EXPECT_FALSE(is_wide(759.9, Screen::History));
    EXPECT_TRUE(is_wide(300, Screen::Branches));
}

TEST(FrameLayout, FlapTargetFollowsTheOverrideElseTheWidth)
{
    // Each case pairs an optional override with the width test. A set override decides alone: true
    // opens the flap even when narrow, and false closes it even when wide. With no override the
    // flap is open exactly when the window is wide. The middle argument stays true in every case.
    struct Case {
        std::optional<bool> override_value;
        bool wide;
        bool open;
    } const cases[] = {
        {std::nullopt, true, true}, {std::nullopt, false, false}, {true, false, true},
        {false, true, false},       {true, true, true},           {false, false, false},
    };
    for (auto const& c : cases)
        EXPECT_EQ(flap_target_open(c.override_value, true, c.wide), c.open) << c.wide;
}

TEST(FrameLayout, ColumnsPushOnWideWindowsAndSlideOnNarrowOnes)
{
    Rect const wide{0, 0, 1280, 800};
    auto changes = compute_frame_layout(wide, 56, Screen::Changes, 1, 1);
    // On a wide window the flap pushes: it is a 320-wide column under the 56-pixel header, and the
    // pane starts where the flap ends.
    EXPECT_EQ(changes.flap, (Rect{0, 56, 320, 800}));
    EXPECT_EQ(changes.pane, (Rect{320, 56, 1280, 800}));
    auto history = compute_frame_layout(wide, 56, Screen::History, 0.5, 0.5);
    // History's flap is 56% of the width, at least 420 and leaving 320 for the pane, then scaled
    // by the factor: min(max(716.8, 420), 960) × 0.5 = 358.4.
    EXPECT_DOUBLE_EQ(history.flap.width(),
                     std::min(std::max(0.56 * 1280, 420.0), 1280 - 320.0) * 0.5);
    auto branches = compute_frame_layout(wide, 56, Screen::Branches, 1, 1);
    // Branches has no flap, so the pane fills the whole body.
    EXPECT_TRUE(branches.flap.is_empty());
    EXPECT_EQ(branches.pane, branches.body);

    Rect const narrow{0, 0, 680, 860};
    // At 680 wide the flap slides over the pane instead. It keeps its 320 width, the pane keeps
    // the whole body, and the content behind it is dimmed at 0.86.
    auto sliding = compute_frame_layout(narrow, 100, Screen::Changes, 1, 1);
    EXPECT_TRUE(sliding.flap_slides);
    EXPECT_EQ(sliding.flap, (Rect{0, 100, 320, 860}));
    EXPECT_EQ(sliding.pane, sliding.body);
    EXPECT_DOUBLE_EQ(sliding.dim_opacity, 0.86);
    // At part progress the dimming scales with the fourth argument (0.86 × 0.5 = 0.43). The flap
    // is shifted left by the unfinished part of the fifth: −(1 − 0.875) × 320 = −40.
    auto half = compute_frame_layout(narrow, 100, Screen::Changes, 0.5, 0.875);
    EXPECT_DOUBLE_EQ(half.flap.x0, -(1 - 0.875) * 320);
    EXPECT_DOUBLE_EQ(half.dim_opacity, 0.43);
    // With the fifth argument at zero and the fourth almost zero, the flap has no area at all.
    EXPECT_TRUE(compute_frame_layout(narrow, 100, Screen::Changes, 0.0005, 0).flap.is_empty());
}

// The environment read when the application is built.
struct EnvironmentCase {
    char const* name;
    std::optional<std::string> screen;
    std::optional<std::string> flap_open;
    Screen expected_screen;
    std::optional<bool> expected_override;
};

TEST(GitClientApp, ReadsScreenAndFlapFromTheEnvironment)
{
    // These cases pin the mapping. GIT_CLIENT_SCREEN "history" gives History and "panels" gives
    // Branches, while "branches", an empty value or no value fall back to Changes. For
    // GIT_CLIENT_FLAP_OPEN, an empty value or "0" leaves no override, and "1" or "no" set it to
    // true.
    EnvironmentCase const cases[] = {
        {"unset", std::nullopt, std::nullopt, Screen::Changes, std::nullopt},
        {"history", "history", "", Screen::History, std::nullopt},
        {"panels", "panels", "0", Screen::Branches, std::nullopt},
        {"other screen", "branches", "1", Screen::Changes, true},
        {"any flap value", "", "no", Screen::Changes, true},
    };
    for (auto const& c : cases) {
        // Both variables are in place before GitClientApp is constructed, since it reads them when
        // it is built; the "unset" case passes std::nullopt.
        ScopedEnv screen("GIT_CLIENT_SCREEN", c.screen);
        ScopedEnv flap("GIT_CLIENT_FLAP_OPEN", c.flap_open);
        GitClientApp app(build_sample_repository(), std::nullopt);
        EXPECT_EQ(app.state().screen, c.expected_screen) << c.name;
        EXPECT_EQ(app.state().flap_override, c.expected_override) << c.name;
    }
}

TEST(GitClientApp, SplitFromTheEnvironmentWinsAtStartButNotOnLaterTicks)
{
    // GIT_CLIENT_SPLIT, even set to an empty string, makes the starting layout Split and writes
    // that into the settings document.
    ScopedEnv split("GIT_CLIENT_SPLIT", "");
    AppWindow window = AppWindow::sample();
    auto& doc = window.harness.state().document();
    EXPECT_EQ(window.state().settings.settings.diff_layout, DiffLayout::Split);
    EXPECT_EQ(read_settings(doc).diff_layout, DiffLayout::Split);

    // A later SetDiffLayout action reaches the view state on the next render, so the environment
    // does not keep forcing Split.
    ASSERT_OK(apply_settings_action(doc, SetDiffLayout{"unified"}));
    window.harness.render();
    EXPECT_EQ(window.state().settings.settings.diff_layout, DiffLayout::Unified);
}

TEST(GitClientApp, TheNarrowFlapAnimatesTowardsItsTargetAndThenStops)
{
    ScopedEnv flap("GIT_CLIENT_FLAP_OPEN", std::nullopt);
    // At 680 wide with no override the flap's target is closed, so a headless frame leaves it at 0
    // and requests no further frame.
    AppWindow window = AppWindow::sample(680, 860);
    EXPECT_EQ(window.state().flap.value, 0.0) << "a headless frame shows the flap at its target";
    EXPECT_FALSE(window.app().frame_request());

    // Pressed between frames: the next live frames animate.
    ASSERT_TRUE(window.harness.perform_node_action("git.navigation-toggle",
                                                   zarn_ui::a11y::ActionRequest::press()));
    EXPECT_EQ(window.state().flap_override, true);
    auto now = zarn_ui::scene::Clock::now();
    // Pinning last_frame to now makes the next live frame see exactly 50 ms pass.
    window.state().last_frame = now;
    window.harness.render_live(now + std::chrono::milliseconds(50));
    // Each frame moves the value towards its target by 1 − e^(−14·dt) of the remaining distance;
    // for dt = 0.05 s that is 1 − e^(−0.7) ≈ 0.503.
    double const expected = 1 - std::exp(-14 * 0.05);
    EXPECT_NEAR(window.state().flap.value, expected, 1e-9);
    EXPECT_TRUE(window.app().frame_request());
    // A long pause counts as 0.1 s.
    window.harness.render_live(now + std::chrono::seconds(5));
    // The 5-second gap counts as 0.1 s, so this step covers 1 − e^(−1.4) ≈ 0.753 of what was left.
    EXPECT_NEAR(window.state().flap.value, expected + (1 - std::exp(-1.4)) * (1 - expected), 1e-9);
    // After 39 more frames, 100 ms apart, the value must equal 1.0 exactly rather than only
    // approach it. Once it does, frame requests stop.
    for (int i = 1; i < 40; ++i)
        window.harness.render_live(now + std::chrono::seconds(5) +
                                   i * std::chrono::milliseconds(100));
    EXPECT_EQ(window.state().flap.value, 1.0);
    EXPECT_FALSE(window.app().frame_request());
    EXPECT_EQ(window.node("git.navigation-toggle")->node->label, "Hide repository navigation");
}

TEST(GitClientApp, TheFlapOverrideClosesByEscapeToggleOrAClickOnTheDimmedContent)
{
    ScopedEnv flap("GIT_CLIENT_FLAP_OPEN", "1");
    AppWindow window = AppWindow::sample(680, 860);
    EXPECT_EQ(window.state().flap.value, 1.0);
    EXPECT_EQ(window.node("git.navigation-toggle")->node->label, "Hide repository navigation");

    // Under the open flap this '2' does not switch to History.
    window.character(U'2');
    EXPECT_EQ(window.state().screen, Screen::Changes)
        << "character keys are ignored under the open flap";
    window.key(Key::Escape);
    EXPECT_EQ(window.state().flap_override, false);
    EXPECT_EQ(window.node("git.navigation-toggle")->node->label, "Show repository navigation");

    // Rendering after setting the override lays out the open flap again for the clicks below. The
    // flap is 320 wide here, so x = 200 lands inside it and x = 500 lands on the dimmed content.
    window.state().flap_override = true;
    window.harness.render();
    double const below_header = window.app().frame_layout().header.y1 + 50;
    window.click({200, below_header});
    EXPECT_EQ(window.state().flap_override, true) << "a click inside the flap keeps it open";
    window.click({500, below_header});
    EXPECT_EQ(window.state().flap_override, false);
}

TEST(GitClientApp, KeysSwitchScreensAndToggleTheLayout)
{
    AppWindow window = AppWindow::sample();
    window.character(U'2');
    EXPECT_EQ(window.state().screen, Screen::History);
    window.character(U'3');
    EXPECT_EQ(window.state().screen, Screen::Branches);
    window.character(U'1');
    EXPECT_EQ(window.state().screen, Screen::Changes);

    // A non-zero diff_scroll shows that toggling the layout with 'd' resets the scroll to 0; the
    // new layout is also written to the settings document.
    window.state().diff_scroll = 40;
    window.character(U'd');
    EXPECT_EQ(window.state().settings.settings.diff_layout, DiffLayout::Split);
    EXPECT_EQ(window.state().diff_scroll, 0);
    EXPECT_EQ(read_settings(window.harness.state().document()).diff_layout, DiffLayout::Split);
    window.character(U'd');
    EXPECT_EQ(window.state().settings.settings.diff_layout, DiffLayout::Unified);
}

TEST(GitClientApp, ArrowsWalkTheChangedFilesAndCommitsClampedAtBothEnds)
{
    AppWindow window = AppWindow::sample();
    auto const& snapshot = window.state().snapshot;
    size_t const files = pending_change_count(snapshot);
    ASSERT_GT(files, 2u);
    // The selection starts on the first staged file, and Up there leaves it in place.
    EXPECT_EQ(window.state().selection, (ChangeSelection{ChangeArea::Staged, 0}));
    window.key(Key::Up);
    EXPECT_EQ(window.state().selection, (ChangeSelection{ChangeArea::Staged, 0}));
    // Pressing Down more times than there are files stops on the last untracked file. The walk
    // runs from Staged to Untracked and clamps at the end.
    for (size_t i = 0; i < files + 3; ++i)
        window.key(Key::Down);
    EXPECT_EQ(window.state().selection,
              (ChangeSelection{ChangeArea::Untracked, snapshot.untracked.size() - 1}));
    window.key(Key::Up);
    EXPECT_EQ(window.state().selection,
              (ChangeSelection{ChangeArea::Untracked, snapshot.untracked.size() - 2}));

    window.character(U'2');
    size_t const commits = snapshot.commits.size();
    // On History the commit selection clamps the same way: at 0 going up and at the last commit
    // going down.
    window.key(Key::Up);
    EXPECT_EQ(window.state().selected_commit, 0u);
    for (size_t i = 0; i < commits + 3; ++i)
        window.key(Key::Down);
    EXPECT_EQ(window.state().selected_commit, commits - 1);

    window.character(U'3');
    // On Branches, Down leaves selected_commit unchanged.
    window.key(Key::Down);
    EXPECT_EQ(window.state().selected_commit, commits - 1);
}

TEST(GitClientApp, AFocusedInputTakesKeysUntilEscape)
{
    AppWindow window = AppWindow::sample();
    window.app().set_focus(Focus::CommitMessage);
    window.character(U'2');
    // Both a character key and a typed "2" are sent while the commit message has focus. The text
    // ends up "2", not "22", and the screen does not switch.
    window.harness.send_event(Event::typed("2"));
    EXPECT_EQ(window.state().screen, Screen::Changes);
    EXPECT_EQ(window.state().commit_input.text(), "2");
    window.key(Key::Escape);
    EXPECT_EQ(window.state().focus, Focus::NoFocus);
    EXPECT_FALSE(window.state().commit_input.is_focused());
}

TEST(GitClientApp, WheelScrollsThePaneUnderThePointerWithinItsLimits)
{
    AppWindow window = AppWindow::sample();
    Point const over_list{100, 400};
    Point const over_diff{800, 400};
    // Scrolling up from the top clamps at 0.
    window.wheel(over_diff, -3);
    EXPECT_EQ(window.state().diff_scroll, 0);

    FileDiff const* diff = selected_diff(window.state());
    ASSERT_NE(diff, nullptr);
    auto const& metrics = window.state().metrics;
    // The diff's limit is its row count times the row height plus 8, less the visible height, and
    // never below zero.
    double const maximum =
        std::max(static_cast<double>(diff->lines.size()) * metrics.diff_row_height + 8 -
                     metrics.diff_visible_height,
                 0.0);
    window.wheel(over_diff, 1000);
    EXPECT_DOUBLE_EQ(window.state().diff_scroll, maximum);

    // Over the file list each wheel line is 36 pixels: 2 lines give 72 and 1000 more give 36000,
    // with nothing clamping the top end.
    window.wheel(over_list, 2);
    EXPECT_DOUBLE_EQ(window.state().file_list_scroll, 72);
    window.wheel(over_list, 1000);
    EXPECT_DOUBLE_EQ(window.state().file_list_scroll, 72 + 36000)
        << "the file list has no upper bound";
    window.wheel(over_list, -5000);
    // Scrolling back up past the start clamps at 0.
    EXPECT_EQ(window.state().file_list_scroll, 0);

    // Pixel deltas are divided by the scale factor.
    Event pixels = Event::wheel(over_list, 0, 2);
    pixels.wheel_in_pixels = true;
    pixels.wheel_y = 50;
    window.harness.send_event(pixels);
    EXPECT_DOUBLE_EQ(window.state().file_list_scroll, 25);

    window.character(U'2');
    double const rows = static_cast<double>(window.state().snapshot.commits.size());
    // The history list's limit uses the row pitch, row height plus gap, with the same 8 of
    // padding.
    double const list_maximum =
        std::max(rows * (metrics.history_row_height + metrics.history_row_gap) + 8 -
                     metrics.history_visible_height,
                 0.0);
    window.wheel(over_list, 1000);
    EXPECT_DOUBLE_EQ(window.state().history_scroll, list_maximum);
    // x = 1100 is over the commit details pane: 3 lines give 108, the same 36 pixels a line.
    window.wheel({1100, 400}, 3);
    EXPECT_DOUBLE_EQ(window.state().detail_scroll, 108);

    window.character(U'3');
    // On Branches the wheel over the list leaves history_scroll where it was.
    window.wheel(over_list, 3);
    EXPECT_DOUBLE_EQ(window.state().history_scroll, list_maximum);
}

TEST(GitClientApp, HeaderNodesCarryTheirIdsLabelsAndSelection)
{
    AppWindow window = AppWindow::sample();
    struct Expected {
        char const* id;
        char const* label;
        bool selected;
    } const expected[] = {
        {"git.screen.changes", "Changes", true},
        {"git.screen.history", "History", false},
        {"git.screen.branches", "Branches & Remotes", false},
        {"git.diff-layout", "Diff layout", false},
        {"git.syntax-highlight", "Syntax highlighting", true},
    };
    for (auto const& e : expected) {
        Hit const* hit = window.node(e.id);
        ASSERT_NE(hit, nullptr) << e.id;
        EXPECT_EQ(hit->node->label, e.label);
        EXPECT_EQ(hit->node->selected, e.selected) << e.id;
    }
    EXPECT_EQ(window.node("git.status")->node->label, window.state().status_text);
    EXPECT_EQ(window.node("git.navigation-toggle"), nullptr) << "a wide window has no toggle";

    auto root = window.harness.accessibility();
    EXPECT_EQ(root.label, "Git Client");
    EXPECT_EQ(root.description, "Repository changes, history, branches and remotes");
    auto const* history = root.find("git.screen.history");
    ASSERT_NE(history, nullptr);
    auto nodes = window.app().hits().nodes();
    // node_bounds(i) follows the hit list's node order, and an index one past the end gives
    // std::nullopt.
    for (size_t i = 0; i < nodes.size(); ++i)
        EXPECT_EQ(window.app().node_bounds(i), nodes[i]->rect);
    EXPECT_EQ(window.app().node_bounds(nodes.size()), std::nullopt);

    ASSERT_TRUE(window.press("git.syntax-highlight"));
    EXPECT_FALSE(window.state().settings.settings.syntax_highlight);
    ASSERT_TRUE(window.press("git.diff-layout"));
    EXPECT_EQ(window.state().settings.settings.diff_layout, DiffLayout::Split);
    ASSERT_TRUE(window.press("git.screen.history"));
    EXPECT_EQ(window.state().screen, Screen::History);
    EXPECT_TRUE(window.node("git.screen.history")->node->selected);
    // press returns false for an id that no node carries.
    EXPECT_FALSE(window.press("git.commit:no-such-commit"));
}

TEST(GitClientApp, ANodeWithoutAreaIsNotFound)
{
    // A wide window draws no navigation toggle.
    AppWindow window = AppWindow::sample();
    EXPECT_FALSE(window.harness.perform_node_action("git.navigation-toggle",
                                                    zarn_ui::a11y::ActionRequest::press()));
    EXPECT_EQ(window.harness.accessibility().find("git.navigation-toggle"), nullptr);

    // An element recorded with no area (clipped away) is neither published nor hit.
    HitList hits;
    // The rectangle's x0 and x1 are both 10, so it has no width. The hit list neither publishes
    // its node nor returns it for a point within its height.
    hits.add({10, 10, 10, 40}, Command::simple(CommandId::ToggleSyntax),
             SemanticNode{"git.x", "X"});
    EXPECT_EQ(hits.find_node("git.x"), nullptr);
    EXPECT_TRUE(hits.nodes().empty());
    EXPECT_EQ(hits.at({10, 20}), nullptr);
}

TEST(GitClientApp, ScreenSwitchClearsFocusAndPendingDiscard)
{
    AppWindow window = AppWindow::sample();
    window.app().set_focus(Focus::CommitMessage);
    window.state().pending_discard = PendingDiscard::hunk_number(1);
    // Switching screen by command clears the commit-message focus and drops the pending hunk
    // discard.
    window.app().run_command(Command::show_screen(Screen::History));
    EXPECT_EQ(window.state().focus, Focus::NoFocus);
    EXPECT_EQ(window.state().pending_discard, PendingDiscard::nothing());
}

TEST(GitClientApp, WindowSettingsAreDispatchedWithTheirContext)
{
    AppWindow window = AppWindow::sample();
    window.character(U'd');
    // The 'd' key leaves exactly one host record holding the SetDiffLayout JSON and its action
    // context; a second take returns nothing.
    auto record = window.app().take_host_record();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->action.kind, "git_client.action");
    EXPECT_EQ(record->action.json, R"({"SetDiffLayout":{"layout":"split"}})");
    EXPECT_EQ(record->context,
              (zarn_actions::ActionContext{"dev.gitclient.GitClient", "Git", "Set diff layout"}));
    EXPECT_FALSE(window.app().take_host_record());
}

TEST(GitClientApp, AFailedSettingsDispatchIsLoggedAndTheProgramGoesOn)
{
    // Before the first tick there is no document to store the setting in.
    GitClientApp app(build_sample_repository(), std::nullopt);
    ::testing::internal::CaptureStderr();
    // The failure is reported on stderr, starting with "action dispatch failed", and no host
    // record is kept. The second toggle then runs on.
    app.toggle_syntax_highlight();
    std::string const err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("action dispatch failed", 0), 0u) << err;
    EXPECT_FALSE(app.take_host_record());
    app.toggle_syntax_highlight();
}

} // namespace
} // namespace git_client
