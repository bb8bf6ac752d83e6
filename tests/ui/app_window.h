#pragma once

// Shared set-up of the window tests: the application in a frame harness, environment
// variables set for one test, and the program's messages.

#include "runtime/i18n.h"
#include "runtime/state.h"
#include "runtime/ui/event.h"
#include "runtime/ui/headless.h"
#include "runtime/ui/theme.h"
#include "sample/sample_repository.h"
#include "tests/support/test_support.h"
#include "ui/git_client_app.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace git_client::testing {

// Sets (or, with none, removes) an environment variable until the object goes.
class ScopedEnv {
  public:
    ScopedEnv(char const* name, std::optional<std::string> value) : m_name(name)
    {
        if (char const* old = std::getenv(name))
            m_old = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }
    ScopedEnv(ScopedEnv const&) = delete;
    ScopedEnv& operator=(ScopedEnv const&) = delete;

  private:
    char const* m_name;
    std::optional<std::string> m_old;
};

inline void install_messages()
{
    static constexpr zarn_ui::i18n::LocaleResource resources[] = {
        {"en-US", "git-remote-running = Working with remote…\n"
                  "git-remote-busy = Wait for the current remote operation to finish.\n"
                  "git-remote-worker-stopped = The remote worker stopped unexpectedly. Check "
                  "repository state before retrying.\n"},
    };
    (void)zarn_ui::i18n::I18nManager::install("en-US", "en-US", resources);
}

// The application in a frame harness, one frame already painted.
class AppWindow {
  public:
    explicit AppWindow(std::unique_ptr<GitClientApp> app, int width = 1280, int height = 800,
                       zarn_ui::theme::Theme theme = zarn_ui::theme::Theme::light())
        : harness(zarn_ui::headless::FrameHarness::new_with_theme(
              zarn_ui::state::State::create(), std::move(app), width, height, std::move(theme)))
    {
        harness.render();
    }

    static AppWindow sample(int width = 1280, int height = 800)
    {
        return AppWindow(std::make_unique<GitClientApp>(build_sample_repository(), std::nullopt),
                         width, height);
    }

    // The application on the repository at `repo`, loaded as at start-up.
    static AppWindow repository(std::filesystem::path const& repo)
    {
        auto loaded = load_snapshot(repo.string());
        EXPECT_OK(loaded);
        return AppWindow(std::make_unique<GitClientApp>(std::move(loaded.value()), repo.string()));
    }

    GitClientApp& app() { return static_cast<GitClientApp&>(harness.application()); }
    ViewState& state() { return app().state(); }

    void key(zarn_ui::event::Key key)
    {
        harness.send_event(zarn_ui::event::Event::key_down(key));
        harness.render();
    }
    void character(char32_t c, zarn_ui::event::Modifiers modifiers = {})
    {
        harness.send_event(zarn_ui::event::Event::character_key(c, modifiers));
        harness.render();
    }
    void click(zarn_ui::Point point)
    {
        harness.send_event(zarn_ui::event::Event::pointer_down(point));
        harness.send_event(zarn_ui::event::Event::pointer_up(point));
        harness.render();
    }
    void wheel(zarn_ui::Point point, double lines)
    {
        harness.send_event(zarn_ui::event::Event::wheel(point, lines));
        harness.render();
    }
    bool press(std::string_view node)
    {
        bool const handled =
            harness.perform_node_action(node, zarn_ui::a11y::ActionRequest::press());
        harness.render();
        return handled;
    }
    Hit const* node(std::string_view id) { return app().hits().find_node(id); }

    zarn_ui::headless::FrameHarness harness;
};

} // namespace git_client::testing
