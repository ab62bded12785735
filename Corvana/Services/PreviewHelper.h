#pragma once
#include <QUrl>

// Still PNG previews of media files for uploads. Each writer replaces the destination file and
// reports whether PNG data was made (a failed write of that data is not reported). Synchronous:
// call them off the main thread for large files.
namespace PreviewHelper {
// The upright frame at 1.0 s of a local video, else the one at 0.25 s, at the video's own size.
bool writeVideoSnapshot(const QUrl& video, const QUrl& destination);
// The whole image scaled to 1280 wide when it is wider than 16:9, else to 720 high (a 1920 x 1080
// image gives 1280 x 720); false when the file is no readable image or has no area.
bool writeImagePreview(const QUrl& image, const QUrl& destination);
}
