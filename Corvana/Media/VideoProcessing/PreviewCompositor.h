#pragma once
#include "Media/VideoProcessing/LayerCompositor.h"
#include "Models/WallpaperProject.h"

#include <QImage>
#include <QObject>
#include <QSizeF>
#include <optional>

// One still frame of a project at a given time, with the timeline renderer's layer rules but no
// video file: video layers show their first frame (their keyframes still move them), image layers
// their picture, web, particle and 3D-model layers nothing, all over black.
class PreviewCompositor : public QObject {
    Q_OBJECT
    Q_PROPERTY(QImage currentFrame READ currentFrame NOTIFY currentFrameChanged)

public:
    explicit PreviewCompositor(QObject* parent = nullptr) : QObject(parent) {}

    // An image of the canvas size, or none when the canvas has no pixels.
    std::optional<QImage> compositePreview(const WallpaperProject& project, double time, const QSizeF& canvasSize) const;
    // One layer's picture fitted and centred in the canvas, or a null image.
    Image getLayerImageForPreview(const EditorLayer& layer, const QSizeF& canvasSize) const;

    // The last preview for views that observe it (compositePreview leaves it alone).
    QImage currentFrame() const { return m_currentFrame; }

Q_SIGNALS:
    void currentFrameChanged();

private:
    LayerCompositor m_compositor;
    QImage m_currentFrame;
};
