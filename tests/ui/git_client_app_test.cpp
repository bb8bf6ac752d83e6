#include "ui/git_client_app.h"

#include "runtime/persist.h"
#include "runtime/state.h"
#include "runtime/ui/event.h"
#include "runtime/ui/headless.h"
#include "runtime/ui/theme.h"
#include "sample/sample_repository.h"
#include "settings/settings.h"
#include "ui/frame_layout.h"

#include "tests/support/test_support.h"

#include <cstdlib>

namespace git_client {
namespace {

using zarn_ui::Point;
using zarn_ui::a11y::ActionRequest;
using zarn_ui::event::Event;
using zarn_ui::event::Key;
using zarn_ui::headless::FrameHarness;

// A frame harness around the application on the demonstration repository.
struct SampleWindow {
    explicit SampleWindow(int width = 1280, int height = 800)
        : harness(FrameHarness::new_with_theme(
              zarn_ui::state::State::create(),
              std::make_unique<GitClientApp>(build_sample_repository(), std::nullopt), width,
              height, zarn_ui::theme::Theme::light()))
    {
        harness.render();
    }

    GitClientApp& app() { return static_cast<GitClientApp&>(harness.application()); }
    ViewState& state() { return app().state(); }
    void key(char32_t character) { harness.send_event(Event::character_key(character)); }
    bool press(std::string_view node)
    {
        bool const handled = harness.perform_node_action(node, ActionRequest::press());
        harness.render();
        return handled;
    }

    FrameHarness harness;
};

TEST(FrameLayout, WideFromExactly760AndBranchesAlwaysWide)
{
    EXPECT_TRUE(is_wide(760, Screen::Changes));
    EXPECT_FALSE(is_wide(759.9, Screen::Changes));
    EXPECT_FALSE(is_wide(759.9, Screen::History));
    EXPECT_TRUE(is_wide(300, Screen::Branches));
}

TEST(GitClientApp, TheScreenKeysAndTabsSwitchScreens)
{
    SampleWindow window;
    window.key(U'2');
    EXPECT_EQ(window.state().screen, Screen::History);
    window.key(U'3');
    EXPECT_EQ(window.state().screen, Screen::Branches);
    window.harness.render();
    EXPECT_TRUE(window.press("git.screen.changes"));
    EXPECT_EQ(window.state().screen, Screen::Changes);
    EXPECT_FALSE(window.press("git.no-such-node"));
}

TEST(GitClientApp, TheLayoutKeyTogglesAndStoresTheLayout)
{
    SampleWindow window;
    window.key(U'd');
    EXPECT_EQ(window.state().settings.settings.diff_layout, DiffLayout::Split);
    window.harness.render();
    EXPECT_EQ(read_settings(window.harness.state().document()).diff_layout, DiffLayout::Split);
    EXPECT_EQ(window.state().settings.settings.diff_layout, DiffLayout::Split);
}

} // namespace
} // namespace git_client
