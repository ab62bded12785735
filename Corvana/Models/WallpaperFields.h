#pragma once
#include <QByteArray>
#include <QStringList>
#include <QUrl>
#include <optional>

class Wallpaper;

// The fields a new library item starts with, by name; what is left out starts empty.
//     makeWallpaper({.title = name, .imageURL = file, .category = QStringLiteral("Video"), .localFileURL = file});
struct WallpaperFields {
    QString title = {};
    QUrl imageURL = {};
    QString category = {};
    QStringList tags = {};
    std::optional<QUrl> previewURL = {};
    std::optional<QUrl> sourceURL = {};
    std::optional<QString> resolution = {};
    std::optional<qint64> width = {};
    std::optional<qint64> height = {};
    std::optional<QString> aspectRatio = {};
    std::optional<qint64> fileSizeBytes = {};
    std::optional<QString> fileType = {};
    std::optional<qint64> views = {};
    std::optional<qint64> favorites = {};
    std::optional<QStringList> colors = {};
    std::optional<QUrl> localFileURL = {};
    std::optional<QUrl> generatedVideoURL = {};
    std::optional<QByteArray> projectData = {};
};

// A new library item (not inserted anywhere) with these fields: fresh id, not a favourite,
// dateAdded now, no versions and no current version.
Wallpaper* makeWallpaper(const WallpaperFields& fields);
