#pragma once

#include "base/result.h"
#include "runtime/state.h"
#include "runtime/ui/a11y.h"
#include "runtime/ui/color.h"
#include "runtime/ui/frame_driver.h"
#include "runtime/ui/theme.h"

#include <filesystem>
#include <memory>
#include <string_view>

typedef struct _cairo_surface cairo_surface_t;

namespace zarn_ui::app {
class Application;
}
namespace zarn_ui::event {
struct Event;
}

namespace zarn_ui::headless {

// Renders an application's frames into an image without a window (and without SDL): the same
// hooks as the window, painted in the headless frame mode so every run gives the same pixels.
// Owns the application.
class FrameHarness {
  public:
    // `width` × `height` in logical pixels.
    static FrameHarness new_with_theme(state::State state,
                                       std::unique_ptr<app::Application> application, int width,
                                       int height, theme::Theme theme);

    FrameHarness(FrameHarness&&) noexcept;
    FrameHarness& operator=(FrameHarness&&) noexcept;
    ~FrameHarness();

    // Renders one frame and writes it to `path` as PNG (through a temporary file, so a
    // failed write leaves no partial image). Fails with the reason when the file cannot be written.
    [[nodiscard]] git_client::Result<void> render_png(std::filesystem::path const& path);

    // Renders one frame into the image.
    frame::FrameOutcome render();
    // Renders one frame as a window would at `now` (animations and caret follow the clock).
    frame::FrameOutcome render_live(scene::Clock::time_point now);

    // Writes the last frame to `path` as PNG.
    [[nodiscard]] git_client::Result<void> write_png(std::filesystem::path const& path) const;

    // Device pixels per logical pixel of the following frames (1 unless set).
    void set_scale(double scale);
    double scale() const;

    // The colour of a pixel of the last frame, in device pixels (opaque; black outside).
    Color pixel(int x, int y) const;
    cairo_surface_t* surface() const;
    int pixel_width() const;
    int pixel_height() const;

    app::Application& application();
    state::State& state();
    text_render::TextRenderer& text();
    theme::Theme const& theme() const;

    // Input and automation, as the window delivers them.
    bool send_event(event::Event const& event);
    a11y::AccessNode accessibility();
    bool perform_node_action(std::string_view node_id, a11y::ActionRequest const& request);

  private:
    struct Impl;
    explicit FrameHarness(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

// Writes an image surface as PNG through a temporary file beside `path`.
[[nodiscard]] git_client::Result<void> write_surface_png(cairo_surface_t* surface,
                                                         std::filesystem::path const& path);

} // namespace zarn_ui::headless
