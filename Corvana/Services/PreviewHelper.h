#pragma once
#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

// PNG previews for marketplace uploads: a still of a video, a scaled copy of an image, and an
// HTML overlay laid over either, drawn by an off-screen confined web view.
namespace PreviewHelper {

// The frame at 1.0 s, else at 0.25 s (a time at or past the end counts as no frame), upright and
// at the video's own pixel size. False when no frame could be taken or the file was not written.
bool writeVideoSnapshot(const QUrl& video, const QUrl& destination);

// The image scaled to fit 1280 wide (wider than 16:9) or 720 high (otherwise). False when the
// image cannot be read (or is too large to decode) or the file was not written.
bool writeImagePreview(const QUrl& image, const QUrl& destination);

// The preview size of an image of `size` (its shown size), or none when that size gives no finite
// aspect ratio.
std::optional<QSize> imagePreviewSize(const QSizeF& size);
// The image scaled to imagePreviewSize, null when it cannot be read.
QImage scaledImagePreview(const QString& path);

// The page the overlay writers draw: black ground, the background picture (PNG bytes; empty: none)
// covering the view, and the sanitised overlay above it, under the overlay's security policy.
QString overlayPreviewPage(const QByteArray& backgroundPng, const QString& overlayHTML);

// The overlay writers' limits: how long the page may take to load and the snapshot to arrive.
inline constexpr int pageWaitMs = 2500;
inline constexpr int snapshotWaitMs = 2000;
// The overlay preview's size in pixels.
inline const QSize overlayPreviewSize{1280, 720};

struct FromVideo {
    std::optional<QUrl> url; // none: no background
};
struct FromImage {
    QUrl url;
};
// Draws the overlay over the video's frame at 0.2 s (or the scaled image) in a 1280 x 720 web view
// and writes the picture as PNG. Returns at once; `done` is called exactly once on the GUI thread,
// with true when the picture was written. Nothing waits in a nested event loop: timers give the
// page and snapshot limits, after which the view is deleted. Must be called on the GUI thread.
void writeOverlayPreview(const FromVideo& source, const QString& overlayHTML, const QUrl& destination,
                         std::function<void(bool)> done);
void writeOverlayPreview(const FromImage& source, const QString& overlayHTML, const QUrl& destination,
                         std::function<void(bool)> done);

}
