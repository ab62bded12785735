#include "ShellProbes.h"
#include "support/MediaFixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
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
        EXPECT_TRUE(pollFor<bool>(10000, [&]() -> std::optional<bool> {
            return QFileInfo::exists(store) ? std::optional<bool>(true) : std::nullopt;
        }).has_value());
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
    ASSERT_TRUE(pollFor<bool>(20000, [&]() -> std::optional<bool> {
        return tray.holdsProgramIcon() ? std::optional<bool>(true) : std::nullopt;
    }).has_value()) << "no tray icon\n" << app.errTail();
    ASSERT_TRUE(pollFor<bool>(20000, [&]() -> std::optional<bool> {
        return desktopWindowMapped() ? std::optional<bool>(true) : std::nullopt;
    }).has_value()) << "no desktop video window\n" << app.errTail();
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
    EXPECT_TRUE(pollFor<bool>(5000, [&]() -> std::optional<bool> {
        return tray.holdsProgramIcon() ? std::optional<bool>(true) : std::nullopt;
    }).has_value()) << "the tray icon is gone";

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
        return pollFor<bool>(30000, [&]() -> std::optional<bool> {
            return wmState(mainWindow->id) == state ? std::optional<bool>(true) : std::nullopt;
        }).has_value();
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
    ASSERT_TRUE(pollFor<bool>(20000, [&]() -> std::optional<bool> {
        return tray.holdsProgramIcon() ? std::optional<bool>(true) : std::nullopt;
    }).has_value()) << "no tray icon\n" << first.errTail();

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
}
