#pragma once
#include <algorithm>
#include <cmath>
#include <limits>

// Geometry of the image plane: x to the right, y upwards, origin at the lower-left corner (the
// compositing model the renderers were designed for). Pixel (i, j) of a raster covers the unit
// square whose lower-left corner is (i, j) and whose centre is (i + 0.5, j + 0.5).

// A rectangle that may be infinite (generators such as solid colours and noise have no edge).
struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
    bool infinite = false;

    static Rect makeInfinite() { return Rect{0, 0, 0, 0, true}; }
    bool isEmpty() const { return !infinite && (width <= 0 || height <= 0 || !std::isfinite(width) || !std::isfinite(height)); }
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    double midX() const { return x + width / 2; }
    double midY() const { return y + height / 2; }
    Rect intersected(const Rect& o) const;
    Rect united(const Rect& o) const;
    Rect insetBy(double dx, double dy) const;
    // The smallest rectangle with integer edges that contains this one.
    Rect integral() const;
    bool operator==(const Rect&) const = default;
};

// A rectangle of whole pixels.
struct IRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool isEmpty() const { return width <= 0 || height <= 0; }
    IRect intersected(const IRect& o) const;
    // The pixels of r (finite) rounded outwards, limited to a sane range.
    static IRect enclosing(const Rect& r);
    bool operator==(const IRect&) const = default;
};

// x' = a x + c y + tx, y' = b x + d y + ty (the usual 2-D affine matrix).
struct Affine {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

    static Affine translation(double x, double y) { return {1, 0, 0, 1, x, y}; }
    static Affine scaling(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
    static Affine rotation(double radians);
    // Composition that applies `first` and then this transform.
    Affine after(const Affine& first) const;
    // Concatenating builders as the renderers write them: t.translated(x, y) first moves a point by
    // (x, y) and then applies t.
    Affine translated(double x, double y) const { return after(translation(x, y)); }
    Affine scaled(double sx, double sy) const { return after(scaling(sx, sy)); }
    Affine rotated(double radians) const { return after(rotation(radians)); }
    Affine inverted() const;
    bool isInvertible() const { return std::isfinite(a * d - b * c) && std::abs(a * d - b * c) > 1e-12; }
    bool isIdentity() const { return a == 1 && b == 0 && c == 0 && d == 1 && tx == 0 && ty == 0; }
    bool isFinite() const
    {
        return std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d) && std::isfinite(tx)
            && std::isfinite(ty);
    }
    void map(double x, double y, double& ox, double& oy) const
    {
        ox = a * x + c * y + tx;
        oy = b * x + d * y + ty;
    }
    Rect mapRect(const Rect& r) const;
    bool operator==(const Affine&) const = default;
};

// A premultiplied RGBA colour in floating point.
struct Color {
    float r = 0, g = 0, b = 0, a = 0;
    bool operator==(const Color&) const = default;
};
