#pragma once
#include "Platform/Error.h"

#include <QImage>
#include <QSize>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

// The file side of the library's imports and previews: what lands in the managed folder for a
// video, an animated GIF or a still image, and the preview beside it. These functions touch no
// record and may run on a worker thread. A failed import removes what it wrote. An import's source
// that is not a regular file (a named pipe or a link to one, a device, a folder) is refused at once,
// before anything opens it by its name: "NSPOSIXErrorDomain" EINVAL, "Not a regular file: <path>".
namespace MediaImport {

struct ImportedMedia {
    QString destination;            // the media file in the managed folder
    std::optional<QString> preview; // its preview, when one was written
    std::optional<int> width;
    std::optional<int> height;
    std::optional<qint64> fileSize;
    QString fileType;               // "mp4", or the image's lower-case extension
};

// Fractions from 0 to 1; returning false stops the import (it then fails and cleans up).
using Progress = std::function<bool(double)>;

// The library's errors ("WallpaperManager" domain).
Error managerError(int code);

// The largest GIF canvas (or frame) imported: as much as a marketplace GIF preview holds. A
// 4096 x 4096 animation is already 64 MB a frame before it is encoded; a GIF declaring more (a
// 35-byte file may declare 65535 x 65535) is refused before anything of its size is decoded.
inline constexpr qint64 maxGifCanvasPixels = 4096ll * 4096ll;

// TooLarge: the GIF declares a canvas or a frame beyond maxGifCanvasPixels; importGif refuses it.
// Invalid for anything but a regular file, at once.
enum class GifKind { Invalid, SingleFrame, Animated, TooLarge };
GifKind probeGif(const QString& path);

// An animated GIF to "video_<UUID>.mp4": H.264 at 4 Mbit/s, frames fitted onto the canvas over
// black, each shown for its own delay. Errors: "gif" 1 for an unreadable GIF, "gif" 2 when its
// canvas or a frame is beyond maxGifCanvasPixels (the error names the size; nothing is decoded)
// or the encoder refuses the size, "gif" 4 when no frame could be written, or the writer's own.
Result<ImportedMedia> importGif(const QString& source, const QString& folder, const Progress& progress = {});

// A video to "video_<UUID>.mp4", remuxed or re-encoded; an MP4 this system can't convert is copied
// as it is. Errors: "WallpaperManager" 101 for anything else, or the conversion's own.
Result<ImportedMedia> importVideo(const QString& source, const QString& folder, const Progress& progress = {});

// A still image to "image_<UUID>.<ext>", converted to PNG for WebP/HEIC/HEIF/AVIF. Errors:
// "WallpaperManager" 103 when the file is no image this system can decode, 102 when the PNG can't
// be written, or the copy's own.
Result<ImportedMedia> importImage(const QString& source, const QString& folder);

// The times tried for the preview frame of an imported video (duration unknown: 0 and 0.5 s).
std::vector<double> importProbeTimes(std::optional<double> durationSeconds);
// The times tried when a preview is made later (duration unknown: 0, 0.25 and 1 s).
std::vector<double> repairProbeTimes(std::optional<double> durationSeconds);

// The first frame obtained at `times`, tried in order (then the first decodable frame), fitted
// into maxWidth x maxHeight with its aspect kept. Null when no frame can be read.
QImage makeVideoThumbnail(const QString& video, const std::vector<double>& times, int maxWidth = 640, int maxHeight = 640);
// A video looked at once, for an import: its upright size and its preview picture (the frame at
// the import's probe times, else the first that decodes, fitted into 640 x 640). An error when it
// can't be opened ("The video could not be read: …"), has no picture size or no picture of it
// decodes.
struct VideoLook {
    QSize size;
    QImage frame;
};
Result<VideoLook> lookAtVideo(const QString& video);

// The library's one answer to "is this file usable media", for every way a file comes in (files
// chosen on this computer, downloads, local copies of remote files, the converting imports): a
// regular, non-empty file that decodes as the kind claimed, whole enough to be shown.
// - A picture: its header gives a size, decoding it stays within the image reader's memory limit,
//   and its body decodes: into previewSide when it is larger than twice that, else as small as the
//   reader decodes cheaply.
// - A video: see lookAtVideo.
// Gives the upright size and the picture its preview is made of (null for a picture no larger than
// twice previewSide: it is its own preview). The error's description says what is wrong, in words
// for the person who chose or asked for the file.
constexpr int previewSide = 512;
struct MediaLook {
    QSize size;
    QImage preview;
};
Result<MediaLook> lookAtMedia(const QString& path, bool isVideo);
// The video's duration in seconds, when known.
std::optional<double> videoDuration(const QString& video);

// Writes the preview of a video (a frame, or a transparent 64 x 64 placeholder when none can be
// read) or of an image (a thumbnail of at most 512 pixels), with the permission bits of the file it
// pictures less the umask. Gives false when nothing was written.
bool writeVideoPreview(const QString& video, const QString& preview, const std::vector<double>& times,
                       bool placeholderOnFailure);
bool writeImagePreview(const QString& image, const QString& preview);

}
