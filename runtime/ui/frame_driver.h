#pragma once

#include "runtime/ui/geometry.h"
#include "runtime/ui/scene.h"
#include "runtime/ui/text_render.h"
#include "runtime/ui/theme.h"

#include <optional>

typedef struct _cairo_surface cairo_surface_t;

namespace zarn_ui::app {
class Application;
}
namespace zarn_ui::state {
class State;
}

namespace zarn_ui::frame {

struct FrameOutcome {
    // The application asked for another frame right away.
    bool wants_another = false;
    // A painter asked for a frame at this time.
    std::optional<scene::Clock::time_point> wake_at;
};

// Runs the application's frame hooks in order (tick, layout, paint, frame request) into an
// image surface. Shared by the window and the frame harness, so both paint the same frame.
class FrameDriver {
  public:
    FrameDriver(app::Application& application, state::State& state, theme::Theme theme);

    // Paints one frame into `surface` (an ARGB32 image in device pixels) at `scale` device pixels
    // per logical pixel.
    FrameOutcome paint_frame(cairo_surface_t* surface, double scale, scene::FrameMode mode,
                             scene::Clock::time_point now);

    text_render::TextRenderer& text() { return m_text; }
    theme::Theme const& theme() const { return m_theme; }
    void set_theme(theme::Theme theme) { m_theme = std::move(theme); }
    // The application's rectangle in the last frame.
    Rect application_rect() const { return m_application_rect; }

  private:
    app::Application& m_application;
    state::State& m_state;
    theme::Theme m_theme;
    text_render::TextRenderer m_text;
    Rect m_application_rect;
};

} // namespace zarn_ui::frame
