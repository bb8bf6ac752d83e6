/*
 * Paints one frame. It advances the state's frame, ticks the application and lays it out over the
 * surface's size in logical pixels. It then clears the surface to the window background, paints
 * through a Scene, and reports whether and when another frame is wanted.
 */
#include "runtime/ui/frame_driver.h"

#include "base/c_handle.h"
#include "runtime/state.h"
#include "runtime/ui/application.h"

#include <cairo.h>

namespace zarn_ui::frame {

using CairoPtr = git_client::CHandle<cairo_t, cairo_destroy>;

FrameDriver::FrameDriver(app::Application& application, state::State& state, theme::Theme theme)
    : m_application(application), m_state(state), m_theme(std::move(theme))
{
}

FrameOutcome FrameDriver::paint_frame(cairo_surface_t* surface, double scale, scene::FrameMode mode,
                                      scene::Clock::time_point now)
{
    m_state.advance_frame();
    m_application.tick(m_state);

    // The application fills the window's content.
    m_application_rect = {0, 0, cairo_image_surface_get_width(surface) / scale,
                          cairo_image_surface_get_height(surface) / scale};
    m_application.layout(m_application_rect);

    m_text.set_device_scale(scale);
    CairoPtr cairo(cairo_create(surface));
    auto const& background = m_theme.colors.window_background;
    cairo_set_source_rgb(cairo.get(), background.r, background.g, background.b);
    cairo_paint(cairo.get());

    FrameOutcome outcome;
    {
        // The Scene lives in this block so it is destroyed before the cairo context is released
        // and the surface is flushed. wake_at is read while the Scene still exists.
        scene::Scene scene(cairo.get(), m_theme, m_text, {now, scale, mode});
        if (mode == scene::FrameMode::Headless)
            m_application.headless_paint(scene);
        else
            m_application.paint(scene);
        outcome.wake_at = scene.requested_frame_time();
    }
    cairo.reset();
    cairo_surface_flush(surface);
    outcome.wants_another = m_application.frame_request();
    return outcome;
}

} // namespace zarn_ui::frame
