#pragma once
#include <QImage>
#include <QList>
#include <QSize>
#include <QString>
#include <optional>
#include <sys/types.h>

// Still-image work of the library's imports: converting the formats the library keeps only as
// PNG (WebP through Qt's image plug-ins, HEIC/HEIF/AVIF through libheif), reading an image's
// upright pixel size and making small upright thumbnails.
namespace ImageImport {

// True for the lower-case extensions stored as PNG: "webp", "heic", "heif", "avif".
bool isConvertedToPng(const QString& lowerExtension);

enum class ConvertFailure {
    Unsupported, // the source can't be opened or decoded
    Finalize,    // the PNG could not be written
};

// Decodes the first image of the open file `sourceFd`, of the kind its name's lower-case extension
// `lowerExtension` says, and writes it as PNG at `destination` (written under a temporary name and
// renamed, so a failure leaves no file there), with the permission bits a copy of the source gets
// (its own less the umask) from its creation on. The file is read through its descriptor, never
// opened again by its name. HEIF images come out with their rotation and mirroring applied.
std::optional<ConvertFailure> convertToPng(int sourceFd, const QString& lowerExtension, const QString& destination);

struct PixelSize {
    std::optional<int> width;
    std::optional<int> height;
};
// The pixel size as shown: width and height exchanged when the image's orientation turns it by a
// quarter (orientations 5 to 8). Unknown when the file can't be read as an image.
PixelSize readPixelSize(const QString& path);

// The image scaled to at most `maxPixelSize` on its longer side (never enlarged), with its
// orientation applied. Null when the image can't be decoded within the reader's memory limit.
QImage thumbnail(const QString& path, int maxPixelSize);

// The whole image upright (HEIC, HEIF and AVIF through libheif, the rest through Qt's readers).
// Null when it can't be read.
QImage read(const QString& path);
// The image upright, decoded no larger than it takes to fill each of `frames` when scaled with its
// shape kept and cropped (a JPEG decodes at 1/2, 1/4 or 1/8 of its size when that is enough; a
// HEIF file's own thumbnail stands in when it is large enough). Never enlarged. Null when it can't
// be read.
QImage readToFill(const QString& path, const QList<QSize>& frames);
// Whether `path` looks like an image one of those readers can open (headers only).
bool canRead(const QString& path);

// Writes `image` as PNG (temporary name, then rename). False when nothing was written. With
// `permissions`, the file has exactly those bits (the umask is not applied to them again) from its
// creation, under its temporary name as under its own: the preview of a private file never shows
// under any name readable by others. Without, it has the default bits (0666 less the umask).
bool writePng(const QImage& image, const QString& path, std::optional<mode_t> permissions = std::nullopt);
// The same with zlib's fastest level: for previews, made at every import and small anyway.
bool writePreviewPng(const QImage& image, const QString& path, std::optional<mode_t> permissions = std::nullopt);

}
