#pragma once
#include "Models/EditorLayer.h"
#include "Models/WallpaperProject.h"

#include <QImage>
#include <QPainter>
#include <optional>
#include <QSet>

// What the canvas shows for one layer, and when that content (an image loader, a video player, a
// web item, a particle item) may be kept. Two values are equal when the blend mode, the playing
// flag, the kind, id and source (URL, HTML text or particle settings) and the displayed size are
// the same; the layer's position, rotation, opacity, keyframes and other properties do not count,
// so moving, turning or fading a layer never rebuilds its content. 3D-model layers are never equal.
struct StableLayerContent {
    EditorLayer layer;
    double displayW = 0;
    double displayH = 0;
    bool isPlaying = true;
    BlendMode blendMode = BlendMode::normal;

    bool operator==(const StableLayerContent& other) const;
};

namespace CanvasContent {

// One layer the canvas draws: its place in the project's list and whether it plays.
struct DrawnLayer {
    qsizetype index;
    bool isPlaying;
};
// The visible layers in list order (the first at the bottom; zIndex is not consulted); a layer
// whose id is in `paused` does not play.
QList<DrawnLayer> drawnLayers(const WallpaperProject& project, const QSet<QUuid>& paused);

// One premultiplied RGBA pixel of layer `source` over `backdrop` as the canvas shows the mode:
// plusLighter adds, min(1, s + b); plusDarker is max(0, s + b − 1) (for opaque colour); the other
// sixteen are the renderer's blends.
void blendPixel(CanvasBlendMode mode, const float source[4], const float backdrop[4], float out[4]);
// The painter's own composition mode for the modes whose formula on premultiplied colour is
// exactly the canvas's (source-over, plus-lighter and the separable modes but the dodge, burn and
// soft-light ones); none for the others, which go through blendPixel.
std::optional<QPainter::CompositionMode> painterMode(CanvasBlendMode mode);
// Composites `layer` onto `backdrop` pixel by pixel with the mode; both are premultiplied ARGB32
// pictures of the same size. Pixels where the layer is transparent stay as they are.
void blendImage(CanvasBlendMode mode, const QImage& layer, QImage& backdrop);

}
