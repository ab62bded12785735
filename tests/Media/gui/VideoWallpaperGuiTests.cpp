// The engine on a real X display with two monitors: windows per monitor, display removal, and
// sleep and wake signals from a stand-in logind on the bus.
#include "App/AppDelegate.h"
#include "Media/VideoProcessing/FirstPictureCache.h"
#include "Media/VideoProcessing/VideoWallpaperManager.h"
#include "Media/VideoProcessing/WallpaperWindow.h"
#include "Media/VideoProcessing/WebWallpaperManager.h"
#include "Platform/Desktop/DesktopPicture.h"
#include "Platform/Desktop/DesktopSetting.h"
#include "Platform/Log.h"
#include "Platform/Video/MpvPlayer.h"
#include "Platform/NotificationCenter.h"
#include "Utilities/NotificationNames.h"
#include "Platform/UserDefaults.h"
#include "Platform/Web/GuardedWebView.h"
#include "Platform/Web/OffscreenWebPicture.h"
#include "Platform/Windowing/InterfaceActivity.h"
#include "support/DesktopStandIns.h"
#include "support/MediaFixtures.h"
#include "support/TestEnvironment.h"
#include "support/XMonitors.h"
#include "Utilities/ScreenManager.h"

#include <QAccessible>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVirtualObject>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <iostream>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWebEngineView>
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <gtest/gtest.h>

namespace {
// The user's own desktop picture of a display: a magenta image at `path`.
bool makeOwnPicture(const QString& path, QScreen* screen)
{
    return MediaFixtures::makeSolidImage(path, Qt::magenta)
        && DesktopPicture::setDesktopImageURL(QUrl::fromLocalFile(path), displayId(*screen), screen->name(),
                                              screen->geometry()).ok();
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
    ASSERT_TRUE(waitFor([] { return mappedWallpaperWindows().size() == 2; }, 60000));
    for (const QString& id : engine.runningDisplays()) {
        const QString props = xprop(engine.window(id)->nativeWindowId());
        EXPECT_TRUE(props.contains(QLatin1String("_NET_WM_WINDOW_TYPE_DESKTOP"))) << qPrintable(props);
        // The picture under the video is the engine's solid colour, recorded for the display once
        // the colour is sampled (off the main thread, while the video starts).
        EXPECT_TRUE(waitFor([&] {
            const auto picture = DesktopPicture::desktopImageURL(id);
            return picture && picture->fileName().startsWith(QLatin1String("desktop_"));
        }, 60000));
        const auto underlay = DesktopPicture::desktopImageURL(id);
        ASSERT_TRUE(underlay.has_value());
        EXPECT_TRUE(underlay->fileName().startsWith(QLatin1String("desktop_")));
    }

    // The screen saver's state file names the video for both monitors.
    const QString statePath = home.supportFolder() + QStringLiteral("/screensaver_state.json");
    const auto stateDisplays = [&] {
        QFile f(statePath);
        if (!f.open(QIODevice::ReadOnly))
            return QStringList();
        QStringList ids = QJsonDocument::fromJson(f.readAll()).object().value(QStringLiteral("displays")).toObject().keys();
        ids.sort();
        return ids;
    };
    const auto runningSorted = [&] {
        QStringList ids = engine.runningDisplays();
        ids.sort();
        return ids;
    };
    EXPECT_EQ(stateDisplays(), runningSorted());

    // A monitor goes away: its window goes, and the state file follows.
    ASSERT_TRUE(monitors.remove(QStringLiteral("RIGHT")));
    EXPECT_TRUE(waitFor([&] { return engine.runningDisplays().size() == 1; }, 60000));
    EXPECT_TRUE(waitFor([] { return mappedWallpaperWindows().size() == 1; }, 60000));
    EXPECT_TRUE(waitFor([&] { return stateDisplays() == runningSorted(); }, 60000))
        << qPrintable(stateDisplays().join(QLatin1Char(' ')));

    // Sleep and wake from logind.
    const auto prepareForSleep = [&](bool sleeping) {
        QDBusMessage m = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                    QStringLiteral("org.freedesktop.login1.Manager"),
                                                    QStringLiteral("PrepareForSleep"));
        m << sleeping;
        ASSERT_TRUE(logind.send(m));
    };
    prepareForSleep(true);
    EXPECT_TRUE(waitFor([&] { return engine.pausedDueToSleep(); }, 60000));
    EXPECT_TRUE(engine.pausedByUser());
    EXPECT_EQ(engine.player(engine.runningDisplays().first())->rate(), 0);
    prepareForSleep(false);
    EXPECT_TRUE(waitFor([&] { return !engine.pausedDueToSleep(); }, 60000));
    EXPECT_FALSE(engine.pausedByUser());
    EXPECT_GT(engine.player(engine.runningDisplays().first())->rate(), 0);
    const QString log = logText();
    EXPECT_TRUE(log.contains(QLatin1String("willSleep notification received isRunning=true"))) << qPrintable(log);
    EXPECT_TRUE(log.contains(QLatin1String("didWake notification received pausedDueToSleep=true")));

    engine.stopAll(true);
    EXPECT_TRUE(waitFor([] { return mappedWallpaperWindows().isEmpty(); }, 60000));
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
    ASSERT_TRUE(makeOwnPicture(mine, screen));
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
    // The colours still being sampled for those starts land nowhere once the stop put it back.
    ASSERT_TRUE(waitFor([&] { return engine.pendingUnderlayJobs() == 0; }, 60000));
    EXPECT_EQ(DesktopPicture::desktopImageURL(id), QUrl::fromLocalFile(mine));
}

// With GNOME's setting tool standing in: the picture under a video reaches the desktop's own
// setting, and Stop, then the application's quit, give the user's own values back exactly (the
// picture a stop puts back on the root window is never written there).
TEST(VideoWallpaperGui, StopAndQuitGiveTheDesktopItsOwnSettingBack)
{
    TempHome home;
    StandInDesktop desktop(home.path() + QStringLiteral("/desktop"), "GNOME");
    const QMap<QString, QString> own = desktop.setOwnGnomeBackground();
    const QString clip = home.path() + QStringLiteral("/red.mp4");
    ASSERT_TRUE(MediaFixtures::makeSolidVideo(clip, Qt::red, 64, 48, 10, 0.5));
    const auto underlayShown = [&] {
        return desktop.values().value(StandInDesktop::gnomeBackground(QStringLiteral("picture-uri"))).contains(QLatin1String("/desktop_"));
    };

    VideoWallpaperManager& engine = VideoWallpaperManager::shared();
    engine.start(QUrl::fromLocalFile(clip), QString(), false);
    ASSERT_TRUE(waitFor(underlayShown, 60000));
    engine.stopAll(true);
    EXPECT_EQ(desktop.values(), own) << "after Stop";

    engine.start(QUrl::fromLocalFile(clip), QString(), false);
    ASSERT_TRUE(waitFor(underlayShown, 60000));
    {
        AppDelegate delegate(true);
        delegate.applicationWillTerminate();
    }
    EXPECT_TRUE(engine.runningDisplays().isEmpty());
    EXPECT_EQ(desktop.values(), own) << "after quitting";
}

// With each desktop's setting tool standing in: a new wallpaper the user sets in the desktop's own
// settings while a video plays is theirs. Stop leaves it there (giving back only what still holds
// the engine's picture: Plasma's other desktop), and so does the application's quit for a second
// one chosen during the next video.
TEST(VideoWallpaperGui, ANewWallpaperChosenInTheDesktopsOwnSettingsOutlivesStopAndQuit)
{
    const QString gnome = StandInDesktop::gnomeBackground(QString());
    const QString xfce = QStringLiteral("xfconf xfce4-desktop /backdrop/screen0/monitor%1/workspace0/last-image")
                             .arg(QGuiApplication::primaryScreen()->name());
    const auto plasma = [](const QString& plugin, const QString& image) {
        return QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("plugin"), plugin}, {QStringLiteral("image"), image}})
                                     .toJson(QJsonDocument::Compact));
    };
    struct Case {
        const char* desktop; // XDG_CURRENT_DESKTOP
        QMap<QString, QString> own;
        // What the desktop's own settings write for the user's picture `name`.
        std::function<QMap<QString, QString>(const QString& name)> chosen;
    };
    const Case cases[] = {
        {"GNOME",
         {{gnome + "picture-uri", "'file:///home/me/mine.jpg'"}, {gnome + "picture-uri-dark", "'file:///home/me/night.jpg'"},
          {gnome + "picture-options", "'spanned'"}},
         [&](const QString& name) {
             const QString uri = QStringLiteral("'file:///home/me/%1.jpg'").arg(name);
             return QMap<QString, QString>{{gnome + "picture-uri", uri}, {gnome + "picture-uri-dark", uri},
                                           {gnome + "picture-options", "'zoom'"}};
         }},
        {"X-Cinnamon", {{"gsettings org.cinnamon.desktop.background picture-uri", "'file:///home/me/mine.jpg'"}},
         [](const QString& name) {
             return QMap<QString, QString>{{"gsettings org.cinnamon.desktop.background picture-uri",
                                            QStringLiteral("'file:///home/me/%1.jpg'").arg(name)}};
         }},
        {"MATE", {{"gsettings org.mate.background picture-filename", "'/home/me/mine.jpg'"}},
         [](const QString& name) {
             return QMap<QString, QString>{{"gsettings org.mate.background picture-filename", QStringLiteral("'/home/me/%1.jpg'").arg(name)}};
         }},
        {"XFCE", {{xfce, "/home/me/mine.jpg"}},
         [&](const QString& name) { return QMap<QString, QString>{{xfce, QStringLiteral("/home/me/%1.jpg").arg(name)}}; }},
        {"KDE",
         {{"plasma 1", plasma("org.kde.image", "file:///home/me/mine.jpg")}, {"plasma 2", plasma("org.kde.color", "")}},
         [&](const QString& name) {
             return QMap<QString, QString>{{"plasma 1", plasma("org.kde.image", QStringLiteral("file:///home/me/%1.jpg").arg(name))}};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desktop);
        TempHome home;
        StandInDesktop desktop(home.path() + QStringLiteral("/desktop"), c.desktop, QStringLiteral(CORVANA_BINARY_DIR "/bin/plasma-shell-standin"));
        for (auto it = c.own.cbegin(); it != c.own.cend(); ++it)
            desktop.set(it.key(), it.value());
        QMap<QString, QString> expected = desktop.values();
        const QString clip = home.path() + QStringLiteral("/red.mp4");
        ASSERT_TRUE(MediaFixtures::makeSolidVideo(clip, Qt::red, 64, 48, 10, 0.5));
        const auto underlayShown = [&] {
            const QMap<QString, QString> values = desktop.values();
            return std::any_of(values.cbegin(), values.cend(), [](const QString& v) { return v.contains(QLatin1String("/desktop_")); });
        };
        const auto choose = [&](const QString& name) {
            const QMap<QString, QString> chosen = c.chosen(name);
            for (auto it = chosen.cbegin(); it != chosen.cend(); ++it) {
                desktop.set(it.key(), it.value());
                expected.insert(it.key(), it.value());
            }
        };

        VideoWallpaperManager& engine = VideoWallpaperManager::shared();
        engine.start(QUrl::fromLocalFile(clip), QString(), false);
        ASSERT_TRUE(waitFor(underlayShown, 60000));
        choose(QStringLiteral("chosen while playing"));
        engine.stopAll(true);
        EXPECT_EQ(desktop.values(), expected) << "after Stop";

        engine.start(QUrl::fromLocalFile(clip), QString(), false);
        ASSERT_TRUE(waitFor(underlayShown, 60000));
        choose(QStringLiteral("chosen during the next video"));
        {
            AppDelegate delegate(true);
            delegate.applicationWillTerminate();
        }
        EXPECT_TRUE(engine.runningDisplays().isEmpty());
        EXPECT_EQ(desktop.values(), expected) << "after quitting";
        EXPECT_FALSE(QFileInfo::exists(DesktopSetting::keptFilePath()));
    }
}

TEST(VideoWallpaperGui, FirstFrameUnderlayIsMadeWhileTheVideoStartsThenReused)
{
    TempHome home;
    LogSink::setFilePath(home.path() + QStringLiteral("/corvana.log"));
    UserDefaults::standard().set(QStringLiteral("settings.video.setFirstFrameAsStatic"), true);
    QScreen* screen = QGuiApplication::primaryScreen();
    const QString id = displayId(*screen);
    const QString mine = home.path() + QStringLiteral("/mine.png");
    ASSERT_TRUE(makeOwnPicture(mine, screen));
    const QString clip = home.path() + QStringLiteral("/green.mp4");
    ASSERT_TRUE(MediaFixtures::makeSolidVideo(clip, Qt::green, 64, 48, 10, 0.5));
    const auto isFirstFrame = [&] {
        const auto picture = DesktopPicture::desktopImageURL(id);
        return picture && picture->fileName().startsWith(QLatin1String("firstframe_")) && QImage(picture->toLocalFile()).size() == QSize(64, 48);
    };

    VideoWallpaperManager& engine = VideoWallpaperManager::shared();
    engine.start(QUrl::fromLocalFile(clip), QString(), false);
    ASSERT_TRUE(waitFor(isFirstFrame, 60000));
    EXPECT_TRUE(logText().contains(QStringLiteral("Set first frame as static wallpaper for display=") + screen->name()));
    engine.stopAll(true);
    ASSERT_EQ(DesktopPicture::desktopImageURL(id), QUrl::fromLocalFile(mine));

    // The file made by the first start is read from disk (no frame decoded again), and put under the
    // video once the video shows.
    engine.start(QUrl::fromLocalFile(clip), QString(), false);
    EXPECT_TRUE(waitFor(isFirstFrame, 60000));
    EXPECT_TRUE(logText().contains(QLatin1String("extractFirstFrameAsImage: using cached first frame")));
    engine.stopAll(true);
    UserDefaults::standard().set(QStringLiteral("settings.video.setFirstFrameAsStatic"), false);
}

namespace {
// The screen as 32-bit RGB: the file is a palette PNG when the screen holds few colours, and parts
// of two screenshots must compare by their pixels, not by how each file was stored.
QImage screenshot(const QString& path)
{
    runProcess(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), path});
    return QImage(path).convertToFormat(QImage::Format_RGB32);
}

bool isRed(const QColor& c) { return c.red() > 200 && c.green() < 70 && c.blue() < 70; }

// Starts the engine with an overlay and waits (running the event loop) until every display's page
// has loaded and every player shows its video.
bool startWithOverlay(const QString& clip, const QString& overlay,
                      const VideoWallpaperManager::Project& project = std::nullopt)
{
    VideoWallpaperManager& engine = VideoWallpaperManager::shared();
    engine.start(QUrl::fromLocalFile(clip), overlay, false, project);
    QList<std::shared_ptr<QSignalSpy>> loads;
    for (const QString& id : engine.runningDisplays())
        if (auto* view = qobject_cast<GuardedWebView*>(engine.overlay(id)))
            loads.append(std::make_shared<QSignalSpy>(view, &GuardedWebView::loadFinished));
    const QList<QString> ids = engine.runningDisplays();
    return !ids.isEmpty() && loads.size() == ids.size() && waitFor([&] {
        return std::all_of(loads.begin(), loads.end(), [](const auto& spy) { return spy->count() > 0; })
            && std::all_of(ids.begin(), ids.end(), [&](const QString& id) { return engine.player(id)->isReadyToPlay(); });
    }, 120000);
}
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
    ASSERT_TRUE(waitFor([&] { return mappedWallpaperWindows().size() == 2; }, 60000));
    // Two screenshots a moment apart differ inside each monitor, however long the players take to
    // show their first frames on a busy machine.
    QStringList still;
    const auto movedEverywhere = [&] {
        const QImage first = screenshot(home.path() + QStringLiteral("/a.png"));
        QTest::qWait(300);
        const QImage second = screenshot(home.path() + QStringLiteral("/b.png"));
        still.clear();
        for (QScreen* s : QGuiApplication::screens()) {
            const QRect area = s->geometry().adjusted(120, 120, -20, -20);
            if (first.copy(area) == second.copy(area))
                still << s->name();
        }
        return still.isEmpty();
    };
    EXPECT_TRUE(waitFor(movedEverywhere, 60000)) << "still: " << qPrintable(still.join(QLatin1Char(' ')));
    engine.stopAll(true);
}

// The overlay's square above the video on every monitor, then the video moving under it. The
// pages show their square only once the videos play, and the wallpaper is paused as soon as a
// page's picture holds it, between two frames of a video of one frame a second: the square shows
// at once, not with the video's next frame, which does not come while paused. Every wait is on a
// condition (page loaded, first frame shown, the square on screen, a changed picture) with a
// deadline long enough for a software renderer on a busy machine.
TEST(VideoWallpaperGui, OverlaySquareShowsAboveTheVideoOnEveryMonitor)
{
    TempHome home;
    LogSink::setFilePath(home.path() + QStringLiteral("/corvana.log"));
    XMonitors monitors;
    ASSERT_EQ(QGuiApplication::screens().size(), 2);
    const QString clip = home.path() + QStringLiteral("/moving.mp4");
    ASSERT_TRUE(MediaFixtures::makeTestVideo(clip, 320, 240, 1, 4.0));
    // A red square at (40, 40) of each display, 60 points wide, shown when the page is told; a
    // remote image must not load.
    const QString overlay = QStringLiteral(
        "<div id=\"square\" style=\"display:none;position:absolute;left:40px;top:40px;width:60px;height:60px;"
        "background:#ff0000\"></div><img src=\"http://127.0.0.1:9/x.png\">");

    VideoWallpaperManager& engine = VideoWallpaperManager::shared();
    engine.start(QUrl::fromLocalFile(clip), overlay, false);
    ASSERT_EQ(engine.runningDisplays().size(), 2);
    QList<std::shared_ptr<QSignalSpy>> loads;
    for (const QString& id : engine.runningDisplays()) {
        auto* view = qobject_cast<GuardedWebView*>(engine.overlay(id));
        ASSERT_NE(view, nullptr);
        loads.append(std::make_shared<QSignalSpy>(view, &GuardedWebView::loadFinished));
    }
    constexpr int deadline = 120000;
    ASSERT_TRUE(waitFor([&] {
        return std::all_of(loads.begin(), loads.end(), [](const auto& spy) { return spy->count() > 0; });
    }, deadline)) << qPrintable(logText().right(2500));
    for (const auto& spy : loads)
        EXPECT_TRUE(spy->first().first().toBool());
    ASSERT_TRUE(waitFor([&] {
        const QList<QString> ids = engine.runningDisplays();
        return std::all_of(ids.begin(), ids.end(), [&](const QString& id) { return engine.player(id)->isReadyToPlay(); });
    }, deadline));
    ASSERT_TRUE(waitFor([&] { return mappedWallpaperWindows().size() == 2; }, deadline));

    // The wallpaper is paused the moment the last of the pages' pictures holds the square, as a
    // user may pause the moment the overlay shows. (Pausing, a player may happen to draw its
    // frame again, which brings the square too: a few rounds.)
    QList<OffscreenWebPicture*> pictures;
    QList<GuardedWebView*> pages;
    for (const QString& id : engine.runningDisplays()) {
        pictures.append(engine.window(id)->scene()->overlay());
        pages.append(qobject_cast<GuardedWebView*>(engine.overlay(id)));
        ASSERT_NE(pictures.last(), nullptr);
    }
    const auto picturedSquares = [&] {
        return int(std::count_if(pictures.begin(), pictures.end(), [](OffscreenWebPicture* p) {
            return !p->picture().isNull() && isRed(p->picture().pixelColor(70, 70));
        }));
    };
    QObject pausing;
    bool paused = false;
    for (OffscreenWebPicture* picture : std::as_const(pictures))
        QObject::connect(picture, &OffscreenWebPicture::pictureChanged, &pausing, [&] {
            if (!paused && picturedSquares() == pictures.size()) {
                paused = true;
                engine.pause();
            }
        });
    const auto showSquares = [&](bool shown) {
        for (GuardedWebView* page : std::as_const(pages))
            page->runJavaScript(QStringLiteral("document.getElementById('square').style.display = '%1';")
                                    .arg(shown ? QStringLiteral("block") : QStringLiteral("none")));
    };
    const auto screens = QGuiApplication::screens();
    QStringList without;
    const auto squareShown = [&](const QImage& shot) {
        without.clear();
        for (QScreen* s : screens)
            if (!isRed(shot.pixelColor(s->geometry().topLeft() + QPoint(70, 70))))
                without << s->name();
        return without.isEmpty();
    };
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        paused = false;
        showSquares(true);
        ASSERT_TRUE(waitFor([&] { return paused && engine.pausedByUser(); }, deadline)) << "the pages did not show their squares";
        QImage shot;
        ASSERT_TRUE(waitFor([&] {
            shot = screenshot(home.path() + QStringLiteral("/c.png"));
            return squareShown(shot);
        }, deadline)) << "paused; no square on " << qPrintable(without.join(QLatin1Char(' '))) << "\n"
                      << qPrintable(logText().right(2500));
        // Playing again without the squares, for the next round.
        engine.resume();
        showSquares(false);
        ASSERT_TRUE(waitFor([&] { return picturedSquares() == 0; }, deadline));
    }

    // Playing again: moving video inside each monitor (two screenshots half a second apart differ).
    const auto movedEverywhere = [&] {
        const QImage first = screenshot(home.path() + QStringLiteral("/a.png"));
        QTest::qWait(500);
        const QImage second = screenshot(home.path() + QStringLiteral("/b.png"));
        for (QScreen* s : screens) {
            const QRect area = s->geometry().adjusted(120, 120, -20, -20);
            if (first.copy(area) == second.copy(area))
                return false;
        }
        return true;
    };
    EXPECT_TRUE(waitFor(movedEverywhere, deadline));
    engine.stopAll(true);
    LogSink::setFilePath(QString());
}

// A page still drawing when the wallpaper pauses (its pictures coming a part at a time) stands
// still once it has drawn what it holds, not with the part it had drawn when the pause came. The
// page here begins drawing its parts only once the pause has stopped its one animation (which
// draws nothing): five steps a tenth of a second apart, the last of which turns its blue square
// red.
TEST(VideoWallpaperGui, APageStillDrawingWhenPausedStandsStillWhole)
{
    TempHome home;
    XMonitors monitors;
    ASSERT_EQ(QGuiApplication::screens().size(), 2);
    const QString clip = home.path() + QStringLiteral("/moving.mp4");
    ASSERT_TRUE(MediaFixtures::makeTestVideo(clip, 320, 240, 30, 2.0));
    const QString overlay = QStringLiteral(
        "<div id=\"bar\" style=\"position:absolute;left:40px;top:120px;width:1px;height:10px;background:#fff\"></div>"
        "<div id=\"square\" style=\"position:absolute;left:40px;top:40px;width:60px;height:60px;background:#0000ff\"></div>"
        "<script>"
        "var idle = document.body.animate([{}, {}], {duration: 1000, iterations: Infinity});"
        "var watch = setInterval(function () {"
        "  if (idle.playState !== 'paused') return;"
        "  clearInterval(watch);"
        "  var step = 0;"
        "  var parts = setInterval(function () {"
        "    document.getElementById('bar').style.width = (++step * 20) + 'px';"
        "    if (step < 5) return;"
        "    clearInterval(parts);"
        "    document.getElementById('square').style.background = '#ff0000';"
        "  }, 100);"
        "}, 20);"
        "</script>");

    VideoWallpaperManager& engine = VideoWallpaperManager::shared();
    ASSERT_TRUE(startWithOverlay(clip, overlay)) << "the pages did not load";
    ASSERT_EQ(engine.runningDisplays().size(), 2);
    const QList<QScreen*> screens = QGuiApplication::screens();
    const auto squareColour = [&](const QImage& shot, QScreen* s) { return shot.pixelColor(s->geometry().topLeft() + QPoint(70, 70)); };

    // Paused as soon as the pages loaded and the videos show, as the user may.
    engine.pause();
    const auto standingStill = [&] {
        const QList<QString> ids = engine.runningDisplays();
        return std::all_of(ids.begin(), ids.end(), [&](const QString& id) {
            auto* view = qobject_cast<GuardedWebView*>(engine.overlay(id));
            return view && view->isStandingStill() && view->engineView() && view->engineView()->isHidden();
        });
    };
    EXPECT_TRUE(waitFor(standingStill, 60000)) << "the pages were not frozen";
    // Frozen, the pages hold what they drew last: the red square, on both monitors.
    QImage shot;
    QStringList notRed;
    const auto squareShownRed = [&] {
        shot = screenshot(home.path() + QStringLiteral("/red.png"));
        notRed.clear();
        for (QScreen* s : screens)
            if (!isRed(squareColour(shot, s)))
                notRed << QStringLiteral("%1: %2").arg(s->name(), squareColour(shot, s).name());
        return notRed.isEmpty();
    };
    EXPECT_TRUE(waitFor(squareShownRed, 30000)) << qPrintable(notRed.join(QStringLiteral(", ")));
    engine.stopAll(true);
}

namespace {
bool ffmpeg(const QStringList& args)
{
    QStringList all{QStringLiteral("-y"), QStringLiteral("-v"), QStringLiteral("error")};
    all += args;
    return runProcess(QStringLiteral("ffmpeg"), all).exitCode == 0;
}
}

// Files that are broken, odd or awkwardly named: the engine stays up, keeps its window and logs
// what happened.
TEST(VideoWallpaperGui, BadAndOddFilesNeverBringTheEngineDown)
{
    TempHome home;
    LogSink::setFilePath(home.path() + QStringLiteral("/corvana.log"));
    const QString dir = home.path() + QStringLiteral("/odd 100% #1 été/");
    ASSERT_TRUE(QDir().mkpath(dir));
    const QString good = dir + QStringLiteral("good clip.mp4");
    ASSERT_TRUE(MediaFixtures::makeTestVideo(good, 160, 120, 30, 1.0));

    QFile(dir + QStringLiteral("zero byte.mp4")).open(QIODevice::WriteOnly);
    {
        QFile in(good);
        QFile out(dir + QStringLiteral("truncated.mp4"));
        ASSERT_TRUE(in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly));
        out.write(in.read(in.size() / 2));
    }
    ASSERT_TRUE(ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=duration=0.5"),
                        QStringLiteral("-c:a"), QStringLiteral("aac"), dir + QStringLiteral("audio only.mp4")}));
    ASSERT_TRUE(ffmpeg({QStringLiteral("-i"), good, QStringLiteral("-c"), QStringLiteral("copy"),
                        QStringLiteral("-metadata:s:v:0"), QStringLiteral("rotate=90"), dir + QStringLiteral("rotated.mp4")}));
    ASSERT_TRUE(MediaFixtures::makeTestVideo(dir + QStringLiteral("one frame.mp4"), 160, 120, 1, 1.0));
    ASSERT_TRUE(ffmpeg({QStringLiteral("-i"), good, QStringLiteral("-c"), QStringLiteral("copy"), dir + QStringLiteral("100% #2 ü.mkv")}));

    const struct {
        QString file;
        QString expectedLog; // after this start
        bool firstFrame;
    } cases[] = {
        {QStringLiteral("zero byte.mp4"), QStringLiteral("preparePlayableURL: transcode failed"), false},
        {QStringLiteral("truncated.mp4"), QStringLiteral("start completed windows=1"), false},
        {QStringLiteral("audio only.mp4"), QStringLiteral("preparePlayableURL: transcode failed"), false},
        {QStringLiteral("rotated.mp4"), QStringLiteral("start completed windows=1"), true},
        {QStringLiteral("one frame.mp4"), QStringLiteral("start completed windows=1"), true},
        {QStringLiteral("100% #2 ü.mkv"), QStringLiteral("preparePlayableURL: transcode complete -> playable_100% #2 ü_"), true},
    };
    VideoWallpaperManager& engine = VideoWallpaperManager::shared();
    for (const auto& c : cases) {
        const qsizetype logBefore = logText().size();
        const auto logSince = [&] { return logText().mid(logBefore); };
        engine.start(QUrl::fromLocalFile(dir + c.file), QString(), false);
        EXPECT_TRUE(waitFor([&] {
            return logSince().contains(c.expectedLog) && logSince().contains(QLatin1String("start completed windows=1"));
        }, 60000)) << qPrintable(c.file) << qPrintable(logSince().right(2000));
        ASSERT_EQ(engine.runningDisplays().size(), 1) << qPrintable(c.file);
        WallpaperPlayerView* player = engine.player(engine.runningDisplays().first());
        if (c.firstFrame) {
            EXPECT_TRUE(waitFor([&] { return player->isReadyToPlay() && player->errorDescription().isEmpty(); }, 60000))
                << qPrintable(c.file) << qPrintable(player->errorDescription());
        }
        EXPECT_EQ(engine.currentURL(), QUrl::fromLocalFile(dir + c.file));
    }

    // A file deleted while it plays: playback goes on from what is open, and a stop still works.
    const QString doomed = dir + QStringLiteral("deleted.mp4");
    ASSERT_TRUE(QFile::copy(good, doomed));
    engine.start(QUrl::fromLocalFile(doomed), QString(), false);
    ASSERT_EQ(engine.runningDisplays().size(), 1);
    WallpaperPlayerView* player = engine.player(engine.runningDisplays().first());
    ASSERT_TRUE(waitFor([&] { return player->isReadyToPlay(); }, 60000));
    ASSERT_TRUE(QFile::remove(doomed));
    const double before = player->currentTime();
    EXPECT_TRUE(waitFor([&] { return player->currentTime() != before; }, 60000));

    // An overlay over 2 MB still loads (from the overlay's own scheme).
    const QString big = QStringLiteral("<p id=\"end\">end</p><!--") + QString(2500 * 1000, QLatin1Char('y')) + QStringLiteral("-->");
    engine.start(QUrl::fromLocalFile(good), big, false);
    auto* overlay = qobject_cast<GuardedWebView*>(engine.overlay(engine.runningDisplays().first()));
    ASSERT_NE(overlay, nullptr);
    EXPECT_TRUE(overlay->lastDocumentServedFromScheme());
    QSignalSpy loaded(overlay, &GuardedWebView::loadFinished);
    ASSERT_TRUE(loaded.count() > 0 || loaded.wait(60000));
    EXPECT_TRUE(loaded.first().first().toBool());
    EXPECT_TRUE(logText().contains(QLatin1String("overlay finished loading size=(0.0, 0.0, 1920.0, 1080.0)")));

    engine.stopAll(true);
    EXPECT_TRUE(engine.runningDisplays().isEmpty());
    LogSink::setFilePath(QString());
}

namespace {
EditorLayer heavyRain()
{
    EditorLayer::Particle p;
    p.id = QUuid::createUuid();
    p.config.kind = EffectKind::rain;
    p.config.intensity = 1.0;
    return EditorLayer(p);
}

// A project of nothing but heavy rain over the video.
WallpaperProject heavyRainProject()
{
    WallpaperProject project;
    project.id = QUuid::createUuid();
    project.layers = {heavyRain()};
    return project;
}
}

// The tray's Pause stops everything on the desktop, the rain over the video included: two
// screenshots apart are the same picture; Resume makes the rain fall again.
TEST(VideoWallpaperGui, PauseStopsTheRainWithTheVideoAndResumeStartsItAgain)
{
    TempHome home;
    const QString clip = home.path() + QStringLiteral("/dark.mp4");
    ASSERT_TRUE(MediaFixtures::makeSolidVideo(clip, QColor(20, 40, 20), 160, 120, 10, 1.0));
    const WallpaperProject project = heavyRainProject();

    VideoWallpaperManager& engine = VideoWallpaperManager::shared();
    engine.start(QUrl::fromLocalFile(clip), QString(), false, project);
    ASSERT_EQ(engine.runningDisplays().size(), 1);
    const QString id = engine.runningDisplays().first();
    ASSERT_TRUE(waitFor([&] { return engine.player(id)->isReadyToPlay(); }, 60000));
    const QRect area = QGuiApplication::primaryScreen()->geometry().adjusted(100, 100, -100, -100);
    const auto shot = [&](const char* name) { return screenshot(home.path() + QLatin1Char('/') + QLatin1String(name)).copy(area); };
    // Rain falls: the desktop changes although the video is one colour.
    EXPECT_TRUE(waitFor([&] {
        const QImage a = shot("r1.png");
        QTest::qWait(300);
        return a != shot("r2.png");
    }, 60000));

    engine.pause();
    // A frame under way when the pause came may still land, however long a loaded machine takes
    // for it: then no frame is drawn and the desktop holds still.
    QImage first;
    const auto holdsStill = [&] {
        const quint64 frames = engine.window(id)->scene()->framesDrawn();
        first = shot("p1.png");
        QTest::qWait(800);
        return engine.window(id)->scene()->framesDrawn() == frames && first == shot("p2.png");
    };
    EXPECT_TRUE(waitFor(holdsStill, 60000)) << "the desktop still moves after Pause";

    engine.resume();
    EXPECT_TRUE(waitFor([&] { return shot("p3.png") != first; }, 60000)) << "the rain did not come back after Resume";
    engine.stopAll(true);
}

// The engine's periodic clearing of the players' decoded frames leaves a paused wallpaper as it
// stands: no frame is drawn and the desktop keeps its paused picture.
TEST(VideoWallpaperGui, ClearingTheVideoMemoryLeavesAPausedWallpaperStill)
{
    TempHome home;
    const QString clip = home.path() + QStringLiteral("/moving.mp4");
    ASSERT_TRUE(MediaFixtures::makeTestVideo(clip, 320, 240, 30, 2.0));
    VideoWallpaperManager& engine = VideoWallpaperManager::shared();
    engine.start(QUrl::fromLocalFile(clip), QString(), false);
    ASSERT_EQ(engine.runningDisplays().size(), 1);
    const QString id = engine.runningDisplays().first();
    ASSERT_TRUE(waitFor([&] { return engine.player(id)->isReadyToPlay(); }, 60000));
    const QRect area = QGuiApplication::primaryScreen()->geometry().adjusted(100, 100, -100, -100);
    const auto shot = [&](const char* name) { return screenshot(home.path() + QLatin1Char('/') + QLatin1String(name)).copy(area); };
    const auto frames = [&] { return engine.window(id)->scene()->framesDrawn(); };

    engine.pause();
    // A frame under way when the pause came may still land; then the desktop holds still.
    QImage paused;
    ASSERT_TRUE(waitFor([&] {
        const quint64 before = frames();
        paused = shot("p1.png");
        QTest::qWait(1000);
        return frames() == before && shot("p2.png") == paused;
    }, 60000)) << "the desktop still moves after Pause";

    const quint64 before = frames();
    const double at = engine.player(id)->currentTime();
    engine.clearVideoMemoryCache();
    QTest::qWait(2000);
    EXPECT_EQ(frames(), before) << "frames were drawn while paused";
    EXPECT_EQ(engine.player(id)->currentTime(), at);
    EXPECT_TRUE(shot("p3.png") == paused) << "the paused picture changed";
    EXPECT_EQ(engine.player(id)->rate(), 0);
    engine.stopAll(true);
}

// Each monitor's window shows its own video: a later start on one monitor does not make the other
// count as showing that video, so starting it there too rebuilds that monitor's window.
TEST(VideoWallpaperGui, EachMonitorCountsAsShowingOnlyItsOwnVideo)
{
    TempHome home;
    XMonitors monitors;
    ASSERT_EQ(QGuiApplication::screens().size(), 2);
    const QString left = displayId(*QGuiApplication::screens().at(0));
    const QString right = displayId(*QGuiApplication::screens().at(1));
    const QUrl red = QUrl::fromLocalFile(home.path() + QStringLiteral("/red.mp4"));
    const QUrl blue = QUrl::fromLocalFile(home.path() + QStringLiteral("/blue.mp4"));
    ASSERT_TRUE(MediaFixtures::makeSolidVideo(red.toLocalFile(), Qt::red, 64, 48, 10, 0.5));
    ASSERT_TRUE(MediaFixtures::makeSolidVideo(blue.toLocalFile(), Qt::blue, 64, 48, 10, 0.5));

    VideoWallpaperManager& engine = VideoWallpaperManager::shared();
    const QString overlay = QStringLiteral("<p>clock</p>");
    engine.start(red, overlay, false, std::nullopt, {left});
    engine.start(blue, overlay, false, std::nullopt, {right});
    ASSERT_TRUE(engine.shownContent(left).has_value());
    EXPECT_EQ(engine.shownContent(left)->url, red);
    EXPECT_EQ(engine.shownContent(right)->url, blue);
    EXPECT_FALSE(engine.shownContent(QStringLiteral("no such display")).has_value());

    WallpaperWindow* before = engine.window(left);
    engine.start(blue, overlay, false, std::nullopt, {left});
    EXPECT_EQ(engine.shownContent(left)->url, blue);
    EXPECT_NE(engine.window(left), before) << "the left window was built again for the blue video";
    QList<std::shared_ptr<QSignalSpy>> loads;
    for (const QString& id : engine.runningDisplays())
        if (auto* view = qobject_cast<GuardedWebView*>(engine.overlay(id)))
            loads.append(std::make_shared<QSignalSpy>(view, &GuardedWebView::loadFinished));
    EXPECT_EQ(loads.size(), 2);
    // The overlay pages have loaded before they go (torn down while loading, the program crashed
    // on its way out on the OpenGL drawing path), and are gone before the next test.
    EXPECT_TRUE(waitFor([&] {
        return std::all_of(loads.begin(), loads.end(), [](const auto& spy) { return spy->count() > 0; });
    }, 120000));
    engine.stopAll(true);
    EXPECT_TRUE(waitFor([] {
        const QList<QWidget*> widgets = QApplication::allWidgets();
        return std::none_of(widgets.begin(), widgets.end(), [](QWidget* w) { return qobject_cast<QWebEngineView*>(w) != nullptr; });
    }, 60000));
}

namespace {
// What each display's overlay and window did so far, for a failure's message: the page's drawings
// and the pictures taken of it, the colour of its last picture and of the screen at `point`.
QString overlayReport(VideoWallpaperManager& engine, const QImage& shot, const QPoint& point)
{
    QString report;
    for (const QString& id : engine.runningDisplays()) {
        WallpaperWindow* window = engine.window(id);
        WallpaperScene* scene = window->scene();
        const OffscreenWebPicture* page = scene->overlay();
        const QPoint onScreen = window->geometry().topLeft() + point;
        report += QStringLiteral("\n%1: page drew %2, pictures %3, picture %4 at the point %5, bounds %6,%7 %8x%9; "
                                 "frames %10, areas %11, paused %12; screen %13")
                      .arg(id)
                      .arg(page ? page->drawingsSeen() : 0)
                      .arg(page ? page->picturesTaken() : 0)
                      .arg(page ? QStringLiteral("%1x%2").arg(page->picture().width()).arg(page->picture().height()) : QStringLiteral("none"))
                      .arg(page && page->picture().rect().contains(point) ? page->picture().pixelColor(point).name(QColor::HexArgb) : QStringLiteral("-"))
                      .arg(page ? page->visibleBounds().x() : 0)
                      .arg(page ? page->visibleBounds().y() : 0)
                      .arg(page ? page->visibleBounds().width() : 0)
                      .arg(page ? page->visibleBounds().height() : 0)
                      .arg(scene->framesDrawn())
                      .arg(scene->areasDrawn())
                      .arg(scene->isPaused())
                      .arg(shot.rect().contains(onScreen) ? shot.pixelColor(onScreen).name() : QStringLiteral("-"));
    }
    return report;
}
}

namespace {
// The two pauses that can hold a wallpaper, each with its pause and its resume: the user's (the
// engine's own) and the system's (its notifications that animations should pause and resume).
struct PauseKind {
    const char* pause;
    void (*pauseIt)();
    void (*resumeIt)();
};
const PauseKind pauseKinds[] = {
    {"the user's", [] { VideoWallpaperManager::shared().pause(); }, [] { VideoWallpaperManager::shared().resume(); }},
    {"the system's", [] { NotificationCenter::defaultCenter().post(NotificationNames::systemShouldPauseAnimation); },
     [] { NotificationCenter::defaultCenter().post(NotificationNames::systemShouldResumeAnimation); }},
};
}

// A paused wallpaper with rain and a still overlay page on two monitors draws nothing: once what
// was under way has finished, no frame is drawn and the desktop holds the paused picture with the
// page above it, whichever pause (the user's or the system's) holds it. Resuming starts everything
// again. (What a paused wallpaper costs in CPU is bench_EngineBench's "paused" and "saved" parts.)
TEST(VideoWallpaperGui, PausedRainAndStillOverlayDrawNothingUntilResumed)
{
    TempHome home;
    XMonitors monitors;
    ASSERT_EQ(QGuiApplication::screens().size(), 2);
    const QString clip = home.path() + QStringLiteral("/moving.mp4");
    ASSERT_TRUE(MediaFixtures::makeTestVideo(clip, 320, 240, 30, 2.0));
    const WallpaperProject project = heavyRainProject();
    const QString overlay = QStringLiteral(
        "<div style=\"position:absolute;left:40px;top:40px;width:60px;height:60px;background:#ff0000\"></div>"
        "<p style=\"position:absolute;left:40px;top:120px;color:white;font:32px sans-serif\">Still page</p>");

    VideoWallpaperManager& engine = VideoWallpaperManager::shared();
    ASSERT_TRUE(startWithOverlay(clip, overlay, project));
    ASSERT_EQ(engine.runningDisplays().size(), 2);
    const QList<QScreen*> screens = QGuiApplication::screens();
    const auto shot = [&](const char* name) { return screenshot(home.path() + QLatin1Char('/') + QLatin1String(name)); };
    const auto squareOnEveryMonitor = [&](const QImage& image) {
        return std::all_of(screens.begin(), screens.end(),
                           [&](QScreen* s) { return isRed(image.pixelColor(s->geometry().topLeft() + QPoint(70, 70))); });
    };
    QImage shown;
    const bool squareShown = waitFor([&] {
        shown = shot("start.png");
        return squareOnEveryMonitor(shown);
    }, 120000);
    if (!squareShown)
        shown.save(QStringLiteral(CORVANA_BINARY_DIR "/paused-overlay-start.png"));
    ASSERT_TRUE(squareShown) << qPrintable(overlayReport(engine, shown, QPoint(70, 70)));
    const auto framesDrawn = [&] {
        quint64 n = 0;
        for (const QString& id : engine.runningDisplays())
            n += engine.window(id)->scene()->framesDrawn();
        return n;
    };

    for (const PauseKind& p : pauseKinds) {
        p.pauseIt();
        // What was under way when the pause came (a frame, the page's last picture) is finished
        // first, however long a loaded machine takes: then frames and desktop hold still.
        const auto holdsStill = [&](int ms) {
            const quint64 frames = framesDrawn();
            const QImage before = shot("paused1.png");
            QTest::qWait(ms);
            return framesDrawn() == frames && shot("paused2.png") == before;
        };
        EXPECT_TRUE(waitFor([&] { return holdsStill(2500); }, 60000)) << p.pause << " pause: frames are still drawn";
        // And go on holding still.
        const quint64 framesBefore = framesDrawn();
        const QImage first = shot("paused1.png");
        QTest::qWait(3000);
        EXPECT_EQ(framesDrawn(), framesBefore) << p.pause << " pause: frames are still drawn";
        const QImage second = shot("paused2.png");
        EXPECT_TRUE(first == second) << p.pause << " pause: the desktop still changes";
        EXPECT_TRUE(squareOnEveryMonitor(second)) << p.pause << " pause: the page is not shown";

        p.resumeIt();
        const auto movedEverywhere = [&] {
            const QImage a = shot("moving1.png");
            QTest::qWait(300);
            const QImage b = shot("moving2.png");
            return std::all_of(screens.begin(), screens.end(), [&](QScreen* s) {
                const QRect area = s->geometry().adjusted(120, 200, -20, -20);
                return a.copy(area) != b.copy(area);
            });
        };
        EXPECT_TRUE(waitFor(movedEverywhere, 60000)) << p.pause << " pause: nothing moves after resuming";
    }
    engine.stopAll(true);
}

namespace {
// A page's box whose colour pulses between red and blue, on both monitors: screenshots of the
// desktop kept in `folder`, and whether the box shows (a red-to-blue colour at `probe`, a point
// of the box on each monitor) and moves.
struct PulsingBox {
    QString folder;
    QRect box;
    QPoint probe;

    QImage shot(const char* name) const { return screenshot(folder + QLatin1Char('/') + QLatin1String(name)); }
    bool shownEverywhere(const QImage& image) const
    {
        const QList<QScreen*> screens = QGuiApplication::screens();
        return std::all_of(screens.begin(), screens.end(), [&](QScreen* s) {
            const QColor c = image.pixelColor(s->geometry().topLeft() + probe);
            return c.green() < 70 && c.red() + c.blue() > 200;
        });
    }
    // Two screenshots 300 ms apart: the box shows in both and changed between them on every monitor.
    bool movesEverywhere() const
    {
        const QImage a = shot("moving1.png");
        QTest::qWait(300);
        const QImage b = shot("moving2.png");
        const QList<QScreen*> screens = QGuiApplication::screens();
        return shownEverywhere(a) && shownEverywhere(b) && std::all_of(screens.begin(), screens.end(), [&](QScreen* s) {
            const QRect area = box.translated(s->geometry().topLeft());
            return a.copy(area) != b.copy(area);
        });
    }
};

// A page over a playing clip and rain on two monitors, as the animated-page tests have it; the
// wallpapers stop when it goes.
struct AnimatedPageOnTwoMonitors {
    TempHome home;
    XMonitors monitors;
    VideoWallpaperManager& engine = VideoWallpaperManager::shared();
    QList<QString> ids;

    ~AnimatedPageOnTwoMonitors() { engine.stopAll(true); }
    // Plays a 320x240 clip of `fps` frames a second, `seconds` long, with `overlay` over it. The
    // page's own load can take long while it animates on a busy machine: the tests wait for what
    // they look at.
    ::testing::AssertionResult start(const QString& overlay, int fps = 30, double seconds = 2.0)
    {
        if (QGuiApplication::screens().size() != 2)
            return ::testing::AssertionFailure() << QGuiApplication::screens().size() << " screens instead of 2";
        const QString clip = home.path() + QStringLiteral("/clip.mp4");
        if (!MediaFixtures::makeTestVideo(clip, 320, 240, fps, seconds))
            return ::testing::AssertionFailure() << "the clip could not be made";
        const WallpaperProject project = heavyRainProject();
        engine.start(QUrl::fromLocalFile(clip), overlay, false, project);
        ids = engine.runningDisplays();
        if (ids.size() != 2)
            return ::testing::AssertionFailure() << ids.size() << " displays play instead of 2";
        return ::testing::AssertionSuccess();
    }
    OffscreenWebPicture* overlay(const QString& id) const { return engine.window(id)->scene()->overlay(); }
};
}

// Paused, the overlay's page stands still with the video on every monitor, whichever pause holds
// it: its CSS animation and its timers stop, it draws nothing, no picture is taken of it and no
// window draws, so the desktop does not change at all. Resumed, the page moves again.
TEST(VideoWallpaperGui, APausedAnimatedPageStandsStillAndDrawsNothingUntilResumed)
{
    AnimatedPageOnTwoMonitors wall;
    VideoWallpaperManager& engine = wall.engine;
    // A box whose colour pulses between red and blue, a text that pulses as the language-model
    // sheet's blocks do (drawn by the engine's compositor), and a counter that a timer moves on.
    const QRect box(40, 40, 160, 60);
    const QString overlay = QStringLiteral(
        "<style>@keyframes pulse { from { background: #ff0000 } to { background: #0000ff } }"
        "@keyframes throb { from { opacity: 1; transform: scale(1) } to { opacity: 0.3; transform: scale(1.3) } }</style>"
        "<div id=\"box\" style=\"position:absolute;left:40px;top:40px;width:160px;height:60px;color:white;"
        "font:40px monospace;animation:pulse 0.8s linear infinite alternate\">0</div>"
        "<div style=\"position:absolute;left:40px;top:140px;color:white;font:bold 36px sans-serif;"
        "animation:throb 0.7s ease-in-out infinite alternate\">Stay curious</div>"
        "<script>var n = 0; setInterval(function () { document.getElementById('box').textContent = ++n; }, 150);</script>");

    ASSERT_TRUE(wall.start(overlay));
    // Looked at in a point of the box that the counter's digits never reach.
    const PulsingBox page{wall.home.path(), box, box.bottomRight() - QPoint(8, 6)};
    ASSERT_TRUE(waitFor([&] { return page.movesEverywhere(); }, 120000)) << "the page does not move while playing";

    // What the pages drew, the pictures taken of them and what the windows drew, on every display.
    const auto counts = [&] {
        QList<quint64> n;
        for (const QString& id : engine.runningDisplays()) {
            WallpaperScene* scene = engine.window(id)->scene();
            n << scene->overlay()->drawingsSeen() << scene->overlay()->picturesTaken() << scene->framesDrawn()
              << scene->areasDrawn();
        }
        return n;
    };
    for (const PauseKind& p : pauseKinds) {
        p.pauseIt();
        // What was under way when the pause came (a drawing of the page, a frame) is finished
        // first, however long a loaded machine takes: every page is frozen (its view hidden once
        // its animations stood still), then the pages, windows and desktop hold still.
        const auto pagesFrozen = [&] {
            const QList<QString> ids = engine.runningDisplays();
            return std::all_of(ids.begin(), ids.end(), [&](const QString& id) {
                auto* view = qobject_cast<GuardedWebView*>(engine.overlay(id));
                return engine.window(id)->scene()->isPaused() && view && view->isFrozen() && view->engineView()
                    && view->engineView()->isHidden();
            });
        };
        EXPECT_TRUE(waitFor(pagesFrozen, 60000)) << p.pause << " pause: the pages were not frozen";
        const auto stoppedDrawing = [&] {
            const QList<quint64> before = counts();
            const QImage a = page.shot("paused1.png");
            QTest::qWait(2500);
            return counts() == before && page.shot("paused2.png") == a;
        };
        EXPECT_TRUE(waitFor(stoppedDrawing, 60000)) << p.pause << " pause: the pages go on drawing";
        const QList<quint64> before = counts();
        const QImage first = page.shot("paused1.png");
        QTest::qWait(1000);
        const QImage second = page.shot("paused2.png");
        EXPECT_TRUE(first == second) << p.pause << " pause: the desktop still changes";
        EXPECT_EQ(counts(), before) << p.pause << " pause: the pages or the windows still draw";
        EXPECT_TRUE(page.shownEverywhere(second)) << p.pause << " pause: the page is not shown";

        p.resumeIt();
        EXPECT_TRUE(waitFor([&] { return page.movesEverywhere(); }, 60000)) << p.pause << " pause: the page does not move after resuming";
    }
}

// A page that animates without end (a block whose opacity pulses, beside a clock) over a playing
// video and rain on two monitors is pictured many times a second: every picture is taken into the
// same two buffers of each display's overlay, however many are taken, instead of a new frame-sized
// one each time (whose holes in the heap grew the program by megabytes a second).
TEST(VideoWallpaperGui, AnAnimatedPageIsPicturedIntoTheSameBuffersHoweverOften)
{
    AnimatedPageOnTwoMonitors wall;
    const QString overlay = QStringLiteral(
        "<style>@keyframes pulse{from{opacity:.5}to{opacity:1}}</style>"
        "<div id=\"clock\" style=\"position:absolute;left:40px;top:40px;color:white;font:bold 40px sans-serif\"></div>"
        "<div style=\"position:absolute;left:40px;top:120px;width:200px;height:100px;background:#3a7bd5;"
        "animation:pulse 2s infinite alternate\"></div>"
        "<script>setInterval(function () { document.getElementById('clock').textContent = new Date().toLocaleTimeString(); }, 1000);</script>");

    ASSERT_TRUE(wall.start(overlay));
    const QList<QString>& ids = wall.ids;
    const auto pictures = [&](const QString& id) { return wall.overlay(id)->picturesTaken(); };
    const auto buffers = [&](const QString& id) { return wall.overlay(id)->buffersMade(); };
    const auto report = [&] {
        QString text;
        for (const QString& id : ids)
            text += QStringLiteral("\n%1: pictures %2, buffers %3").arg(id).arg(pictures(id)).arg(buffers(id));
        return text;
    };
    // Well over a hundred pictures of each page (a loaded machine takes its time).
    EXPECT_TRUE(waitFor([&] {
        return std::all_of(ids.begin(), ids.end(), [&](const QString& id) { return pictures(id) >= 150; });
    }, 240000)) << qPrintable(report());
    for (const QString& id : ids) {
        EXPECT_GE(buffers(id), 1u) << qPrintable(report());
        // Two that take turns, and two more should the page's size have changed once after its start.
        EXPECT_LE(buffers(id), 4u) << qPrintable(report());
    }
}

namespace {
// A panel of the application's own widgets, as the main window's are.
class ReadThroughPanel : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
};

// A D-Bus object of this process that answers every call at once, as the accessibility bridge
// answers a screen reader's requests: by asking the accessible interface of a widget of the
// application's own what it is (its name, role, state and children).
class AnsweringObject : public QDBusVirtualObject {
public:
    AnsweringObject()
    {
        // The application's widgets get their interfaces from the watcher of the interface's use.
        InterfaceActivity::instance();
        m_panel = std::make_unique<ReadThroughPanel>();
        m_panel->setAccessibleName(QStringLiteral("Panel"));
    }
    QString introspect(const QString&) const override { return QString(); }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        QAccessibleInterface* panel = QAccessible::queryAccessibleInterface(m_panel.get());
        const QString answer = panel->text(QAccessible::Name) + QString::number(int(panel->role()))
            + QString::number(panel->state().focused) + QString::number(panel->childCount());
        connection.send(message.createReply(answer));
        return true;
    }

private:
    std::unique_ptr<ReadThroughPanel> m_panel;
};

// A client of the application's interface: requests to a D-Bus object of the application (which
// answers them from a widget's accessible interface), sent through a connection of its own so
// that they go through the bus as another program's would;
// either one right after the other (a screen reader reading through a window, an automation tool
// walking it: each sent once the one before was answered), or one every `everyMs`.
class InterfaceClient {
public:
    // Asks without pause (everyMs 0), once every `everyMs`, or, with `walkMs`, as a client that
    // walks a window every `everyMs`: requests one right after the other for `walkMs`, then a pause.
    explicit InterfaceClient(int everyMs = 0, int walkMs = 0) : m_everyMs(everyMs), m_walkMs(walkMs)
    {
        m_bus = QDBusConnection::sessionBus();
        m_registered = m_bus.isConnected() && m_bus.registerVirtualObject(path(), &m_answering);
        m_caller = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("interface-caller"));
        m_tick.setInterval(std::max(1, everyMs));
        m_tick.setSingleShot(walkMs > 0);
        QObject::connect(&m_tick, &QTimer::timeout, &m_answering, [this] {
            m_walk.start();
            ask();
        });
    }
    ~InterfaceClient()
    {
        m_asking = false;
        m_tick.stop();
        if (m_registered)
            m_bus.unregisterObject(path());
        QDBusConnection::disconnectFromBus(QStringLiteral("interface-caller"));
    }
    bool ok() const { return m_registered && m_caller.isConnected(); }
    void start()
    {
        m_asking = true;
        m_walk.start();
        if (m_everyMs > 0 && m_walkMs == 0)
            m_tick.start();
        ask();
    }
    void stop()
    {
        m_asking = false;
        m_tick.stop();
    }
    int answered() const { return m_answered; }
    // An object to keep connections of the test alive with.
    QObject* context() { return &m_answering; }

private:
    static QString path() { return QStringLiteral("/engine/corvana/test/answering"); }
    void ask()
    {
        if (!m_asking)
            return;
        QDBusMessage request = QDBusMessage::createMethodCall(m_bus.baseService(), path(), QStringLiteral("engine.corvana.Test"),
                                                              QStringLiteral("Ask"));
        auto* watcher = new QDBusPendingCallWatcher(m_caller.asyncCall(request), &m_answering);
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &m_answering, [this](QDBusPendingCallWatcher* w) {
            w->deleteLater();
            ++m_answered;
            if (m_everyMs == 0 || (m_walkMs > 0 && m_walk.elapsed() < m_walkMs))
                ask();
            else if (m_walkMs > 0 && m_asking)
                m_tick.start();
        });
    }

    int m_everyMs;
    int m_walkMs;
    QElapsedTimer m_walk;
    QDBusConnection m_bus{QString()};
    QDBusConnection m_caller{QString()};
    AnsweringObject m_answering;
    QTimer m_tick;
    bool m_registered = false;
    bool m_asking = false;
    int m_answered = 0;
};

// A page whose box pulses between red and blue without end, over a playing video and rain.
QString pulsingBoxPage(const QRect& box)
{
    return QStringLiteral("<style>@keyframes pulse { from { background: #ff0000 } to { background: #0000ff } }</style>"
                          "<div id=\"box\" style=\"position:absolute;left:%1px;top:%2px;width:%3px;height:%4px;"
                          "animation:pulse 0.8s linear infinite alternate\"></div>")
        .arg(box.x())
        .arg(box.y())
        .arg(box.width())
        .arg(box.height());
}

// The pulsing box's page over a playing clip and rain on two monitors.
struct PulsingPageOnTwoMonitors : AnimatedPageOnTwoMonitors {
    const QRect box{40, 40, 160, 60};
    // Looked at in the box's middle; made by startMoving().
    std::optional<PulsingBox> page;

    // Plays the page over a clip of `fps` frames a second, `seconds` long, until it moves on every
    // monitor (however long a loaded machine takes to load it).
    ::testing::AssertionResult startMoving(int fps = 30, double seconds = 2.0)
    {
        if (::testing::AssertionResult started = start(pulsingBoxPage(box), fps, seconds); !started)
            return started;
        page.emplace(PulsingBox{home.path(), box, box.center()});
        if (!waitFor([this] { return page->movesEverywhere(); }, 120000))
            return ::testing::AssertionFailure() << "the page does not move while playing";
        return ::testing::AssertionSuccess();
    }
};
}

// While someone works the application through its interface in a burst (requests reach the
// accessible interface of the application's widgets one right after the other, as a screen
// reader's do when it reads through a window), an animated page over a playing video and rain on two monitors draws a few
// pictures a second: its drawings and pictures, on the application's thread, made every answer wait tens of
// milliseconds, and a page that stood still for as long as the burst lasted looked broken. The
// video goes on and the page shows on every monitor, never as an empty picture. Once the requests
// stop, the page moves at its own pace again.
TEST(VideoWallpaperGui, AnAnimatedPageDrawsAFewPicturesASecondWhileTheInterfaceAnswersABurstOfRequests)
{
    PulsingPageOnTwoMonitors wall;
    InterfaceClient client;
    ASSERT_TRUE(client.ok());
    ASSERT_TRUE(wall.startMoving());
    VideoWallpaperManager& engine = wall.engine;
    const QList<QString>& ids = wall.ids;
    const PulsingBox& page = *wall.page;
    const auto counts = [&] {
        QList<quint64> n;
        for (const QString& id : ids)
            n << engine.window(id)->scene()->overlay()->picturesTaken();
        return n;
    };
    const auto frames = [&] {
        quint64 n = 0;
        for (const QString& id : ids)
            n += engine.window(id)->scene()->framesDrawn();
        return n;
    };
    // Every picture taken from here on shows the page.
    QStringList emptyPictures;
    for (const QString& id : ids) {
        OffscreenWebPicture* picture = engine.window(id)->scene()->overlay();
        QObject::connect(picture, &OffscreenWebPicture::pictureChanged, client.context(), [&emptyPictures, picture, id] {
            if (picture->visibleBounds().isEmpty())
                emptyPictures << id;
        });
    }

    for (int round = 0; round < 2; ++round) {
        client.start();
        // The drawing under way when the requests began may still bring a picture or two; after
        // that, one every heldPictureEveryMs at most (and one more under way when the span ends).
        QTest::qWait(1500);
        const int answeredBefore = client.answered();
        const quint64 framesBefore = frames();
        const QList<quint64> before = counts();
        const QImage first = page.shot("held1.png");
        QTest::qWait(4000);
        const QImage second = page.shot("held2.png");
        const QList<quint64> after = counts();
        for (int i = 0; i < ids.size(); ++i) {
            EXPECT_LE(after[i] - before[i], quint64(4000 / OffscreenWebPicture::heldPictureEveryMs + 2)) << "round " << round << ", " << qPrintable(ids[i])
                                                << ": the page drew as often as ever while requests came";
            EXPECT_GE(after[i] - before[i], 2u) << "round " << round << ", " << qPrintable(ids[i])
                                                << ": the page stood still while requests came";
        }
        EXPECT_GT(client.answered(), answeredBefore + 20) << "round " << round << ": the requests were not answered one after the other";
        EXPECT_GT(frames(), framesBefore) << "round " << round << ": the video stood still";
        EXPECT_TRUE(page.shownEverywhere(first) && page.shownEverywhere(second))
            << "round " << round << ": the page's picture is not shown on every monitor";

        client.stop();
        EXPECT_TRUE(waitFor([&] { return page.movesEverywhere(); }, 60000)) << "round " << round << ": the page does not move once the requests stop";
    }
    EXPECT_TRUE(emptyPictures.isEmpty()) << "pictures showing nothing of the page: " << qPrintable(emptyPictures.join(QLatin1Char(' ')));
}

namespace {
// Each display's pictures of its page over `spanMs` without `client`, then over `spanMs` from a
// second after the client started (`whileAsking` runs at the end of that span, before the client
// stops): the page keeps at least half of them on every display, never stands still for two
// seconds while the client asks, and shows at least `fewestAlone` without it.
void expectHalfThePicturesWithAClient(PulsingPageOnTwoMonitors& wall, InterfaceClient& client, int spanMs,
                                      qsizetype fewestAlone, const std::function<void()>& whileAsking = {})
{
    const QList<QString>& ids = wall.ids;
    // When each display's window was handed a new picture of its page.
    QHash<QString, QList<qint64>> changes;
    QElapsedTimer clock;
    clock.start();
    for (const QString& id : ids)
        QObject::connect(wall.overlay(id), &OffscreenWebPicture::pictureChanged, client.context(),
                         [&changes, &clock, id] { changes[id] << clock.elapsed(); });
    // Each display's changes, with the span's start and end.
    const auto span = [&] {
        changes.clear();
        const qint64 from = clock.elapsed();
        QTest::qWait(spanMs);
        QHash<QString, QList<qint64>> seen;
        for (const QString& id : ids)
            seen.insert(id, QList<qint64>{from} + changes.value(id) + QList<qint64>{clock.elapsed()});
        return seen;
    };
    const auto longestStill = [](const QList<qint64>& times) {
        qint64 longest = 0;
        for (int i = 1; i < times.size(); ++i)
            longest = std::max(longest, times[i] - times[i - 1]);
        return longest;
    };

    const QHash<QString, QList<qint64>> alone = span();
    client.start();
    QTest::qWait(1000);
    const QHash<QString, QList<qint64>> asked = span();
    if (whileAsking)
        whileAsking();
    client.stop();
    for (const QString& id : ids) {
        const qsizetype without = alone.value(id).size() - 2, with = asked.value(id).size() - 2;
        EXPECT_GE(without, fewestAlone) << qPrintable(id) << ": the page hardly moves even without the client";
        EXPECT_GE(2 * with, without) << qPrintable(id) << ": " << with << " pictures while the client asks, " << without
                                     << " without";
        EXPECT_LT(longestStill(asked.value(id)), 2000) << qPrintable(id) << ": the page stood still while the client asks";
    }
}
}

// A client that asks the application's interface once every half second (a screen reader's
// periodic checks, an automation tool's wait loop) leaves an animated page as it is: on every
// monitor it keeps at least half of the pictures it shows without the client, never stands still
// for two seconds, and moves on the screen while the client asks.
TEST(VideoWallpaperGui, AnAnimatedPageKeepsMovingWhileAClientAsksEveryHalfSecond)
{
    PulsingPageOnTwoMonitors wall;
    InterfaceClient client(500);
    ASSERT_TRUE(client.ok());
    ASSERT_TRUE(wall.startMoving());
    expectHalfThePicturesWithAClient(wall, client, 5000, 10, [&] {
        // Two screenshots 300 ms apart, taken again until both monitors show a new picture between
        // them (however long a loaded machine takes to show one), while the client goes on asking.
        EXPECT_TRUE(waitFor([&] { return wall.page->movesEverywhere(); }, 30000))
            << "the page does not move on the screen while the client asks";
    });
    EXPECT_GE(client.answered(), 8) << "the client's requests were not answered";
}

// A client that walks the application's interface every half second (an automation tool's wait
// loop: requests one right after the other for a fifth of a second, then a pause) slows an animated
// page only while it walks: on every monitor the page keeps at least half of the pictures it shows
// without the client and never stands still for two seconds.
TEST(VideoWallpaperGui, AnAnimatedPageKeepsHalfItsPicturesWhileAClientWalksTheInterfaceEveryHalfSecond)
{
    PulsingPageOnTwoMonitors wall;
    InterfaceClient client(500, 200);
    ASSERT_TRUE(client.ok());
    ASSERT_TRUE(wall.startMoving());
    expectHalfThePicturesWithAClient(wall, client, 6000, 12);
    EXPECT_GE(client.answered(), 30) << "the client's walks were not answered";
}

// An animated page is drawn and pictured no more often than its window shows frames: with a clip
// of 10 frames a second under it (and rain, drawn with the video's frames), each display's page
// draws, and has pictures taken, at most once for every frame its window draws, where the engine
// of the page would draw many times more.
TEST(VideoWallpaperGui, AnAnimatedPageIsDrawnNoMoreOftenThanItsWindowShowsFrames)
{
    PulsingPageOnTwoMonitors wall;
    ASSERT_TRUE(wall.startMoving(10, 3.0));
    VideoWallpaperManager& engine = wall.engine;
    const QList<QString>& ids = wall.ids;

    struct Counts {
        quint64 frames = 0, drawings = 0, pictures = 0;
    };
    const auto counts = [&](const QString& id) {
        WallpaperScene* scene = engine.window(id)->scene();
        return Counts{scene->framesDrawn() + scene->areasDrawn(), scene->overlay()->drawingsSeen(),
                      scene->overlay()->picturesTaken()};
    };
    QHash<QString, Counts> before;
    for (const QString& id : ids)
        before.insert(id, counts(id));
    // Some fifty frames of each window, however long a loaded machine takes for them.
    EXPECT_TRUE(waitFor([&] {
        return std::all_of(ids.begin(), ids.end(), [&](const QString& id) { return counts(id).frames >= before[id].frames + 50; });
    }, 120000)) << "the windows stopped drawing";
    for (const QString& id : ids) {
        const Counts now = counts(id);
        const quint64 frames = now.frames - before[id].frames, drawings = now.drawings - before[id].drawings,
                      pictures = now.pictures - before[id].pictures;
        // One drawing, and its picture, may be under way at either end of the span.
        EXPECT_LE(drawings, frames + 2) << qPrintable(id) << ": " << drawings << " drawings of the page for " << frames << " frames";
        EXPECT_LE(pictures, frames + 2) << qPrintable(id) << ": " << pictures << " pictures of the page for " << frames << " frames";
        EXPECT_GE(pictures, 5u) << qPrintable(id) << ": the page was hardly pictured";
    }
}

// While the video's frames come late (the application's thread is kept busy between them, as on
// cores shared with other work), the video comes first: each display's page draws a picture only a
// few times a second instead of after every other frame, and it still changes on every monitor.
// Once the frames come on time again, the page draws often again. Whether the frames come on time
// is the test's choice, not the machine's: the clip has ten frames a second; while the thread is
// kept busy it plays at ten times its speed, far more frames than any window draws in the time the
// thread is free, and then at its own speed, few enough for a software renderer on two loaded
// cores to draw every one of them on both monitors.
TEST(VideoWallpaperGui, AnAnimatedPageGivesWayToTheVideoWhileItsFramesComeLate)
{
    PulsingPageOnTwoMonitors wall;
    ASSERT_TRUE(wall.startMoving(10, 6.0));
    VideoWallpaperManager& engine = wall.engine;
    // The engine's speed outlives the wallpaper.
    const auto normalSpeed = qScopeGuard([&] { engine.setPlaybackSpeed(1.0f); });
    const QList<QString>& ids = wall.ids;
    struct Counts {
        quint64 frames = 0, pictures = 0;
    };
    const auto counts = [&](const QString& id) {
        WallpaperScene* scene = engine.window(id)->scene();
        return Counts{scene->framesDrawn(), scene->overlay()->picturesTaken()};
    };
    // Each display's frames and pictures over `ms`.
    const auto span = [&](int ms) {
        QHash<QString, Counts> before, seen;
        for (const QString& id : ids)
            before.insert(id, counts(id));
        QTest::qWait(ms);
        for (const QString& id : ids)
            seen.insert(id, Counts{counts(id).frames - before[id].frames, counts(id).pictures - before[id].pictures});
        return seen;
    };

    // A frame every 10 ms, and the thread busy for 30 ms out of every 75: the window draws a few
    // of them in between and most are lost. The time left lets a page that does not give way draw
    // many times a second.
    engine.setPlaybackSpeed(10.0f);
    QTimer busy;
    busy.setTimerType(Qt::PreciseTimer);
    QObject::connect(&busy, &QTimer::timeout, [] {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 30) {
        }
    });
    busy.start(75);
    // The rest doubles with every ten late frames: from half a frame of the clip at its own speed
    // to the longest in thirty frames, a few seconds where the fewest are drawn.
    QTest::qWait(5000);
    const QHash<QString, Counts> late = span(6000);
    // The page still changes on every monitor: two screenshots a second apart differ in its box
    // (however long a loaded machine takes to show a new picture of it).
    const QList<QScreen*> screens = QGuiApplication::screens();
    QStringList still;
    const bool changes = waitFor([&] {
        const QImage a = wall.page->shot("late1.png");
        QTest::qWait(1000);
        const QImage b = wall.page->shot("late2.png");
        still.clear();
        for (QScreen* screen : screens) {
            const QRect box = wall.box.translated(screen->geometry().topLeft());
            if (a.copy(box) == b.copy(box))
                still << screen->name();
        }
        return still.isEmpty();
    }, 60000);
    busy.stop();
    EXPECT_TRUE(changes) << "the page does not change on the screen of " << qPrintable(still.join(QLatin1Char(' ')));
    for (const QString& id : ids) {
        const Counts c = late.value(id);
        EXPECT_GE(c.frames, 20u) << qPrintable(id) << ": the video stood still";
        // Three a second at most (and one under way at either end of the span).
        EXPECT_LE(c.pictures, 20u) << qPrintable(id) << ": " << c.pictures << " pictures of the page for " << c.frames
                                   << " late frames";
        EXPECT_GE(c.pictures, 3u) << qPrintable(id) << ": the page stood still";
    }

    // On time again: at its own speed the clip brings ten frames a second. The page soon draws
    // about every other frame again: half again as many pictures as the longest rest would let
    // through (one every PageRest::restLimitMs at most, and one under way at the span's start).
    engine.setPlaybackSpeed(1.0f);
    constexpr int onTimeMs = 6000;
    constexpr quint64 atTheLongestRest = onTimeMs / PageRest::restLimitMs + 1;
    QHash<QString, Counts> onTime;
    const bool drawsOften = waitFor([&] {
        onTime = span(onTimeMs);
        return std::all_of(ids.begin(), ids.end(),
                           [&](const QString& id) { return 2 * onTime.value(id).pictures >= 3 * atTheLongestRest; });
    }, 90000);
    QString seen;
    for (const QString& id : ids)
        seen += QStringLiteral("\n%1: %2 pictures for %3 frames").arg(id).arg(onTime.value(id).pictures).arg(onTime.value(id).frames);
    EXPECT_TRUE(drawsOften) << "the page does not draw often again once the frames come on time" << qPrintable(seen);
}

namespace {
// A 1280x720 clip: `band` over its left 480 columns, `rest` right of it. Filling a 960x1080
// monitor (cut left and right), the band's edge falls 240 pixels from the monitor's left side.
bool makeBandedClip(const QString& path, const QString& band, const QString& rest)
{
    return runProcess(QStringLiteral("ffmpeg"),
                      {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                       QStringLiteral("lavfi"), QStringLiteral("-i"),
                       QStringLiteral("color=c=%1:size=1280x720:rate=10:duration=1").arg(rest), QStringLiteral("-vf"),
                       QStringLiteral("drawbox=x=0:y=0:w=480:h=ih:color=%1:t=fill").arg(band), QStringLiteral("-c:v"),
                       QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast"),
                       QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), path})
               .exitCode
        == 0;
}

// The clips' colours come back a little changed (made from RGB with one colour matrix, shown with
// the one players assume for their size): colours the clip was made with are compared loosely,
// the first picture and the player's frames closely.
bool near(const QColor& a, const QColor& b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

QString colorText(const QColor& c) { return QStringLiteral("(%1,%2,%3)").arg(c.red()).arg(c.green()).arg(c.blue()); }

// Points of every monitor inside the band, right of its edge, and near the top (black there if the
// picture were fitted instead of filling the monitor).
QList<QPoint> bandPoints()
{
    QList<QPoint> points;
    for (QScreen* s : QGuiApplication::screens())
        for (const QPoint p : {QPoint(220, 540), QPoint(260, 540), QPoint(700, 40)})
            points.append(s->geometry().topLeft() + p);
    return points;
}

int logCount(const QString& text) { return int(logText().count(text)); }

// Until every window of the running start showed the video's first picture.
bool waitForFirstPictures(VideoWallpaperManager& engine)
{
    QList<std::shared_ptr<QSignalSpy>> pictures;
    for (const QString& id : engine.runningDisplays())
        pictures.append(std::make_shared<QSignalSpy>(engine.window(id), &WallpaperWindow::firstPictureShown));
    return !pictures.isEmpty() && waitFor([&] {
        return std::all_of(pictures.begin(), pictures.end(), [](const auto& spy) { return spy->count() > 0; });
    }, 60000);
}

// The file the first picture of `clip` is kept in, once it is there and reads back whole.
QString keptPictureFile(const QString& clip)
{
    const auto key = FirstPictureCache::keyOf(clip);
    const QString folder = FirstPictureCache::folder();
    const QString file = key ? folder + QLatin1Char('/') + key->fileName : QString();
    const bool kept = key && waitFor([&] { return QFileInfo::exists(file); }, 60000);
    return kept ? file : QString();
}

// The source of the last first picture the log reports ("cache" or "decoder").
QString lastFirstPictureSource()
{
    const auto matches = QRegularExpression(QStringLiteral("first picture size=\\S+ from=(\\w+)")).globalMatch(logText());
    QString last;
    for (auto it = matches; it.hasNext();)
        last = it.next().captured(1);
    return last;
}
}

// The video's first picture, decoded apart, is on every monitor while the players have not even
// opened the file, filling each monitor as the players' frames do; then the players' frames take
// over without a change of colour or place, and the picture's memory goes.
TEST(VideoWallpaperGui, TheVideosFirstPictureShowsBeforeItsPlayersAndTheirFramesTakeOverUnchanged)
{
    TempHome home;
    LogSink::setFilePath(home.path() + QStringLiteral("/corvana.log"));
    XMonitors monitors;
    ASSERT_EQ(QGuiApplication::screens().size(), 2);
    const QString clip = home.path() + QStringLiteral("/banded.mp4");
    ASSERT_TRUE(makeBandedClip(clip, QStringLiteral("0x2850C8"), QStringLiteral("0xC87828")));
    MpvPlayer::holdFilesForTesting(true);
    auto release = qScopeGuard([] { MpvPlayer::holdFilesForTesting(false); });

    VideoWallpaperManager& engine = VideoWallpaperManager::shared();
    engine.start(QUrl::fromLocalFile(clip), QString(), false);
    ASSERT_EQ(engine.runningDisplays().size(), 2);
    ASSERT_TRUE(waitForFirstPictures(engine)) << qPrintable(logText().right(2000));
    EXPECT_EQ(lastFirstPictureSource(), QStringLiteral("decoder"));
    const QList<QPoint> points = bandPoints();
    const auto colorsOf = [&](const QImage& shot) {
        QList<QColor> colors;
        for (const QPoint& p : points)
            colors.append(shot.pixelColor(p));
        return colors;
    };
    const auto looksBanded = [&](const QList<QColor>& colors) {
        for (int i = 0; i < colors.size(); i += 3)
            if (!near(colors[i], QColor(0x28, 0x50, 0xC8), 16) || !near(colors[i + 1], QColor(0xC8, 0x78, 0x28), 16)
                || !near(colors[i + 2], QColor(0xC8, 0x78, 0x28), 16))
                return false;
        return true;
    };
    QList<QColor> before;
    EXPECT_TRUE(waitFor([&] {
        before = colorsOf(screenshot(home.path() + QStringLiteral("/picture.png")));
        return looksBanded(before);
    }, 60000)) << qPrintable(colorText(before.value(0)) + colorText(before.value(1)) + colorText(before.value(2)));
    for (const QString& id : engine.runningDisplays()) {
        EXPECT_FALSE(engine.player(id)->isReadyToPlay()) << "the player showed a frame while its file was held back";
        EXPECT_TRUE(engine.window(id)->holdsFirstPicture());
    }

    release.dismiss();
    MpvPlayer::holdFilesForTesting(false);
    ASSERT_TRUE(waitFor([&] {
        const QList<QString> ids = engine.runningDisplays();
        return std::all_of(ids.begin(), ids.end(), [&](const QString& id) { return engine.player(id)->isReadyToPlay(); });
    }, 60000));
    const QList<QColor> after = colorsOf(screenshot(home.path() + QStringLiteral("/played.png")));
    for (int i = 0; i < points.size(); ++i)
        EXPECT_TRUE(near(before[i], after[i], 3)) << "at " << points[i].x() << "," << points[i].y() << ": first picture "
                                                  << qPrintable(colorText(before[i])) << ", played "
                                                  << qPrintable(colorText(after[i]));
    for (const QString& id : engine.runningDisplays())
        EXPECT_FALSE(engine.window(id)->holdsFirstPicture()) << "the first picture is still held";

    // The next starts of the same file: its picture kept from the first start is shown, with the
    // same colours in the same places, before the players have even opened the file; a kept file
    // that was damaged meanwhile is never shown, but decoded again and kept anew.
    const QString kept = keptPictureFile(clip);
    ASSERT_FALSE(kept.isEmpty()) << "the first picture was not kept";
    struct WarmStart {
        const char* keptFile;
        std::function<void()> before;
        const char* source;
    };
    const QList<WarmStart> starts{
        {"as written", [] {}, "cache"},
        {"cut short", [&] { ASSERT_TRUE(QFile::resize(kept, QFileInfo(kept).size() / 2)); }, "decoder"},
        {"written anew after the damage", [] {}, "cache"},
    };
    for (const WarmStart& start : starts) {
        engine.stopAll(true);
        start.before();
        MpvPlayer::holdFilesForTesting(true);
        engine.start(QUrl::fromLocalFile(clip), QString(), false);
        ASSERT_TRUE(waitForFirstPictures(engine)) << start.keptFile;
        EXPECT_EQ(lastFirstPictureSource(), QLatin1String(start.source)) << start.keptFile;
        const QList<QColor> warm = colorsOf(screenshot(home.path() + QStringLiteral("/warm.png")));
        for (int i = 0; i < points.size(); ++i)
            EXPECT_TRUE(near(before[i], warm[i], 0)) << start.keptFile << " at " << points[i].x() << "," << points[i].y()
                                                     << ": decoded " << qPrintable(colorText(before[i])) << ", now "
                                                     << qPrintable(colorText(warm[i]));
        for (const QString& id : engine.runningDisplays())
            EXPECT_FALSE(engine.player(id)->isReadyToPlay()) << start.keptFile << ": a player showed a frame";
        MpvPlayer::holdFilesForTesting(false);
        ASSERT_TRUE(waitFor([&] {
            const QList<QString> ids = engine.runningDisplays();
            return std::all_of(ids.begin(), ids.end(), [&](const QString& id) { return engine.player(id)->isReadyToPlay(); });
        }, 60000)) << start.keptFile;
        ASSERT_FALSE(keptPictureFile(clip).isEmpty()) << start.keptFile;
    }
    engine.stopAll(true);
    LogSink::setFilePath(QString());
}

// A stop before the first picture is decoded, and a second start right after a first one: the
// first video's picture is decoded all the same, but goes to no window.
TEST(VideoWallpaperGui, AStopOrAQuickSecondStartNeverShowsTheFirstVideosPicture)
{
    TempHome home;
    LogSink::setFilePath(home.path() + QStringLiteral("/corvana.log"));
    XMonitors monitors;
    ASSERT_EQ(QGuiApplication::screens().size(), 2);
    const QString first = home.path() + QStringLiteral("/first.mp4");
    const QString second = home.path() + QStringLiteral("/second.mp4");
    ASSERT_TRUE(makeBandedClip(first, QStringLiteral("0xC02020"), QStringLiteral("0xC02020")));
    ASSERT_TRUE(makeBandedClip(second, QStringLiteral("0x2850C8"), QStringLiteral("0xC87828")));
    MpvPlayer::holdFilesForTesting(true);
    const auto release = qScopeGuard([] { MpvPlayer::holdFilesForTesting(false); });
    const QString decoded = QStringLiteral("first picture size=1280x720");

    VideoWallpaperManager& engine = VideoWallpaperManager::shared();
    engine.start(QUrl::fromLocalFile(first), QString(), false);
    engine.stopAll(true);
    engine.start(QUrl::fromLocalFile(first), QString(), false);
    engine.start(QUrl::fromLocalFile(second), QString(), false);
    ASSERT_EQ(engine.runningDisplays().size(), 2);
    ASSERT_TRUE(waitFor([&] { return logCount(decoded) == 3; }, 60000)) << qPrintable(logText().right(2000));
    const QString log = logText();
    EXPECT_EQ(log.count(QRegularExpression(QStringLiteral("first picture size=1280x720 from=\\w+ elapsed=\\S+ windows=0"))), 2)
        << qPrintable(log.right(2000));
    EXPECT_EQ(log.count(QRegularExpression(QStringLiteral("first picture size=1280x720 from=\\w+ elapsed=\\S+ windows=2"))), 1);
    ASSERT_TRUE(waitFor([] { return mappedWallpaperWindows().size() == 2; }, 60000));
    // Once both pictures were handled and drawn, the monitors show the second video's.
    const QList<QPoint> points = bandPoints();
    QImage shot;
    const auto showsSecond = [&] {
        shot = screenshot(home.path() + QStringLiteral("/after.png"));
        for (int i = 0; i < points.size(); ++i)
            if (!near(shot.pixelColor(points[i]), i % 3 == 0 ? QColor(0x28, 0x50, 0xC8) : QColor(0xC8, 0x78, 0x28), 16))
                return false;
        return true;
    };
    EXPECT_TRUE(waitFor(showsSecond, 60000));
    for (int i = 0; i < points.size(); ++i) {
        const QColor expected = i % 3 == 0 ? QColor(0x28, 0x50, 0xC8) : QColor(0xC8, 0x78, 0x28);
        EXPECT_TRUE(near(shot.pixelColor(points[i]), expected, 16))
            << "at " << points[i].x() << "," << points[i].y() << ": " << qPrintable(colorText(shot.pixelColor(points[i])));
    }

    // The second video made again in the same file with the first one's colours, its modification
    // time put back: the next start shows the new picture, never the one kept of the file before.
    ASSERT_FALSE(keptPictureFile(second).isEmpty()) << "the second video's picture was not kept";
    engine.stopAll(true);
    struct stat was {};
    ASSERT_EQ(::stat(QFile::encodeName(second).constData(), &was), 0);
    ASSERT_TRUE(makeBandedClip(second, QStringLiteral("0xC02020"), QStringLiteral("0xC02020")));
    const timespec times[2] = {was.st_atim, was.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(second).constData(), times, 0), 0);
    struct stat now {};
    ASSERT_EQ(::stat(QFile::encodeName(second).constData(), &now), 0);
    EXPECT_EQ(now.st_ino, was.st_ino) << "the clip was not made again in place";
    engine.start(QUrl::fromLocalFile(second), QString(), false);
    ASSERT_TRUE(waitForFirstPictures(engine));
    EXPECT_EQ(lastFirstPictureSource(), QStringLiteral("decoder"));
    const QImage remade = screenshot(home.path() + QStringLiteral("/remade.png"));
    for (const QPoint& p : points)
        EXPECT_TRUE(near(remade.pixelColor(p), QColor(0xC0, 0x20, 0x20), 16))
            << "at " << p.x() << "," << p.y() << ": " << qPrintable(colorText(remade.pixelColor(p)));
    engine.stopAll(true);
    LogSink::setFilePath(QString());
}

#include "VideoWallpaperGuiTests.moc"
