#include "../EngineFixtures.h"
#include "../../Utilities/PlaybackFixtures.h"
#include "support/MediaFixtures.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

using namespace playback;

namespace {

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
    app.terminate();
    if (!app.waitForFinished(10000)) {
        app.kill();
        app.waitForFinished(5000);
    }
    ASSERT_TRUE(written) << app.readAll().toStdString();
    for (const QString& id : displayIds)
        EXPECT_EQ(displays.value(id).toObject().value(QStringLiteral("videoURL")).toString(), clip) << id.toStdString();
}
}
