#include "ShellProbes.h"
#include "Models/WallpaperProject.h"
#include "Models/WallpaperVersion.h"
#include "support/EditedProject.h"
#include "support/MediaFixtures.h"
#include "support/XMonitors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace shell;

namespace {

QString corvanaBinary() { return buildBinDir() + QStringLiteral("/corvana"); }

// Runs the program with its two output channels in files of its own (read whenever asked), so a
// full pipe can never hold it up.
struct RunningApp {
    QProcess process;
    QByteArray out;
    QByteArray err;
    QTemporaryDir logs;

    void start(const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
    {
        process.setProcessEnvironment(env);
        process.setStandardOutputFile(logs.filePath(QStringLiteral("out.log")));
        process.setStandardErrorFile(logs.filePath(QStringLiteral("err.log")));
        process.start(corvanaBinary(), {});
    }
    void drain()
    {
        out = readFile(QStringLiteral("out.log"));
        err = readFile(QStringLiteral("err.log"));
    }
    // Waits until the program has written `text` to standard error.
    bool waitForErr(const QByteArray& text, int timeoutMs)
    {
        return pollFor<bool>(timeoutMs, [&]() -> std::optional<bool> {
            drain();
            return err.contains(text) ? std::optional<bool>(true) : std::nullopt;
        }).has_value();
    }
    // The last lines the program wrote to standard error, for failure messages.
    std::string errTail()
    {
        drain();
        return err.right(3000).toStdString();
    }
    bool stop()
    {
        const bool clean = shell::terminate(process);
        drain();
        if (!clean)
            err += "\n(still running 15 s after SIGTERM: killed)";
        else if (process.exitStatus() != QProcess::NormalExit)
            err += "\n(ended by a signal)";
        else if (process.exitCode() != 0)
            err += "\n(exit code " + QByteArray::number(process.exitCode()) + ")";
        return clean && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }
    ~RunningApp()
    {
        if (process.state() != QProcess::NotRunning)
            shell::terminate(process);
    }

private:
    QByteArray readFile(const QString& name) const
    {
        QFile f(logs.filePath(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

// The program has finished launching: the main-window capture, its last step, runs from the event
// loop once every other step is done (the hide shortcut is set up by then).
constexpr const char* launched = "Lifecycle: step mainWindowCapture";

// Presses the hide shortcut in the program's window until `done` holds: a press that went out
// before the window had the keyboard focus is made again (the shortcut only ever sends windows
// away, so a second press changes nothing once the first one was heard).
bool pressHideShortcut(const QString& windowId, const std::function<bool()>& done)
{
    return pollFor<bool>(60000, [&]() -> std::optional<bool> {
        runProcess(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), windowId});
        runProcess(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+shift+d")});
        return pollFor<bool>(10000, [&]() -> std::optional<bool> { return done() ? std::optional<bool>(true) : std::nullopt; });
    }).has_value();
}

TEST(Shell, LaunchRunsItsStepsInOrderAndInstallsTheScreenSaver)
{
    TempHome home;
    // Window state saved by an earlier run is thrown away at launch.
    const QString savedState = home.supportFolder() + QStringLiteral("/Saved Application State/corvana.savedState");
    ASSERT_TRUE(QDir().mkpath(savedState));
    QFile(savedState + QStringLiteral("/windows.plist")).open(QIODevice::WriteOnly);
    RunningApp app;
    app.start();
    ASSERT_TRUE(app.process.waitForStarted());
    ASSERT_TRUE(findMainWindow(20000).has_value());
    // The main-window capture runs 0.1 s after launch: quit once it has.
    ASSERT_TRUE(app.waitForErr(launched, 30000)) << app.errTail();
    ASSERT_TRUE(app.stop()) << app.err.toStdString();

    const QStringList expected{
        // The application value.
        QStringLiteral("modelContainer"), QStringLiteral("libraryContext"), QStringLiteral("assignmentController"),
        QStringLiteral("cacheManager"),
        // Before launching finishes.
        QStringLiteral("disableWindowRestoration"), QStringLiteral("ensureStatusItem"),
        // When launching has finished.
        QStringLiteral("clearSavedApplicationState"), QStringLiteral("ensureStatusItem"), QStringLiteral("setupPopover"),
        QStringLiteral("startObservingVisibility"), QStringLiteral("darkAppearance"),
        QStringLiteral("activationPolicyRegular"), QStringLiteral("scheduleMainWindowCapture"),
        QStringLiteral("ensureMainWindowExists"), QStringLiteral("activate"),
        QStringLiteral("bringContentWindowsToFront"), QStringLiteral("updatePopoverContent"),
        QStringLiteral("installScreensaverIfNeeded"), QStringLiteral("updateCheckOnLaunch"),
        QStringLiteral("systemActivityMonitor"), QStringLiteral("automationWatcher"),
        QStringLiteral("desktopSlideshowRestore"), QStringLiteral("setupKeyboardShortcuts"),
        // 0.1 s later, from the event loop.
        QStringLiteral("mainWindowCapture"),
        // At quit.
        QStringLiteral("stopObservingVisibility"), QStringLiteral("removeKeyboardMonitor"),
        QStringLiteral("stopVideoWallpapers"), QStringLiteral("stopWebWallpapers")};
    EXPECT_EQ(recordedSteps(app.err), expected) << app.err.toStdString();

    // What the steps left behind.
    const QString module = home.supportFolder() + QStringLiteral("/Screen Savers/Corvana Screensaver.saver/corvana-screensaver");
    EXPECT_TRUE(QFileInfo(module).isExecutable()) << module.toStdString();
    QFile defaults(home.configHome() + QStringLiteral("/Corvana/defaults.json"));
    ASSERT_TRUE(defaults.open(QIODevice::ReadOnly));
    const QJsonObject stored = QJsonDocument::fromJson(defaults.readAll()).object();
    EXPECT_TRUE(stored.contains(QStringLiteral("NSQuitAlwaysKeepsWindows")));
    EXPECT_FALSE(stored.value(QStringLiteral("NSQuitAlwaysKeepsWindows")).toVariant().toBool());
    EXPECT_FALSE(QFileInfo::exists(savedState));
    // The shell's diagnostics are log lines at debug level, never "DEBUG:" prints.
    EXPECT_TRUE(app.err.contains("Wallpaper: Cleared saved application state\n"));
    // The main window was made by the launch itself, so the capture had nothing to adopt.
    EXPECT_TRUE(app.err.contains("Wallpaper: ensureMainWindowExists called\n")) << app.err.toStdString();
    EXPECT_TRUE(app.err.contains("Wallpaper: Creating new window\n"));
    EXPECT_FALSE(app.err.contains("Captured initial main window"));
    EXPECT_FALSE(app.out.contains("DEBUG:")) << app.out.toStdString();
}

TEST(Shell, UnderTheTestHarnessOnlyTheContainerIsBuilt)
{
    for (const QString& value : {QString(), QStringLiteral("/tmp/run.xctestconfiguration")}) {
        SCOPED_TRACE(value.toStdString());
        TempHome home;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XCTestConfigurationFilePath"), value);
        RunningApp app;
        app.start(env);
        ASSERT_TRUE(app.process.waitForStarted());
        // The store is made on disk before anything else.
        const QString store = home.supportFolder() + QStringLiteral("/WallpaperData.sqlite");
        EXPECT_TRUE(pollUntil(10000, [&] { return QFileInfo::exists(store); }));
        // Nothing of the launch runs once the container is made: no step after it is recorded
        // (below), and for a moment after it no window of the program shows up.
        QThread::msleep(1000);
        EXPECT_TRUE(xdotoolSearch({QStringLiteral("--class"), QStringLiteral("corvana")}).isEmpty())
            << "no window, tray icon or popover";
        ASSERT_TRUE(app.stop()) << app.err.toStdString();
        EXPECT_EQ(recordedSteps(app.err),
                  (QStringList{QStringLiteral("modelContainer"), QStringLiteral("stopObservingVisibility"),
                               QStringLiteral("removeKeyboardMonitor"), QStringLiteral("stopVideoWallpapers"),
                               QStringLiteral("stopWebWallpapers")}))
            << app.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(home.supportFolder() + QStringLiteral("/Screen Savers")));
        EXPECT_FALSE(QFileInfo::exists(home.configHome() + QStringLiteral("/Corvana/defaults.json")));
    }
}

// One program run: the tray icon, its popover, and the hide shortcut's background mode with the
// desktop video still playing.
TEST(Shell, TrayPopoverAndBackgroundModeKeepTheDesktopVideoPlaying)
{
    TempHome home;
    assignMovingVideo(home);
    TrayHost tray;
    ASSERT_TRUE(tray.running()) << "trayer did not start";
    RunningApp app;
    app.start();
    ASSERT_TRUE(app.process.waitForStarted());
    const auto mainWindow = findMainWindow(20000);
    ASSERT_TRUE(mainWindow.has_value());
    ASSERT_TRUE(pollUntil(20000, [&] { return tray.holdsProgramIcon(); })) << "no tray icon\n" << app.errTail();
    ASSERT_TRUE(pollUntil(20000, [&] { return desktopWindowMapped(); })) << "no desktop video window\n" << app.errTail();
    EXPECT_TRUE(desktopMoves(home.path())) << "the desktop video does not move\n" << app.errTail();

    // A click on the icon opens the popover under it.
    const auto trayWindow = tray.window();
    ASSERT_TRUE(trayWindow.has_value());
    const QPoint icon = trayWindow->rect.center();
    runProcess(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(icon.x()), QString::number(icon.y()),
                                           QStringLiteral("click"), QStringLiteral("1")});
    const auto popover = findProgramWindowOfSize(QSize(260, 400), 5000);
    ASSERT_TRUE(popover.has_value()) << "no 260 x 400 popover";
    EXPECT_GE(popover->rect.top(), trayWindow->rect.bottom() - 2) << "under the tray";
    EXPECT_NEAR(popover->rect.center().x(), std::clamp(icon.x(), 130, 1920 - 130), 2);
    // The dark panel, once drawn: the wallpaper's picture behind it shows at 55 % under a 25 %
    // black veil, so even a bright picture stays well below the desktop's own brightness.
    qint64 mean = 255;
    const auto panelLightness = [&]() -> std::optional<bool> {
        const QImage withPopover = screenshot(home.path(), QStringLiteral("popover"));
        const QRect panel = popover->rect.intersected(withPopover.rect());
        if (panel.isEmpty())
            return std::nullopt;
        qint64 lightness = 0;
        for (int y = panel.top(); y <= panel.bottom(); ++y)
            for (int x = panel.left(); x <= panel.right(); ++x)
                lightness += withPopover.pixelColor(x, y).lightness();
        mean = lightness / (qint64(panel.width()) * panel.height());
        return mean < 100 ? std::optional<bool>(true) : std::nullopt;
    };
    EXPECT_TRUE(pollFor<bool>(30000, panelLightness).has_value()) << "the popover's dark panel: mean lightness " << mean;

    // A second click on the icon closes it again.
    runProcess(QStringLiteral("xdotool"), {QStringLiteral("click"), QStringLiteral("1")});
    EXPECT_TRUE(pollFor<bool>(2000, []() -> std::optional<bool> {
        return findProgramWindowOfSize(QSize(260, 400), 0) ? std::nullopt : std::optional<bool>(true);
    }).has_value()) << "the popover stayed open";

    // The hide shortcut: the main window goes, the tray icon and the moving desktop stay.
    ASSERT_TRUE(app.waitForErr(launched, 30000)) << app.errTail();
    EXPECT_TRUE(pressHideShortcut(mainWindow->id, [] { return !findMainWindow(0); })) << "the main window is still on screen";
    EXPECT_TRUE(desktopMoves(home.path())) << "the desktop video stopped moving\n" << app.errTail();
    EXPECT_TRUE(desktopWindowMapped());
    EXPECT_TRUE(pollUntil(5000, [&] { return tray.holdsProgramIcon(); })) << "the tray icon is gone";

    // The rebuilt icon still opens the popover, with the right button as well.
    const auto trayAgain = tray.window();
    ASSERT_TRUE(trayAgain.has_value());
    runProcess(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(trayAgain->rect.center().x()),
                                           QString::number(trayAgain->rect.center().y()), QStringLiteral("click"),
                                           QStringLiteral("3")});
    EXPECT_TRUE(findProgramWindowOfSize(QSize(260, 400), 5000).has_value());

    // The tray host goes away while the program is in the background: with no icon left to
    // click, the main window comes back.
    tray.stop();
    EXPECT_TRUE(findMainWindow(15000).has_value()) << "no way back into the program\n" << app.errTail();
    EXPECT_TRUE(app.stop()) << app.err.toStdString();
}

TEST(Shell, WithoutATrayHostTheMainWindowStaysReachable)
{
    TempHome home;
    RunningApp app;
    app.start();
    ASSERT_TRUE(app.process.waitForStarted());
    const auto mainWindow = findMainWindow(20000);
    ASSERT_TRUE(mainWindow.has_value());

    const auto inState = [&](const QString& state) {
        return pollUntil(30000, [&] { return wmState(mainWindow->id) == state; });
    };
    ASSERT_TRUE(app.waitForErr(launched, 30000)) << app.errTail();
    EXPECT_TRUE(pressHideShortcut(mainWindow->id, [&] { return wmState(mainWindow->id) == QLatin1String("Iconic"); }))
        << "with no tray to bring it back the window goes to the task bar, not away: " << wmState(mainWindow->id).toStdString();

    // Its close button does not take it away either: it goes to the task bar.
    runProcess(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), mainWindow->id});
    ASSERT_TRUE(inState(QStringLiteral("Normal"))) << "back from the task bar";
    runProcess(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("alt+F4")});
    EXPECT_TRUE(inState(QStringLiteral("Iconic"))) << "closed, it is in the task bar: " << wmState(mainWindow->id).toStdString();
    EXPECT_TRUE(app.stop()) << app.err.toStdString();
}

// A second start in the same session, with the program in the background (its main window hidden
// by the hide shortcut, only its tray icon left): the second start ends at once, with success and
// before opening the store or a log, and the running copy shows its main window again, its one
// tray icon still there. A start after the running copy was killed (SIGKILL, its lock left behind)
// comes up as usual.
TEST(Shell, ASecondStartBringsTheRunningCopyForwardAndEnds)
{
    TempHome home;
    TrayHost tray;
    ASSERT_TRUE(tray.running()) << "trayer did not start";
    RunningApp first;
    first.start();
    ASSERT_TRUE(first.process.waitForStarted());
    const auto mainWindow = findMainWindow(20000);
    ASSERT_TRUE(mainWindow.has_value());
    ASSERT_TRUE(first.waitForErr(launched, 30000)) << first.errTail();
    ASSERT_TRUE(pressHideShortcut(mainWindow->id, [] { return !findMainWindow(0); })) << "the main window is still on screen";
    ASSERT_TRUE(pollUntil(20000, [&] { return tray.holdsProgramIcon(); })) << "no tray icon\n" << first.errTail();

    RunningApp second;
    second.start();
    ASSERT_TRUE(second.process.waitForStarted());
    const bool ended = second.process.waitForFinished(30000);
    second.drain();
    EXPECT_TRUE(ended) << "a second copy runs beside the first\n" << second.err.toStdString();
    EXPECT_EQ(second.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.process.exitCode(), 0) << second.err.toStdString();
    EXPECT_TRUE(recordedSteps(second.err).isEmpty()) << "the second start opened the store: " << second.err.toStdString();

    EXPECT_TRUE(findMainWindow(15000).has_value()) << "the running copy did not come forward\n" << first.errTail();
    EXPECT_EQ(xdotoolSearch({QStringLiteral("--onlyvisible"), QStringLiteral("--name"), QStringLiteral("^Corvana$")}).size(), 1);
    EXPECT_EQ(tray.programIcons(), 1);
    ASSERT_EQ(first.process.state(), QProcess::Running) << first.errTail();

    // Killed: its lock and its socket stay behind, and the next start takes them over.
    first.process.kill();
    ASSERT_TRUE(first.process.waitForFinished(10000));
    ASSERT_TRUE(pollFor<bool>(10000, []() -> std::optional<bool> {
        return findMainWindow(0) ? std::nullopt : std::optional<bool>(true);
    }).has_value());
    RunningApp next;
    next.start();
    ASSERT_TRUE(next.process.waitForStarted());
    EXPECT_TRUE(findMainWindow(20000).has_value()) << next.errTail();
    EXPECT_TRUE(next.waitForErr(launched, 30000)) << next.errTail();
    EXPECT_EQ(next.process.state(), QProcess::Running) << next.errTail();
    EXPECT_TRUE(next.stop()) << next.err.toStdString();
}

// The same with the running copy started on the display written ":N" and a runtime folder so deep
// that its socket's path does not fit a socket address: a start on "unix:N" (the same X server)
// ends at once with success, before opening the store, and the running copy comes forward. When
// the running copy could not make its socket at all (something else stands at its path), a later
// start does not wait and end as if handed over: it ends failing and says why.
TEST(Shell, ASecondStartOnAnotherNameOfTheDisplayReachesTheRunningCopyInADeepRuntimeFolder)
{
    TempHome home;
    TrayHost tray;
    ASSERT_TRUE(tray.running()) << "trayer did not start";
    QTemporaryDir base;
    const QString runtime = base.path() + QStringLiteral("/") + QString(120, QLatin1Char('r'));
    ASSERT_TRUE(QDir().mkpath(runtime));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    const QString display = env.value(QStringLiteral("DISPLAY"));
    ASSERT_TRUE(display.startsWith(QLatin1Char(':'))) << display.toStdString();
    QProcessEnvironment unixDisplay = env;
    unixDisplay.insert(QStringLiteral("DISPLAY"), QStringLiteral("unix") + display);

    RunningApp first;
    first.start(env);
    ASSERT_TRUE(first.process.waitForStarted());
    const auto mainWindow = findMainWindow(20000);
    ASSERT_TRUE(mainWindow.has_value());
    ASSERT_TRUE(first.waitForErr(launched, 30000)) << first.errTail();
    ASSERT_TRUE(pressHideShortcut(mainWindow->id, [] { return !findMainWindow(0); })) << "the main window is still on screen";
    ASSERT_TRUE(pollUntil(20000, [&] { return tray.holdsProgramIcon(); })) << "no tray icon\n" << first.errTail();

    RunningApp second;
    second.start(unixDisplay);
    ASSERT_TRUE(second.process.waitForStarted());
    const bool ended = second.process.waitForFinished(30000);
    second.drain();
    EXPECT_TRUE(ended) << "a second copy runs beside the first\n" << second.err.toStdString();
    EXPECT_EQ(second.process.exitCode(), 0) << second.err.toStdString();
    EXPECT_TRUE(recordedSteps(second.err).isEmpty()) << "the second start opened the store: " << second.err.toStdString();
    EXPECT_TRUE(findMainWindow(15000).has_value()) << "the running copy did not come forward\n" << second.err.toStdString() << first.errTail();
    EXPECT_EQ(xdotoolSearch({QStringLiteral("--onlyvisible"), QStringLiteral("--name"), QStringLiteral("^Corvana$")}).size(), 1);
    EXPECT_EQ(tray.programIcons(), 1);
    ASSERT_TRUE(first.stop()) << first.err.toStdString();

    // A folder where the socket goes: the running copy cannot listen there.
    const QString socket = runtime + QStringLiteral("/corvana/instance-display-") + display.mid(1).section(QLatin1Char('.'), 0, 0)
        + QStringLiteral(".socket");
    ASSERT_TRUE(QDir().mkpath(socket + QStringLiteral("/in-the-way")));
    RunningApp unreachable;
    unreachable.start(env);
    ASSERT_TRUE(unreachable.process.waitForStarted());
    ASSERT_TRUE(unreachable.waitForErr(launched, 30000)) << unreachable.errTail();
    RunningApp later;
    later.start(unixDisplay);
    ASSERT_TRUE(later.process.waitForStarted());
    const bool laterEnded = later.process.waitForFinished(60000);
    later.drain();
    EXPECT_TRUE(laterEnded) << later.err.toStdString();
    EXPECT_EQ(later.process.exitStatus(), QProcess::NormalExit);
    EXPECT_NE(later.process.exitCode(), 0) << later.err.toStdString();
    EXPECT_TRUE(later.err.contains("cannot be reached")) << later.err.toStdString();
    EXPECT_TRUE(recordedSteps(later.err).isEmpty()) << "the later start opened the store: " << later.err.toStdString();
    EXPECT_TRUE(unreachable.stop()) << unreachable.err.toStdString();
}
}

namespace {
void clickAt(QPoint point)
{
    runProcess(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(point.x()), QString::number(point.y()),
                                           QStringLiteral("click"), QStringLiteral("1")});
}

// A wallpaper made in the editor: a moving video, live rain over it and, over both, a page whose
// block at the top left goes from (255, 0, 128) to (0, 255, 128) and back.
Wallpaper* editedWallpaper(engine::LibraryStore& store, const QString& clip)
{
    const QString page = QStringLiteral(
        "<style>@keyframes shift{from{background:#ff0080}to{background:#00ff80}}</style>"
        "<div style=\"position:absolute;left:40px;top:20px;width:200px;height:150px;"
        "animation:shift 1s infinite alternate linear\"></div>");
    const WallpaperProject project = editedProject(clip, page, QStringLiteral("Rainy loop"));
    const Result<QByteArray> json = project.encode();
    EXPECT_TRUE(json.ok());
    if (!json.ok())
        return nullptr;
    WallpaperVersion* version = playback::newVersion(*json, page);
    return store.insert(playback::newWallpaper({.imageURL = QUrl::fromLocalFile(clip), .localFileURL = QUrl::fromLocalFile(clip),
                                                .projectData = *json, .versions = {version}, .currentVersionId = version->id(),
                                                .title = project.title}));
}
}

// The program as a user runs it, on two monitors: an edited wallpaper (a video, live rain and an
// animated page) plays on both; the tray popover's pause holds the desktop still, its Stop ends
// the wallpaper, a click on another wallpaper of its list puts that one on, and the program quits
// cleanly when the session ends it.
TEST(Shell, MainRoadOnTwoMonitorsPlayPauseStopSwitchQuit)
{
    XMonitors monitors;
    ASSERT_EQ(QGuiApplication::screens().size(), 2);
    TempHome home;
    const QString clip = home.path() + QStringLiteral("/moving.mp4");
    ASSERT_TRUE(MediaFixtures::makeTestVideo(clip, 320, 240, 30, 2.0));
    const QString green = home.path() + QStringLiteral("/green.mp4");
    ASSERT_TRUE(MediaFixtures::makeSolidVideo(green, QColor(0, 200, 0)));
    {
        engine::LibraryStore store;
        ScreenManager::shared().refresh();
        Wallpaper* edited = editedWallpaper(store, clip);
        ASSERT_NE(edited, nullptr);
        store.insert(playback::newWallpaper({.imageURL = QUrl::fromLocalFile(green), .localFileURL = QUrl::fromLocalFile(green),
                                             .title = QStringLiteral("Green")}));
        for (const ScreenManager::ScreenInfo& screen : ScreenManager::shared().screens())
            store.context().insert(new ScreenAssignment(screen.id, screen.name, edited->id(), QStringLiteral("video"), std::nullopt, false));
        ASSERT_TRUE(store.context().save().ok());
    }
    TrayHost tray;
    ASSERT_TRUE(tray.running()) << "trayer did not start";
    RunningApp app;
    app.start();
    ASSERT_TRUE(app.process.waitForStarted());
    ASSERT_TRUE(findMainWindow(60000).has_value()) << app.errTail();
    EXPECT_TRUE(waitFor([] { return mappedWallpaperWindows().size() == 2; }, 60000)) << app.errTail();
    const QString dir = home.path();
    const int right = QGuiApplication::screens().last()->geometry().left();
    // The page's block at the top left of a monitor, in a colour of its animation.
    const auto blockShown = [](const QImage& shot, int left) {
        const QColor c = shot.pixelColor(left + 140, 90);
        return std::abs(c.blue() - 128) < 40 && std::abs(c.red() + c.green() - 255) < 60;
    };
    EXPECT_TRUE(pollFor<bool>(60000, [&]() -> std::optional<bool> {
        const QImage shot = screenshot(dir);
        return !shot.isNull() && blockShown(shot, 0) && blockShown(shot, right) ? std::optional<bool>(true) : std::nullopt;
    }).has_value()) << "the page is not on both monitors\n" << app.errTail();
    // The bottom of both monitors, below the main window: the video and the rain only.
    const auto strip = [](const QImage& shot) { return QRect(0, shot.height() - 150, shot.width(), 150); };
    const auto stripChanges = [&](int withinMs) {
        const QImage first = screenshot(dir, QStringLiteral("first"));
        return pollFor<bool>(withinMs, [&]() -> std::optional<bool> {
            const QImage later = screenshot(dir, QStringLiteral("later"));
            return !first.isNull() && !later.isNull() && differingPixels(first, later, strip(first)) > 200 ? std::optional<bool>(true)
                                                                                                         : std::nullopt;
        }).has_value();
    };
    EXPECT_TRUE(stripChanges(10000)) << "the desktop does not move\n" << app.errTail();

    // The popover, from the tray icon.
    const auto trayWindow = tray.window();
    ASSERT_TRUE(trayWindow.has_value());
    std::optional<WindowGeometry> popover;
    ASSERT_TRUE(pollFor<bool>(30000, [&]() -> std::optional<bool> {
        clickAt(trayWindow->rect.center());
        popover = findProgramWindowOfSize(QSize(260, 400), 5000);
        return popover ? std::optional<bool>(true) : std::nullopt;
    }).has_value()) << "no 260 x 400 popover\n" << app.errTail();
    // Its pause button: the white symbol on a circle at the right of the now-playing card, with the
    // Stop button beside it.
    std::optional<QPoint> pause;
    ASSERT_TRUE(pollFor<bool>(20000, [&]() -> std::optional<bool> {
        const QImage shot = screenshot(dir, QStringLiteral("popover"));
        int sum = 0, count = 0;
        for (int y = popover->rect.top() + 44; y < popover->rect.top() + 140 && y < shot.height(); ++y)
            for (int x = popover->rect.left() + 186; x <= popover->rect.left() + 210 && x < shot.width(); ++x)
                if (const QColor c = shot.pixelColor(x, y); c.lightness() > 200 && c.hslSaturation() < 40) {
                    sum += y;
                    ++count;
                }
        if (count < 6)
            return std::nullopt;
        pause = QPoint(popover->rect.left() + 198, sum / count);
        return true;
    }).has_value()) << "no pause button in the popover";
    const QPoint stop = QPoint(popover->rect.left() + 228, pause->y());

    // Pause: the video and the rain stand still on both monitors (the page goes on).
    clickAt(*pause);
    EXPECT_TRUE(pollFor<bool>(20000, [&]() -> std::optional<bool> {
        const QImage first = screenshot(dir, QStringLiteral("first"));
        QThread::msleep(1500);
        const QImage later = screenshot(dir, QStringLiteral("later"));
        return !first.isNull() && !later.isNull() && differingPixels(first, later, strip(first)) == 0 ? std::optional<bool>(true)
                                                                                                       : std::nullopt;
    }).has_value()) << "the desktop still moves after pause\n" << app.errTail();

    // Stop: the wallpaper windows go.
    clickAt(stop);
    EXPECT_TRUE(waitFor([] { return mappedWallpaperWindows().isEmpty(); }, 30000))
        << mappedWallpaperWindows().size() << " wallpaper windows after Stop\n" << app.errTail();

    // Another wallpaper, from the popover's list (its row shows the green picture): it plays on both
    // monitors. The list moves up once the now-playing card goes: the row is looked for again, and
    // clicked again, until the desktop turns green.
    const auto greenAt = [](const QImage& shot, QPoint p) {
        const QColor c = shot.pixelColor(p);
        return c.green() > 150 && c.red() < 60 && c.blue() < 60;
    };
    const auto greenOnBoth = [&]() -> std::optional<bool> {
        const QImage shot = screenshot(dir, QStringLiteral("green"));
        return mappedWallpaperWindows().size() == 2 && !shot.isNull() && greenAt(shot, QPoint(100, shot.height() - 50))
                && greenAt(shot, QPoint(right + 100, shot.height() - 50))
            ? std::optional<bool>(true)
            : std::nullopt;
    };
    const auto greenRow = [&]() -> std::optional<QPoint> {
        const QImage shot = screenshot(dir, QStringLiteral("list"));
        int sumX = 0, sumY = 0, count = 0;
        for (int y = popover->rect.top() + 44; y < popover->rect.bottom() - 80 && y < shot.height(); ++y)
            for (int x = popover->rect.left() + 10; x < popover->rect.left() + 80 && x < shot.width(); ++x)
                if (greenAt(shot, QPoint(x, y))) {
                    sumX += x;
                    sumY += y;
                    ++count;
                }
        return count >= 100 ? std::optional<QPoint>(QPoint(sumX / count, sumY / count)) : std::nullopt;
    };
    bool rowSeen = false;
    EXPECT_TRUE(pollFor<bool>(90000, [&]() -> std::optional<bool> {
        if (greenOnBoth())
            return true;
        if (const std::optional<QPoint> row = greenRow()) {
            rowSeen = true;
            clickAt(*row);
        }
        return pollFor<bool>(10000, greenOnBoth);
    }).has_value()) << (rowSeen ? "the green wallpaper is not on both monitors\n" : "no row of the green wallpaper in the popover\n")
                    << app.errTail();

    // The session ends the program: it quits cleanly.
    EXPECT_TRUE(app.stop()) << app.errTail();
}
