#pragma once

// A headless window around the application, on the demonstration repository or on a real one,
// driven the way a user or an automation client would: keys, clicks and node presses.

#include "git/snapshot.h"
#include "runtime/state.h"
#include "runtime/ui/event.h"
#include "runtime/ui/headless.h"
#include "runtime/ui/theme.h"
#include "sample/sample_repository.h"
#include "ui/git_client_app.h"

#include "tests/support/test_support.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace git_client::testing {

class TestWindow {
  public:
    // The demonstration repository.
    explicit TestWindow(int width = 1280, int height = 800,
                        zarn_ui::theme::Theme theme = zarn_ui::theme::Theme::light())
        : TestWindow(build_sample_repository(), std::nullopt, width, height, std::move(theme))
    {
    }

    // A real repository, loaded as the window loads it at start.
    static TestWindow open(std::filesystem::path const& repo, int width = 1280, int height = 800,
                           zarn_ui::theme::Theme theme = zarn_ui::theme::Theme::light())
    {
        auto loaded = load_snapshot(repo.string());
        if (loaded.is_error())
            throw std::runtime_error(loaded.error().chain());
        return TestWindow(loaded.release_value(), repo.string(), width, height, std::move(theme));
    }

    GitClientApp& app() { return static_cast<GitClientApp&>(m_harness.application()); }
    ViewState& state() { return app().state(); }
    zarn_ui::headless::FrameHarness& harness() { return m_harness; }

    void render() { m_harness.render(); }

    void key(char32_t character)
    {
        m_harness.send_event(zarn_ui::event::Event::character_key(character));
        render();
    }

    void click(zarn_ui::Point point)
    {
        m_harness.send_event(zarn_ui::event::Event::pointer_down(point));
        m_harness.send_event(zarn_ui::event::Event::pointer_up(point));
        render();
    }

    // Presses a semantic node of the last frame; false when no such node is on screen.
    bool press(std::string_view node)
    {
        bool const handled =
            m_harness.perform_node_action(node, zarn_ui::a11y::ActionRequest::press());
        render();
        return handled;
    }

    bool set_text(std::string_view node, std::string text)
    {
        bool const handled = m_harness.perform_node_action(
            node, zarn_ui::a11y::ActionRequest::set_value(std::move(text)));
        render();
        return handled;
    }

    // The node's rectangle in the last frame, or none when it is not on screen.
    std::optional<zarn_ui::Rect> node_rect(std::string_view node)
    {
        auto const* hit = app().hits().find_node(node);
        if (!hit)
            return std::nullopt;
        return hit->rect;
    }

    bool has_node(std::string_view node) { return node_rect(node).has_value(); }

    // Renders frames until the running remote job has finished (bounded; fails the test when
    // the job is still running after `max_frames`).
    void wait_for_remote_job(int max_frames = 200000)
    {
        for (int i = 0; i < max_frames; ++i) {
            render();
            if (!state().remote_job.is_running())
                return;
        }
        ADD_FAILURE() << "the remote job did not finish";
    }

  private:
    TestWindow(LoadedSnapshot loaded, std::optional<std::string> repo_path, int width, int height,
               zarn_ui::theme::Theme theme)
        : m_harness(zarn_ui::headless::FrameHarness::new_with_theme(
              zarn_ui::state::State::create(),
              std::make_unique<GitClientApp>(std::move(loaded), std::move(repo_path)), width,
              height, std::move(theme)))
    {
        render();
    }

    zarn_ui::headless::FrameHarness m_harness;
};

} // namespace git_client::testing
