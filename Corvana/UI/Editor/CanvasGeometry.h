#pragma once
#include "Models/EditorLayer.h"

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <functional>
#include <optional>

// The canvas's arithmetic, free of any drawing: how the canvas fits its space, the grid, snapping,
// and where the placement actions put a layer. Sizes are in canvas pixels unless named "points".
namespace CanvasGeometry {

// The canvas box in the space given to the canvas view (32-point margins, at least 100 points in
// the limiting direction, centred) and the points drawn per canvas pixel.
struct CanvasFit {
    QRectF box;
    double displayScale = 1;
};
// W / H with H taken as at least 1.
double aspectRatio(const QSizeF& canvas);
CanvasFit fitCanvas(const QSizeF& space, const QSizeF& canvas);

// The snapping step: the canvas width over one more than the mean of the two line counts; 50 when
// that mean is not positive.
double gridSize(int verticalLines, int horizontalLines, double canvasWidth);
// Where the drawn lines fall along one side `length` long: length / (count + 1) × i for i = 1…count.
QList<double> gridLinePositions(int count, double length);

// `value` to the nearest multiple of `step`; a value exactly halfway goes away from zero.
double snapped(double value, double step);

// Keeps a box of `boxSize` inside the canvas: first not past the right/bottom edge, then not
// before the left/top one (a box larger than the canvas sits at 0).
QPointF clampedPosition(QPointF position, const QSizeF& boxSize, const QSizeF& canvas);

// The scale and position that fit the whole box inside the canvas, centred ("Fit to Canvas"), or
// make it cover the canvas, centred ("Fill Canvas").
LayerTransform fitted(LayerTransform transform, const QSizeF& naturalSize, const QSizeF& canvas);
LayerTransform filled(LayerTransform transform, const QSizeF& naturalSize, const QSizeF& canvas);
// The position that centres the box at its current scale.
QPointF centredPosition(const QSizeF& scale, const QSizeF& naturalSize, const QSizeF& canvas);

// A layer's box as drawn on the displayed canvas, in points: its size and its centre.
struct DisplayedBox {
    QSizeF size;
    QPointF centre;
};
DisplayedBox displayedBox(const LayerTransform& transform, const QSizeF& naturalSize, double displayScale);

}

// The interactive outline over the selected layer: moving it (with optional snapping), resizing it
// by a corner (each axis on its own, factors within 0.1…5), and the placement actions. It writes
// only the layer's transform, through `write`; `read` gives the current one. Gesture translations
// are in displayed points since the pointer went down; a drag shorter than `minimumDragDistance`
// points has not begun.
class ProportionalSelectionFrame {
public:
    enum class Corner { topLeft, topRight, bottomLeft, bottomRight };
    static constexpr double minimumDragDistance = 10;
    static constexpr double minimumScale = 0.1;
    static constexpr double maximumScale = 5;

    struct Binding {
        std::function<LayerTransform()> read;
        std::function<void(const LayerTransform&)> write;
    };

    // Whether a pointer moved by `translation` points since it went down starts a drag.
    static bool dragHasBegun(QPointF translation);

    ProportionalSelectionFrame(Binding layer, QSizeF naturalSize, double displayScale, QSizeF logicalSize,
                               bool snapToGrid, double gridSize);

    // The frame's rectangle in displayed points (the unrotated box) and where each handle sits.
    QRectF frameRect() const;
    QPointF handleCentre(Corner corner) const;

    // A move or resize drag: begin records the start, change writes the layer, end forgets it.
    // A change before begin (or after end) writes nothing.
    void beginMove();
    void changeMove(QPointF translation);
    void beginResize();
    void changeResize(Corner corner, QPointF translation);
    void endGesture();

    void fillCanvas();
    void centerOnCanvas();
    void resetTransform();

private:
    Binding m_layer;
    QSizeF m_natural;
    double m_displayScale;
    QSizeF m_canvas;
    bool m_snap;
    double m_gridSize;
    std::optional<QPointF> m_dragStart;
    struct ResizeStart {
        QPointF pos;
        QSizeF scale;
    };
    std::optional<ResizeStart> m_resizeStart;
};
