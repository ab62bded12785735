/*
 * Decodes still images for import by one of two routes: files with a heic, heif or avif extension
 * go to libheif, and all other files go to QImageReader. read and readToFill return upright
 * images. readToFill uses fillScale to decode no larger than its frames need, through a JPEG
 * reader's scaled size or a thumbnail stored in the HEIF file. convertToPng decodes through the
 * path of an open descriptor and passes the image to writePng. Both PNG writers go through
 * savePng, which writes a hidden temporary file beside the target and renames it into place.
 */
#include "ImageImport.h"

#include "Platform/DirectoryHandle.h"

#include <QFile>
#include <QFileInfo>
#include <QImageIOHandler>
#include <QImageReader>
#include <QUuid>

#include <libheif/heif.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>
#include <unistd.h>

namespace ImageImport {
namespace {
// Expects a lower-case extension; every caller in this file lowers it first or receives it
// lowered.
bool isHeifFamily(const QString& ext)
{
    return ext == QLatin1String("heic") || ext == QLatin1String("heif") || ext == QLatin1String("avif");
}

// The scale that makes `image` fill the largest need of `frames` (1 or more: no reduction).
double fillScale(const QSize& image, const QList<QSize>& frames)
{
    // The largest width or height ratio over all frames wins: a 4000×3000 image with frames
    // 800×600 and 300×400 gives max(0.2, 0.2, 0.075, 0.133) = 0.2. max(1, …) keeps a zero-sized
    // image from dividing by zero.
    double scale = 0;
    for (const QSize& frame : frames)
        scale = std::max({scale, double(frame.width()) / std::max(1, image.width()), double(frame.height()) / std::max(1, image.height())});
    // A frame larger than the image gives a scale above 1, which callers treat as no reduction.
    return frames.isEmpty() ? 1.0 : scale;
}

QImage decodeHeif(const QString& path, const QList<QSize>& frames = {})
{
    // The context and handles are held by unique_ptr with libheif's free and release functions, so
    // every early return gives back what was taken.
    std::unique_ptr<heif_context, void (*)(heif_context*)> ctx(heif_context_alloc(), heif_context_free);
    if (!ctx)
        return {};
    if (heif_context_read_from_file(ctx.get(), QFile::encodeName(path).constData(), nullptr).code != heif_error_Ok)
        return {};
    heif_image_handle* rawHandle = nullptr;
    if (heif_context_get_primary_image_handle(ctx.get(), &rawHandle).code != heif_error_Ok)
        return {};
    std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)> handle(rawHandle, heif_image_handle_release);
    if (!frames.isEmpty()) {
        // A thumbnail the file carries, when it is large enough to fill every frame, decodes in a
        // fraction of the time.
        const QSize full(heif_image_handle_get_width(handle.get()), heif_image_handle_get_height(handle.get()));
        const double need = fillScale(full, frames);
        const int count = heif_image_handle_get_number_of_thumbnails(handle.get());
        std::vector<heif_item_id> ids(std::max(count, 0));
        heif_image_handle_get_list_of_thumbnail_IDs(handle.get(), ids.data(), count);
        for (const heif_item_id id : ids) {
            heif_image_handle* thumb = nullptr;
            if (heif_image_handle_get_thumbnail(handle.get(), id, &thumb).code != heif_error_Ok)
                continue;
            const int width = heif_image_handle_get_width(thumb);
            // Only the width is compared. For a 4000-wide image with need 0.2, the first listed
            // thumbnail at least 800 wide replaces the primary handle; reset releases the primary.
            // A need of 1 or more never takes a thumbnail.
            if (need < 1 && width >= full.width() * need) {
                handle.reset(thumb);
                break;
            }
            heif_image_handle_release(thumb);
        }
    }
    heif_image* rawImage = nullptr;
    if (heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr).code
        != heif_error_Ok)
        return {};
    std::unique_ptr<heif_image, void (*)(const heif_image*)> image(rawImage, heif_image_release);
    const int w = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int h = heif_image_get_height(image.get(), heif_channel_interleaved);
    int stride = 0;
    const uint8_t* data = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    if (!data || w <= 0 || h <= 0)
        return {};
    // Copy out: the plane belongs to the heif image.
    return QImage(data, w, h, stride, QImage::Format_RGBA8888).copy();
}

QImage decodeWithQt(const QString& path)
{
    QImageReader reader(path);
    reader.setAutoTransform(false);
    return reader.read();
}
}

QImage read(const QString& path)
{
    if (isHeifFamily(QFileInfo(path).suffix().toLower()))
        return decodeHeif(path);
    QImageReader reader(path);
    reader.setAutoTransform(true);
    return reader.read();
}

QImage readToFill(const QString& path, const QList<QSize>& frames)
{
    if (isHeifFamily(QFileInfo(path).suffix().toLower()))
        return decodeHeif(path, frames);
    QImageReader reader(path);
    reader.setAutoTransform(true);
    // The scaled size is of the stored pixels; the scale is the same upright or turned.
    QSize stored = reader.size();
    QSize upright = stored;
    // The frames are measured against the shape as shown. A stored 4000×3000 image turned to
    // 3000×4000, with a 600×800 frame, gives scale 0.2 and a scaled size of 800×600 stored pixels.
    if (reader.transformation() & QImageIOHandler::TransformationRotate90)
        upright.transpose();
    if (stored.isValid()) {
        // Rounding up keeps the decode from falling a pixel short of filling a frame, and max(1,
        // …) keeps a tiny scale from asking for an empty size.
        if (const double scale = fillScale(upright, frames); scale < 1)
            reader.setScaledSize(QSize(std::max(1, int(std::ceil(stored.width() * scale))),
                                       std::max(1, int(std::ceil(stored.height() * scale)))));
    }
    return reader.read();
}

bool canRead(const QString& path)
{
    if (isHeifFamily(QFileInfo(path).suffix().toLower())) {
        // libheif only parses the container and finds the primary image, without decoding pixels.
        // The isFile check turns away directories and missing paths first.
        if (!QFileInfo(path).isFile())
            return false;
        std::unique_ptr<heif_context, void (*)(heif_context*)> ctx(heif_context_alloc(), heif_context_free);
        heif_image_handle* handle = nullptr;
        const bool ok = ctx && heif_context_read_from_file(ctx.get(), QFile::encodeName(path).constData(), nullptr).code == heif_error_Ok
            && heif_context_get_primary_image_handle(ctx.get(), &handle).code == heif_error_Ok;
        // This handle is not wrapped, so it is released by hand; it stays null if an earlier step
        // failed.
        if (handle)
            heif_image_handle_release(handle);
        return ok;
    }
    return QImageReader(path).canRead();
}

bool isConvertedToPng(const QString& ext)
{
    return ext == QLatin1String("webp") || isHeifFamily(ext);
}

std::optional<ConvertFailure> convertToPng(int sourceFd, const QString& lowerExtension, const QString& destination)
{
    const QString source = descriptorPath(sourceFd);
    const QImage image = isHeifFamily(lowerExtension) ? decodeHeif(source) : decodeWithQt(source);
    if (image.isNull())
        return ConvertFailure::Unsupported;
    // The copy of a private picture is private from its creation: it never shows under its name
    // readable by others, not even for the moment before its bits would be narrowed.
    if (!writePng(image, destination, copyPermissions(sourceFd)))
        return ConvertFailure::Finalize;
    return std::nullopt;
}

PixelSize readPixelSize(const QString& path)
{
    QImageReader reader(path);
    QSize size = reader.size();
    // When the header gives no size, the whole image is decoded to learn it; a file that fails to
    // decode gives an empty PixelSize.
    if (!size.isValid()) {
        const QImage image = reader.read();
        if (image.isNull())
            return {};
        size = image.size();
    }
    PixelSize result{size.width(), size.height()};
    // A quarter turn in the file's orientation swaps the reported sides.
    if (reader.transformation() & QImageIOHandler::TransformationRotate90)
        std::swap(result.width, result.height);
    return result;
}

QImage thumbnail(const QString& path, int maxPixelSize)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    // Where the reader supports it, a large image is decoded straight at the reduced size;
    // expandedTo keeps at least one pixel per side.
    if (size.isValid() && (size.width() > maxPixelSize || size.height() > maxPixelSize))
        reader.setScaledSize(size.scaled(maxPixelSize, maxPixelSize, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    QImage image = reader.read();
    if (image.isNull())
        return {};
    // A reader that ignored the scaled size still returns the full image, which is scaled down
    // here with smoothing.
    if (image.width() > maxPixelSize || image.height() > maxPixelSize)
        image = image.scaled(maxPixelSize, maxPixelSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

namespace {
bool savePng(const QImage& image, const QString& path, int quality, std::optional<mode_t> permissions)
{
    if (image.isNull())
        return false;
    // Written under a hidden name beside it, created with its permission bits, and renamed: the
    // file never has other bits under any name, and a failure leaves nothing at `path`.
    const QFileInfo info(path);
    // The temporary sits in the target's directory, so the rename stays on one file system. It
    // takes 12 characters of a fresh UUID so that concurrent writes to the same path differ:
    // "/d/a.png" becomes "/d/.a.png.<12 chars>.tmp".
    const QString temporary = info.absolutePath() + QStringLiteral("/.") + info.fileName() + QLatin1Char('.')
        + QUuid::createUuid().toString(QUuid::Id128).left(12) + QStringLiteral(".tmp");
    const Result<int> created = createNewFile(temporary, permissions);
    if (!created.ok())
        return false;
    QFile file;
    // QFile takes the descriptor from createNewFile and closes it on close(); fdatasync makes the
    // bytes durable before the final name appears.
    bool written = file.open(created.value(), QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)
        && image.save(&file, "PNG", quality) && file.flush() && ::fdatasync(file.handle()) == 0;
    // If QFile never took the descriptor, it is closed here so it does not leak.
    if (!file.isOpen())
        ::close(created.value());
    file.close();
    written = written && file.error() == QFileDevice::NoError;
    const QByteArray temporaryName = QFile::encodeName(temporary);
    // Any failure, whether in writing, closing or renaming, unlinks the temporary, so no partial
    // file or stray hidden name remains.
    if (written && ::rename(temporaryName.constData(), QFile::encodeName(path).constData()) == 0)
        return true;
    ::unlink(temporaryName.constData());
    return false;
}
}

bool writePng(const QImage& image, const QString& path, std::optional<mode_t> permissions)
{
    return savePng(image, path, -1, permissions);
}

bool writePreviewPng(const QImage& image, const QString& path, std::optional<mode_t> permissions)
{
    // Qt maps a PNG quality of 80 to 89 to zlib level 1.
    return savePng(image, path, 85, permissions);
}
}
