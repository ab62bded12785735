#pragma once
// The library manager on a real store in a fresh home, with helpers to add records and run imports.
#include "ImportSupport.h"

#include "Models/Wallpaper.h"
#include "Models/WallpaperData.h"
#include "Models/WallpaperPreferences.h"
#include "Platform/Store/ModelContainer.h"
#include "Services/LibraryFiles.h"
#include "Services/WallpaperManager.h"
#include "support/LibraryFixture.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <gtest/gtest.h>

class WallpaperManagerTest : public LibraryFixture {
protected:
    WallpaperManagerTest() : LibraryFixture(false) {}
    void touch(const QString& path) { writeFile(path); }
    Wallpaper* add(const QString& title, const QUrl& imageURL, const QString& category = QStringLiteral("General"))
    {
        auto* w = new Wallpaper(title, imageURL, category, {}, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                std::nullopt, std::nullopt, std::nullopt, {}, std::nullopt);
        context().insert(w);
        EXPECT_TRUE(context().save().ok());
        return w;
    }
    QUrl inFolder(const QString& name) const { return QUrl::fromLocalFile(folder + QLatin1Char('/') + name); }
    Result<Wallpaper*> runImport(const QString& path, bool asImage)
    {
        std::optional<Result<Wallpaper*>> result;
        auto done = [&result](Result<Wallpaper*> r) { result = r; };
        if (asImage)
            manager.importImage(QUrl::fromLocalFile(path), done);
        else
            manager.importVideo(QUrl::fromLocalFile(path), done);
        EXPECT_TRUE(QTest::qWaitFor([&result] { return result.has_value(); }, 60000)) << "the import never finished";
        return result ? *result : Result<Wallpaper*>(Error{QStringLiteral("test"), -1, QStringLiteral("timed out")});
    }
    int rows() { return int(context().fetch<Wallpaper>().value().size()); }

};

