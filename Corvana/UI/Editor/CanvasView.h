#pragma once
#include <QSizeF>
#include <QUuid>
#include <QWidget>
#include <memory>

class WallpaperEditorViewModel;

// The editor's canvas: the layers drawn on a scaled picture of the main display, the grid and the
// selection frame. The editor window keeps it at 16:9 inside the canvas pane. It reads and writes
// the view-model (project, selectedLayerId, snapToGrid; showGrid, grid lines and pausedLayerIds
// from viewState()).
// Stand-in until the canvas is built: a dark 16:9 ground naming the visible layers.
class CanvasView : public QWidget {
    Q_OBJECT
public:
    explicit CanvasView(std::shared_ptr<WallpaperEditorViewModel> model, QWidget* parent = nullptr);

    // "Fit to Canvas": the first layer with the id is scaled uniformly to fit inside a canvas of
    // `logicalSize` canvas pixels and centred (position written first, then scale; rotation and
    // opacity stay). False, and nothing written, when no layer has the id.
    static bool fitLayerToCanvas(WallpaperEditorViewModel& model, const QUuid& layerId, const QSizeF& logicalSize);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::shared_ptr<WallpaperEditorViewModel> m_model;
};
