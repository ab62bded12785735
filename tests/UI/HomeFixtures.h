/*
 * Shared scaffolding for the Home tab tests. WallpaperSpec and makeWallpaper turn a few named
 * fields into a Wallpaper, and every other constructor argument is left empty. HomeTest builds on
 * LibraryFixture: it inserts such records into its context and saves at once, so each case finds
 * them in the store. PostCounter registers with the default NotificationCenter under one name and
 * counts each post, using its own QObject member as the observer context.
 */
#pragma once
// The Home tab's logic on the real library store in a fresh home.
// Records are described by designated initialisers that name only what a case needs.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include "Models/Wallpaper.h"
#include "Models/WallpaperProject.h"
#include "Models/WallpaperData.h"
#include "Platform/NotificationCenter.h"
#include "Platform/Store/ModelContainer.h"
#include "Services/LibraryFiles.h"
#include "Services/WallpaperManager.h"
#include "UI/Home/HomeViewModel.h"
#include "support/LibraryFixture.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <gtest/gtest.h>

// The defaults give a complete record with a placeholder image URL and no optional fields, so a
// case names only what it tests.
struct WallpaperSpec {
    QString title = QStringLiteral("Wallpaper");
    QUrl imageURL = QUrl(QStringLiteral("https://example.invalid/a.jpg"));
    QString category = QStringLiteral("General");
    std::optional<QUrl> previewURL = {};
    std::optional<QUrl> sourceURL = {};
    std::optional<QUrl> localFileURL = {};
    std::optional<QUrl> generatedVideoURL = {};
    bool favorite = false;
    std::optional<QString> resolution = {};
    std::optional<qint64> fileSize = {};
};

inline Wallpaper* makeWallpaper(const WallpaperSpec& s)
{
    // Title, image URL, category, preview, source, resolution, file size, local file and generated
    // video come from the spec; every other argument is nullopt or empty.
    auto* w = new Wallpaper(s.title, s.imageURL, s.category, {}, s.previewURL, s.sourceURL, s.resolution, std::nullopt,
                            std::nullopt, std::nullopt, s.fileSize, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                            s.localFileURL, s.generatedVideoURL, std::nullopt, {}, std::nullopt);
    w->setIsFavorite(s.favorite);
    return w;
}

class HomeTest : public LibraryFixture {
protected:
    HomeTest() : LibraryFixture(true) {}
    Wallpaper* add(const WallpaperSpec& spec)
    {
        // The record is saved straight away so fetches and the model see it. A failed save is only
        // a non-fatal expectation, and the pointer is returned either way.
        Wallpaper* w = makeWallpaper(spec);
        context().insert(w);
        EXPECT_TRUE(context().save().ok());
        return w;
    }
    // Counts the posts of a notification while it lives.
    struct PostCounter {
        explicit PostCounter(const QString& name)
        {
            // The lambda captures this. Because context is a QObject, the struct can be neither
            // copied nor moved, so the captured pointer stays valid while the counter is
            // registered.
            NotificationCenter::defaultCenter().addObserver(name, &context, [this](const Notification&) { ++count; });
        }
        QObject context;
        int count = 0;
    };
};
