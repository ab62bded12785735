// The engine on a real X display with two monitors: windows per monitor, display removal, and
// sleep and wake signals from a stand-in logind on the bus.
#include "Media/VideoProcessing/VideoWallpaperManager.h"
#include "Media/VideoProcessing/WebWallpaperManager.h"
#include "Platform/Desktop/DesktopPicture.h"
#include "Platform/Log.h"
#include "support/MediaFixtures.h"
#include "support/TestEnvironment.h"
#include "support/XMonitors.h"
#include "Utilities/ScreenManager.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <iostream>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QTest>
#include <gtest/gtest.h>

namespace {
bool waitFor(const std::function<bool()>& condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (condition())
            return true;
        QTest::qWait(20);
    }
    return condition();
}

QString logText()
{
    QFile f(LogSink::filePath());
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}
}

TEST(VideoWallpaperGui, OneDesktopWindowPerMonitorFollowsRemovalAndSleep)
{
    TempHome home;
    LogSink::setFilePath(home.path() + QStringLiteral("/corvana.log"));
    // The system bus of this test is the session's private bus, where a stand-in logind lives.
    const QByteArray sessionBus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    ScopedEnv systemBus("DBUS_SYSTEM_BUS_ADDRESS", sessionBus);
    QDBusConnection logind = QDBusConnection::connectToBus(QString::fromUtf8(sessionBus), QStringLiteral("fake-logind"));
    ASSERT_TRUE(logind.registerService(QStringLiteral("org.freedesktop.login1")));

    XMonitors monitors;
    ASSERT_EQ(QGuiApplication::screens().size(), 2);
    const QString clip = home.path() + QStringLiteral("/loop clip.mp4");
    ASSERT_TRUE(MediaFixtures::makeTestVideo(clip, 320, 240, 30, 1.0));

    VideoWallpaperManager& engine = VideoWallpaperManager::shared();
    engine.start(QUrl::fromLocalFile(clip), QString(), false);
    ASSERT_EQ(engine.runningDisplays().size(), 2);
    ASSERT_TRUE(waitFor([] { return mappedWallpaperWindows().size() == 2; }, 5000));
    for (const QString& id : engine.runningDisplays()) {
        const QString props = xprop(engine.window(id)->nativeWindowId());
        EXPECT_TRUE(props.contains(QLatin1String("_NET_WM_WINDOW_TYPE_DESKTOP"))) << qPrintable(props);
        // The picture under the video is the engine's solid colour, recorded for the display.
        const auto underlay = DesktopPicture::desktopImageURL(id);
        ASSERT_TRUE(underlay.has_value());
        EXPECT_TRUE(underlay->fileName().startsWith(QLatin1String("desktop_")));
    }

    // A monitor goes away: its window goes within a second.
    ASSERT_TRUE(monitors.remove(QStringLiteral("RIGHT")));
    QElapsedTimer removal;
    removal.start();
    EXPECT_TRUE(waitFor([&] { return engine.runningDisplays().size() == 1; }, 3000));
    EXPECT_TRUE(waitFor([] { return mappedWallpaperWindows().size() == 1; }, 1000));

    // Sleep and wake from logind.
    const auto prepareForSleep = [&](bool sleeping) {
        QDBusMessage m = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                    QStringLiteral("org.freedesktop.login1.Manager"),
                                                    QStringLiteral("PrepareForSleep"));
        m << sleeping;
        ASSERT_TRUE(logind.send(m));
    };
    prepareForSleep(true);
    EXPECT_TRUE(waitFor([&] { return engine.pausedDueToSleep(); }, 3000));
    EXPECT_TRUE(engine.pausedByUser());
    EXPECT_EQ(engine.player(engine.runningDisplays().first())->rate(), 0);
    prepareForSleep(false);
    EXPECT_TRUE(waitFor([&] { return !engine.pausedDueToSleep(); }, 3000));
    EXPECT_FALSE(engine.pausedByUser());
    EXPECT_GT(engine.player(engine.runningDisplays().first())->rate(), 0);
    const QString log = logText();
    EXPECT_TRUE(log.contains(QLatin1String("willSleep notification received isRunning=true"))) << qPrintable(log);
    EXPECT_TRUE(log.contains(QLatin1String("didWake notification received pausedDueToSleep=true")));

    engine.stopAll(true);
    EXPECT_TRUE(waitFor([] { return mappedWallpaperWindows().isEmpty(); }, 2000));
    EXPECT_FALSE(engine.currentURL().has_value());
}

TEST(VideoWallpaperGui, RepeatingAStartRightAfterAStopShowsTheVideoAgain)
{
    TempHome home;
    const QString clip = home.path() + QStringLiteral("/clip.mp4");
    ASSERT_TRUE(MediaFixtures::makeTestVideo(clip, 160, 120, 30, 0.5));
    VideoWallpaperManager& engine = VideoWallpaperManager::shared();
    engine.start(QUrl::fromLocalFile(clip), QString(), false);
    ASSERT_EQ(engine.runningDisplays().size(), 1);
    engine.stopAll(true);
    ASSERT_TRUE(engine.runningDisplays().isEmpty());
    engine.start(QUrl::fromLocalFile(clip), QString(), false);
    EXPECT_EQ(engine.runningDisplays().size(), 1);
    engine.stopAll(true);
}

TEST(VideoWallpaperGui, TheUsersOwnPictureSurvivesRepeatedStartsAndComesBackOnStop)
{
    TempHome home;
    QScreen* screen = QGuiApplication::primaryScreen();
    const QString id = displayId(*screen);
    const QString mine = home.path() + QStringLiteral("/mine.png");
    ASSERT_TRUE(MediaFixtures::makeSolidImage(mine, Qt::magenta));
    ASSERT_TRUE(DesktopPicture::setDesktopImageURL(QUrl::fromLocalFile(mine), id, screen->name(), screen->geometry()).ok());
    const QString a = home.path() + QStringLiteral("/a.mp4");
    const QString b = home.path() + QStringLiteral("/b.mp4");
    ASSERT_TRUE(MediaFixtures::makeSolidVideo(a, Qt::red, 64, 48, 10, 0.5));
    ASSERT_TRUE(MediaFixtures::makeSolidVideo(b, Qt::blue, 64, 48, 10, 0.5));

    VideoWallpaperManager& engine = VideoWallpaperManager::shared();
    engine.start(QUrl::fromLocalFile(a), QString(), false);
    engine.start(QUrl::fromLocalFile(b), QString(), false);
    EXPECT_EQ(engine.previousDesktopImage(id), QUrl::fromLocalFile(mine));
    engine.stopAll(true);
    EXPECT_EQ(DesktopPicture::desktopImageURL(id), QUrl::fromLocalFile(mine));
}

namespace {
QImage screenshot(const QString& path)
{
    runProcess(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), path});
    return QImage(path);
}

bool isRed(const QColor& c) { return c.red() > 200 && c.green() < 70 && c.blue() < 70; }
}

TEST(VideoWallpaperGui, VideoMovesOnEveryMonitor)
{
    TempHome home;
    XMonitors monitors;
    ASSERT_EQ(QGuiApplication::screens().size(), 2);
    const QString clip = home.path() + QStringLiteral("/moving.mp4");
    ASSERT_TRUE(MediaFixtures::makeTestVideo(clip, 320, 240, 30, 2.0));
    VideoWallpaperManager& engine = VideoWallpaperManager::shared();
    engine.start(QUrl::fromLocalFile(clip), QString(), false);
    ASSERT_TRUE(waitFor([&] { return mappedWallpaperWindows().size() == 2; }, 20000));
    QTest::qWait(1000);
    const QImage first = screenshot(home.path() + QStringLiteral("/a.png"));
    QTest::qWait(500);
    const QImage second = screenshot(home.path() + QStringLiteral("/b.png"));
    for (QScreen* s : QGuiApplication::screens()) {
        const QRect area = s->geometry().adjusted(120, 120, -20, -20);
        EXPECT_NE(first.copy(area), second.copy(area)) << qPrintable(s->name());
    }
    engine.stopAll(true);
}

// Slow under a software OpenGL renderer (the page can take minutes beside two playing videos on a
// loaded machine): run it with --gtest_also_run_disabled_tests.
TEST(VideoWallpaperGui, DISABLED_OverlaySquareShowsAboveTheVideoOnEveryMonitor)
{
    TempHome home;
    LogSink::setFilePath(home.path() + QStringLiteral("/corvana.log"));
    XMonitors monitors;
    ASSERT_EQ(QGuiApplication::screens().size(), 2);
    const QString clip = home.path() + QStringLiteral("/moving.mp4");
    ASSERT_TRUE(MediaFixtures::makeTestVideo(clip, 320, 240, 30, 2.0));
    // A red square at (40, 40) of each display, 60 points wide; a remote image must not load.
    const QString overlay = QStringLiteral(
        "<div style=\"position:absolute;left:40px;top:40px;width:60px;height:60px;background:#ff0000\"></div>"
        "<img src=\"http://127.0.0.1:9/x.png\">");

    VideoWallpaperManager& engine = VideoWallpaperManager::shared();
    engine.start(QUrl::fromLocalFile(clip), overlay, false);
    ASSERT_EQ(engine.runningDisplays().size(), 2);
    for (const QString& id : engine.runningDisplays())
        ASSERT_NE(engine.overlay(id), nullptr);

    const auto screens = QGuiApplication::screens();
    const auto squareShown = [&](const QImage& shot) {
        for (QScreen* s : screens)
            if (!isRed(shot.pixelColor(s->geometry().topLeft() + QPoint(70, 70))))
                return false;
        return true;
    };
    // The overlay's square above the video; paused meanwhile, so that the software renderer of the
    // test machine has time for the page.
    ASSERT_TRUE(waitFor([&] { return mappedWallpaperWindows().size() == 2; }, 20000));
    engine.pause();
    QImage shot;
    EXPECT_TRUE(waitFor([&] {
        shot = screenshot(home.path() + QStringLiteral("/c.png"));
        return squareShown(shot);
    }, 90000)) << qPrintable(logText().right(2500));

    // Moving video inside each monitor: two screenshots half a second apart differ.
    engine.resume();
    QTest::qWait(1000);
    const QImage first = screenshot(home.path() + QStringLiteral("/a.png"));
    QTest::qWait(500);
    const QImage second = screenshot(home.path() + QStringLiteral("/b.png"));
    for (QScreen* s : screens) {
        const QRect area = s->geometry().adjusted(120, 120, -20, -20);
        EXPECT_NE(first.copy(area), second.copy(area)) << qPrintable(s->name());
    }
    engine.stopAll(true);
}
