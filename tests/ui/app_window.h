#pragma once

// Shared set-up of the window tests: the application in a headless frame harness, on the
// demonstration repository or on a real one, driven the way a user or an automation client
// would (keys, clicks and node presses); environment variables set for one test, and the
// program's messages.

#include "git/snapshot.h"
#include "runtime/i18n.h"
#include "runtime/state.h"
#include "runtime/ui/event.h"
#include "runtime/ui/headless.h"
#include "runtime/ui/theme.h"
#include "sample/sample_repository.h"
#include "tests/support/test_support.h"
#include "ui/git_client_app.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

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

    // The demonstration repository.
    static AppWindow sample(int width = 1280, int height = 800,
                            zarn_ui::theme::Theme theme = zarn_ui::theme::Theme::light())
    {
        return AppWindow(std::make_unique<GitClientApp>(build_sample_repository(), std::nullopt),
                         width, height, std::move(theme));
    }

    // A real repository, loaded as the window loads it at start; throws (failing the test)
    // with the error chain when it cannot be loaded.
    static AppWindow open(std::filesystem::path const& repo, int width = 1280, int height = 800,
                          zarn_ui::theme::Theme theme = zarn_ui::theme::Theme::light())
    {
        auto loaded = load_snapshot(repo.string());
        if (loaded.is_error())
            throw std::runtime_error(loaded.error().chain());
        return AppWindow(std::make_unique<GitClientApp>(loaded.release_value(), repo.string()),
                         width, height, std::move(theme));
    }

    GitClientApp& app() { return static_cast<GitClientApp&>(harness.application()); }
    ViewState& state() { return app().state(); }

    void render() { harness.render(); }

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
    // Presses a semantic node of the last frame; false when no such node is on screen.
    bool press(std::string_view node)
    {
        bool const handled =
            harness.perform_node_action(node, zarn_ui::a11y::ActionRequest::press());
        harness.render();
        return handled;
    }
    bool set_text(std::string_view node, std::string text)
    {
        bool const handled = harness.perform_node_action(
            node, zarn_ui::a11y::ActionRequest::set_value(std::move(text)));
        harness.render();
        return handled;
    }
    Hit const* node(std::string_view id) { return app().hits().find_node(id); }
    // The node's rectangle in the last frame, or none when it is not on screen.
    std::optional<zarn_ui::Rect> node_rect(std::string_view id)
    {
        Hit const* hit = node(id);
        if (!hit)
            return std::nullopt;
        return hit->rect;
    }
    bool has_node(std::string_view id) { return node(id) != nullptr; }
    // Clicks the centre of a node's rectangle; false when the frame has no such node.
    bool click_node(std::string_view id)
    {
        Hit const* hit = node(id);
        if (!hit)
            return false;
        click(hit->rect.centre());
        return true;
    }

    // Renders frames until the running remote job has finished; fails the test when it still
    // runs after `limit`.
    void wait_for_remote_job(std::chrono::seconds limit = std::chrono::seconds(60))
    {
        auto const deadline = std::chrono::steady_clock::now() + limit;
        while (true) {
            harness.render();
            if (!state().remote_job.is_running())
                return;
            if (std::chrono::steady_clock::now() > deadline)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "the remote job did not finish";
    }

    // Renders frames until the History screen's background reads have come in; fails the test
    // when they still run after `limit`.
    void wait_for_history(std::chrono::seconds limit = std::chrono::seconds(60))
    {
        auto const deadline = std::chrono::steady_clock::now() + limit;
        while (true) {
            harness.render();
            if (!app().history_busy())
                return;
            if (std::chrono::steady_clock::now() > deadline)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ADD_FAILURE() << "the history's background reads did not finish";
    }

    zarn_ui::headless::FrameHarness harness;
};

// A test of the window on a repository of its own at repo(), made by the test's SetUp, with
// Git's configuration isolated and the window's messages installed.
class RepositoryWindowTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite()
    {
        isolate_git_configuration();
        install_messages();
    }

    std::filesystem::path repo() const { return m_dir.path() / "repo"; }
    AppWindow open_window() { return AppWindow::open(repo()); }

    TempDir m_dir;
};

} // namespace git_client::testing
