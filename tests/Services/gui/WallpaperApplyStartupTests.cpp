#include "../EngineFixtures.h"
#include "../../Utilities/PlaybackFixtures.h"
#include "Media/VideoProcessing/VideoWallpaperManager.h"
#include "Services/WallpaperApplyService.h"
#include "support/MediaFixtures.h"
#include "support/XMonitors.h"

#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

using namespace playback;

namespace {
// Stops the program the way the session ends it.
void terminate(QProcess& app)
{
    app.terminate();
    if (!app.waitForFinished(10000)) {
        app.kill();
        app.waitForFinished(5000);
    }
}

// The program itself, started on a library whose wallpaper with a video is assigned to every
// display: the restore at start-up plays it and the screen-saver state file names that video for
// every attached display.
TEST(WallpaperApplyStartup, SavedAssignmentPlaysAtStartAndReachesTheStateFile)
{
    TempHome home;
    const QString clip = home.path() + QStringLiteral("/saved clip.mp4");
    ASSERT_TRUE(MediaFixtures::makeTestVideo(clip, 320, 240, 30, 1.0));
    QStringList displayIds;
    {
        engine::LibraryStore store;
        ScreenManager::shared().refresh();
        Wallpaper* w = store.insert(newWallpaper({.imageURL = QUrl::fromLocalFile(clip)}));
        for (const ScreenManager::ScreenInfo& screen : ScreenManager::shared().screens()) {
            displayIds.append(screen.id);
            store.context().insert(new ScreenAssignment(screen.id, screen.name, w->id(), QStringLiteral("video"),
                                                        std::nullopt, false));
        }
        ASSERT_TRUE(store.context().save().ok());
    }
    ASSERT_FALSE(displayIds.isEmpty());

    QProcess app;
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.start(buildBinDir() + QStringLiteral("/corvana"), {});
    ASSERT_TRUE(app.waitForStarted(10000));
    const QString statePath = home.supportFolder() + QStringLiteral("/screensaver_state.json");
    QJsonObject displays;
    const bool written = QTest::qWaitFor([&] {
        QFile f(statePath);
        if (!f.open(QIODevice::ReadOnly))
            return false;
        displays = QJsonDocument::fromJson(f.readAll()).object().value(QStringLiteral("displays")).toObject();
        return displays.size() == displayIds.size();
    }, 30000);
    terminate(app);
    ASSERT_TRUE(written) << app.readAll().toStdString();
    for (const QString& id : displayIds)
        EXPECT_EQ(displays.value(id).toObject().value(QStringLiteral("videoURL")).toString(), clip) << id.toStdString();
}

// One wallpaper set on All Displays of two monitors, then the program is started anew: each
// monitor gets its own wallpaper window back (the first monitor's window does not count for the
// second), and the log has no skipped restore.
TEST(WallpaperApplyStartup, OneWallpaperOnAllDisplaysComesBackOnEveryMonitorAfterARestart)
{
    TempHome home;
    XMonitors monitors;
    ASSERT_EQ(QGuiApplication::screens().size(), 2);
    const QString clip = home.path() + QStringLiteral("/everywhere.mp4");
    ASSERT_TRUE(MediaFixtures::makeTestVideo(clip, 320, 240, 30, 1.0));
    {
        engine::LibraryStore store;
        ScreenManager::shared().refresh();
        Wallpaper* w = store.insert(newWallpaper({.imageURL = QUrl::fromLocalFile(clip)}));
        // Set › All Displays, as the program did in its earlier run.
        WallpaperApplyService::shared().apply(*w, std::nullopt, nullptr, true, std::nullopt);
        ASSERT_EQ(store.rows().size(), 2);
        ASSERT_TRUE(waitFor([] { return mappedWallpaperWindows().size() == 2; }, 5000));
        VideoWallpaperManager::shared().stopAll(true);
        ASSERT_TRUE(waitFor([] { return mappedWallpaperWindows().isEmpty(); }, 5000));
    }

    QProcess app;
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.start(buildBinDir() + QStringLiteral("/corvana"), {});
    ASSERT_TRUE(app.waitForStarted(10000));
    const bool both = waitFor([] { return mappedWallpaperWindows().size() == 2; }, 30000);
    // Settled: no window comes or goes a moment later.
    QTest::qWait(1000);
    const qsizetype settled = mappedWallpaperWindows().size();
    terminate(app);
    const QString output = QString::fromUtf8(app.readAll());
    EXPECT_TRUE(both) << qPrintable(output);
    EXPECT_EQ(settled, 2);
    EXPECT_FALSE(output.contains(QLatin1String("skipping redundant re-apply"))) << qPrintable(output);
}
}
