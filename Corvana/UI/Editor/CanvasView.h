#pragma once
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

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::shared_ptr<WallpaperEditorViewModel> m_model;
};
