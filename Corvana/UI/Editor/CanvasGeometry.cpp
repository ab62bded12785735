/*
 * Pure canvas arithmetic, plus the selection frame that edits one layer's transform. The free
 * functions fit the canvas into its view, space the grid, snap and clamp positions, and compute
 * the Fit, Fill and Centre placements, and ProportionalSelectionFrame calls them as it writes. The
 * frame holds no transform of its own: each call reads the current one through its binding and
 * writes the result back. A gesture runs begin, then any number of changes, then endGesture. Each
 * change is measured from what begin recorded, not from the previous change.
 */
#include "UI/Editor/CanvasGeometry.h"

#include <algorithm>
#include <cmath>

namespace CanvasGeometry {

// Dividing by at least 1 keeps a zero height from giving an infinite ratio: a 1920 x 0 canvas
// reads as 1920.
double aspectRatio(const QSizeF& canvas) { return canvas.width() / std::max(canvas.height(), 1.0); }

// Works in points, and 64 is the two 32-point margins together. Example: space 1000 x 700 and
// canvas 1920 x 1080 give a ≈ 1.778 against 936 / 636 ≈ 1.472, so width limits. The box is 936 x
// 526.5 at (32, 86.75), with scale 936 / 1920 = 0.4875.
CanvasFit fitCanvas(const QSizeF& space, const QSizeF& canvas)
{
    const double a = aspectRatio(canvas);
    const double availableW = space.width() - 64;
    const double availableH = space.height() - 64;
    // Height limits when the canvas is narrower than the free area. With under one point of height
    // left, the ratio is compared with the width alone instead of dividing by a tiny height.
    const bool heightLimits = availableH >= 1 ? a < availableW / availableH : a < availableW;
    QSizeF shown;
    if (heightLimits) {
        // The 100-point floor can make the box larger than the space; the origin then goes
        // negative and the box stays centred.
        const double h = std::max(availableH, 100.0);
        shown = {h * a, h};
    } else {
        const double w = std::max(availableW, 100.0);
        shown = {w, w / a};
    }
    const QPointF origin((space.width() - shown.width()) / 2, (space.height() - shown.height()) / 2);
    return {QRectF(origin, shown), canvas.width() > 0 ? shown.width() / canvas.width() : 1.0};
}

// Example: 3 vertical and 5 horizontal lines on a 1920-pixel canvas give a mean of 4 and a step of
// 1920 / 5 = 384. The same step serves both axes.
double gridSize(int verticalLines, int horizontalLines, double canvasWidth)
{
    const double mean = (double(verticalLines) + double(horizontalLines)) / 2;
    return mean <= 0 ? 50 : canvasWidth / (mean + 1);
}

QList<double> gridLinePositions(int count, double length)
{
    QList<double> positions;
    // Example: 3 lines over 400 points fall at 100, 200 and 300. A count of 0 or less gives no
    // positions.
    for (int i = 1; i <= count; ++i)
        positions.append(length / (count + 1) * i);
    return positions;
}

double snapped(double value, double step)
{
    // A zero, negative or NaN step and a non-finite value pass through unchanged. Example: 125
    // with step 50 is 2.5 steps and becomes 150.
    if (!(step > 0) || !std::isfinite(value))
        return value;
    return std::round(value / step) * step;  // std::round takes halves away from zero
}

QPointF clampedPosition(QPointF position, const QSizeF& boxSize, const QSizeF& canvas)
{
    // Right and bottom come first, so a box wider than the canvas goes negative here and is then
    // set to 0. Example: x 1800, a box 300 wide and a canvas 1920 wide give 1620.
    double x = std::min(position.x(), canvas.width() - boxSize.width());
    double y = std::min(position.y(), canvas.height() - boxSize.height());
    // A NaN position (a hand-made project) also lands at 0.
    if (!(x >= 0))
        x = 0;
    if (!(y >= 0))
        y = 0;
    return {x, y};
}

// A zero natural or canvas size can make the factor infinite, NaN or zero; each of these becomes
// 1.
static double safeFactor(double s) { return std::isfinite(s) && s > 0 ? s : 1.0; }

LayerTransform fitted(LayerTransform transform, const QSizeF& natural, const QSizeF& canvas)
{
    // Example: natural 400 x 300 on 1920 x 1080 gives min(4.8, 3.6) = 3.6, a 1440 x 1080 box at
    // (240, 0). Rotation and opacity pass through.
    const double s = safeFactor(std::min(canvas.width() / natural.width(), canvas.height() / natural.height()));
    transform.position = {(canvas.width() - natural.width() * s) / 2, (canvas.height() - natural.height() * s) / 2};
    transform.scale = {s, s};
    return transform;
}

LayerTransform filled(LayerTransform transform, const QSizeF& natural, const QSizeF& canvas)
{
    // The larger factor covers the canvas. 400 x 300 on 1920 x 1080 gives 4.8, a 1920 x 1440 box
    // at (0, -180), with the overflow split evenly.
    const double s = safeFactor(std::max(canvas.width() / natural.width(), canvas.height() / natural.height()));
    transform.scale = {s, s};
    transform.position = {(canvas.width() - natural.width() * s) / 2, (canvas.height() - natural.height() * s) / 2};
    return transform;
}

QPointF centredPosition(const QSizeF& scale, const QSizeF& natural, const QSizeF& canvas)
{
    return {(canvas.width() - natural.width() * scale.width()) / 2,
            (canvas.height() - natural.height() * scale.height()) / 2};
}

DisplayedBox displayedBox(const LayerTransform& t, const QSizeF& natural, double s)
{
    const QSizeF size(natural.width() * t.scale.width() * s, natural.height() * t.scale.height() * s);
    // Example: position (100, 50), natural 400 x 300, scale 1 and s 0.5 give size 200 x 150 and
    // centre (150, 100).
    return {size, QPointF(s * t.position.x() + size.width() / 2, s * t.position.y() + size.height() / 2)};
}

}

using namespace CanvasGeometry;

bool ProportionalSelectionFrame::dragHasBegun(QPointF translation)
{
    // A translation of (6, 8) is exactly 10 points and counts as begun.
    return std::hypot(translation.x(), translation.y()) >= minimumDragDistance;
}

ProportionalSelectionFrame::ProportionalSelectionFrame(Binding layer, QSizeF naturalSize, double displayScale,
                                                       QSizeF logicalSize, bool snapToGrid, double gridSize)
    : m_layer(std::move(layer)), m_natural(naturalSize), m_displayScale(displayScale > 0 ? displayScale : 1.0),
      m_canvas(logicalSize), m_snap(snapToGrid), m_gridSize(gridSize)
{
}

QRectF ProportionalSelectionFrame::frameRect() const
{
    const LayerTransform t = m_layer.read();
    const double s = m_displayScale;
    return {s * t.position.x(), s * t.position.y(), m_natural.width() * t.scale.width() * s,
            m_natural.height() * t.scale.height() * s};
}

QPointF ProportionalSelectionFrame::handleCentre(Corner corner) const
{
    const QRectF r = frameRect();
    switch (corner) {
    case Corner::topLeft: return r.topLeft();
    case Corner::topRight: return {r.right(), r.top()};
    case Corner::bottomLeft: return {r.left(), r.bottom()};
    case Corner::bottomRight: return r.bottomRight();
    }
    return r.topLeft();
}

void ProportionalSelectionFrame::beginMove() { m_dragStart = m_layer.read().position; }

void ProportionalSelectionFrame::changeMove(QPointF translation)
{
    if (!m_dragStart)
        return;
    LayerTransform t = m_layer.read();
    // Points become canvas pixels: at display scale 0.5, a 20-point drag moves the layer 40
    // pixels.
    QPointF p = *m_dragStart + translation / m_displayScale;
    // Snapping comes before clamping, so near the right or bottom edge the clamp can leave the
    // position off the grid.
    if (m_snap)
        p = {snapped(p.x(), m_gridSize), snapped(p.y(), m_gridSize)};
    t.position = clampedPosition(
        p, QSizeF(m_natural.width() * t.scale.width(), m_natural.height() * t.scale.height()), m_canvas);
    m_layer.write(t);
}

void ProportionalSelectionFrame::beginResize()
{
    const LayerTransform t = m_layer.read();
    m_resizeStart = ResizeStart{t.position, t.scale};
}

void ProportionalSelectionFrame::changeResize(Corner corner, QPointF translation)
{
    if (!m_resizeStart)
        return;
    const double dx = translation.x() / m_displayScale;
    const double dy = translation.y() / m_displayScale;
    const double w = m_natural.width(), h = m_natural.height();
    const QPointF p0 = m_resizeStart->pos;
    const QSizeF s0 = m_resizeStart->scale;
    // A left or top corner moves the position by the delta and takes the same amount off the size.
    // Example: natural width 400, start scale 1, left handle dragged 40 pixels right: x grows by
    // 40 and sx = 1 - 40/400 = 0.9, so the right edge stays put.
    const bool left = corner == Corner::topLeft || corner == Corner::bottomLeft;
    const bool top = corner == Corner::topLeft || corner == Corner::topRight;
    double x = left ? p0.x() + dx : p0.x();
    double sx = left ? s0.width() - dx / w : s0.width() + dx / w;
    double y = top ? p0.y() + dy : p0.y();
    double sy = top ? s0.height() - dy / h : s0.height() + dy / h;
    // Each axis is limited on its own, so the aspect ratio is not kept.
    const auto limit = [](double f) { return std::max(std::min(f, maximumScale), minimumScale); };
    sx = limit(sx);
    sy = limit(sy);
    const QPointF p = clampedPosition({x, y}, QSizeF(w * sx, h * sy), m_canvas);

    // Two writes, as a binding sees them: the position, then the scale.
    LayerTransform t = m_layer.read();
    t.position = p;
    m_layer.write(t);
    t = m_layer.read();
    t.scale = {sx, sy};
    m_layer.write(t);
}

void ProportionalSelectionFrame::endGesture()
{
    // Clearing both makes any change that arrives after the gesture write nothing.
    m_dragStart.reset();
    m_resizeStart.reset();
}

void ProportionalSelectionFrame::fillCanvas() { m_layer.write(filled(m_layer.read(), m_natural, m_canvas)); }

void ProportionalSelectionFrame::centerOnCanvas()
{
    LayerTransform t = m_layer.read();
    // Keeps the current scale and moves only the box.
    t.position = centredPosition(t.scale, m_natural, m_canvas);
    m_layer.write(t);
}

void ProportionalSelectionFrame::resetTransform() { m_layer.write(LayerTransform::identity()); }
