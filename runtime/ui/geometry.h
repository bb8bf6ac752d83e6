#pragma once

#include <algorithm>

namespace zarn_ui {

// Interface geometry is in logical pixels; the window's scale factor maps it to the screen.
struct Point {
    double x = 0;
    double y = 0;

    friend bool operator==(Point const&, Point const&) = default;
};

struct Size {
    double width = 0;
    double height = 0;

    friend bool operator==(Size const&, Size const&) = default;
};

// A rectangle by its corners (x0, y0) and (x1, y1). It counts as empty when its area is 0.
struct Rect {
    double x0 = 0;
    double y0 = 0;
    double x1 = 0;
    double y1 = 0;

    static Rect from_size(double x, double y, double width, double height)
    {
        return {x, y, x + width, y + height};
    }

    double width() const { return x1 - x0; }
    double height() const { return y1 - y0; }
    Point centre() const { return {(x0 + x1) / 2, (y0 + y1) / 2}; }
    bool is_empty() const { return !(width() > 0 && height() > 0); }

    // The same rectangle with its corners in order, whatever order they were given in.
    Rect normalized() const
    {
        return {std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)};
    }

    // Half-open on the right and bottom edges, so adjacent rectangles never both contain a point.
    bool contains(Point p) const { return p.x >= x0 && p.x < x1 && p.y >= y0 && p.y < y1; }

    bool intersects(Rect const& other) const
    {
        return x0 < other.x1 && other.x0 < x1 && y0 < other.y1 && other.y0 < y1;
    }

    Rect intersection(Rect const& other) const
    {
        Rect r{std::max(x0, other.x0), std::max(y0, other.y0), std::min(x1, other.x1),
               std::min(y1, other.y1)};
        if (r.is_empty())
            return {};
        return r;
    }

    Rect inset(double dx, double dy) const { return {x0 + dx, y0 + dy, x1 - dx, y1 - dy}; }
    Rect translated(double dx, double dy) const { return {x0 + dx, y0 + dy, x1 + dx, y1 + dy}; }

    friend bool operator==(Rect const&, Rect const&) = default;
};

} // namespace zarn_ui
