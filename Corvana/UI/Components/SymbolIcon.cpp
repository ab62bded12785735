/*
 * Draws named monochrome symbols with QPainter from a table of drawing functions that is built
 * once, on first use; each symbol scales to whatever rectangle it is given. paint looks a name up
 * and falls back to a small dot. pixmap renders a symbol into a transparent pixmap at a device
 * pixel ratio, and icon bundles five sizes into a QIcon. Pixmaps and icons are cached only on the
 * application's main thread, in QPixmapCache and a bounded static hash. Filled symbols cut their
 * details out with DestinationOut, erasing whatever lies beneath them in the target.
 */
#include "SymbolIcon.h"

#include <QCoreApplication>
#include <QHash>
#include <QThread>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QPolygonF>
#include <cmath>
#include <functional>

namespace {
using Drawer = std::function<void(QPainter&, const QRectF&, const QColor&)>;

// The width is a fraction of the rectangle's width, never under 1 pixel: 0.09 of 24 gives 2.16,
// while 0.09 of 8 gives 1 rather than 0.72. Round caps and joins soften short strokes and corners.
QPen strokePen(const QColor& c, const QRectF& r, double width = 0.09)
{
    QPen pen(c, qMax(1.0, r.width() * width));
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

// Maps fractions of the rectangle to points, so every drawing here scales with it: in a 24 x 24
// rectangle at the origin, (0.5, 0.86) is (12, 20.64).
QPointF at(const QRectF& r, double x, double y) { return {r.left() + r.width() * x, r.top() + r.height() * y}; }

void checkmarkPath(QPainter& p, const QRectF& r, const QColor& c, double width = 0.1)
{
    QPainterPath path;
    // Three points: a short stroke down to the right, then a longer one up to the right.
    path.moveTo(at(r, 0.27, 0.52));
    path.lineTo(at(r, 0.44, 0.68));
    path.lineTo(at(r, 0.74, 0.34));
    p.setPen(strokePen(c, r, width));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
}

void xmarkPath(QPainter& p, const QRectF& r, const QColor& c, double inset, double width)
{
    p.setPen(strokePen(c, r, width));
    // `inset` is the fraction kept clear at each corner: 0.22 draws both diagonals from 22 % to 78
    // % of the rectangle.
    p.drawLine(at(r, inset, inset), at(r, 1 - inset, 1 - inset));
    p.drawLine(at(r, 1 - inset, inset), at(r, inset, 1 - inset));
}

// Filled disc with a glyph knocked out of it.
Drawer filledCircleWith(std::function<void(QPainter&, const QRectF&, const QColor&)> glyph)
{
    // The glyph is captured by value, so the returned function owns its copy.
    return [glyph](QPainter& p, const QRectF& r, const QColor& c) {
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        // The disc is inset by 4 % on each side.
        p.drawEllipse(r.adjusted(r.width() * 0.04, r.height() * 0.04, -r.width() * 0.04, -r.height() * 0.04));
        // DestinationOut removes destination alpha wherever the glyph paints, turning the glyph
        // into a hole. Only its alpha counts, hence black. The mode is reset afterwards so later
        // drawing paints normally.
        p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        glyph(p, r, Qt::black);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    };
}

QPainterPath heartPath(const QRectF& r)
{
    QPainterPath path;
    // Starts and ends at the bottom point (0.5, 0.86) and dips to (0.5, 0.3) between the lobes;
    // each control point mirrors its partner across x = 0.5, so the heart is symmetric.
    path.moveTo(at(r, 0.5, 0.86));
    path.cubicTo(at(r, 0.1, 0.58), at(r, 0.02, 0.3), at(r, 0.26, 0.18));
    path.cubicTo(at(r, 0.4, 0.12), at(r, 0.48, 0.22), at(r, 0.5, 0.3));
    path.cubicTo(at(r, 0.52, 0.22), at(r, 0.6, 0.12), at(r, 0.74, 0.18));
    path.cubicTo(at(r, 0.98, 0.3), at(r, 0.9, 0.58), at(r, 0.5, 0.86));
    path.closeSubpath();
    return path;
}

// Draws `alias` with the symbol `drawn`. The drawing function is copied out first: adding the
// alias may move the table's storage, and with it a reference into the table.
void addAlias(QHash<QString, Drawer>& t, const QString& alias, const QString& drawn)
{
    // A name missing from the table yields an empty function, so the target must be inserted
    // before its alias. Each call below follows its target's entry, and the loop at the end checks
    // contains first.
    const Drawer drawer = t.value(drawn);
    t.insert(alias, drawer);
}

// The editor's toolbar, panes and layer rows.
void addEditorSymbols(QHash<QString, Drawer>& t)
{
    // Sets a rounded stroke of `width` and no fill; each drawer calls it before drawing its
    // shapes.
    auto outline = [](QPainter& p, const QRectF& r, const QColor& c, double width = 0.07) {
        p.setPen(strokePen(c, r, width));
        p.setBrush(Qt::NoBrush);
    };
    t[QStringLiteral("sidebar.left")] = [outline](QPainter& p, const QRectF& r, const QColor& c) {
        outline(p, r, c);
        // A framed window with a divider at 38 % and two short lines in the left pane.
        p.drawRoundedRect(QRectF(at(r, 0.08, 0.18), at(r, 0.92, 0.82)), r.width() * 0.08, r.width() * 0.08);
        p.drawLine(at(r, 0.38, 0.18), at(r, 0.38, 0.82));
        p.drawLine(at(r, 0.16, 0.32), at(r, 0.28, 0.32));
        p.drawLine(at(r, 0.16, 0.44), at(r, 0.28, 0.44));
    };
    t[QStringLiteral("photo.badge.plus")] = [outline](QPainter& p, const QRectF& r, const QColor& c) {
        outline(p, r, c);
        // The picture frame ends at 0.74 across, leaving the upper right for the plus.
        p.drawRoundedRect(QRectF(at(r, 0.06, 0.22), at(r, 0.74, 0.84)), r.width() * 0.07, r.width() * 0.07);
        QPainterPath hills;
        hills.moveTo(at(r, 0.12, 0.78));
        hills.lineTo(at(r, 0.34, 0.52));
        hills.lineTo(at(r, 0.5, 0.68));
        hills.lineTo(at(r, 0.68, 0.78));
        p.drawPath(hills);
        p.drawLine(at(r, 0.82, 0.06), at(r, 0.82, 0.38));
        p.drawLine(at(r, 0.66, 0.22), at(r, 0.98, 0.22));
    };
    // `circle` picks a disc or a rounded square. With `fill` the shape is filled and the lines are
    // then cut out of it; without it they are stroked on top.
    auto grid = [](QPainter& p, const QRectF& r, const QColor& c, bool circle, bool fill) {
        const QRectF box = circle ? QRectF(at(r, 0.08, 0.08), at(r, 0.92, 0.92)) : QRectF(at(r, 0.12, 0.12), at(r, 0.88, 0.88));
        p.setPen(strokePen(c, r, 0.07));
        p.setBrush(fill ? QBrush(c) : QBrush(Qt::NoBrush));
        if (circle)
            p.drawEllipse(box);
        else
            p.drawRoundedRect(box, r.width() * 0.06, r.width() * 0.06);
        if (fill)
            p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        p.setPen(strokePen(fill ? QColor(Qt::black) : c, r, 0.05));
        // Two lines each way at these fractions. In the disc they run only from 0.2 to 0.8, which
        // keeps their ends inside it: at x = 0.36 the disc's edge lies near 0.1 and 0.9.
        const double a = circle ? 0.36 : 0.37, b = circle ? 0.64 : 0.63;
        const double lo = circle ? 0.2 : 0.12, hi = circle ? 0.8 : 0.88;
        p.drawLine(at(r, a, lo), at(r, a, hi));
        p.drawLine(at(r, b, lo), at(r, b, hi));
        p.drawLine(at(r, lo, a), at(r, hi, a));
        p.drawLine(at(r, lo, b), at(r, hi, b));
        // Reset in both cases; for an outlined grid it was never changed.
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    };
    t[QStringLiteral("grid.circle")] = [grid](QPainter& p, const QRectF& r, const QColor& c) { grid(p, r, c, true, false); };
    t[QStringLiteral("grid.circle.fill")] = [grid](QPainter& p, const QRectF& r, const QColor& c) { grid(p, r, c, true, true); };
    t[QStringLiteral("square.grid.3x3")] = [grid](QPainter& p, const QRectF& r, const QColor& c) { grid(p, r, c, false, false); };
    t[QStringLiteral("square.grid.3x3.fill")] = [grid](QPainter& p, const QRectF& r, const QColor& c) { grid(p, r, c, false, true); };
    t[QStringLiteral("tray.and.arrow.down")] = [outline](QPainter& p, const QRectF& r, const QColor& c) {
        outline(p, r, c);
        QPainterPath tray;
        // An open path, so the tray's top edge is left out.
        tray.moveTo(at(r, 0.1, 0.6));
        tray.lineTo(at(r, 0.1, 0.88));
        tray.lineTo(at(r, 0.9, 0.88));
        tray.lineTo(at(r, 0.9, 0.6));
        p.drawPath(tray);
        // The shaft ends at the arrowhead's tip, near 0.63.
        p.drawLine(at(r, 0.5, 0.08), at(r, 0.5, 0.62));
        p.drawLine(at(r, 0.32, 0.45), at(r, 0.5, 0.63));
        p.drawLine(at(r, 0.68, 0.45), at(r, 0.5, 0.63));
    };
    // The triangle is cut out of the disc by filledCircleWith.
    t[QStringLiteral("play.circle.fill")] = filledCircleWith([](QPainter& p, const QRectF& r, const QColor& c) {
        QPainterPath path;
        path.moveTo(at(r, 0.38, 0.28));
        path.lineTo(at(r, 0.74, 0.5));
        path.lineTo(at(r, 0.38, 0.72));
        path.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawPath(path);
    });
    t[QStringLiteral("square.3.layers.3d")] = [outline](QPainter& p, const QRectF& r, const QColor& c) {
        outline(p, r, c, 0.06);
        for (int i = 0; i < 3; ++i) {
            // Diamonds 0.28 tall start 0.2 apart, so each overlaps the next; the last spans 0.6 to
            // 0.88.
            const double y = 0.2 + i * 0.2;
            QPolygonF diamond;
            diamond << at(r, 0.5, y) << at(r, 0.9, y + 0.14) << at(r, 0.5, y + 0.28) << at(r, 0.1, y + 0.14);
            p.drawPolygon(diamond);
        }
    };
    t[QStringLiteral("cube")] = [outline](QPainter& p, const QRectF& r, const QColor& c) {
        outline(p, r, c, 0.06);
        QPolygonF hex;
        // The outline's six corners, then three edges from the left, right and bottom meeting at
        // (0.5, 0.48).
        hex << at(r, 0.5, 0.08) << at(r, 0.88, 0.28) << at(r, 0.88, 0.72) << at(r, 0.5, 0.92) << at(r, 0.12, 0.72)
            << at(r, 0.12, 0.28);
        p.drawPolygon(hex);
        p.drawLine(at(r, 0.12, 0.28), at(r, 0.5, 0.48));
        p.drawLine(at(r, 0.88, 0.28), at(r, 0.5, 0.48));
        p.drawLine(at(r, 0.5, 0.48), at(r, 0.5, 0.92));
    };
    auto eye = [outline](QPainter& p, const QRectF& r, const QColor& c, bool slash) {
        outline(p, r, c);
        QPainterPath lid;
        lid.moveTo(at(r, 0.06, 0.5));
        // Two quadratic curves between (0.06, 0.5) and (0.94, 0.5) form the lid; the iris is a
        // circle 0.24 across.
        lid.quadTo(at(r, 0.5, 0.1), at(r, 0.94, 0.5));
        lid.quadTo(at(r, 0.5, 0.9), at(r, 0.06, 0.5));
        p.drawPath(lid);
        p.drawEllipse(QRectF(at(r, 0.38, 0.38), at(r, 0.62, 0.62)));
        if (slash)
            p.drawLine(at(r, 0.14, 0.86), at(r, 0.86, 0.14));
    };
    t[QStringLiteral("eye.fill")] = [eye](QPainter& p, const QRectF& r, const QColor& c) { eye(p, r, c, false); };
    t[QStringLiteral("eye.slash")] = [eye](QPainter& p, const QRectF& r, const QColor& c) { eye(p, r, c, true); };
    t[QStringLiteral("line.3.horizontal")] = [outline](QPainter& p, const QRectF& r, const QColor& c) {
        outline(p, r, c, 0.08);
        // Three lines, at 30, 50 and 70 % down.
        for (double y : {0.3, 0.5, 0.7})
            p.drawLine(at(r, 0.16, y), at(r, 0.84, y));
    };
    t[QStringLiteral("ellipsis")] = [](QPainter& p, const QRectF& r, const QColor& c) {
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        // Dots at 22, 50 and 78 % across, each with a radius of 7 % of the width.
        for (double x : {0.22, 0.5, 0.78})
            p.drawEllipse(at(r, x, 0.5), r.width() * 0.07, r.width() * 0.07);
    };
    t[QStringLiteral("plus.square.on.square")] = [outline](QPainter& p, const QRectF& r, const QColor& c) {
        outline(p, r, c);
        p.drawRoundedRect(QRectF(at(r, 0.08, 0.08), at(r, 0.62, 0.62)), r.width() * 0.06, r.width() * 0.06);
        // The front square overlaps the back one's lower-right corner; the plus sits inside the
        // front square, centered at (0.64, 0.64).
        p.drawRoundedRect(QRectF(at(r, 0.36, 0.36), at(r, 0.92, 0.92)), r.width() * 0.06, r.width() * 0.06);
        p.drawLine(at(r, 0.64, 0.5), at(r, 0.64, 0.78));
        p.drawLine(at(r, 0.5, 0.64), at(r, 0.78, 0.64));
    };
    t[QStringLiteral("cloud.rain")] = [outline](QPainter& p, const QRectF& r, const QColor& c) {
        outline(p, r, c);
        QPainterPath cloud;
        cloud.moveTo(at(r, 0.22, 0.56));
        // Three curves make the cloud's top, and closeSubpath draws its flat bottom at 0.56.
        cloud.cubicTo(at(r, 0.02, 0.56), at(r, 0.06, 0.3), at(r, 0.26, 0.32));
        cloud.cubicTo(at(r, 0.32, 0.08), at(r, 0.66, 0.08), at(r, 0.7, 0.3));
        cloud.cubicTo(at(r, 0.96, 0.28), at(r, 0.96, 0.56), at(r, 0.78, 0.56));
        cloud.closeSubpath();
        p.drawPath(cloud);
        // Each drop slants 0.06 to the left over its length.
        for (double x : {0.32, 0.5, 0.68})
            p.drawLine(at(r, x, 0.68), at(r, x - 0.06, 0.9));
    };
    t[QStringLiteral("snowflake")] = [outline](QPainter& p, const QRectF& r, const QColor& c) {
        outline(p, r, c);
        for (int i = 0; i < 3; ++i) {
            // Diameters at 0°, 60° and 120°, reaching 0.4 from the center each way, give six
            // spokes.
            const double a = i * M_PI / 3;
            p.drawLine(at(r, 0.5 + 0.4 * std::cos(a), 0.5 + 0.4 * std::sin(a)),
                       at(r, 0.5 - 0.4 * std::cos(a), 0.5 - 0.4 * std::sin(a)));
        }
    };
    t[QStringLiteral("slider.horizontal.3")] = [outline](QPainter& p, const QRectF& r, const QColor& c) {
        outline(p, r, c, 0.07);
        // Each row's knob position: the rows at 25, 50 and 75 % down put their knobs at 30, 66 and
        // 45 % across.
        const double knobs[] = {0.3, 0.66, 0.45};
        for (int i = 0; i < 3; ++i) {
            const double y = 0.25 + i * 0.25;
            p.drawLine(at(r, 0.1, y), at(r, 0.9, y));
            p.drawEllipse(at(r, knobs[i], y), r.width() * 0.07, r.width() * 0.07);
        }
    };
    t[QStringLiteral("infinity")] = [outline](QPainter& p, const QRectF& r, const QColor& c) {
        outline(p, r, c, 0.08);
        QPainterPath loop;
        // Four curves, all passing through the center: the left loop first, then the right.
        loop.moveTo(at(r, 0.5, 0.5));
        loop.cubicTo(at(r, 0.3, 0.2), at(r, 0.06, 0.3), at(r, 0.06, 0.5));
        loop.cubicTo(at(r, 0.06, 0.7), at(r, 0.3, 0.8), at(r, 0.5, 0.5));
        loop.cubicTo(at(r, 0.7, 0.2), at(r, 0.94, 0.3), at(r, 0.94, 0.5));
        loop.cubicTo(at(r, 0.94, 0.7), at(r, 0.7, 0.8), at(r, 0.5, 0.5));
        p.drawPath(loop);
    };
    t[QStringLiteral("circle")] = [outline](QPainter& p, const QRectF& r, const QColor& c) {
        outline(p, r, c, 0.08);
        p.drawEllipse(QRectF(at(r, 0.1, 0.1), at(r, 0.9, 0.9)));
    };
    t[QStringLiteral("clock.arrow.circlepath")] = [outline](QPainter& p, const QRectF& r, const QColor& c) {
        outline(p, r, c, 0.08);
        // Starts at 120° and runs 300° counterclockwise to 60°, leaving the top open; the last
        // line is a short tick at the upper left.
        p.drawArc(QRectF(at(r, 0.12, 0.12), at(r, 0.88, 0.88)), 120 * 16, 300 * 16);
        p.drawLine(at(r, 0.5, 0.3), at(r, 0.5, 0.5));
        p.drawLine(at(r, 0.5, 0.5), at(r, 0.66, 0.6));
        p.drawLine(at(r, 0.12, 0.2), at(r, 0.2, 0.36));
    };
    t[QStringLiteral("wand.and.stars")] = [outline](QPainter& p, const QRectF& r, const QColor& c) {
        outline(p, r, c, 0.08);
        // The wand is a stroked line; the stars are three filled dots.
        p.drawLine(at(r, 0.12, 0.88), at(r, 0.62, 0.38));
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawEllipse(at(r, 0.76, 0.22), r.width() * 0.08, r.width() * 0.08);
        p.drawEllipse(at(r, 0.5, 0.14), r.width() * 0.05, r.width() * 0.05);
        p.drawEllipse(at(r, 0.86, 0.5), r.width() * 0.05, r.width() * 0.05);
    };
}

const QHash<QString, Drawer>& drawers()
{
    // Built on the first call by an immediately invoked lambda. C++ initializes a function-local
    // static exactly once, even under concurrent first calls, and the table is only read
    // afterwards.
    static const QHash<QString, Drawer> table = [] {
        QHash<QString, Drawer> t;
        t[QStringLiteral("play.fill")] = [](QPainter& p, const QRectF& r, const QColor& c) {
            QPainterPath path;
            path.moveTo(at(r, 0.25, 0.15));
            // The tip is at the right middle and the base at 25 % across.
            path.lineTo(at(r, 0.85, 0.5));
            path.lineTo(at(r, 0.25, 0.85));
            path.closeSubpath();
            p.setPen(Qt::NoPen);
            p.setBrush(c);
            p.drawPath(path);
        };
        t[QStringLiteral("pause.fill")] = [](QPainter& p, const QRectF& r, const QColor& c) {
            p.setPen(Qt::NoPen);
            p.setBrush(c);
            // Two bars 20 % wide with a 16 % gap between them.
            p.drawRoundedRect(QRectF(at(r, 0.22, 0.15), at(r, 0.42, 0.85)), r.width() * 0.04, r.width() * 0.04);
            p.drawRoundedRect(QRectF(at(r, 0.58, 0.15), at(r, 0.78, 0.85)), r.width() * 0.04, r.width() * 0.04);
        };
        t[QStringLiteral("stop.fill")] = [](QPainter& p, const QRectF& r, const QColor& c) {
            p.setPen(Qt::NoPen);
            p.setBrush(c);
            p.drawRoundedRect(QRectF(at(r, 0.2, 0.2), at(r, 0.8, 0.8)), r.width() * 0.08, r.width() * 0.08);
        };
        t[QStringLiteral("trash")] = [](QPainter& p, const QRectF& r, const QColor& c) {
            p.setPen(strokePen(c, r, 0.08));
            p.setBrush(Qt::NoBrush);
            // The lid line and the handle above the can.
            p.drawLine(at(r, 0.15, 0.25), at(r, 0.85, 0.25));
            p.drawLine(at(r, 0.4, 0.12), at(r, 0.6, 0.12));
            QPainterPath can;
            can.moveTo(at(r, 0.24, 0.25));
            can.lineTo(at(r, 0.3, 0.88));
            can.lineTo(at(r, 0.7, 0.88));
            can.lineTo(at(r, 0.76, 0.25));
            p.drawPath(can);
        };
        // Stroke of 0.12 of the width, heavier than the function's default of 0.1.
        t[QStringLiteral("checkmark")] = [](QPainter& p, const QRectF& r, const QColor& c) { checkmarkPath(p, r, c, 0.12); };
        t[QStringLiteral("checkmark.circle.fill")] = filledCircleWith([](QPainter& p, const QRectF& r, const QColor& c) {
            checkmarkPath(p, r, c, 0.11);
        });
        // Added right after its target, so it copies a non-empty function.
        addAlias(t, QStringLiteral("checkmark.seal.fill"), QStringLiteral("checkmark.circle.fill"));
        t[QStringLiteral("xmark")] = [](QPainter& p, const QRectF& r, const QColor& c) { xmarkPath(p, r, c, 0.22, 0.1); };
        // The cross in the disc keeps a 33 % inset, against 22 % for the bare xmark.
        t[QStringLiteral("xmark.circle.fill")] = filledCircleWith([](QPainter& p, const QRectF& r, const QColor& c) {
            xmarkPath(p, r, c, 0.33, 0.1);
        });
        addAlias(t, QStringLiteral("xmark.octagon.fill"), QStringLiteral("xmark.circle.fill"));
        t[QStringLiteral("plus")] = [](QPainter& p, const QRectF& r, const QColor& c) {
            p.setPen(strokePen(c, r, 0.11));
            p.drawLine(at(r, 0.5, 0.18), at(r, 0.5, 0.82));
            p.drawLine(at(r, 0.18, 0.5), at(r, 0.82, 0.5));
        };
        t[QStringLiteral("magnifyingglass")] = [](QPainter& p, const QRectF& r, const QColor& c) {
            p.setPen(strokePen(c, r, 0.1));
            p.setBrush(Qt::NoBrush);
            // The lens is a circle from 14 % to 64 %; the handle starts just inside it, at 60 %.
            p.drawEllipse(QRectF(at(r, 0.14, 0.14), at(r, 0.64, 0.64)));
            p.drawLine(at(r, 0.6, 0.6), at(r, 0.86, 0.86));
        };
        // Makes one of two warning triangles: filled with the mark cut out, or outlined with the
        // mark stroked.
        auto triangle = [](bool filled) {
            return [filled](QPainter& p, const QRectF& r, const QColor& c) {
                QPainterPath path;
                path.moveTo(at(r, 0.5, 0.1));
                path.lineTo(at(r, 0.92, 0.86));
                path.lineTo(at(r, 0.08, 0.86));
                path.closeSubpath();
                if (filled) {
                    p.setPen(Qt::NoPen);
                    p.setBrush(c);
                    p.drawPath(path);
                    p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
                    // Sets up the cut: the mark below is drawn in black under DestinationOut,
                    // which makes it a hole in the fill.
                    p.setPen(strokePen(Qt::black, r, 0.09));
                } else {
                    p.setPen(strokePen(c, r, 0.08));
                    p.setBrush(Qt::NoBrush);
                    p.drawPath(path);
                    p.setPen(strokePen(c, r, 0.09));
                }
                p.drawLine(at(r, 0.5, 0.38), at(r, 0.5, 0.6));
                // With the round-cap pen, the point draws as a dot as wide as the pen.
                p.drawPoint(at(r, 0.5, 0.74));
                // Reset after both branches; for the outlined triangle it was never changed.
                p.setCompositionMode(QPainter::CompositionMode_SourceOver);
            };
        };
        t[QStringLiteral("exclamationmark.triangle.fill")] = triangle(true);
        t[QStringLiteral("exclamationmark.triangle")] = triangle(false);
        t[QStringLiteral("photo")] = [](QPainter& p, const QRectF& r, const QColor& c) {
            p.setPen(strokePen(c, r, 0.07));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(QRectF(at(r, 0.08, 0.18), at(r, 0.92, 0.82)), r.width() * 0.08, r.width() * 0.08);
            QPainterPath hills;
            hills.moveTo(at(r, 0.14, 0.76));
            hills.lineTo(at(r, 0.4, 0.46));
            hills.lineTo(at(r, 0.58, 0.64));
            hills.lineTo(at(r, 0.7, 0.54));
            hills.lineTo(at(r, 0.86, 0.76));
            p.drawPath(hills);
            // The sun is a small circle at the upper right.
            p.drawEllipse(QRectF(at(r, 0.62, 0.28), at(r, 0.74, 0.4)));
        };
        t[QStringLiteral("display")] = [](QPainter& p, const QRectF& r, const QColor& c) {
            p.setPen(strokePen(c, r, 0.07));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(QRectF(at(r, 0.08, 0.14), at(r, 0.92, 0.7)), r.width() * 0.06, r.width() * 0.06);
            // The stand hangs below the screen's bottom edge at 0.7, with a foot under it.
            p.drawLine(at(r, 0.5, 0.7), at(r, 0.5, 0.84));
            p.drawLine(at(r, 0.32, 0.86), at(r, 0.68, 0.86));
        };
        // Two overlapping frames: a second display; with a picture in front: changing a picture.
        const auto frontPhoto = [](QPainter& p, const QRectF& r, const QColor& c, const QRectF& front) {
            p.setPen(strokePen(c, r, 0.07));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(front, r.width() * 0.05, r.width() * 0.05);
            // The hills are placed relative to `front`, not to the whole symbol, so they follow
            // whatever frame is passed in.
            QPainterPath hills;
            hills.moveTo(front.left() + front.width() * 0.1, front.bottom() - front.height() * 0.12);
            hills.lineTo(front.left() + front.width() * 0.4, front.top() + front.height() * 0.45);
            hills.lineTo(front.left() + front.width() * 0.6, front.top() + front.height() * 0.65);
            hills.lineTo(front.left() + front.width() * 0.9, front.bottom() - front.height() * 0.12);
            p.drawPath(hills);
        };
        t[QStringLiteral("rectangle.on.rectangle")] = [](QPainter& p, const QRectF& r, const QColor& c) {
            p.setPen(strokePen(c, r, 0.07));
            p.setBrush(Qt::NoBrush);
            // Only the back frame's visible edges are drawn, as an open polyline, so no line
            // crosses the front frame.
            p.drawPolyline(QPolygonF({at(r, 0.24, 0.3), at(r, 0.24, 0.16), at(r, 0.9, 0.16), at(r, 0.9, 0.6), at(r, 0.78, 0.6)}));
            p.drawRoundedRect(QRectF(at(r, 0.1, 0.3), at(r, 0.76, 0.8)), r.width() * 0.05, r.width() * 0.05);
        };
        t[QStringLiteral("photo.on.rectangle")] = [frontPhoto](QPainter& p, const QRectF& r, const QColor& c) {
            p.setPen(strokePen(c, r, 0.07));
            // A polyline never fills, so this line is unaffected by the brush the painter holds at
            // this point.
            p.drawPolyline(QPolygonF({at(r, 0.24, 0.3), at(r, 0.24, 0.16), at(r, 0.9, 0.16), at(r, 0.9, 0.6), at(r, 0.78, 0.6)}));
            frontPhoto(p, r, c, QRectF(at(r, 0.1, 0.3), at(r, 0.76, 0.8)));
        };
        t[QStringLiteral("film")] = [](QPainter& p, const QRectF& r, const QColor& c) {
            p.setPen(strokePen(c, r, 0.07));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(QRectF(at(r, 0.12, 0.1), at(r, 0.88, 0.9)), r.width() * 0.06, r.width() * 0.06);
            p.drawLine(at(r, 0.3, 0.1), at(r, 0.3, 0.9));
            // Lines at 30 % and 70 % mark the strip's edges.
            p.drawLine(at(r, 0.7, 0.1), at(r, 0.7, 0.9));
        };
        t[QStringLiteral("globe")] = [](QPainter& p, const QRectF& r, const QColor& c) {
            p.setPen(strokePen(c, r, 0.06));
            p.setBrush(Qt::NoBrush);
            const QRectF disc(at(r, 0.1, 0.1), at(r, 0.9, 0.9));
            p.drawEllipse(disc);
            // The inner ellipse is a meridian, and the line is the equator.
            p.drawEllipse(QRectF(at(r, 0.32, 0.1), at(r, 0.68, 0.9)));
            p.drawLine(at(r, 0.1, 0.5), at(r, 0.9, 0.5));
        };
        addAlias(t, QStringLiteral("globe.americas.fill"), QStringLiteral("globe"));
        t[QStringLiteral("sparkles")] = [](QPainter& p, const QRectF& r, const QColor& c) {
            // A four-pointed star. Each side is a quadratic curve pulled toward the center, which
            // makes the sides concave; s is the star's half-size as a fraction.
            auto star = [&](double cx, double cy, double s) {
                QPainterPath path;
                path.moveTo(at(r, cx, cy - s));
                path.quadTo(at(r, cx, cy), at(r, cx + s, cy));
                path.quadTo(at(r, cx, cy), at(r, cx, cy + s));
                path.quadTo(at(r, cx, cy), at(r, cx - s, cy));
                path.quadTo(at(r, cx, cy), at(r, cx, cy - s));
                p.drawPath(path);
            };
            p.setPen(Qt::NoPen);
            p.setBrush(c);
            // A large star low on the left and a small one at the upper right.
            star(0.42, 0.55, 0.34);
            star(0.78, 0.22, 0.16);
        };
        t[QStringLiteral("chevron.right")] = [](QPainter& p, const QRectF& r, const QColor& c) {
            p.setPen(strokePen(c, r, 0.1));
            // Points right with its tip at 68 % across; chevron.left mirrors it across the middle.
            p.drawPolyline(QPolygonF{at(r, 0.38, 0.18), at(r, 0.68, 0.5), at(r, 0.38, 0.82)});
        };
        t[QStringLiteral("chevron.left")] = [](QPainter& p, const QRectF& r, const QColor& c) {
            p.setPen(strokePen(c, r, 0.1));
            p.drawPolyline(QPolygonF{at(r, 0.62, 0.18), at(r, 0.32, 0.5), at(r, 0.62, 0.82)});
        };
        t[QStringLiteral("chevron.up")] = [](QPainter& p, const QRectF& r, const QColor& c) {
            p.setPen(strokePen(c, r, 0.12));
            // Up and down use a thicker stroke, 0.12, than left and right.
            p.drawPolyline(QPolygonF{at(r, 0.18, 0.64), at(r, 0.5, 0.34), at(r, 0.82, 0.64)});
        };
        t[QStringLiteral("chevron.down")] = [](QPainter& p, const QRectF& r, const QColor& c) {
            p.setPen(strokePen(c, r, 0.12));
            p.drawPolyline(QPolygonF{at(r, 0.18, 0.36), at(r, 0.5, 0.66), at(r, 0.82, 0.36)});
        };
        t[QStringLiteral("square.and.arrow.down")] = [](QPainter& p, const QRectF& r, const QColor& c) {
            p.setPen(strokePen(c, r, 0.07));
            p.setBrush(Qt::NoBrush);
            // An open box whose top is left open between 32 % and 68 % for the arrow.
            p.drawPolyline(QPolygonF{at(r, 0.32, 0.4), at(r, 0.18, 0.4), at(r, 0.18, 0.9), at(r, 0.82, 0.9),
                                     at(r, 0.82, 0.4), at(r, 0.68, 0.4)});
            p.drawLine(at(r, 0.5, 0.08), at(r, 0.5, 0.64));
            // A downward arrowhead at the shaft's end, 0.64.
            p.drawPolyline(QPolygonF{at(r, 0.36, 0.5), at(r, 0.5, 0.64), at(r, 0.64, 0.5)});
        };
        t[QStringLiteral("square.and.arrow.up")] = [](QPainter& p, const QRectF& r, const QColor& c) {
            p.setPen(strokePen(c, r, 0.07));
            p.setBrush(Qt::NoBrush);
            p.drawPolyline(QPolygonF{at(r, 0.32, 0.4), at(r, 0.18, 0.4), at(r, 0.18, 0.9), at(r, 0.82, 0.9),
                                     at(r, 0.82, 0.4), at(r, 0.68, 0.4)});
            p.drawLine(at(r, 0.5, 0.08), at(r, 0.5, 0.62));
            // The same box, with the arrowhead at the top of the shaft.
            p.drawPolyline(QPolygonF{at(r, 0.36, 0.22), at(r, 0.5, 0.08), at(r, 0.64, 0.22)});
        };
        t[QStringLiteral("arrow.clockwise")] = [](QPainter& p, const QRectF& r, const QColor& c) {
            p.setPen(strokePen(c, r, 0.08));
            p.setBrush(Qt::NoBrush);
            // Starts at 60° and runs 300° counterclockwise to 0°, leaving the upper-right sixth
            // open. The arrowhead sits at the start, where the circle passes about (0.67, 0.21).
            p.drawArc(QRectF(at(r, 0.16, 0.16), at(r, 0.84, 0.84)), 60 * 16, 300 * 16);
            p.drawPolyline(QPolygonF{at(r, 0.6, 0.1), at(r, 0.68, 0.22), at(r, 0.54, 0.28)});
        };
        t[QStringLiteral("arrow.up.left.and.arrow.down.right")] = [](QPainter& p, const QRectF& r, const QColor& c) {
            p.setPen(strokePen(c, r, 0.08));
            p.setBrush(Qt::NoBrush);
            p.drawLine(at(r, 0.2, 0.2), at(r, 0.8, 0.8));
            p.drawPolyline(QPolygonF{at(r, 0.2, 0.45), at(r, 0.2, 0.2), at(r, 0.45, 0.2)});
            p.drawPolyline(QPolygonF{at(r, 0.55, 0.8), at(r, 0.8, 0.8), at(r, 0.8, 0.55)});
        };
        t[QStringLiteral("arrow.counterclockwise")] = [](QPainter& p, const QRectF& r, const QColor& c) {
            p.setPen(strokePen(c, r, 0.08));
            p.setBrush(Qt::NoBrush);
            // The negative span runs clockwise from 180°.
            p.drawArc(QRectF(at(r, 0.16, 0.16), at(r, 0.84, 0.84)), 180 * 16, -300 * 16);
            p.drawPolyline(QPolygonF{at(r, 0.4, 0.1), at(r, 0.32, 0.22), at(r, 0.46, 0.28)});
        };
        t[QStringLiteral("info.circle")] = [](QPainter& p, const QRectF& r, const QColor& c) {
            p.setPen(strokePen(c, r, 0.07));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(QRectF(at(r, 0.1, 0.1), at(r, 0.9, 0.9)));
            p.drawLine(at(r, 0.5, 0.45), at(r, 0.5, 0.7));
            // The dot of the i; with the round-cap pen it is as wide as the stroke.
            p.drawPoint(at(r, 0.5, 0.3));
        };
        t[QStringLiteral("gearshape")] = [](QPainter& p, const QRectF& r, const QColor& c) {
            p.setPen(strokePen(c, r, 0.12));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(QRectF(at(r, 0.28, 0.28), at(r, 0.72, 0.72)));
            // Eight teeth, one every 45°, each a radial line from 0.3 to 0.42 from the center,
            // outside the ring of radius 0.22.
            for (int i = 0; i < 8; ++i) {
                const double a = i * M_PI / 4;
                p.drawLine(at(r, 0.5 + 0.3 * std::cos(a), 0.5 + 0.3 * std::sin(a)),
                           at(r, 0.5 + 0.42 * std::cos(a), 0.5 + 0.42 * std::sin(a)));
            }
        };
        // The library screens' symbols.
        t[QStringLiteral("flag")] = [](QPainter& p, const QRectF& r, const QColor& c) {
            p.setPen(strokePen(c, r, 0.08));
            p.setBrush(Qt::NoBrush);
            p.drawLine(at(r, 0.25, 0.12), at(r, 0.25, 0.9));
            QPainterPath cloth;
            cloth.moveTo(at(r, 0.25, 0.15));
            // The cloth's top and bottom edges are roughly the same wave shifted down, joined by a
            // straight edge at 80 % across; the path ends back at the pole.
            cloth.cubicTo(at(r, 0.45, 0.05), at(r, 0.6, 0.28), at(r, 0.8, 0.16));
            cloth.lineTo(at(r, 0.8, 0.52));
            cloth.cubicTo(at(r, 0.6, 0.64), at(r, 0.45, 0.42), at(r, 0.25, 0.52));
            p.drawPath(cloth);
        };
        t[QStringLiteral("rectangle.expand.vertical")] = [](QPainter& p, const QRectF& r, const QColor& c) {
            p.setPen(strokePen(c, r, 0.08));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(QRectF(at(r, 0.15, 0.3), at(r, 0.85, 0.7)), r.width() * 0.06, r.width() * 0.06);
            // Arrows above and below point outward; their heads meet at 0.05 and 0.95.
            p.drawLine(at(r, 0.5, 0.05), at(r, 0.5, 0.22));
            p.drawLine(at(r, 0.5, 0.78), at(r, 0.5, 0.95));
            p.drawLine(at(r, 0.4, 0.13), at(r, 0.5, 0.05));
            p.drawLine(at(r, 0.6, 0.13), at(r, 0.5, 0.05));
            p.drawLine(at(r, 0.4, 0.87), at(r, 0.5, 0.95));
            p.drawLine(at(r, 0.6, 0.87), at(r, 0.5, 0.95));
        };
        t[QStringLiteral("arrow.up.right.square")] = [](QPainter& p, const QRectF& r, const QColor& c) {
            p.setPen(strokePen(c, r, 0.08));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(QRectF(at(r, 0.12, 0.12), at(r, 0.88, 0.88)), r.width() * 0.12, r.width() * 0.12);
            // A diagonal shaft whose head is two strokes meeting at (0.66, 0.34).
            p.drawLine(at(r, 0.36, 0.64), at(r, 0.66, 0.34));
            p.drawLine(at(r, 0.42, 0.34), at(r, 0.66, 0.34));
            p.drawLine(at(r, 0.66, 0.34), at(r, 0.66, 0.58));
        };
        t[QStringLiteral("arrow.right.circle")] = [](QPainter& p, const QRectF& r, const QColor& c) {
            p.setPen(strokePen(c, r, 0.08));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(QRectF(at(r, 0.08, 0.08), at(r, 0.92, 0.92)));
            p.drawLine(at(r, 0.3, 0.5), at(r, 0.7, 0.5));
            // Both arrowhead strokes meet the shaft's tip at 0.7.
            p.drawLine(at(r, 0.55, 0.35), at(r, 0.7, 0.5));
            p.drawLine(at(r, 0.55, 0.65), at(r, 0.7, 0.5));
        };
        t[QStringLiteral("heart")] = [](QPainter& p, const QRectF& r, const QColor& c) {
            p.setPen(strokePen(c, r, 0.09));
            p.setBrush(Qt::NoBrush);
            // Strokes the shared heart path; heart.fill below fills the same path.
            p.drawPath(heartPath(r));
        };
        t[QStringLiteral("heart.fill")] = [](QPainter& p, const QRectF& r, const QColor& c) {
            p.setPen(Qt::NoPen);
            p.setBrush(c);
            p.drawPath(heartPath(r));
        };
        t[QStringLiteral("pencil")] = [](QPainter& p, const QRectF& r, const QColor& c) {
            QPainterPath path;
            // Five corners, with the tip at the lower left, (0.14, 0.86).
            path.moveTo(at(r, 0.72, 0.14));
            path.lineTo(at(r, 0.86, 0.28));
            path.lineTo(at(r, 0.34, 0.8));
            path.lineTo(at(r, 0.14, 0.86));
            path.lineTo(at(r, 0.2, 0.66));
            path.closeSubpath();
            p.setPen(strokePen(c, r, 0.08));
            p.setBrush(Qt::NoBrush);
            p.drawPath(path);
        };
        t[QStringLiteral("folder")] = [](QPainter& p, const QRectF& r, const QColor& c) {
            QPainterPath path;
            // A closed outline whose tab rises between 40 % and 48 % across.
            path.moveTo(at(r, 0.1, 0.8));
            path.lineTo(at(r, 0.1, 0.22));
            path.lineTo(at(r, 0.4, 0.22));
            path.lineTo(at(r, 0.48, 0.32));
            path.lineTo(at(r, 0.9, 0.32));
            path.lineTo(at(r, 0.9, 0.8));
            path.closeSubpath();
            p.setPen(strokePen(c, r, 0.08));
            p.setBrush(Qt::NoBrush);
            p.drawPath(path);
        };
        t[QStringLiteral("video.fill")] = [](QPainter& p, const QRectF& r, const QColor& c) {
            p.setPen(Qt::NoPen);
            p.setBrush(c);
            // The body and the lens triangle are both filled and do not touch: 0.66 against 0.7.
            p.drawRoundedRect(QRectF(at(r, 0.06, 0.26), at(r, 0.66, 0.74)), r.width() * 0.08, r.width() * 0.08);
            QPainterPath lens;
            lens.moveTo(at(r, 0.7, 0.5));
            lens.lineTo(at(r, 0.94, 0.3));
            lens.lineTo(at(r, 0.94, 0.7));
            lens.closeSubpath();
            p.drawPath(lens);
        };
        t[QStringLiteral("photo.fill")] = [](QPainter& p, const QRectF& r, const QColor& c) {
            p.setPen(Qt::NoPen);
            p.setBrush(c);
            p.drawRoundedRect(QRectF(at(r, 0.08, 0.2), at(r, 0.92, 0.8)), r.width() * 0.08, r.width() * 0.08);
            // The sun and the hill are cut out of the filled frame; the black brush gives the cut
            // full alpha.
            p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
            p.setBrush(Qt::black);
            p.drawEllipse(at(r, 0.32, 0.38), r.width() * 0.07, r.width() * 0.07);
            QPainterPath hill;
            hill.moveTo(at(r, 0.16, 0.72));
            hill.lineTo(at(r, 0.4, 0.5));
            hill.lineTo(at(r, 0.56, 0.62));
            hill.lineTo(at(r, 0.68, 0.52));
            hill.lineTo(at(r, 0.84, 0.72));
            hill.closeSubpath();
            p.drawPath(hill);
            p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        };
        t[QStringLiteral("photo.on.rectangle.angled")] = [](QPainter& p, const QRectF& r, const QColor& c) {
            p.setPen(strokePen(c, r, 0.06));
            p.setBrush(Qt::NoBrush);
            // Only the back frame is rotated, 10° counterclockwise about the center; save and
            // restore keep the front frame upright.
            p.save();
            p.translate(r.center());
            p.rotate(-10);
            p.translate(-r.center());
            p.drawRoundedRect(QRectF(at(r, 0.14, 0.16), at(r, 0.82, 0.66)), r.width() * 0.06, r.width() * 0.06);
            p.restore();
            p.drawRoundedRect(QRectF(at(r, 0.2, 0.32), at(r, 0.9, 0.84)), r.width() * 0.06, r.width() * 0.06);
            QPainterPath hill;
            hill.moveTo(at(r, 0.26, 0.78));
            hill.lineTo(at(r, 0.46, 0.58));
            hill.lineTo(at(r, 0.6, 0.7));
            hill.lineTo(at(r, 0.7, 0.62));
            hill.lineTo(at(r, 0.84, 0.78));
            p.drawPath(hill);
        };
        // Drawn in c but cut out by filledCircleWith, so only the lines' shape matters.
        t[QStringLiteral("plus.circle.fill")] = filledCircleWith([](QPainter& p, const QRectF& r, const QColor& c) {
            p.setPen(strokePen(c, r, 0.1));
            p.drawLine(at(r, 0.5, 0.28), at(r, 0.5, 0.72));
            p.drawLine(at(r, 0.28, 0.5), at(r, 0.72, 0.5));
        });
        t[QStringLiteral("cart")] = [](QPainter& p, const QRectF& r, const QColor& c) {
            QPainterPath path;
            path.moveTo(at(r, 0.06, 0.18));
            path.lineTo(at(r, 0.2, 0.18));
            // One path: the handle from the upper left, then the basket's bottom, its right side
            // and its top edge; the wheels are filled dots.
            path.lineTo(at(r, 0.3, 0.64));
            path.lineTo(at(r, 0.82, 0.64));
            path.lineTo(at(r, 0.9, 0.32));
            path.lineTo(at(r, 0.24, 0.32));
            p.setPen(strokePen(c, r, 0.07));
            p.setBrush(Qt::NoBrush);
            p.drawPath(path);
            p.setPen(Qt::NoPen);
            p.setBrush(c);
            p.drawEllipse(at(r, 0.36, 0.8), r.width() * 0.06, r.width() * 0.06);
            p.drawEllipse(at(r, 0.76, 0.8), r.width() * 0.06, r.width() * 0.06);
        };
        t[QStringLiteral("clock")] = [](QPainter& p, const QRectF& r, const QColor& c) {
            p.setPen(strokePen(c, r, 0.07));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(QRectF(at(r, 0.1, 0.1), at(r, 0.9, 0.9)));
            p.drawLine(at(r, 0.5, 0.5), at(r, 0.5, 0.26));
            // One hand points straight up, the other down to the right.
            p.drawLine(at(r, 0.5, 0.5), at(r, 0.68, 0.6));
        };
        t[QStringLiteral("star.fill")] = [](QPainter& p, const QRectF& r, const QColor& c) {
            QPainterPath star;
            for (int i = 0; i < 10; ++i) {
                // Ten corners, one every 36°, starting straight up (-90°, since y grows downward),
                // alternating between outer radius 0.45 and inner radius 0.19 around (0.5, 0.53).
                const double a = -M_PI / 2 + i * M_PI / 5;
                const double radius = i % 2 == 0 ? 0.45 : 0.19;
                const QPointF pt = at(r, 0.5 + radius * std::cos(a), 0.53 + radius * std::sin(a));
                // The first corner starts the path and the rest extend it.
                i == 0 ? star.moveTo(pt) : star.lineTo(pt);
            }
            star.closeSubpath();
            p.setPen(Qt::NoPen);
            p.setBrush(c);
            p.drawPath(star);
        };
        t[QStringLiteral("play.rectangle.fill")] = [](QPainter& p, const QRectF& r, const QColor& c) {
            p.setPen(Qt::NoPen);
            p.setBrush(c);
            // A filled frame with a play triangle cut out of it.
            p.drawRoundedRect(QRectF(at(r, 0.06, 0.2), at(r, 0.94, 0.8)), r.width() * 0.1, r.width() * 0.1);
            p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
            QPainterPath play;
            play.moveTo(at(r, 0.42, 0.36));
            play.lineTo(at(r, 0.64, 0.5));
            play.lineTo(at(r, 0.42, 0.64));
            play.closeSubpath();
            p.setBrush(Qt::black);
            p.drawPath(play);
            p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        };
        // The settings' group symbols.
        t[QStringLiteral("keyboard")] = [](QPainter& p, const QRectF& r, const QColor& c) {
            p.setPen(strokePen(c, r, 0.07));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(QRectF(at(r, 0.06, 0.24), at(r, 0.94, 0.78)), r.width() * 0.08, r.width() * 0.08);
            p.setPen(Qt::NoPen);
            p.setBrush(c);
            // Two rows of five keys, each 7 % square and 14 % apart; the spacebar follows.
            for (int row = 0; row < 2; ++row)
                for (int col = 0; col < 5; ++col)
                    p.drawRect(QRectF(at(r, 0.18 + col * 0.14, 0.34 + row * 0.13), QSizeF(r.width() * 0.07, r.height() * 0.07)));
            p.drawRect(QRectF(at(r, 0.3, 0.62), at(r, 0.7, 0.68)));
        };
        t[QStringLiteral("chart.bar.fill")] = [](QPainter& p, const QRectF& r, const QColor& c) {
            p.setPen(Qt::NoPen);
            p.setBrush(c);
            const double tops[] = {0.52, 0.3, 0.12};
            // Bars 20 % wide, 28 % apart, rising to the right.
            for (int i = 0; i < 3; ++i)
                p.drawRoundedRect(QRectF(at(r, 0.12 + i * 0.28, tops[i]), at(r, 0.32 + i * 0.28, 0.88)), r.width() * 0.04, r.width() * 0.04);
        };
        t[QStringLiteral("gauge.with.dots.needle.67percent")] = [](QPainter& p, const QRectF& r, const QColor& c) {
            p.setPen(strokePen(c, r, 0.07));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(QRectF(at(r, 0.08, 0.08), at(r, 0.92, 0.92)));
            p.drawLine(at(r, 0.5, 0.56), at(r, 0.7, 0.3));
            p.setPen(Qt::NoPen);
            p.setBrush(c);
            p.drawEllipse(at(r, 0.5, 0.56), r.width() * 0.07, r.width() * 0.07);
            // Since y grows downward, the sines of these angles put every dot above the pivot at
            // (0.5, 0.56), lining the gauge's upper half.
            for (const double angle : {200.0, 240.0, 300.0, 340.0}) {
                const double a = angle * M_PI / 180;
                p.drawEllipse(at(r, 0.5 + 0.28 * std::cos(a), 0.56 + 0.28 * std::sin(a)), r.width() * 0.035, r.width() * 0.035);
            }
        };
        // A small widget: a rounded tile with a filled square and a line of text in it.
        t[QStringLiteral("widget.small")] = [](QPainter& p, const QRectF& r, const QColor& c) {
            p.setPen(strokePen(c, r, 0.07));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(QRectF(at(r, 0.12, 0.12), at(r, 0.88, 0.88)), r.width() * 0.18, r.width() * 0.18);
            p.setPen(Qt::NoPen);
            p.setBrush(c);
            p.drawRoundedRect(QRectF(at(r, 0.3, 0.3), at(r, 0.5, 0.5)), r.width() * 0.04, r.width() * 0.04);
            p.drawRoundedRect(QRectF(at(r, 0.3, 0.6), at(r, 0.7, 0.69)), r.width() * 0.04, r.width() * 0.04);
        };
        t[QStringLiteral("memorychip")] = [](QPainter& p, const QRectF& r, const QColor& c) {
            p.setPen(strokePen(c, r, 0.07));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(QRectF(at(r, 0.22, 0.22), at(r, 0.78, 0.78)), r.width() * 0.06, r.width() * 0.06);
            for (int i = 0; i < 3; ++i) {
                // Three pins on each side, at 34, 50 and 66 %.
                const double d = 0.34 + i * 0.16;
                p.drawLine(at(r, d, 0.06), at(r, d, 0.2));
                p.drawLine(at(r, d, 0.8), at(r, d, 0.94));
                p.drawLine(at(r, 0.06, d), at(r, 0.2, d));
                p.drawLine(at(r, 0.8, d), at(r, 0.94, d));
            }
        };
        t[QStringLiteral("terminal.fill")] = [](QPainter& p, const QRectF& r, const QColor& c) {
            p.setPen(Qt::NoPen);
            p.setBrush(c);
            p.drawRoundedRect(QRectF(at(r, 0.06, 0.16), at(r, 0.94, 0.84)), r.width() * 0.1, r.width() * 0.1);
            p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
            p.setPen(strokePen(Qt::black, r, 0.07));
            // A prompt chevron and an underscore are cut out of the filled window.
            p.drawLine(at(r, 0.22, 0.36), at(r, 0.36, 0.48));
            p.drawLine(at(r, 0.36, 0.48), at(r, 0.22, 0.6));
            p.drawLine(at(r, 0.44, 0.64), at(r, 0.66, 0.64));
            p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        };
        t[QStringLiteral("airplane")] = [](QPainter& p, const QRectF& r, const QColor& c) {
            // One closed outline, symmetric about x = 0.5: the nose at the top, the wing tips at
            // 0.06 and 0.94, the tail at the bottom.
            QPainterPath plane;
            plane.moveTo(at(r, 0.5, 0.06));
            plane.cubicTo(at(r, 0.56, 0.06), at(r, 0.57, 0.14), at(r, 0.57, 0.22));
            plane.lineTo(at(r, 0.57, 0.4));
            plane.lineTo(at(r, 0.94, 0.6));
            plane.lineTo(at(r, 0.94, 0.68));
            plane.lineTo(at(r, 0.57, 0.58));
            plane.lineTo(at(r, 0.56, 0.78));
            plane.lineTo(at(r, 0.68, 0.88));
            plane.lineTo(at(r, 0.68, 0.94));
            plane.lineTo(at(r, 0.5, 0.9));
            plane.lineTo(at(r, 0.32, 0.94));
            plane.lineTo(at(r, 0.32, 0.88));
            plane.lineTo(at(r, 0.44, 0.78));
            plane.lineTo(at(r, 0.43, 0.58));
            plane.lineTo(at(r, 0.06, 0.68));
            plane.lineTo(at(r, 0.06, 0.6));
            plane.lineTo(at(r, 0.43, 0.4));
            plane.lineTo(at(r, 0.43, 0.22));
            plane.cubicTo(at(r, 0.43, 0.14), at(r, 0.44, 0.06), at(r, 0.5, 0.06));
            p.setPen(Qt::NoPen);
            p.setBrush(c);
            p.drawPath(plane);
        };
        t[QStringLiteral("book.pages.fill")] = [](QPainter& p, const QRectF& r, const QColor& c) {
            p.setPen(Qt::NoPen);
            p.setBrush(c);
            // The cover is filled, then a spine line and two text lines are cut out of it.
            p.drawRoundedRect(QRectF(at(r, 0.18, 0.08), at(r, 0.84, 0.92)), r.width() * 0.08, r.width() * 0.08);
            p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
            p.setPen(strokePen(Qt::black, r, 0.06));
            p.drawLine(at(r, 0.3, 0.1), at(r, 0.3, 0.9));
            p.drawLine(at(r, 0.42, 0.3), at(r, 0.72, 0.3));
            p.drawLine(at(r, 0.42, 0.46), at(r, 0.72, 0.46));
            p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        };
        // Added after the entries above, so its names are in the table before the aliases below
        // are resolved.
        addEditorSymbols(t);
        // Names of the settings and the Aerial walkthrough drawn with the nearest symbol above.
        const std::pair<const char*, const char*> nearest[] = {
            {"gearshape.fill", "gearshape"}, {"gear", "gearshape"}, {"info.circle.fill", "info.circle"},
            {"cart.fill", "cart"}, {"folder.fill.badge.plus", "folder"}, {"folder.badge.plus", "folder"},
            {"folder.circle.fill", "folder"}, {"externaldrive", "square.and.arrow.down"}, {"lock.display", "display"},
            {"puzzlepiece.extension.fill", "square.and.arrow.up"}, {"wand.and.stars", "sparkles"}, {"play.tv.fill", "play.rectangle.fill"},
            {"arrow.down.circle.fill", "square.and.arrow.down"}, {"arrow.triangle.2.circlepath", "arrow.clockwise"},
            {"arrow.clockwise.circle.fill", "arrow.clockwise"}, {"link.circle.fill", "rectangle.on.rectangle"},
            {"doc.badge.plus", "plus.circle.fill"}, {"lightbulb.fill", "star.fill"}, {"party.popper.fill", "sparkles"},
            {"safari.fill", "globe"}, {"brain", "sparkles"}, {"link", "rectangle.on.rectangle"},
            {"sparkles.tv", "sparkles"}, {"speedometer", "gauge.with.dots.needle.67percent"},
        };
        // An alias is added only if its name has no drawing yet and its target has one:
        // "wand.and.stars" keeps its own drawing from addEditorSymbols and does not become
        // sparkles. Pairs are handled in order, so an alias can target another alias only if that
        // one comes earlier in the list.
        for (const auto& [alias, drawn] : nearest)
            if (!t.contains(QLatin1String(alias)) && t.contains(QLatin1String(drawn)))
                addAlias(t, QLatin1String(alias), QLatin1String(drawn));
        return t;
    }();
    return table;
}
}

namespace SymbolIcon {
// True only for names in the table, aliases included; paint still draws a dot for any other name.
bool has(const QString& name) { return drawers().contains(name); }

void paint(QPainter& painter, const QString& name, const QRectF& rect, const QColor& color)
{
    // Save and restore keep every pen, brush, transform and composition change made by a drawer
    // from reaching the caller's painter.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The first call to drawers, from here or from has, builds the table.
    const auto it = drawers().constFind(name);
    if (it != drawers().constEnd()) {
        (*it)(painter, rect, color);
    } else {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        // Fallback for unknown names: a filled dot 40 % of the rectangle across.
        painter.drawEllipse(rect.center(), rect.width() * 0.2, rect.height() * 0.2);
    }
    painter.restore();
}

// A screen asks for the same few symbols in each of its rows (a grid of cards asks for each symbol
// once per card): each is drawn once and shared. Pictures belong to the window's thread.
static bool shareable() { return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread(); }

QPixmap pixmap(const QString& name, int size, const QColor& color, qreal devicePixelRatio)
{
    // The key holds every input that changes the pixels, so calls that differ only in device pixel
    // ratio get separate pixmaps.
    const QString key = QStringLiteral("SymbolIcon:%1:%2:%3:%4").arg(name).arg(size).arg(color.rgba()).arg(devicePixelRatio);
    QPixmap pm;
    // QPixmapCache may be used only from the application's main thread; on any other thread each
    // call draws anew.
    if (shareable() && QPixmapCache::find(key, &pm))
        return pm;
    // Physical pixels: size 24 at ratio 2 gives 48 x 48, while the painter still works in the 24 x
    // 24 logical rectangle.
    pm = QPixmap(QSize(size, size) * devicePixelRatio);
    pm.setDevicePixelRatio(devicePixelRatio);
    // Starting transparent makes cut-out details real holes.
    pm.fill(Qt::transparent);
    {
        // The painter's scope ends before the pixmap is cached or returned, so the drawing is
        // finished first.
        QPainter p(&pm);
        paint(p, name, QRectF(0, 0, size, size), color);
    }
    // The cache may evict entries once it exceeds its limit; a later miss just draws again.
    if (shareable())
        QPixmapCache::insert(key, pm);
    return pm;
}

QIcon icon(const QString& name, const QColor& color)
{
    // A static hash with no locking; the shareable checks keep all access to it on the main
    // thread.
    static QHash<QPair<QString, QRgb>, QIcon> drawn;
    const QPair<QString, QRgb> key(name, color.rgba());
    if (shareable()) {
        if (const auto it = drawn.constFind(key); it != drawn.constEnd())
            return *it;
    }
    QIcon icon;
    // Five sizes, each drawn through pixmap at its default device pixel ratio, so each one is also
    // cached there.
    for (int size : {12, 16, 24, 32, 48})
        icon.addPixmap(pixmap(name, size, color));
    if (shareable()) {
        // Cleared all at once when it reaches 512 entries, which bounds its memory; later calls
        // just draw again.
        if (drawn.size() >= 512)
            drawn.clear();
        drawn.insert(key, icon);
    }
    return icon;
}
}
