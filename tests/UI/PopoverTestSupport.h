#pragma once
// A library on disk for the popover's tests: records with titles, categories, ages, pictures
// and versions, saved through the real store.
#include "../Services/EngineFixtures.h"
#include "../Utilities/PlaybackFixtures.h"
#include "support/MediaFixtures.h"

#include <QBuffer>
#include <QDateTime>
#include <QImage>

namespace popover {

struct Entry {
    QString title = QStringLiteral("Wallpaper");
    QString category = QStringLiteral("General");
    int minutesAgo = 0;
    QUrl imageURL = QUrl(QStringLiteral("https://example.invalid/remote.jpg"));
    std::optional<QUrl> localFileURL = {};
    std::optional<QUrl> generatedVideoURL = {};
    std::optional<QUrl> previewURL = {};
    QList<WallpaperVersion*> versions = {};
};

inline Wallpaper* add(engine::LibraryStore& store, const Entry& e)
{
    Wallpaper* w = playback::newWallpaper({.imageURL = e.imageURL, .localFileURL = e.localFileURL,
                                           .generatedVideoURL = e.generatedVideoURL, .versions = e.versions,
                                           .title = e.title});
    w->setCategory(e.category);
    w->setPreviewURL(e.previewURL);
    w->setDateAdded(QDateTime::currentDateTimeUtc().addSecs(-60 * e.minutesAgo));
    return store.insert(w);
}

// A version made `minutesAgo`, with notes and an encoded thumbnail of one colour.
inline WallpaperVersion* version(int minutesAgo, std::optional<QString> notes = std::nullopt,
                                 std::optional<QColor> thumbnail = std::nullopt,
                                 std::optional<QString> overlay = std::nullopt)
{
    std::optional<QByteArray> data;
    if (thumbnail) {
        QImage image(16, 10, QImage::Format_RGB32);
        image.fill(*thumbnail);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        data = bytes;
    }
    auto* v = new WallpaperVersion(QByteArray(), std::move(overlay), std::move(notes), std::nullopt, data);
    v->setCreatedAt(QDateTime::currentDateTimeUtc().addSecs(-60 * minutesAgo));
    return v;
}

// A still picture of one colour on disk.
inline QUrl picture(const QString& path, const QColor& colour)
{
    EXPECT_TRUE(MediaFixtures::makeSolidImage(path, colour));
    return QUrl::fromLocalFile(path);
}

// Pictures made by ffmpeg come back a step or two off their colour.
inline bool looksLike(const QColor& seen, const QColor& expected)
{
    return std::abs(seen.red() - expected.red()) + std::abs(seen.green() - expected.green())
        + std::abs(seen.blue() - expected.blue()) < 30;
}

inline QStringList titles(const QList<Wallpaper*>& wallpapers)
{
    QStringList out;
    for (const Wallpaper* w : wallpapers)
        out.append(w->title());
    return out;
}
}
