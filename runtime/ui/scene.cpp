/*
 * Paints shapes and manages clip layers on a Cairo context for one frame, working in logical
 * pixels. The constructor saves the context and applies the device scale. Every push_clip saves
 * again and every pop_clip restores. The destructor pops any clips left open before restoring, so
 * the context returns to the caller's state. Drawing methods skip invisible work (zero alpha,
 * non-positive sizes) before touching the context; strokes share begin_stroke, and lines and
 * curves share the round-cap stroke.
 */
#include "runtime/ui/scene.h"

#include "runtime/ui/text_render.h"
#include "runtime/ui/theme.h"

#include <algorithm>
#include <cairo.h>
#include <cassert>
#include <cmath>

namespace zarn_ui::scene {

Path& Path::move_to(Point p)
{
    m_segments.push_back({Segment::Kind::Move, p});
    return *this;
}

Path& Path::line_to(Point p)
{
    m_segments.push_back({Segment::Kind::Line, p});
    return *this;
}

Path& Path::close()
{
    m_segments.push_back({Segment::Kind::Close, {}});
    return *this;
}

void rounded_rect_path(cairo_t* cairo, Rect const& given, double radius)
{
    // Normalizing first lets the corners come in any order; the radius is then clamped so the arcs
    // fit.
    Rect r = given.normalized();
    double w = r.width();
    double h = r.height();
    // Example: a 100x40 rectangle with radius 30 uses 20, turning the short sides into half
    // circles.
    radius = std::clamp(radius, 0.0, std::min(w, h) / 2);
    // The negated comparison sends zero, negative and NaN radii to a plain rectangle.
    if (!(radius > 0)) {
        cairo_rectangle(cairo, r.x0, r.y0, w, h);
        return;
    }
    double const quarter = M_PI / 2;
    // A new sub-path keeps the first arc from joining an earlier current point; the four arcs run
    // clockwise from the top right, and Cairo draws the straight edges between them.
    cairo_new_sub_path(cairo);
    cairo_arc(cairo, r.x1 - radius, r.y0 + radius, radius, -quarter, 0);
    cairo_arc(cairo, r.x1 - radius, r.y1 - radius, radius, 0, quarter);
    cairo_arc(cairo, r.x0 + radius, r.y1 - radius, radius, quarter, 2 * quarter);
    cairo_arc(cairo, r.x0 + radius, r.y0 + radius, radius, 2 * quarter, 3 * quarter);
    cairo_close_path(cairo);
}

Scene::Scene(cairo_t* cairo, theme::Theme const& theme, text_render::TextRenderer& text,
             FrameInfo info)
    : m_cairo(cairo), m_theme(theme), m_text(text), m_info(info)
{
    // Saved here and restored in the destructor, so the scale and line settings stay within this
    // frame.
    cairo_save(m_cairo);
    // The one place where logical pixels become device pixels.
    cairo_scale(m_cairo, m_info.scale, m_info.scale);
    cairo_set_line_join(m_cairo, CAIRO_LINE_JOIN_MITER);
    cairo_set_miter_limit(m_cairo, 4);
    cairo_set_antialias(m_cairo, CAIRO_ANTIALIAS_DEFAULT);
}

Scene::~Scene()
{
    assert(m_clip_depth == 0 && "every push_clip needs its pop_clip");
    // With assertions off, unbalanced clips are still popped so the final restore matches the
    // constructor's save.
    while (m_clip_depth > 0)
        pop_clip();
    cairo_restore(m_cairo);
}

void Scene::request_frame_at(Clock::time_point when)
{
    // Keeps the earliest time asked for during the frame.
    if (!m_requested_frame || when < *m_requested_frame)
        m_requested_frame = when;
}

void Scene::set_source(Color const& color)
{
    cairo_set_source_rgba(m_cairo, color.r, color.g, color.b, color.a);
}

bool Scene::begin_stroke(Color const& color, double width)
{
    // !(width > 0) also rejects NaN widths.
    if (color.a <= 0 || !(width > 0))
        return false;
    set_source(color);
    cairo_set_line_width(m_cairo, width);
    return true;
}

void Scene::stroke_with_round_caps()
{
    cairo_set_line_cap(m_cairo, CAIRO_LINE_CAP_ROUND);
    cairo_stroke(m_cairo);
    // Every other stroke keeps the butt caps.
    cairo_set_line_cap(m_cairo, CAIRO_LINE_CAP_BUTT);
}

void Scene::fill_rect(Rect const& rect, Color color)
{
    Rect r = rect.normalized();
    if (r.is_empty() || color.a <= 0)
        return;
    set_source(color);
    cairo_rectangle(m_cairo, r.x0, r.y0, r.width(), r.height());
    cairo_fill(m_cairo);
}

void Scene::stroke_rect(Rect const& rect, Color color, double width)
{
    Rect r = rect.normalized();
    if (!begin_stroke(color, width))
        return;
    cairo_rectangle(m_cairo, r.x0, r.y0, r.width(), r.height());
    cairo_stroke(m_cairo);
}

void Scene::fill_rounded_rect(Rect const& rect, double radius, Color color)
{
    // Only the emptiness check uses the normalized copy; rounded_rect_path normalizes again
    // itself.
    if (rect.normalized().is_empty() || color.a <= 0)
        return;
    set_source(color);
    rounded_rect_path(m_cairo, rect, radius);
    cairo_fill(m_cairo);
}

void Scene::stroke_rounded_rect(Rect const& rect, double radius, Color color, double width)
{
    if (!begin_stroke(color, width))
        return;
    rounded_rect_path(m_cairo, rect, radius);
    cairo_stroke(m_cairo);
}

void Scene::line(Point from, Point to, Color color, double width)
{
    if (!begin_stroke(color, width))
        return;
    cairo_move_to(m_cairo, from.x, from.y);
    cairo_line_to(m_cairo, to.x, to.y);
    stroke_with_round_caps();
}

void Scene::bezier(Point from, Point control1, Point control2, Point to, Color color, double width)
{
    if (!begin_stroke(color, width))
        return;
    cairo_move_to(m_cairo, from.x, from.y);
    cairo_curve_to(m_cairo, control1.x, control1.y, control2.x, control2.y, to.x, to.y);
    stroke_with_round_caps();
}

void Scene::fill_circle(Point centre, double radius, Color color)
{
    if (color.a <= 0 || !(radius > 0))
        return;
    set_source(color);
    // Without a new sub-path the arc would begin with a line from the current point.
    cairo_new_sub_path(m_cairo);
    cairo_arc(m_cairo, centre.x, centre.y, radius, 0, 2 * M_PI);
    cairo_fill(m_cairo);
}

void Scene::stroke_circle(Point centre, double radius, Color color, double width)
{
    if (!(radius > 0) || !begin_stroke(color, width))
        return;
    cairo_new_sub_path(m_cairo);
    cairo_arc(m_cairo, centre.x, centre.y, radius, 0, 2 * M_PI);
    cairo_stroke(m_cairo);
}

void Scene::add_path(Path const& path)
{
    // Drops any path left on the context so only this outline is filled.
    cairo_new_path(m_cairo);
    for (auto const& segment : path.segments()) {
        Point const p = segment.point;
        switch (segment.kind) {
        case Path::Segment::Kind::Move:
            cairo_move_to(m_cairo, p.x, p.y);
            break;
        case Path::Segment::Kind::Line:
            cairo_line_to(m_cairo, p.x, p.y);
            break;
        case Path::Segment::Kind::Close:
            cairo_close_path(m_cairo);
            break;
        }
    }
}

void Scene::fill_path(Path const& path, Color color)
{
    if (color.a <= 0 || path.segments().empty())
        return;
    set_source(color);
    add_path(path);
    cairo_fill(m_cairo);
}

void Scene::push_clip(Rect const& rect)
{
    Rect r = rect.normalized();
    cairo_save(m_cairo);
    // An empty clip still pushes a layer, so each push keeps its matching pop.
    cairo_rectangle(m_cairo, r.x0, r.y0, std::max(0.0, r.width()), std::max(0.0, r.height()));
    cairo_clip(m_cairo);
    ++m_clip_depth;
}

void Scene::push_rounded_clip(Rect const& rect, double radius)
{
    cairo_save(m_cairo);
    rounded_rect_path(m_cairo, rect, radius);
    cairo_clip(m_cairo);
    ++m_clip_depth;
}

void Scene::pop_clip()
{
    assert(m_clip_depth > 0);
    // With assertions off, an extra pop is ignored instead of undoing the constructor's save.
    if (m_clip_depth == 0)
        return;
    cairo_restore(m_cairo);
    --m_clip_depth;
}

Rect Scene::clip_bounds() const
{
    double x0, y0, x1, y1;
    // The extents come back in user space, which is logical pixels because of the constructor's
    // scale.
    cairo_clip_extents(m_cairo, &x0, &y0, &x1, &y1);
    return {x0, y0, x1, y1};
}

} // namespace zarn_ui::scene
