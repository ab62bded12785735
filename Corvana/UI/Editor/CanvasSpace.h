#pragma once
#include "Models/EditorLayer.h"

#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <optional>

// The geometry every placement in the editor shares. Canvas space is the main display in pixels
// (1920 x 1080 without one), origin top left, y down. A layer's box is its position (top-left
// corner) and its natural size times its scale; its rotation turns about the box's centre.
namespace CanvasSpace {

// The size of web, particle and 3D-model layers, and of media that cannot be read.
inline const QSizeF fallbackNaturalSize{400, 300};

// The main display's size in pixels, read anew on each call.
QSize canvasSize();

// The address of an image or video layer's media; none for the other kinds.
std::optional<QUrl> mediaURL(const EditorLayer& layer);

// The natural size of a layer in canvas pixels: an image's upright pixel size, a video's upright
// display size (rotation applied), 400 x 300 for the other kinds and for unreadable media. A zero
// or non-finite dimension also gives 400 x 300. Media results are cached by file, modification
// time and size, so the file is probed once while unchanged. Safe to call from any thread; the
// first call for a file reads it, so keep it off the GUI thread where a stall matters (paint,
// drag): use cachedNaturalSize there.
QSizeF naturalSize(const EditorLayer& layer);
QSizeF mediaNaturalSize(EditorLayer::Kind kind, const QUrl& url);
// The cached answer without touching the file: none when the media has not been probed yet (the
// fallback kinds always answer).
std::optional<QSizeF> cachedNaturalSize(const EditorLayer& layer);
// Forgets every cached size (tests).
void clearNaturalSizeCache();

// The layer's unrotated box on the canvas.
QRectF layerBox(const LayerTransform& transform, const QSizeF& naturalSize);

}
