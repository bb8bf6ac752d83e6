/*
 * Gives tests a Cairo ARGB32 image sized in device pixels, that is logical size times scale, with
 * a Scene and a TextRenderer bound to it, so code under test paints in logical units while checks
 * read single device pixels or the raw bytes. Helpers compare colours within a tolerance, count
 * pixels that differ between two surfaces, and print a Color in failure messages.
 */
#pragma once

#include "runtime/ui/color.h"
#include "runtime/ui/scene.h"
#include "runtime/ui/text_render.h"
#include "runtime/ui/theme.h"

#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>

namespace zarn_ui::testing {

// An image to paint into through a Scene, with its pixels readable in device pixels.
class Canvas {
  public:
    // The surface is rounded to device pixels, for example 100×50 at scale 2 gives 200×100. The
    // scene gets the logical frame info, and members are initialised in declaration order, so the
    // theme and the text renderer exist before the scene takes references to them.
    Canvas(int width, int height, double scale = 1, theme::Theme theme = theme::Theme::light(),
           scene::FrameMode mode = scene::FrameMode::Headless, scene::Clock::time_point now = {})
        : m_theme(std::move(theme)),
          m_surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32,
                                               static_cast<int>(std::lround(width * scale)),
                                               static_cast<int>(std::lround(height * scale)))),
          m_cairo(cairo_create(m_surface)),
          m_scene(std::make_unique<scene::Scene>(m_cairo, m_theme, m_text,
                                                 scene::FrameInfo{now, scale, mode}))
    {
        // The text renderer is told the scale so glyphs are rasterised at device resolution.
        m_text.set_device_scale(scale);
    }
    ~Canvas()
    {
        // The scene is destroyed first because it uses `m_cairo`; the context then goes before the
        // surface it draws on.
        m_scene.reset();
        cairo_destroy(m_cairo);
        cairo_surface_destroy(m_surface);
    }

    scene::Scene& scene() { return *m_scene; }
    text_render::TextRenderer& text() { return m_text; }
    theme::Theme const& theme() const { return m_theme; }

    // Fills the whole image with an opaque colour.
    void clear(Color color)
    {
        cairo_save(m_cairo);
        // The identity matrix and a reset clip make the paint cover every device pixel, whatever
        // transform or clip the scene has left in place. The SOURCE operator replaces pixels
        // instead of blending over them.
        cairo_identity_matrix(m_cairo);
        cairo_reset_clip(m_cairo);
        cairo_set_source_rgba(m_cairo, color.r, color.g, color.b, color.a);
        cairo_set_operator(m_cairo, CAIRO_OPERATOR_SOURCE);
        cairo_paint(m_cairo);
        cairo_restore(m_cairo);
    }

    // The straight (not premultiplied) colour of a device pixel.
    Color pixel(int x, int y)
    {
        // The flush must come before reading the raw data, so pending drawing is in memory.
        cairo_surface_flush(m_surface);
        unsigned char const* data = cairo_image_surface_get_data(m_surface);
        int stride = cairo_image_surface_get_stride(m_surface);
        uint32_t value;
        // ARGB32 stores each pixel as one native-endian 32-bit word, so copying it into a uint32_t
        // puts alpha in the top byte on any byte order.
        std::memcpy(&value, data + y * stride + x * 4, 4);
        double a = (value >> 24) / 255.0;
        // Zero alpha returns transparent black, because dividing by alpha to undo
        // premultiplication would divide by zero.
        if (a == 0)
            return {0, 0, 0, 0};
        return {((value >> 16) & 0xFF) / 255.0 / a, ((value >> 8) & 0xFF) / 255.0 / a,
                (value & 0xFF) / 255.0 / a, a};
    }

    bool painted(int x, int y) { return pixel(x, y).a > 0.5; }

    // Returns the whole pixel buffer, stride padding included, so two frames can be compared byte
    // for byte.
    std::string bytes()
    {
        cairo_surface_flush(m_surface);
        auto const* data = reinterpret_cast<char const*>(cairo_image_surface_get_data(m_surface));
        return std::string(data,
                           static_cast<size_t>(cairo_image_surface_get_stride(m_surface)) *
                               static_cast<size_t>(cairo_image_surface_get_height(m_surface)));
    }

  private:
    theme::Theme m_theme;
    text_render::TextRenderer m_text;
    cairo_surface_t* m_surface;
    cairo_t* m_cairo;
    std::unique_ptr<scene::Scene> m_scene;
};

// Colours compared per channel within a tolerance (8-bit rounding and antialiasing).
inline bool near(Color a, Color b, double tolerance = 2.5 / 255)
{
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance && std::abs(a.a - b.a) <= tolerance;
}

// Counts pixels that differ by more than `channel_tolerance` in any channel.
inline size_t differing_pixels(cairo_surface_t* a, cairo_surface_t* b, int channel_tolerance)
{
    // The size comes from `a` alone, so `b` must be at least as large.
    int width = cairo_image_surface_get_width(a);
    int height = cairo_image_surface_get_height(a);
    unsigned char const* pa = cairo_image_surface_get_data(a);
    unsigned char const* pb = cairo_image_surface_get_data(b);
    int sa = cairo_image_surface_get_stride(a);
    int sb = cairo_image_surface_get_stride(b);
    size_t count = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < 4; ++c) {
                if (std::abs(pa[y * sa + x * 4 + c] - pb[y * sb + x * 4 + c]) > channel_tolerance) {
                    ++count;
                    // A pixel counts once, however many of its channels differ.
                    break;
                }
            }
        }
    }
    return count;
}

} // namespace zarn_ui::testing

namespace zarn_ui {
// Prints the colour channels on the 0–255 scale, but alpha as a fraction.
inline std::ostream& operator<<(std::ostream& out, Color const& c)
{
    return out << "rgba(" << std::lround(c.r * 255) << ", " << std::lround(c.g * 255) << ", "
               << std::lround(c.b * 255) << ", " << c.a << ")";
}
} // namespace zarn_ui
