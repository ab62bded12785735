/*
 * Implements the rectangle and affine-transform arithmetic used for image extents. Infinite
 * rectangles absorb unions and drop out of intersections, and empty rectangles are treated as
 * absent in unions. Whole-pixel rectangles come from rounding a real rectangle outwards and
 * clamping it to a bounded coordinate range. Affine composition and inversion keep the x' = a x +
 * c y + tx convention, and mapRect gives the axis-aligned bounds of a transformed rectangle.
 */
#include "Geometry.h"

namespace {
// Rasters never grow beyond this many pixels a side; larger requests are clipped.
constexpr double kMaxCoord = 1 << 24;
}

// An infinite side yields the other rectangle. A disjoint pair gives a zero-sized rectangle at the
// would-be corner; for example {0,0,10,10} and {5,5,10,10} give {5,5,5,5}.
Rect Rect::intersected(const Rect& o) const
{
    if (infinite)
        return o;
    if (o.infinite)
        return *this;
    const double nx = std::max(x, o.x), ny = std::max(y, o.y);
    const double mx = std::min(maxX(), o.maxX()), my = std::min(maxY(), o.maxY());
    if (mx <= nx || my <= ny)
        return Rect{nx, ny, 0, 0};
    return Rect{nx, ny, mx - nx, my - ny};
}

Rect Rect::united(const Rect& o) const
{
    // Infinity wins over everything, so the empty checks below only ever see finite rectangles.
    if (infinite || o.infinite)
        return makeInfinite();
    if (isEmpty())
        return o;
    if (o.isEmpty())
        return *this;
    const double nx = std::min(x, o.x), ny = std::min(y, o.y);
    return Rect{nx, ny, std::max(maxX(), o.maxX()) - nx, std::max(maxY(), o.maxY()) - ny};
}

// Negative amounts grow the rectangle. An inset larger than half a side makes the size negative,
// which isEmpty reports as empty.
Rect Rect::insetBy(double dx, double dy) const
{
    if (infinite)
        return *this;
    return Rect{x + dx, y + dy, width - 2 * dx, height - 2 * dy};
}

Rect Rect::integral() const
{
    if (infinite || isEmpty())
        return *this;
    // A tiny slack keeps values like 99.9999999 from growing a whole pixel.
    const double eps = 1e-6;
    // Example: maxX 100.0000001 becomes ceil(99.9999991) = 100 rather than 101, and x 9.9999999
    // floors to 10.
    const double nx = std::floor(x + eps), ny = std::floor(y + eps);
    return Rect{nx, ny, std::ceil(maxX() - eps) - nx, std::ceil(maxY() - eps) - ny};
}

IRect IRect::intersected(const IRect& o) const
{
    const int nx = std::max(x, o.x), ny = std::max(y, o.y);
    const int mx = std::min(x + width, o.x + o.width), my = std::min(y + height, o.y + o.height);
    if (mx <= nx || my <= ny)
        return IRect{nx, ny, 0, 0};
    return IRect{nx, ny, mx - nx, my - ny};
}

// Infinite and empty input both give the default zero rectangle. Finite edges are clamped to ±2^24
// before the int conversion so the cast cannot overflow.
IRect IRect::enclosing(const Rect& r)
{
    if (r.infinite || r.isEmpty())
        return {};
    const Rect i = r.integral();
    const double x0 = std::clamp(i.x, -kMaxCoord, kMaxCoord), y0 = std::clamp(i.y, -kMaxCoord, kMaxCoord);
    const double x1 = std::clamp(i.maxX(), -kMaxCoord, kMaxCoord), y1 = std::clamp(i.maxY(), -kMaxCoord, kMaxCoord);
    return IRect{int(x0), int(y0), int(x1 - x0), int(y1 - y0)};
}

Affine Affine::rotation(double radians)
{
    const double s = std::sin(radians), c = std::cos(radians);
    // With y pointing up, positive angles turn counter-clockwise: (1, 0) maps to (cos, sin).
    return {c, s, -s, c, 0, 0};
}

Affine Affine::after(const Affine& f) const
{
    // this ∘ f
    return {a * f.a + c * f.b, b * f.a + d * f.b, a * f.c + c * f.d, b * f.c + d * f.d, a * f.tx + c * f.ty + tx,
            b * f.tx + d * f.ty + ty};
}

// A singular matrix is returned unchanged, so callers test isInvertible first, as
// Image::transformed does.
Affine Affine::inverted() const
{
    const double det = a * d - b * c;
    if (!isInvertible())
        return *this;
    const double ia = d / det, ib = -b / det, ic = -c / det, id = a / det;
    return {ia, ib, ic, id, -(ia * tx + ic * ty), -(ib * tx + id * ty)};
}

// The bounds of all four mapped corners: a rotated square gets a larger axis-aligned box.
Rect Affine::mapRect(const Rect& r) const
{
    if (r.infinite)
        return r;
    double xs[4], ys[4];
    map(r.x, r.y, xs[0], ys[0]);
    map(r.maxX(), r.y, xs[1], ys[1]);
    map(r.x, r.maxY(), xs[2], ys[2]);
    map(r.maxX(), r.maxY(), xs[3], ys[3]);
    const auto [minX, maxX] = std::minmax({xs[0], xs[1], xs[2], xs[3]});
    const auto [minY, maxY] = std::minmax({ys[0], ys[1], ys[2], ys[3]});
    return Rect{minX, minY, maxX - minX, maxY - minY};
}
