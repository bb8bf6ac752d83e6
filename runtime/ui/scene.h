#pragma once

#include "runtime/ui/color.h"
#include "runtime/ui/geometry.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

typedef struct _cairo cairo_t;

namespace zarn_ui::theme {
struct Theme;
}
namespace zarn_ui::text_render {
class TextRenderer;
}

namespace zarn_ui::scene {

using Clock = std::chrono::steady_clock;

enum class FrameMode : uint8_t {
    // A frame of a window: animations run, the caret blinks.
    Live = 0,
    // A frame rendered to a file: nothing depends on the clock, so frames are reproducible.
    Headless = 1,
};

struct FrameInfo {
    Clock::time_point now;
    // Device pixels per logical pixel.
    double scale = 1;
    FrameMode mode = FrameMode::Live;
};

// An outline made of straight segments, in logical pixels.
class Path {
  public:
    Path& move_to(Point p);
    Path& line_to(Point p);
    Path& close();

    struct Segment {
        enum class Kind : uint8_t { Move, Line, Close };
        Kind kind;
        Point point;
    };
    std::vector<Segment> const& segments() const { return m_segments; }

  private:
    std::vector<Segment> m_segments;
};

// What one frame paints into: a Cairo context in logical pixels (the device scale is applied
// once, here), the theme, the text renderer and the frame's clock. Painters only paint; they
// keep whatever rectangles input handling needs themselves.
class Scene {
  public:
    Scene(cairo_t* cairo, theme::Theme const& theme, text_render::TextRenderer& text,
          FrameInfo info);
    ~Scene();
    Scene(Scene const&) = delete;
    Scene& operator=(Scene const&) = delete;

    cairo_t* cairo() const { return m_cairo; }
    theme::Theme const& theme() const { return m_theme; }
    text_render::TextRenderer& text() const { return m_text; }
    double scale() const { return m_info.scale; }
    Clock::time_point now() const { return m_info.now; }
    FrameMode mode() const { return m_info.mode; }

    // Asks for another frame at `when` even if no input arrives (a blinking caret). The earliest
    // request of the frame wins.
    void request_frame_at(Clock::time_point when);
    std::optional<Clock::time_point> requested_frame_time() const { return m_requested_frame; }

    void fill_rect(Rect const& rect, Color color);
    void stroke_rect(Rect const& rect, Color color, double width);
    // The radius is clamped to half the smaller side; the corners may come in any order.
    void fill_rounded_rect(Rect const& rect, double radius, Color color);
    void stroke_rounded_rect(Rect const& rect, double radius, Color color, double width);
    // A straight stroke with round caps.
    void line(Point from, Point to, Color color, double width);
    void bezier(Point from, Point control1, Point control2, Point to, Color color, double width);
    void fill_circle(Point centre, double radius, Color color);
    void stroke_circle(Point centre, double radius, Color color, double width);
    void fill_path(Path const& path, Color color);

    // Clip layers: everything painted until the matching pop_clip stays inside the rectangle
    // (and inside every enclosing clip).
    void push_clip(Rect const& rect);
    void push_rounded_clip(Rect const& rect, double radius);
    void pop_clip();
    size_t clip_depth() const { return m_clip_depth; }
    // The visible part of the scene in logical pixels: the current clip, or the whole surface.
    Rect clip_bounds() const;

  private:
    void set_source(Color const& color);
    void add_path(Path const& path);
    // Sets the colour and line width of a stroke; false (and nothing set) when it would not
    // show.
    bool begin_stroke(Color const& color, double width);
    // Strokes the current path with the round caps of lines and curves.
    void stroke_with_round_caps();

    cairo_t* m_cairo;
    theme::Theme const& m_theme;
    text_render::TextRenderer& m_text;
    FrameInfo m_info;
    size_t m_clip_depth = 0;
    std::optional<Clock::time_point> m_requested_frame;
};

// Adds a rounded rectangle to the Cairo path (radius clamped, corners in any order).
void rounded_rect_path(cairo_t* cairo, Rect const& rect, double radius);

} // namespace zarn_ui::scene
