// The engine behind other programs' desktop icons on a real X display under openbox: PCManFM's
// opaque desktop (the video windows go below it, the covered players pause, its picture becomes
// the video's first frame and comes back after the stop, also across a restart of PCManFM), and a
// see-through desktop window over a compositor (the video plays and shows through it).
#include "Media/VideoProcessing/VideoWallpaperManager.h"
#include "Media/VideoProcessing/WallpaperWindow.h"
#include "Platform/X11/DesktopIconWindows.h"
#include "Platform/X11/X11Connection.h"
#include "support/MediaFixtures.h"
#include "support/TestEnvironment.h"
#include "support/XMonitors.h"
#include "Utilities/ScreenManager.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <QThread>
#include <QWidget>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>

namespace {
// The screen as 32-bit RGB: the file is a palette PNG when the screen holds few colours (black and
// the red icon before the video shows), and parts of two screenshots must compare by their pixels.
QImage screenshot(const QString& path)
{
    runProcess(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), path});
    return QImage(path).convertToFormat(QImage::Format_RGB32);
}

// A program of the test's own, ended when the test ends.
struct Program {
    QProcess process;
    Program(const QString& program, const QStringList& args)
    {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(program, args);
    }
    ~Program() { end(); }
    void end()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.kill();
        process.waitForFinished(5000);
    }
};

// Every running display's window lies directly under the icon window of its monitor.
bool everyWindowBelowTheIcons(VideoWallpaperManager& engine)
{
    const QList<QString> ids = engine.runningDisplays();
    if (ids.isEmpty())
        return false;
    for (const QString& id : ids) {
        WallpaperWindow* w = engine.window(id);
        const DesktopIconWindows::Cover cover = w ? DesktopIconWindows::shared().coverOf(w->geometry()) : DesktopIconWindows::Cover{};
        if (!cover.lowest || !DesktopIconWindows::isBelow(w->nativeWindowId(), cover.lowest->id))
            return false;
    }
    return true;
}

// Every display's player and what its window draws above the video (rain, the page) are paused,
// or all play.
bool everyPlayer(VideoWallpaperManager& engine, bool paused)
{
    for (const QString& id : engine.runningDisplays())
        if (!engine.player(id) || (engine.player(id)->rate() == 0) != paused || engine.window(id)->scene()->isPaused() != paused)
            return false;
    return !engine.runningDisplays().isEmpty();
}

// PCManFM's picture of its first desktop, from its settings file.
QString pcmanfmPicture(const TempHome& home)
{
    QFile f(home.configHome() + QStringLiteral("/pcmanfm/default/desktop-items-0.conf"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("wallpaper="))
            return QString::fromUtf8(line.mid(10));
    return {};
}

int countPixels(const QImage& image, const QRect& area, const std::function<bool(QColor)>& test)
{
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            n += test(image.pixelColor(x, y)) ? 1 : 0;
    return n;
}

// The window manager's list of the windows it manages, read from the X server (not from the
// engine's picture of it, which the event loop keeps up to date).
QList<quint32> managedWindows()
{
    xcb_connection_t* c = X11Connection::connection();
    const xcb_window_t root = X11Connection::rootWindow(c);
    QList<quint32> list;
    xcb_get_property_reply_t* r = xcb_get_property_reply(
        c, xcb_get_property(c, 0, root, X11Connection::atom(c, "_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 0, 4096), nullptr);
    if (r && r->format == 32) {
        const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(r));
        for (int i = 0; i < xcb_get_property_value_length(r) / 4; ++i)
            list.append(ids[i]);
    }
    std::free(r);
    return list;
}

bool hasState(quint32 window, const char* state)
{
    xcb_connection_t* c = X11Connection::connection();
    xcb_get_property_reply_t* r = xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, X11Connection::atom(c, "_NET_WM_STATE"), XCB_ATOM_ATOM, 0, 64), nullptr);
    bool found = false;
    if (r && r->format == 32) {
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(r));
        for (int i = 0; i < xcb_get_property_value_length(r) / 4; ++i)
            found = found || atoms[i] == X11Connection::atom(c, state);
    }
    std::free(r);
    return found;
}

// Asks the window manager to add a state to a window (as a pager does).
void askForState(quint32 window, const char* state)
{
    xcb_connection_t* c = X11Connection::connection();
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = window;
    ev.type = X11Connection::atom(c, "_NET_WM_STATE");
    ev.data.data32[0] = 1;
    ev.data.data32[1] = X11Connection::atom(c, state);
    ev.data.data32[3] = 2;
    xcb_send_event(c, 0, X11Connection::rootWindow(c), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ev));
    xcb_flush(c);
}

bool isWhite(QColor c) { return c.red() > 220 && c.green() > 220 && c.blue() > 220; }
bool isBlue(QColor c) { return c.blue() > 200 && c.red() < 60 && c.green() < 60; }
}

TEST(DesktopIconsGui, PcmanfmsIconsStayAboveTheVideoOnBothMonitorsAndItsPictureComesBack)
{
    TempHome home;
    XMonitors monitors;
    ASSERT_EQ(QGuiApplication::screens().size(), 2);
    // The user's PCManFM: three files on the desktop and a yellow picture of their own.
    QDir().mkpath(home.path() + QStringLiteral("/Desktop"));
    for (const char* name : {"alpha.txt", "beta.txt", "gamma.txt"}) {
        QFile f(home.path() + QStringLiteral("/Desktop/") + QLatin1String(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const QString earlier = home.path() + QStringLiteral("/earlier.png");
    ASSERT_TRUE(MediaFixtures::makeSolidImage(earlier, Qt::yellow));
    const QString config = home.configHome() + QStringLiteral("/pcmanfm/default/desktop-items-0.conf");
    QDir().mkpath(QFileInfo(config).absolutePath());
    {
        QFile f(config);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[*]\nwallpaper_mode=crop\nwallpaper_common=1\nwallpaper=" + earlier.toUtf8()
                + "\ndesktop_bg=#000000\ndesktop_fg=#ffffff\ndesktop_shadow=#000000\n");
    }
    auto pcmanfm = std::make_unique<Program>(QStringLiteral("pcmanfm"), QStringList{QStringLiteral("--desktop")});
    DesktopIconWindows& icons = DesktopIconWindows::shared();
    ASSERT_TRUE(waitFor([&] { return icons.windows().size() == 2; }, 20000)) << "PCManFM shows no desktop window";

    // A blue video on both monitors, started after the icon manager.
    const QString clip = home.path() + QStringLiteral("/blue.mp4");
    ASSERT_TRUE(MediaFixtures::makeSolidVideo(clip, Qt::blue, 320, 240, 30, 2.0));
    VideoWallpaperManager& engine = VideoWallpaperManager::shared();
    engine.start(QUrl::fromLocalFile(clip), QString(), false);
    ASSERT_TRUE(waitFor([&] { return mappedWallpaperWindows().size() == 2; }, 20000));
    ASSERT_TRUE(waitFor([&] { return everyWindowBelowTheIcons(engine); }, 20000)) << "a video window lies above PCManFM's";
    EXPECT_TRUE(everyPlayer(engine, true)) << "the players of covered displays play on";
    const std::optional<QUrl> frame = engine.extractFirstFrameAsImage(QUrl::fromLocalFile(clip));
    ASSERT_TRUE(frame.has_value());
    EXPECT_TRUE(waitFor([&] { return pcmanfmPicture(home) == frame->toLocalFile(); }, 20000)) << qPrintable(pcmanfmPicture(home));

    // The icons and their labels are on screen, once PCManFM has drawn them: white labels over the
    // blue first frame on the left monitor, over PCManFM's black on the right one.
    const QRect leftIcons(0, 0, 160, 260), rightIcons(960, 0, 160, 260);
    int leftWhite = 0, leftBlue = 0, rightWhite = 0;
    EXPECT_TRUE(waitFor([&] {
        const QImage shot = screenshot(home.path() + QStringLiteral("/icons.png"));
        leftWhite = countPixels(shot, leftIcons, isWhite);
        leftBlue = countPixels(shot, leftIcons, isBlue);
        rightWhite = countPixels(shot, rightIcons, isWhite);
        return leftWhite > 200 && leftBlue > 5000 && rightWhite > 200;
    }, 30000)) << "white on the left " << leftWhite << ", blue on the left " << leftBlue << ", white on the right " << rightWhite;

    // PCManFM quits: the video shows and plays; it comes back: the same order again.
    pcmanfm->end();
    ASSERT_TRUE(waitFor([&] { return icons.windows().isEmpty(); }, 20000));
    EXPECT_TRUE(waitFor([&] { return everyPlayer(engine, false); }, 20000)) << "a player stayed paused";
    pcmanfm = std::make_unique<Program>(QStringLiteral("pcmanfm"), QStringList{QStringLiteral("--desktop")});
    ASSERT_TRUE(waitFor([&] { return icons.windows().size() == 2; }, 20000));
    EXPECT_TRUE(waitFor([&] { return everyWindowBelowTheIcons(engine) && everyPlayer(engine, true); }, 20000));

    // The engine stops: PCManFM shows the user's picture again.
    engine.stopAll(true);
    EXPECT_TRUE(waitFor([&] { return pcmanfmPicture(home) == earlier; }, 20000)) << qPrintable(pcmanfmPicture(home));
}

// An icon manager's window that has just gone (the icon manager quitting, or making its windows
// anew after a monitor change) while the engine still has it as the window to stay under: asking
// the window manager to stack below it must leave the window manager running.
TEST(DesktopIconsGui, StackingBelowAnIconWindowThatHasJustGoneLeavesTheWindowManagerRunning)
{
    xcb_connection_t* c = X11Connection::connection();
    ASSERT_NE(c, nullptr);
    const xcb_window_t root = X11Connection::rootWindow(c);
    const QRect area = QGuiApplication::primaryScreen()->geometry();
    auto standIn = std::make_unique<Program>(buildBinDir() + QStringLiteral("/desktop-icon-standin"),
                                             QStringList{QString::number(area.x()), QString::number(area.y()),
                                                         QString::number(area.width()), QString::number(area.height())});
    DesktopIconWindows& icons = DesktopIconWindows::shared();
    ASSERT_TRUE(waitFor([&] { return icons.windows().size() == 1; }, 20000)) << "no desktop window of the stand-in";
    const quint32 gone = icons.windows().first().id;

    // A window of ours over the icon window, managed by the window manager.
    QWidget ours(nullptr, Qt::Window | Qt::FramelessWindowHint);
    ours.setGeometry(area.adjusted(100, 100, -100, -100));
    ours.show();
    const quint32 id = quint32(ours.winId());
    ASSERT_TRUE(waitFor([&] { return managedWindows().contains(id); }, 20000));
    const quint32 wm = X11Connection::cardinal(c, root, "_OPENBOX_PID", XCB_ATOM_CARDINAL);
    ASSERT_NE(wm, 0u);

    // The icon manager ends; the window manager lets its window go. The event loop does not run
    // meanwhile, so the engine still has the window as the one to stay under.
    standIn->end();
    QDeadlineTimer deadline(20000);
    while (managedWindows().contains(gone) && !deadline.hasExpired())
        QThread::msleep(20);
    ASSERT_FALSE(managedWindows().contains(gone));
    icons.keepBelow(id, ours.geometry(), true);

    // The window manager takes the requests in order: once it has done the next one, it has taken
    // the stacking request, and it is the same process.
    askForState(id, "_NET_WM_STATE_ABOVE");
    EXPECT_TRUE(waitFor([&] { return hasState(id, "_NET_WM_STATE_ABOVE"); }, 20000)) << "the window manager ended";
    EXPECT_EQ(X11Connection::cardinal(c, root, "_OPENBOX_PID", XCB_ATOM_CARDINAL), wm);
    EXPECT_EQ(::kill(pid_t(wm), 0), 0) << "the window manager ended";
}

TEST(DesktopIconsGui, ASeeThroughDesktopWindowShowsTheVideoUnderItsIcon)
{
    TempHome home;
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen->geometry();
    Program compositor(QStringLiteral("xcompmgr"), {});
    Program standIn(buildBinDir() + QStringLiteral("/desktop-icon-standin"),
                    {QString::number(area.x()), QString::number(area.y()), QString::number(area.width()),
                     QString::number(area.height())});
    DesktopIconWindows& icons = DesktopIconWindows::shared();
    ASSERT_TRUE(waitFor([&] {
        icons.refresh(); // the compositor's arrival changes no window list
        return icons.windows().size() == 1 && icons.windows().first().transparent;
    }, 20000)) << "no see-through desktop window";

    const QString clip = home.path() + QStringLiteral("/moving.mp4");
    ASSERT_TRUE(MediaFixtures::makeTestVideo(clip, 320, 240, 30, 3.0));
    VideoWallpaperManager& engine = VideoWallpaperManager::shared();
    engine.start(QUrl::fromLocalFile(clip), QString(), false);
    ASSERT_TRUE(waitFor([&] { return mappedWallpaperWindows().size() == 1; }, 20000));
    ASSERT_TRUE(waitFor([&] { return everyWindowBelowTheIcons(engine); }, 20000));
    EXPECT_TRUE(everyPlayer(engine, false)) << "a see-through desktop window paused the video";

    // Everywhere but the icon the video shows through and moves, once the player shows its frames
    // and the stand-in has drawn its icon: two screenshots a moment apart differ there; the
    // stand-in's red icon stays as it is.
    const QRect square(110, 110, 80, 80);
    const auto outside = [&](QImage image) {
        QPainter(&image).fillRect(QRect(100, 100, 100, 100), Qt::black);
        return image;
    };
    const auto redIcon = [&](const QImage& shot) {
        return countPixels(shot, square, [](QColor c) { return c.red() > 200 && c.green() < 60 && c.blue() < 60; });
    };
    QImage first, second;
    EXPECT_TRUE(waitFor([&] {
        first = screenshot(home.path() + QStringLiteral("/a.png"));
        QTest::qWait(300);
        second = screenshot(home.path() + QStringLiteral("/b.png"));
        return redIcon(first) == square.width() * square.height() && outside(first) != outside(second);
    }, 60000)) << "the video does not show through, or the icon is not drawn: red pixels " << redIcon(first);
    EXPECT_EQ(first.copy(square), second.copy(square)) << "the stand-in icon changed";
    EXPECT_EQ(redIcon(second), square.width() * square.height());
    engine.stopAll(true);
}

// Another program (a pager, the window manager itself) raises the video window above the icon
// window after it went below: it goes back below, each time.
TEST(DesktopIconsGui, AVideoWindowRaisedAboveTheIconsGoesBackBelow)
{
    TempHome home;
    const QRect area = QGuiApplication::primaryScreen()->geometry();
    Program standIn(buildBinDir() + QStringLiteral("/desktop-icon-standin"),
                    {QString::number(area.x()), QString::number(area.y()), QString::number(area.width()),
                     QString::number(area.height())});
    DesktopIconWindows& icons = DesktopIconWindows::shared();
    ASSERT_TRUE(waitFor([&] { return icons.windows().size() == 1; }, 20000)) << "no desktop window";

    const QString clip = home.path() + QStringLiteral("/blue.mp4");
    ASSERT_TRUE(MediaFixtures::makeSolidVideo(clip, Qt::blue, 320, 240, 30, 1.0));
    VideoWallpaperManager& engine = VideoWallpaperManager::shared();
    engine.start(QUrl::fromLocalFile(clip), QString(), false);
    ASSERT_TRUE(waitFor([&] { return mappedWallpaperWindows().size() == 1; }, 20000));
    ASSERT_TRUE(waitFor([&] { return everyWindowBelowTheIcons(engine); }, 20000)) << "a video window lies above the icons";

    for (int raise = 1; raise <= 2; ++raise) {
        const QString id = engine.runningDisplays().first();
        const quint32 window = engine.window(id)->nativeWindowId();
        runProcess(QStringLiteral("xdotool"), {QStringLiteral("windowraise"), QString::number(window)});
        // The raise, seen in the X server's order before this program handles any event of it.
        const QDeadlineTimer deadline(20000);
        while (DesktopIconWindows::isBelow(window, icons.windows().first().id) && !deadline.hasExpired())
            QThread::msleep(10);
        ASSERT_FALSE(DesktopIconWindows::isBelow(window, icons.windows().first().id)) << "raise " << raise << " did not happen";
        EXPECT_TRUE(waitFor([&] { return everyWindowBelowTheIcons(engine); }, 30000))
            << "raise " << raise << ": the video window stays above the icons";
    }
    engine.stopAll(true);
}

// The engine brings a video window below the icons to the front again (its player has become
// ready, the window is shown anew): it is raised within the desktop layer and must go straight back
// below the icons, without waiting for the raise to show up in the stacking order. Here the window
// manager is held still while that happens, as a busy one would be: when it handles the raise, it
// handles the stacking request right after it, and this program's event loop has no part in it.
TEST(DesktopIconsGui, AVideoWindowBroughtToTheFrontAgainStaysBelowTheIcons)
{
    TempHome home;
    xcb_connection_t* c = X11Connection::connection();
    ASSERT_NE(c, nullptr);
    const QRect area = QGuiApplication::primaryScreen()->geometry();
    Program standIn(buildBinDir() + QStringLiteral("/desktop-icon-standin"),
                    {QString::number(area.x()), QString::number(area.y()), QString::number(area.width()),
                     QString::number(area.height())});
    DesktopIconWindows& icons = DesktopIconWindows::shared();
    ASSERT_TRUE(waitFor([&] { return icons.windows().size() == 1; }, 30000)) << "no desktop window";
    const quint32 icon = icons.windows().first().id;

    const QString clip = home.path() + QStringLiteral("/blue.mp4");
    ASSERT_TRUE(MediaFixtures::makeSolidVideo(clip, Qt::blue, 320, 240, 30, 1.0));
    VideoWallpaperManager& engine = VideoWallpaperManager::shared();
    engine.start(QUrl::fromLocalFile(clip), QString(), false);
    ASSERT_TRUE(waitFor([&] { return mappedWallpaperWindows().size() == 1; }, 30000));
    ASSERT_TRUE(waitFor([&] { return everyWindowBelowTheIcons(engine); }, 30000)) << "a video window lies above the icons";
    WallpaperWindow* window = engine.window(engine.runningDisplays().first());
    const quint32 id = window->nativeWindowId();

    // A window of the test's own, whose state the window manager changes once it has handled
    // everything asked before.
    QWidget marker(nullptr, Qt::Window | Qt::FramelessWindowHint);
    marker.setGeometry(area.x() + 10, area.y() + 10, 50, 50);
    marker.show();
    const quint32 markerId = quint32(marker.winId());
    ASSERT_TRUE(waitFor([&] { return managedWindows().contains(markerId); }, 30000));

    const pid_t wm = pid_t(X11Connection::cardinal(c, X11Connection::rootWindow(c), "_OPENBOX_PID", XCB_ATOM_CARDINAL));
    ASSERT_GT(wm, 0);
    const auto stopped = [wm] {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(wm));
        if (!stat.open(QIODevice::ReadOnly))
            return false;
        const QByteArray line = stat.readAll();
        const qsizetype end = line.lastIndexOf(')');
        return end > 0 && line.mid(end + 2, 1) == "T";
    };
    ASSERT_EQ(::kill(wm, SIGSTOP), 0);
    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{wm};
    QDeadlineTimer held(30000);
    while (!stopped() && !held.hasExpired())
        QThread::msleep(5);
    ASSERT_TRUE(stopped()) << "the window manager did not stop";

    window->orderFront(false);
    xcb_flush(c);
    ::kill(wm, SIGCONT);
    askForState(markerId, "_NET_WM_STATE_SKIP_TASKBAR");
    // Without handling any event here.
    QDeadlineTimer deadline(30000);
    while (!hasState(markerId, "_NET_WM_STATE_SKIP_TASKBAR") && !deadline.hasExpired())
        QThread::msleep(10);
    ASSERT_TRUE(hasState(markerId, "_NET_WM_STATE_SKIP_TASKBAR")) << "the window manager handles nothing";
    EXPECT_TRUE(DesktopIconWindows::isBelow(id, icon)) << "the video window covers the icons";
    engine.stopAll(true);
}
