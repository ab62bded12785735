#pragma once
#include <QImage>
#include <QUrl>
#include <optional>

class Wallpaper;
class WallpaperVersion;

// Where the popover finds a wallpaper's picture: its preview file first, then its media file when
// that is a local still image. Videos and remote media have no picture here. Files are read
// synchronously; nothing is cached.
namespace PopoverPictures {
// "jpg", "jpeg", "png", "heic", "webp", "gif", "tiff".
bool isStillImageExtension(const QString& lowerCaseExtension);
std::optional<QImage> wallpaperPicture(const Wallpaper& wallpaper);
// The version's stored thumbnail, when it decodes.
std::optional<QImage> versionThumbnail(const WallpaperVersion& version);
// The media that tells whether a row is a video: the local copy when set, else the image URL;
// true for "mp4", "mov", "m4v", "webm" in any case.
bool isVideo(const Wallpaper& wallpaper);
}
