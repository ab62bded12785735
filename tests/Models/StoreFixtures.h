/*
 * Test fixture that gives every test its own temporary home and a store file inside its support
 * folder. open builds a container through WallpaperData::makeContainer, and the tests expect it to
 * use the file at storePath. sqlite inspects or alters that same file through the sqlite3 program,
 * independent of any container. The factory helpers return objects made with new, which the caller
 * hands to a context or wraps in a unique_ptr.
 */
#pragma once
#include "Models/ScreenAssignment.h"
#include "Models/Wallpaper.h"
#include "Models/WallpaperData.h"
#include "Models/WallpaperPreferences.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <gtest/gtest.h>

// A fresh support folder per test and the store in it.
class StoreTest : public ::testing::Test {
public:
    QString storePath() const { return home.supportFolder() + QStringLiteral("/WallpaperData.sqlite"); }

    std::unique_ptr<ModelContainer> open()
    {
        auto container = WallpaperData::makeContainer();
        // On failure the description is printed and nullptr is returned, so a caller that needs
        // the container has to stop before using it.
        EXPECT_TRUE(container.ok()) << (container.ok() ? "" : qPrintable(container.error().description));
        return container.ok() ? std::move(*container) : nullptr;
    }

    static Wallpaper* makeWallpaper(const QString& title, const QString& category = QStringLiteral("General"),
                                    const QStringList& tags = {})
    {
        return new Wallpaper(title, QUrl::fromLocalFile(QStringLiteral("/walls/") + title + QStringLiteral(".png")), category, tags,
                             std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                             std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {},
                             std::nullopt);
    }

    static WallpaperVersion* makeVersion(const QByteArray& project = "{}")
    {
        return new WallpaperVersion(project, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    }

    // Runs SQL with the sqlite3 program on the store file; one line per row, columns split by "|".
    QString sqlite(const QString& sql) const
    {
        const ProcessResult r = runProcess(QStringLiteral("sqlite3"), {storePath(), sql});
        // A non-zero exit is a non-fatal failure that shows the program's error output, and
        // whatever the program printed is still returned.
        EXPECT_EQ(r.exitCode, 0) << r.err.constData();
        return QString::fromUtf8(r.out).trimmed();
    }

    template <typename T>
    static QList<T*> all(ModelContainer& c, const FetchDescriptor<T>& d = {})
    {
        // A fetch error becomes a test failure plus an empty list, so the caller sees no objects
        // instead of a result to unwrap.
        auto r = c.mainContext().fetch<T>(d);
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : qPrintable(r.error().description));
        return r.ok() ? *r : QList<T*>();
    }

    TempHome home;
};
