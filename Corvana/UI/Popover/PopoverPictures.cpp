/*
 * Finds pictures for the popover. A wallpaper's picture comes from its local preview image first,
 * then from its own media when that has a still-image extension and is a local file; a version's
 * thumbnail is decoded from stored bytes. Every failure, whether a missing file, an unreadable
 * image or empty data, gives an empty optional.
 */
#include "UI/Popover/PopoverPictures.h"

#include "Models/Wallpaper.h"
#include "Models/WallpaperVersion.h"
#include "Utilities/WallpaperPlaybackResolver.h"

#include <QFileInfo>
#include <QImageReader>
#include <QSet>

namespace {
std::optional<QImage> readImage(const QString& path)
{
    // An empty path or a path that is not a regular file returns nothing before any read is tried.
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return std::nullopt;
    QImageReader reader(path);
    // Applies the orientation stored in the image's metadata so photos appear upright.
    reader.setAutoTransform(true);
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    return image;
}
}

namespace PopoverPictures {

bool isStillImageExtension(const QString& ext)
{
    static const QSet<QString> extensions{QStringLiteral("jpg"),  QStringLiteral("jpeg"), QStringLiteral("png"),
                                          QStringLiteral("heic"), QStringLiteral("webp"), QStringLiteral("gif"),
                                          QStringLiteral("tiff")};
    // Matching is exact, so callers must lower-case the extension, as wallpaperPicture does.
    return extensions.contains(ext);
}

std::optional<QImage> wallpaperPicture(const Wallpaper& wallpaper)
{
    if (const std::optional<QUrl> preview = wallpaper.previewURL(); preview && preview->isLocalFile())
        if (auto image = readImage(preview->toLocalFile()))
            return image;
    const QUrl media = wallpaper.imageURL();
    // Media with a video or unknown extension, or not on the local disk, yields no picture.
    if (!isStillImageExtension(QFileInfo(media.path()).suffix().toLower()) || !media.isLocalFile())
        return std::nullopt;
    return readImage(media.toLocalFile());
}

std::optional<QImage> versionThumbnail(const WallpaperVersion& version)
{
    const std::optional<QByteArray> data = version.thumbnailData();
    if (!data || data->isEmpty())
        return std::nullopt;
    QImage image = QImage::fromData(*data);
    if (image.isNull())
        return std::nullopt;
    return image;
}

bool isVideo(const Wallpaper& wallpaper)
{
    // Judges by the local copy's URL when one exists, otherwise by the image URL.
    return WallpaperPlaybackResolver::hasVideoExtension(wallpaper.localFileURL().value_or(wallpaper.imageURL()));
}
}
