#pragma once
// Helpers of the import tests: GIFs written with giflib (exact delays and canvases), HEIC and
// AVIF pictures written with libheif, and PNG headers that promise huge sizes.
#include <QByteArray>
#include <QColor>
#include <QRect>
#include <QStringList>
#include <QSize>
#include <QString>
#include <vector>

namespace ImportSupport {
struct GifFrame {
    QRect rect;
    QColor color;
    int delayCs = 10;  // -1: no graphic control block at all
};
bool writeGif(const QString& path, QSize screen, const std::vector<GifFrame>& frames);
// A one-colour HEIF picture: AV1 inside for a name ending in ".avif", else HEVC.
bool writeHeic(const QString& path, QSize size, const QColor& color);
// A valid PNG header announcing `size` with almost no pixel data.
bool writeHugePngHeader(const QString& path, QSize size);
// A GIF of `frames` 1 x 1 frames whose header and image descriptors declare the given sizes (the
// image data is short, as an attacker's would be): 35 bytes for one frame.
QByteArray gifDeclaring(quint16 screenW, quint16 screenH, quint16 frameW, quint16 frameH, int frames = 1);
// Lists the names in a folder (empty when it does not exist).
QStringList entries(const QString& folder);
}
