/*
 * Drives FrameDriver into an in-memory cairo image surface, so frames can be rendered, sampled
 * pixel by pixel and written out as PNG without a window. Impl holds the state, the application,
 * the logical size, the scale, the driver and the surface. The driver keeps references to the
 * state and application inside the same Impl. Impl sits behind a unique_ptr, so moving a
 * FrameHarness moves only the pointer and those references stay valid. The surface is created on
 * the first render and replaced when the scaled size changes; write_png and pixel read whatever
 * the last render left.
 */
#include "runtime/ui/headless.h"

#include "base/c_handle.h"
#include "base/file_io.h"
#include "runtime/ui/application.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace zarn_ui::headless {

using git_client::Error;
using git_client::Result;
using SurfacePtr = git_client::CHandle<cairo_surface_t, cairo_surface_destroy>;

namespace {

// Collects the PNG stream in memory. A C callback: failure becomes cairo's status.
cairo_status_t append_png(void* closure, unsigned char const* data, unsigned int length) noexcept
{
    // An exception must not escape this C callback. An allocation failure while appending becomes
    // CAIRO_STATUS_NO_MEMORY, which cairo then returns from the stream write.
    try {
        static_cast<std::string*>(closure)->append(reinterpret_cast<char const*>(data), length);
        return CAIRO_STATUS_SUCCESS;
    } catch (...) {
        return CAIRO_STATUS_NO_MEMORY;
    }
}

} // namespace

Result<void> write_surface_png(cairo_surface_t* surface, std::filesystem::path const& path)
{
    std::string png;
    cairo_status_t status = cairo_surface_write_to_png_stream(surface, append_png, &png);
    if (status != CAIRO_STATUS_SUCCESS)
        return Error("cannot write " + path.string(), Error(cairo_status_to_string(status)));
    // The whole PNG is encoded in memory before the file is touched, so an encoding failure leaves
    // any existing file at path as it was.
    if (auto written = git_client::write_file_atomically(path, png, 0644); written.is_error())
        return Error("cannot write " + path.string(), written.release_error());
    return {};
}

struct FrameHarness::Impl {
    state::State state;
    std::unique_ptr<app::Application> application;
    int width;
    int height;
    double scale = 1;
    frame::FrameDriver driver;
    SurfacePtr surface;

    // Width and height are clamped to at least 1. The member order matters: driver is initialised
    // from *application and state, so both must already be constructed.
    Impl(state::State s, std::unique_ptr<app::Application> a, int w, int h, theme::Theme theme)
        : state(std::move(s)), application(std::move(a)), width(std::max(w, 1)),
          height(std::max(h, 1)), driver(*application, state, std::move(theme))
    {
    }

    void ensure_surface()
    {
        // The device size is the logical size times the scale, rounded: 101 × 1.5 = 151.5 rounds
        // to 152.
        int pixel_width = static_cast<int>(std::lround(width * scale));
        int pixel_height = static_cast<int>(std::lround(height * scale));
        // A surface of the right size is reused; paint_frame clears it to the window background
        // before each paint.
        if (surface && cairo_image_surface_get_width(surface.get()) == pixel_width &&
            cairo_image_surface_get_height(surface.get()) == pixel_height)
            return;
        surface.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixel_width, pixel_height));
    }

    frame::FrameOutcome render(scene::FrameMode mode, scene::Clock::time_point now)
    {
        ensure_surface();
        return driver.paint_frame(surface.get(), scale, mode, now);
    }
};

FrameHarness::FrameHarness(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

FrameHarness::FrameHarness(FrameHarness&&) noexcept = default;
FrameHarness& FrameHarness::operator=(FrameHarness&&) noexcept = default;
FrameHarness::~FrameHarness() = default;

FrameHarness FrameHarness::new_with_theme(state::State state,
                                          std::unique_ptr<app::Application> application, int width,
                                          int height, theme::Theme theme)
{
    // A null application is replaced by a default-constructed one, so application() and the event
    // forwarding always have an object to call.
    if (!application)
        application = std::make_unique<app::Application>();
    return FrameHarness(std::make_unique<Impl>(std::move(state), std::move(application), width,
                                               height, std::move(theme)));
}

frame::FrameOutcome FrameHarness::render()
{
    // Headless frames do not depend on the clock; a fixed instant keeps that true even for
    // painters that read it.
    return m_impl->render(scene::FrameMode::Headless, scene::Clock::time_point{});
}

frame::FrameOutcome FrameHarness::render_live(scene::Clock::time_point now)
{
    return m_impl->render(scene::FrameMode::Live, now);
}

Result<void> FrameHarness::render_png(std::filesystem::path const& path)
{
    // The FrameOutcome of the render is dropped; only the result of the write is returned.
    render();
    return write_png(path);
}

Result<void> FrameHarness::write_png(std::filesystem::path const& path) const
{
    if (!m_impl->surface)
        return Error("cannot write " + path.string(), Error("no frame has been rendered"));
    return write_surface_png(m_impl->surface.get(), path);
}

void FrameHarness::set_scale(double scale)
{
    // Zero, negative and NaN scales fail this test, so they are ignored and the previous scale is
    // kept.
    if (scale > 0)
        m_impl->scale = scale;
}

double FrameHarness::scale() const
{
    return m_impl->scale;
}

Color FrameHarness::pixel(int x, int y) const
{
    cairo_surface_t* surface = m_impl->surface.get();
    // Before any render, or for a position outside the surface, the result is opaque black.
    if (!surface || x < 0 || y < 0 || x >= cairo_image_surface_get_width(surface) ||
        y >= cairo_image_surface_get_height(surface))
        return Color::black();
    unsigned char const* data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    uint32_t value;
    // Cairo ARGB32 stores each pixel as a native-endian 32-bit word, so red sits in bits 16..23,
    // green in 8..15 and blue in 0..7. Alpha is dropped and the colour is reported as opaque.
    std::memcpy(&value, data + y * stride + x * 4, 4);
    return Color::from_rgba8(static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 8),
                             static_cast<uint8_t>(value), 255);
}

cairo_surface_t* FrameHarness::surface() const
{
    return m_impl->surface.get();
}

int FrameHarness::pixel_width() const
{
    return m_impl->surface ? cairo_image_surface_get_width(m_impl->surface.get()) : 0;
}

int FrameHarness::pixel_height() const
{
    return m_impl->surface ? cairo_image_surface_get_height(m_impl->surface.get()) : 0;
}

app::Application& FrameHarness::application()
{
    return *m_impl->application;
}

state::State& FrameHarness::state()
{
    return m_impl->state;
}

text_render::TextRenderer& FrameHarness::text()
{
    return m_impl->driver.text();
}

theme::Theme const& FrameHarness::theme() const
{
    return m_impl->driver.theme();
}

bool FrameHarness::send_event(event::Event const& event)
{
    // Events go straight to the application without rendering; render afterwards to see their
    // effect in the image.
    return m_impl->application->event(event);
}

a11y::AccessNode FrameHarness::accessibility()
{
    return m_impl->application->accessibility();
}

bool FrameHarness::perform_node_action(std::string_view node_id, a11y::ActionRequest const& request)
{
    return m_impl->application->perform_node_action(node_id, request);
}

} // namespace zarn_ui::headless
