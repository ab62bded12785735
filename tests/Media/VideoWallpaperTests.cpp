// The engine's decisions that need no display: pause reasons, the memory-clear timer, the
// pictures under the video, playable files and the lock-screen capability.
#include "Media/VideoProcessing/VideoWallpaperManager.h"
#include "Platform/NotificationCenter.h"
#include "Platform/UserDefaults.h"
#include "Utilities/NotificationNames.h"
#include "support/MediaFixtures.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTest>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>

namespace {
// engine refers to VideoWallpaperManager::shared() rather than a fresh object for each test. home
// and the empty DISPLAY last for one test.
struct VideoWallpaperTest : ::testing::Test {
    TempHome home;
    ScopedEnv noDisplay{"DISPLAY", ""};
    VideoWallpaperManager& engine = VideoWallpaperManager::shared();
};

int countPosts(const QString& name, const std::function<void()>& action)
{
    // posts is captured by reference, so only posts delivered while action runs are counted.
    int posts = 0;
    QObject context;
    NotificationCenter::defaultCenter().addObserver(name, &context, [&](const Notification&) { ++posts; });
    action();
    return posts;
}
}

TEST_F(VideoWallpaperTest, PauseReasonsCombineWithoutWindows)
{
    const QString name = NotificationNames::videoWallpaperPauseStateChanged;
    // The user pause is marked and posted even with nothing running.
    EXPECT_EQ(countPosts(name, [&] { engine.pause(); }), 1);
    EXPECT_TRUE(engine.pausedByUser());
    // Sleep with nothing running sets no flag; the wake only logs.
    engine.handleWillSleep();
    EXPECT_FALSE(engine.pausedDueToSleep());
    // A system pause with no windows is ignored, and the next resume does nothing.
    EXPECT_EQ(countPosts(name, [&] {
        engine.handleSystemPause();
        engine.handleSystemResume();
    }), 0);
    EXPECT_FALSE(engine.pausedBySystemActivity());
    // Clearing the user pause posts once.
    EXPECT_EQ(countPosts(name, [&] { engine.resume(); }), 1);
    EXPECT_FALSE(engine.pausedByUser());
}

TEST_F(VideoWallpaperTest, MemoryClearTimerFollowsItsSettings)
{
    // interval is in minutes and seconds is the timer interval that results: 2 gives 120 s and 3
    // gives 180 s. Missing, zero or negative intervals fall back to 300 s. Disabling keeps the
    // interval but stops the timer.
    struct Case { QVariant interval; QVariant enabled; double seconds; bool active; };
    const Case cases[] = {
        {QVariant(), QVariant(), 300, true},
        {2.0, QVariant(), 120, true},
        {0.0, true, 300, true},
        {-5.0, true, 300, true},
        {3.0, false, 180, false},
    };
    for (const Case& c : cases) {
        // A null QVariant must act like an unset key; the first case expects the defaults.
        UserDefaults::standard().set(QStringLiteral("settings.wallpaper.memoryClearInterval"), c.interval);
        UserDefaults::standard().set(QStringLiteral("settings.wallpaper.memoryClearEnabled"), c.enabled);
        // Called after each change, so the new settings are read again.
        engine.startMemoryClearTimer();
        EXPECT_DOUBLE_EQ(engine.memoryClearInterval(), c.seconds) << c.interval.toDouble();
        EXPECT_EQ(engine.memoryClearTimerActive(), c.active) << c.interval.toDouble();
    }
}

TEST_F(VideoWallpaperTest, ColourCacheIsTrimmedOnlyPastTwenty)
{
    // Twenty entries, /v/00.mp4 through /v/19.mp4.
    for (int i = 0; i < 20; ++i)
        engine.insertSampledColorForTesting(QStringLiteral("/v/%1.mp4").arg(i, 2, 10, QLatin1Char('0')), Qt::red);
    // At exactly twenty entries nothing is trimmed.
    engine.clearVideoMemoryCache();
    EXPECT_EQ(engine.sampledColorCacheSize(), 20);
    engine.insertSampledColorForTesting(QStringLiteral("/v/99.mp4"), Qt::red);
    // Twenty-one entries are trimmed down to ten.
    engine.clearVideoMemoryCache();
    EXPECT_EQ(engine.sampledColorCacheSize(), 10);
    // Clearing all caches empties this one whatever its size.
    engine.clearAllCaches();
    EXPECT_EQ(engine.sampledColorCacheSize(), 0);
}

TEST_F(VideoWallpaperTest, SolidUnderlaysAreNamedByTruncatedComponentsAndRewrittenWhenDamaged)
{
    // 0.999 × 255 = 254.7 truncates to FE and 0.5 × 255 = 127.5 to 7F, not rounded to FF and 80.
    const auto almostWhite = engine.makeSolidDesktopImage(QColor::fromRgbF(0.999f, 0.5f, 0.0f));
    ASSERT_TRUE(almostWhite.ok());
    EXPECT_EQ(QFileInfo(almostWhite->toLocalFile()).fileName(), QStringLiteral("desktop_FE7F00.png"));
    EXPECT_EQ(QFileInfo(almostWhite->toLocalFile()).absolutePath(), home.supportFolder());
    const QImage image(almostWhite->toLocalFile());
    // The underlay is a tiny 4 × 4 file.
    EXPECT_EQ(image.size(), QSize(4, 4));
    EXPECT_EQ(image.pixelColor(2, 2).blue(), 0);

    // A damaged file left behind is made again rather than handed to the desktop.
    QFile damaged(almostWhite->toLocalFile());
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The file starts like a PNG but cannot be decoded.
    damaged.write("\x89PNG broken");
    damaged.close();
    const auto again = engine.makeSolidDesktopImage(QColor::fromRgbF(0.999f, 0.5f, 0.0f));
    ASSERT_TRUE(again.ok());
    EXPECT_FALSE(QImage(again->toLocalFile()).isNull());
}

TEST_F(VideoWallpaperTest, SamplesTheBottomBandAndCachesTheFirstFrame)
{
    // The space and # in the name test that the path survives conversion to a URL.
    const QString clip = home.path() + QStringLiteral("/green clip #1.mp4");
    ASSERT_TRUE(MediaFixtures::makeSolidVideo(clip, QColor(0, 200, 0), 64, 48));
    const auto color = engine.sampledTopColor(QUrl::fromLocalFile(clip));
    ASSERT_TRUE(color.has_value());
    // A solid clip is the same green on every row, so only the colour is checked, within 12 for
    // encoding loss.
    EXPECT_NEAR(color->green(), 200, 12);
    EXPECT_LT(color->red(), 20);

    const auto frame = engine.extractFirstFrameAsImage(QUrl::fromLocalFile(clip));
    ASSERT_TRUE(frame.has_value());
    EXPECT_TRUE(frame->toLocalFile().startsWith(home.supportFolder() + QStringLiteral("/FirstFrames/firstframe_")));
    EXPECT_EQ(QImage(frame->toLocalFile()).size(), QSize(64, 48));
    // A second call returns the same cached file.
    EXPECT_EQ(engine.extractFirstFrameAsImage(QUrl::fromLocalFile(clip)), frame);

    // Unreadable input: nothing, and no file.
    const QString empty = home.path() + QStringLiteral("/empty.mp4");
    // A zero-byte file.
    QFile(empty).open(QIODevice::WriteOnly);
    EXPECT_FALSE(engine.extractFirstFrameAsImage(QUrl::fromLocalFile(empty)).has_value());
    EXPECT_FALSE(engine.sampledTopColor(QUrl::fromLocalFile(empty)).has_value());
}

TEST_F(VideoWallpaperTest, DirectlyPlayableFilesAreMp4MovM4vWithACommonVideoCodec)
{
    // The accent, space and percent sign in the folder name test that paths survive URL handling.
    const QString dir = home.path() + QStringLiteral("/vidéos 100%");
    QDir().mkpath(dir);
    // An upper-case extension still counts.
    ASSERT_TRUE(MediaFixtures::makeTestVideo(dir + QStringLiteral("/Clip.MP4"), 64, 48, 10, 0.3));
    ASSERT_TRUE(MediaFixtures::makeSolidVideo(dir + QStringLiteral("/loop.mov"), Qt::red, 64, 48, 10, 0.3));
    ASSERT_TRUE(MediaFixtures::makeSolidVideo(dir + QStringLiteral("/loop.webm"), Qt::red, 64, 48, 10, 0.3));
    // The webm content copied under an .mp4 name: the extension alone is not enough.
    ASSERT_TRUE(QFile::copy(dir + QStringLiteral("/loop.webm"), dir + QStringLiteral("/vp8.mp4")));
    QFile(dir + QStringLiteral("/zero.mp4")).open(QIODevice::WriteOnly);

    struct Case { QUrl url; bool playable; };
    const Case cases[] = {
        {QUrl::fromLocalFile(dir + QStringLiteral("/Clip.MP4")), true},
        {QUrl::fromLocalFile(dir + QStringLiteral("/loop.mov")), true},
        {QUrl::fromLocalFile(dir + QStringLiteral("/loop.webm")), false},
        {QUrl::fromLocalFile(dir + QStringLiteral("/vp8.mp4")), false},
        {QUrl::fromLocalFile(dir + QStringLiteral("/zero.mp4")), false},
        {QUrl::fromLocalFile(dir + QStringLiteral("/missing.mp4")), false},
        {QUrl(QStringLiteral("https://127.0.0.1/remote.mp4")), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VideoWallpaperManager::isLocallyPlayableMP4(c.url), c.playable) << qPrintable(c.url.toString());
}

TEST_F(VideoWallpaperTest, PreparingReturnsTheSourceWhenItCannotBeConverted)
{
    // A remote file cannot be converted, so the callback gets the source back.
    const QUrl remote(QStringLiteral("https://127.0.0.1/remote.webm"));
    QUrl got;
    engine.preparePlayableURL(remote, [&](const QUrl& u) { got = u; });
    // got is checked straight away, so in both cases the callback runs before preparePlayableURL
    // returns.
    EXPECT_EQ(got, remote);

    const QString mp4 = home.path() + QStringLiteral("/a.mp4");
    ASSERT_TRUE(MediaFixtures::makeTestVideo(mp4, 64, 48, 10, 0.3));
    engine.preparePlayableURL(QUrl::fromLocalFile(mp4), [&](const QUrl& u) { got = u; });
    EXPECT_EQ(got, QUrl::fromLocalFile(mp4));
    // Nothing the engine did not make is ever removed.
    EXPECT_TRUE(QFileInfo::exists(mp4));
}

// The playable copy of a private video (one only its owner may read) is as private as the video,
// under the usual umask too.
TEST_F(VideoWallpaperTest, ThePlayableCopyOfAPrivateVideoIsPrivate)
{
    // 022 removes only group and other write bits, so a copy made with default permissions would
    // come out 0644.
    const mode_t saved = ::umask(022);
    const QString mkv = home.path() + QStringLiteral("/private.mkv");
    ASSERT_TRUE(MediaFixtures::makeTestVideo(mkv, 64, 48, 10, 0.3));
    // Only the owner may read or write the source.
    ASSERT_EQ(::chmod(QFile::encodeName(mkv).constData(), 0600), 0);
    std::optional<QUrl> got;
    engine.preparePlayableURL(QUrl::fromLocalFile(mkv), [&](const QUrl& u) { got = u; });
    // Conversion completes later, so the test waits up to 60 s for the callback.
    ASSERT_TRUE(QTest::qWaitFor([&] { return got.has_value(); }, 60000));
    ::umask(saved);
    ASSERT_NE(*got, QUrl::fromLocalFile(mkv)) << "converted";
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(got->toLocalFile()).constData(), &st), 0);
    // On failure, the mode is printed in octal.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "0" << std::oct << (st.st_mode & 0777);
}

TEST_F(VideoWallpaperTest, LockScreenCompanionIsAvailableWhenItsContainerExists)
{
    // Under the fresh temporary home the container does not exist yet.
    EXPECT_FALSE(VideoWallpaperManager::lockScreenCompanionAvailable());
    QDir().mkpath(VideoWallpaperManager::lockScreenCompanionContainer());
    EXPECT_TRUE(VideoWallpaperManager::lockScreenCompanionAvailable());
    // The container path lies under the temporary home's data folder.
    EXPECT_TRUE(VideoWallpaperManager::lockScreenCompanionContainer().startsWith(home.dataHome()));
}
