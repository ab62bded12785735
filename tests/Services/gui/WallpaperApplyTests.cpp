/*
 * Drives the apply service with the real video engine, the real library store and ffmpeg-made
 * media on every screen, then checks the store's rows, each display's desktop picture, the
 * engine's running displays and lines in the log. Each test gets a fresh home, and the log is sent
 * into it so that `log()` sees only that test's lines. Restores go through the assignment
 * controller, which reads the rows the apply wrote. Loop generation is asynchronous: tests wait on
 * `loopGenerationFinished`, whose first argument is its success flag.
 */
#include "../EngineFixtures.h"
#include "../../Utilities/PlaybackFixtures.h"
#include "Media/VideoProcessing/VideoWallpaperManager.h"
#include "Platform/Desktop/DesktopPicture.h"
#include "Platform/Log.h"
#include "Services/WallpaperApplyService.h"
#include "Services/WallpaperAssignmentController.h"
#include "Utilities/WallpaperPlaybackRouting.h"
#include "support/MediaFixtures.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

using engine::LibraryStore;
using namespace playback;

namespace {

// Takes its list by value and returns it sorted, so screen ids compare equal whatever order the
// engine or the screen manager reports them in.
QStringList sorted(QList<QString> ids)
{
    std::sort(ids.begin(), ids.end());
    return ids;
}

// The real engine with real windows, the real store and media made by ffmpeg, on every screen
// of the headless display.
class WallpaperApplyTest : public ::testing::Test {
protected:
    // The screen manager is refreshed before its screens are read, so the ids match the displays
    // attached now; they are sorted once here so `engineShows` can compare whole lists.
    WallpaperApplyTest()
    {
        ScreenManager::shared().refresh();
        for (const ScreenManager::ScreenInfo& s : ScreenManager::shared().screens())
            screenIds.append(s.id);
        screenIds = sorted(screenIds);
        LogSink::setFilePath(home.path() + QStringLiteral("/corvana.log"));
    }
    // The destructor body runs before the members are destroyed, so every video is stopped while
    // `home` still exists. The engine is shared, so playback would otherwise carry into the next
    // test.
    ~WallpaperApplyTest() override
    {
        videos.stopAll(false);
        LogSink::setFilePath(QString());
    }
    QString log() const
    {
        QFile f(home.path() + QStringLiteral("/corvana.log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // Polls for up to 15 s until the engine plays exactly this URL on exactly every screen. It
    // returns false on timeout, so callers wrap it in ASSERT or EXPECT.
    bool engineShows(const QUrl& url)
    {
        return QTest::qWaitFor([&] {
            return videos.currentURL() == url && sorted(videos.runningDisplays()) == screenIds;
        }, 15000);
    }

    // Declared before `store`, so it is constructed first and destroyed last.
    TempHome home;
    LibraryStore store;
    QStringList screenIds;
    // Both services are process-wide singletons, not per-test objects; only the home, store and
    // log path are fresh.
    VideoWallpaperManager& videos = VideoWallpaperManager::shared();
    WallpaperApplyService& service = WallpaperApplyService::shared();
};

TEST_F(WallpaperApplyTest, VideoOnEveryDisplayIsRecordedAndRestored)
{
    ASSERT_FALSE(screenIds.isEmpty());
    const QString clip = home.path() + QStringLiteral("/clip.mp4");
    ASSERT_TRUE(MediaFixtures::makeTestVideo(clip, 320, 240, 30, 1.0));
    Wallpaper* w = store.insert(newWallpaper({.imageURL = QUrl::fromLocalFile(clip), .title = QStringLiteral("Clip")}));

    service.apply(*w, std::nullopt, nullptr, true, std::nullopt);
    ASSERT_TRUE(engineShows(QUrl::fromLocalFile(clip)));
    ASSERT_EQ(store.rows().size(), screenIds.size());
    for (const QString& id : screenIds) {
        ScreenAssignment* row = store.row(id);
        ASSERT_NE(row, nullptr) << id.toStdString();
        EXPECT_EQ(row->mode(), QStringLiteral("video"));
        EXPECT_EQ(row->wallpaperId(), w->id());
    }
    // The wallpaper was made with no versions, and the line is matched in full, including
    // `version=nil`.
    EXPECT_TRUE(log().contains(QStringLiteral("apply wallpaper=Clip kind=animatedVideo mode=video version=nil")));

    // The same content already runs: restoring skips it.
    WallpaperAssignmentController::shared().restoreAssignments();
    // Only the first screen's skip line is checked.
    EXPECT_TRUE(log().contains(QStringLiteral("restore: skipping redundant re-apply display=") + screenIds.first()));

    // After the windows are gone (displays changed), the rows bring the video back. (A screen
    // change handled before the main loop runs again after an apply is ignored.)
    QTest::qWait(10);
    // Confirms the apply has fully ended before the windows are removed.
    ASSERT_FALSE(service.isApplying());
    videos.stopAll(false);
    ASSERT_TRUE(videos.runningDisplays().isEmpty());
    WallpaperAssignmentController::shared().handleScreensChanged();
    EXPECT_TRUE(engineShows(QUrl::fromLocalFile(clip)));
    EXPECT_EQ(store.rows().size(), screenIds.size()) << "restoring writes no new rows";
}

TEST_F(WallpaperApplyTest, StillImageBecomesTheDesktopPictureOfEveryTargetDisplay)
{
    const QString png = home.path() + QStringLiteral("/still.png");
    ASSERT_TRUE(MediaFixtures::makeSolidImage(png, Qt::red));
    Wallpaper* w = store.insert(newWallpaper({.imageURL = QUrl::fromLocalFile(png)}));

    service.apply(*w, std::nullopt, nullptr, true, std::nullopt);
    for (const QString& id : screenIds) {
        EXPECT_EQ(DesktopPicture::desktopImageURL(id), std::optional<QUrl>(QUrl::fromLocalFile(png)));
        ASSERT_NE(store.row(id), nullptr);
        EXPECT_EQ(store.row(id)->mode(), QStringLiteral("static"));
    }
    EXPECT_TRUE(videos.runningDisplays().isEmpty());

    // A stale "static" row of a wallpaper that now plays as video is upgraded on restore.
    const QString clip = home.path() + QStringLiteral("/now-a-video.mp4");
    ASSERT_TRUE(MediaFixtures::makeTestVideo(clip));
    w->setGeneratedVideoURL(QUrl::fromLocalFile(clip));
    WallpaperAssignmentController::shared().restoreAssignments();
    // The upgrade is checked on the first screen's row only.
    EXPECT_EQ(store.row(screenIds.first())->mode(), QStringLiteral("video"));
    EXPECT_TRUE(engineShows(QUrl::fromLocalFile(clip)));
}

// A version whose project has live particles over a still picture: the picture is shown at once,
// a base loop is made once in VersionLoops and remembered by the version, then it plays.
TEST_F(WallpaperApplyTest, StillPictureUnderParticlesGetsABaseLoopOnce)
{
    const QString png = home.path() + QStringLiteral("/under-snow.png");
    ASSERT_TRUE(MediaFixtures::makeSolidImage(png, Qt::blue, 320, 180));
    WallpaperVersion* version = newVersion(json(project({image(png), particle()})));
    Wallpaper* w = store.insert(newWallpaper({.versions = {version}}));
    QSignalSpy finished(&service, &WallpaperApplyService::loopGenerationFinished);

    service.apply(*w, std::nullopt, nullptr, true, std::nullopt);
    for (const QString& id : screenIds)
        EXPECT_EQ(DesktopPicture::desktopImageURL(id), std::optional<QUrl>(QUrl::fromLocalFile(png)))
            << "the still picture stands in while the loop is made";
    // The count is one for all target displays together.
    EXPECT_EQ(service.pendingLoopGenerations(), 1);
    // Rows are still empty while the still picture is showing.
    EXPECT_TRUE(store.rows().isEmpty()) << "rows are written once the loop plays";

    // Rendering the loop can be slow, hence the two-minute wait. `first().first()` is the success
    // flag of the first emission.
    ASSERT_TRUE(finished.wait(120000));
    EXPECT_TRUE(finished.first().first().toBool());
    const QUrl loop = WallpaperPlaybackRouting::versionLoopURL(w->id(), version->id());
    EXPECT_TRUE(QFileInfo::exists(loop.toLocalFile()));
    EXPECT_EQ(version->renderedVideoURL(), std::optional<QUrl>(loop));
    EXPECT_FALSE(version->hasChanges()) << "saved";
    const MediaFixtures::Probe probe = MediaFixtures::probeVideo(loop.toLocalFile());
    // The loop is 1920×1080 with 25 frames even though the source picture is 320×180.
    EXPECT_EQ(probe.width, 1920);
    EXPECT_EQ(probe.height, 1080);
    EXPECT_EQ(probe.frames, 25);
    EXPECT_TRUE(engineShows(loop));
    for (const QString& id : screenIds)
        EXPECT_EQ(store.row(id) ? store.row(id)->mode() : QString(), QStringLiteral("video"));
    // The logged version id is uppercase and has no braces.
    EXPECT_TRUE(log().contains(QStringLiteral("generated base loop video version=")
                               + version->id().toString(QUuid::WithoutBraces).toUpper()));

    // The next apply plays the remembered loop without making another.
    videos.stopAll(false);
    service.apply(*w, std::nullopt, nullptr, false, std::nullopt);
    // No new generation starts because the version's `renderedVideoURL` already points at the
    // loop.
    EXPECT_EQ(service.pendingLoopGenerations(), 0);
    EXPECT_TRUE(engineShows(loop));
}

TEST_F(WallpaperApplyTest, AnUnreadablePictureLeavesThePlaceholderAndWritesNoRows)
{
    const QString broken = home.path() + QStringLiteral("/broken.png");
    QFile f(broken);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Writes bytes that no image reader accepts, so building the picture for the loop fails.
    f.write("not an image");
    f.close();
    WallpaperVersion* version = newVersion(json(project({image(broken), particle()})));
    Wallpaper* w = store.insert(newWallpaper({.versions = {version}}));
    QSignalSpy finished(&service, &WallpaperApplyService::loopGenerationFinished);

    service.apply(*w, std::nullopt, nullptr, true, std::nullopt);
    ASSERT_TRUE(finished.wait(20000));
    // The failure comes through the same signal with the flag false. No rows are written, no video
    // runs, and the version keeps no loop URL.
    EXPECT_FALSE(finished.first().first().toBool());
    EXPECT_TRUE(log().contains(QStringLiteral("applyAnimatedWithLoopGeneration failed: cannotCreatePixelBuffer")));
    EXPECT_TRUE(store.rows().isEmpty());
    EXPECT_TRUE(videos.runningDisplays().isEmpty());
    EXPECT_EQ(version->renderedVideoURL(), std::nullopt);
}
}
