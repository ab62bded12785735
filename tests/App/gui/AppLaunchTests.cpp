#include "ShellProbes.h"
#include "Platform/Desktop/DesktopPicture.h"
#include "Platform/Desktop/DesktopSetting.h"
#include "Platform/UserDefaults.h"
#include "support/AllocatorsInFront.h"
#include "support/DesktopStandIns.h"
#include "support/MediaFixtures.h"
#include "support/TestEnvironment.h"
#include "support/XMonitors.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QMap>
#include <QGuiApplication>
#include <QScreen>
#include <QThread>
#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
using shell::findMainWindow;
using shell::screenshot;

// What a person sees of the main window once it is drawn: the dark window background at its
// centre, not the bare X root, and its texts and controls differing from the root somewhere inside
// its frame. Waits for it with a generous limit; the lightness at the centre of the last picture
// taken goes to `centre`.
bool mainWindowDrawn(const QString& dir, const QRect& window, int* centre = nullptr)
{
    return shell::pollFor<bool>(30000, [&]() -> std::optional<bool> {
        const QImage shot = screenshot(dir);
        if (shot.isNull())
            return std::nullopt;
        const int lightness = shot.pixelColor(window.center()).lightness();
        if (centre)
            *centre = lightness;
        const QColor root = shot.pixelColor(5, shot.height() - 5);
        bool drawn = false;
        const QRect area = window.intersected(shot.rect());
        for (int y = area.top(); y <= area.bottom() && !drawn; y += 4)
            for (int x = area.left(); x <= area.right() && !drawn; x += 4)
                drawn = shot.pixelColor(x, y) != root;
        return lightness < 60 && drawn ? std::optional<bool>(true) : std::nullopt;
    }).has_value();
}

TEST(AppLaunch, OpensTheMainWindowAndQuitsCleanlyOnSigterm)
{
    TempHome home;
    QProcess app;
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.start(buildBinDir() + QStringLiteral("/corvana"), {});
    ASSERT_TRUE(app.waitForStarted());

    const auto window = findMainWindow(15000);
    ASSERT_TRUE(window.has_value()) << "no window titled Corvana appeared";
    EXPECT_EQ(window->rect.size(), QSize(900, 650));
    // Centred on the 1920x1080 screen.
    EXPECT_NEAR(window->rect.center().x(), 960, 40);
    EXPECT_NEAR(window->rect.center().y(), 540, 40);

    // What a person sees there: the dark window background with its contents over the X root.
    int centre = -1;
    EXPECT_TRUE(mainWindowDrawn(home.path(), window->rect, &centre)) << "lightness at the centre: " << centre;

    app.terminate();
    ASSERT_TRUE(app.waitForFinished(10000));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
}

// With another allocator loaded in front of the C library's, and under the C library's checker at
// its strictest, the program starts, plays a video with an animated page over it on two monitors,
// and quits cleanly when the session ends it.
TEST(AppLaunch, PlaysAVideoWithAPageOnTwoMonitorsAndQuitsWithAnotherAllocatorInFront)
{
    XMonitors monitors;
    ASSERT_EQ(QGuiApplication::screens().size(), 2);
    // A block whose colour goes from (255, 0, 128) to (0, 255, 128) and back, at the top left of
    // each monitor (above the main window, in the middle of the screen).
    const QString page = QStringLiteral(
        "<style>@keyframes shift{from{background:#ff0080}to{background:#00ff80}}</style>"
        "<div style=\"position:absolute;left:40px;top:20px;width:200px;height:150px;"
        "animation:shift 1s infinite alternate linear\"></div>");
    const auto blockShown = [](const QImage& shot, int left) {
        const QColor c = shot.pixelColor(left + 140, 90);
        return std::abs(c.blue() - 128) < 40 && std::abs(c.red() + c.green() - 255) < 60;
    };
    int right = 0;
    for (const QScreen* screen : QGuiApplication::screens())
        right = std::max(right, screen->geometry().left());
    const auto playsAndQuits = [&](const AllocatorInFront& allocator) {
        ASSERT_TRUE(builtWithSanitizer || !allocator.library.isEmpty()) << "not installed (scripts/packages.txt lists it for the tests)";
        TempHome home;
        shell::assignMovingVideo(home, page);
        QProcess app;
        app.setProcessEnvironment(allocator.environment());
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.start(buildBinDir() + QStringLiteral("/corvana"), {});
        ASSERT_TRUE(app.waitForStarted());
        EXPECT_TRUE(waitFor([&] { return mappedWallpaperWindows().size() == 2 || app.state() != QProcess::Running; }, 60000));
        ASSERT_EQ(app.state(), QProcess::Running) << "the program ended at its start (its output is above)";
        EXPECT_EQ(mappedWallpaperWindows().size(), 2);
        EXPECT_TRUE(shell::pollFor<bool>(20000, [&]() -> std::optional<bool> {
            const QImage shot = screenshot(home.path());
            return !shot.isNull() && blockShown(shot, 0) && blockShown(shot, right) ? std::optional<bool>(true) : std::nullopt;
        }).has_value()) << "the page is not on both monitors";
        EXPECT_TRUE(shell::desktopMoves(home.path())) << "the desktop does not move";
        ASSERT_EQ(app.state(), QProcess::Running) << "the program ended (its output is above)";
        EXPECT_TRUE(shell::terminate(app));
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(app.exitCode(), 0);
    };
    // Under a sanitizer its own allocator is the one in front (no other can be loaded).
    const QList<AllocatorInFront> allocators =
        builtWithSanitizer ? QList<AllocatorInFront>{{QStringLiteral("the sanitizer's"), QString(), QString()}}
                           : allocatorsInFront();
    for (const AllocatorInFront& allocator : allocators) {
        SCOPED_TRACE(allocator.name.toStdString());
        playsAndQuits(allocator);
    }
}

// An empty library shows neither a video nor a page: the program has not loaded the OpenGL
// driver.
TEST(AppLaunch, AWindowWithoutVideoOrPagesLoadsNoOpenGLDriver)
{
    TempHome home;
    QProcess app;
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.start(buildBinDir() + QStringLiteral("/corvana"), {});
    ASSERT_TRUE(app.waitForStarted());
    const auto window = findMainWindow(15000);
    ASSERT_TRUE(window.has_value());
    // Once the window is on screen and drawn, whatever the launch and its first paint load is in.
    ASSERT_TRUE(mainWindowDrawn(home.path(), window->rect));
    EXPECT_EQ(openGLDriverFiles(app.processId()), QStringList());
    EXPECT_TRUE(shell::terminate(app));
}

// Where OpenGL can only be a software renderer (the headless wrapper forces it), videos draw
// without it: a video wallpaper playing on every display and Home's hero playing the same video
// load no OpenGL driver, neither while the window is shown nor once it is minimised. Nothing shows
// a page, so nothing of the web engine is in memory either.
TEST(AppLaunch, VideosOnTheSoftwarePathLoadNoOpenGLDriverNorWebEngine)
{
    TempHome home;
    shell::assignMovingVideo(home);
    QProcess app;
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.start(buildBinDir() + QStringLiteral("/corvana"), {});
    ASSERT_TRUE(app.waitForStarted());
    const auto window = findMainWindow(20000);
    ASSERT_TRUE(window.has_value());
    ASSERT_TRUE(shell::pollFor<bool>(20000, []() -> std::optional<bool> {
        return shell::desktopWindowMapped() ? std::optional<bool>(true) : std::nullopt;
    }).has_value()) << "no desktop video window";
    // The hero, at the top of the window, plays: two pictures of it differ.
    const QRect hero = QRect(window->rect.topLeft(), QSize(window->rect.width(), 300)).adjusted(40, 60, -40, 0);
    const QImage before = screenshot(home.path(), QStringLiteral("hero"));
    ASSERT_FALSE(before.isNull());
    EXPECT_TRUE(shell::pollFor<bool>(6000, [&]() -> std::optional<bool> {
        const QImage later = screenshot(home.path(), QStringLiteral("hero-later"));
        return shell::differingPixels(before, later, hero.intersected(later.rect())) > 100 ? std::optional<bool>(true)
                                                                                             : std::nullopt;
    }).has_value()) << "Home's hero does not play";
    EXPECT_EQ(openGLDriverFiles(app.processId()), QStringList()) << "window shown";
    EXPECT_EQ(webEngineFiles(app.processId()), QStringList()) << "window shown";

    // Minimised (asked again if the program brought it back at its start).
    EXPECT_TRUE(shell::pollFor<bool>(15000, [&]() -> std::optional<bool> {
        if (shell::wmState(window->id) == QLatin1String("Iconic"))
            return true;
        runProcess(QStringLiteral("xdotool"), {QStringLiteral("windowminimize"), window->id});
        QThread::msleep(500);
        return std::nullopt;
    }).has_value()) << "the main window did not minimise";
    EXPECT_TRUE(shell::desktopMoves(home.path())) << "the desktop video does not move";
    EXPECT_EQ(openGLDriverFiles(app.processId()), QStringList()) << "window minimised";
    EXPECT_EQ(webEngineFiles(app.processId()), QStringList()) << "window minimised";
    EXPECT_TRUE(shell::terminate(app));
}

// The web engine comes with the first web view only: neither program links it (and a program that
// shows no page never maps it: VideosOnTheSoftwarePathLoadNoOpenGLDriverNorWebEngine).
TEST(AppLaunch, NeitherProgramLinksTheWebEngine)
{
    for (const char* program : {"corvana", "corvana-screensaver"}) {
        SCOPED_TRACE(program);
        const ProcessResult ldd = runProcess(QStringLiteral("ldd"), {buildBinDir() + QLatin1Char('/') + QLatin1String(program)});
        ASSERT_EQ(ldd.exitCode, 0) << ldd.err.toStdString();
        EXPECT_TRUE(ldd.out.contains("libQt6Widgets")) << ldd.out.toStdString();
        EXPECT_FALSE(ldd.out.contains("WebEngine")) << ldd.out.toStdString();
    }
}

TEST(AppLaunch, UnderTheTestHarnessNothingStarts)
{
    TempHome home;
    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XCTestConfigurationFilePath"), home.path() + QStringLiteral("/harness.xctestconfiguration"));
    app.setProcessEnvironment(env);
    app.start(buildBinDir() + QStringLiteral("/corvana"), {});
    ASSERT_TRUE(app.waitForStarted());
    EXPECT_FALSE(findMainWindow(2000).has_value());
    EXPECT_FALSE(QFileInfo::exists(home.configHome() + QStringLiteral("/Corvana/defaults.json")))
        << "nothing of the start-up wrote settings";
    app.terminate();
    ASSERT_TRUE(app.waitForFinished(10000));
    EXPECT_EQ(app.exitCode(), 0);
}

// Every file under `folder` with its bytes' digest: what a run changed there.
QMap<QString, QByteArray> folderDigest(const QString& folder)
{
    QMap<QString, QByteArray> digests;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (f.open(QIODevice::ReadOnly))
            digests.insert(f.fileName(), QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256));
    }
    return digests;
}

// As root, with nothing said about the web engine's sandbox (which cannot run as root, and whose
// absence ends the process at the first page), the program refuses at its start in its own
// words, before any window and before it touches its store or the desktop: here with a wallpaper
// whose page would show at once.
TEST(AppLaunch, AsRootWithoutTheChoiceToRunPagesOutsideTheSandboxItRefusesBeforeTouchingAnything)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    TempHome home;
    shell::assignMovingVideo(home, QStringLiteral("<div style=\"width:100px;height:100px;background:#ff00ff\"></div>"));
    const QMap<QString, QByteArray> before = folderDigest(home.path());
    ASSERT_FALSE(before.isEmpty());
    const QByteArray rootPicture = runProcess(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_XROOTPMAP_ID")}).out;

    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"));
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::SeparateChannels);
    app.start(buildBinDir() + QStringLiteral("/corvana"), {});
    ASSERT_TRUE(app.waitForStarted());
    bool windowSeen = false;
    const bool ended = waitFor([&] {
        windowSeen = windowSeen || !mappedWallpaperWindows().isEmpty() || findMainWindow(0).has_value();
        return app.state() == QProcess::NotRunning;
    }, 30000);
    if (!ended)
        shell::terminate(app);
    const QString err = QString::fromUtf8(app.readAllStandardError());
    ASSERT_TRUE(ended) << "the program runs as root: " << err.toStdString();
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_NE(app.exitCode(), 0);
    EXPECT_TRUE(err.contains(QLatin1String("Corvana does not run as root")) && err.contains(QLatin1String("as your own user"))
                && err.contains(QLatin1String("QTWEBENGINE_DISABLE_SANDBOX=1")))
        << err.toStdString();
    EXPECT_FALSE(windowSeen) << "a window showed";
    EXPECT_EQ(folderDigest(home.path()), before) << "the program wrote to its files";
    EXPECT_EQ(runProcess(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_XROOTPMAP_ID")}).out, rootPicture);
}

// Reads what the running program wrote to its error channel until `text` shows up or time is up.
bool waitForOutput(QProcess& app, QByteArray& seen, const QByteArray& text, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!seen.contains(text) && clock.elapsed() < timeoutMs && app.state() == QProcess::Running) {
        app.waitForReadyRead(100);
        seen += app.readAllStandardError();
    }
    return seen.contains(text);
}

// Clicks at a point of the screen.
void clickAt(QPoint point)
{
    runProcess(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(point.x()), QString::number(point.y()),
                                           QStringLiteral("click"), QStringLiteral("1")});
}

TEST(AppLaunch, SettingsOpensWithADeeplyNestedAerialPropertyList)
{
    // An installed Aerial whose Info.plist nests 80,000 arrays: reading it must not take the
    // program down when the Settings tab looks for the screen saver.
    TempHome home;
    const QString contents = home.path() + QStringLiteral("/Library/Screen Savers/Aerial.saver/Contents");
    ASSERT_TRUE(QDir().mkpath(contents));
    QFile plist(contents + QStringLiteral("/Info.plist"));
    ASSERT_TRUE(plist.open(QIODevice::WriteOnly));
    plist.write("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleShortVersionString</key><string>3.4.2</string>"
                "<key>Deep</key>" + QByteArray("<array>").repeated(80000) + QByteArray("</array>").repeated(80000) + "</dict></plist>");
    plist.close();

    QProcess app;
    app.start(buildBinDir() + QStringLiteral("/corvana"), {});
    ASSERT_TRUE(app.waitForStarted());
    const auto window = findMainWindow(15000);
    ASSERT_TRUE(window.has_value());
    // "Settings" in the tab bar at the window's top right (clicked again while the window may not
    // take clicks yet).
    QByteArray err;
    EXPECT_TRUE(shell::pollFor<bool>(60000, [&]() -> std::optional<bool> {
        clickAt(window->rect.topLeft() + QPoint(783, 13));
        return waitForOutput(app, err, "Aerial's version is unknown", 5000) || app.state() != QProcess::Running
            ? std::optional<bool>(true)
            : std::nullopt;
    }).has_value()) << err.toStdString();
    EXPECT_TRUE(err.contains("Aerial's version is unknown")) << err.toStdString();
    ASSERT_EQ(app.state(), QProcess::Running) << "the program ended: " << err.toStdString();
    EXPECT_TRUE(shell::terminate(app));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
}

TEST(AppLaunch, QuitsPromptlyWithANamedPipeInTheSlideshowFolder)
{
    // The slideshow restored at launch meets a named pipe where its picture was when the folder
    // was listed: the change fails at once and the program still ends when asked to. Reading a pipe
    // nobody writes to never ends, so a generous limit tells a blocked quit from a slow one.
    TempHome home;
    const QString folder = home.path() + QStringLiteral("/Slides");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString picture = folder + QStringLiteral("/a.jpg");
    ASSERT_TRUE(MediaFixtures::makeSolidImage(picture, Qt::darkGreen));
    UserDefaults& defaults = UserDefaults::standard();
    ASSERT_TRUE(defaults.set(QStringLiteral("settings.slideshow.enabled"), true));
    ASSERT_TRUE(defaults.set(QStringLiteral("settings.slideshow.folderPath"), folder));
    ASSERT_TRUE(defaults.set(QStringLiteral("settings.slideshow.interval"), 1.0));

    QProcess app;
    app.start(buildBinDir() + QStringLiteral("/corvana"), {});
    ASSERT_TRUE(app.waitForStarted());
    ASSERT_TRUE(findMainWindow(30000).has_value());
    ASSERT_TRUE(QFile::remove(picture));
    ASSERT_EQ(::mkfifo(QFile::encodeName(picture).constData(), 0644), 0);
    QByteArray err;
    EXPECT_TRUE(waitForOutput(app, err, "Not a regular file: " + picture.toUtf8(), 60000)) << err.toStdString();
    QElapsedTimer quitting;
    quitting.start();
    app.terminate();
    const bool ended = app.waitForFinished(60000);
    if (!ended) {
        app.kill();
        app.waitForFinished(5000);
    }
    EXPECT_TRUE(ended) << "still running " << quitting.elapsed() << " ms after SIGTERM";
    EXPECT_EQ(app.exitCode(), 0);
}

// A run of the program in the middle of showing the engine's picture: it has put it in the
// desktop environment's setting (GNOME's, through a stand-in gsettings), then waits to be killed.
TEST(AppLaunchHelper, DISABLED_PutsAnEnginePictureOnTheDesktopThenWaits)
{
    const QString under = qEnvironmentVariable("CORVANA_TEST_UNDERLAY");
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_TRUE(DesktopPicture::setDesktopImageURL(QUrl::fromLocalFile(under), QStringLiteral("1"), screen->name(),
                                                   screen->geometry(), DesktopPicture::Origin::underlay).ok());
    for (;;)
        ::pause();
}

// That run is killed (SIGKILL): the next start of the program gives the user's own values back,
// from what the killed run kept on disk; unless the user chose a new wallpaper in the desktop's own
// settings since, which stays as it is.
TEST(AppLaunch, TheStartAfterAKilledRunGivesTheDesktopItsOwnSettingBack)
{
    for (const bool chosenSince : {false, true}) {
        SCOPED_TRACE(chosenSince ? "a new wallpaper chosen after the kill" : "nothing chosen since");
        TempHome home;
        StandInDesktop desktop(home.path() + QStringLiteral("/desktop"), "GNOME");
        QMap<QString, QString> own = desktop.setOwnGnomeBackground();
        const QString under = home.path() + QStringLiteral("/desktop_203040.png");
        ASSERT_TRUE(MediaFixtures::makeSolidImage(under, QColor(32, 48, 64)));

        QProcess killed;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("CORVANA_TEST_UNDERLAY"), under);
        killed.setProcessEnvironment(env);
        killed.start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("--gtest_also_run_disabled_tests"),
                      QStringLiteral("--gtest_filter=AppLaunchHelper.DISABLED_PutsAnEnginePictureOnTheDesktopThenWaits")});
        ASSERT_TRUE(killed.waitForStarted());
        const auto engineShown = [&] { return desktop.values().value(StandInDesktop::gnomeBackground(QStringLiteral("picture-uri"))).contains(QLatin1String("desktop_203040.png")); };
        ASSERT_TRUE(waitFor(engineShown, 30000));
        killed.kill();
        ASSERT_TRUE(killed.waitForFinished(10000));
        // A setting tool the killed run had started goes on to its end: the killed run's last write
        // may land a moment later. The user chooses only once the setting holds still.
        for (QMap<QString, QString> before; before != desktop.values();) {
            before = desktop.values();
            QThread::msleep(500);
        }
        ASSERT_NE(desktop.values(), own);
        if (chosenSince) {
            // GNOME's own background panel: the picture for light and dark, and how it fills the screen.
            for (const char* key : {"picture-uri", "picture-uri-dark"})
                desktop.set(StandInDesktop::gnomeBackground(QLatin1String(key)), QStringLiteral("'file:///home/me/Pictures/new.jpg'"));
            desktop.set(StandInDesktop::gnomeBackground(QStringLiteral("picture-options")), QStringLiteral("'zoom'"));
            own = desktop.values();
        }

        QProcess app;
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.start(buildBinDir() + QStringLiteral("/corvana"), {});
        ASSERT_TRUE(app.waitForStarted());
        EXPECT_TRUE(waitFor([&] { return desktop.values() == own && !QFileInfo::exists(DesktopSetting::keptFilePath()); }, 15000));
        app.terminate();
        ASSERT_TRUE(app.waitForFinished(10000));
        EXPECT_EQ(desktop.values(), own) << "nothing of the start wrote over them";
    }
}
}

namespace {
// Switches the desktop slideshow in the Settings tab of the running program's main window (its
// switch, right of "Enable Desktop Slideshow" in the General section), and waits until the program
// says it started or stopped (`said`). The tab is clicked again while the window may not take
// clicks yet; the switch only while the program has said neither since.
bool switchSlideshow(QProcess& app, QByteArray& err, const QByteArray& said)
{
    const auto window = findMainWindow(30000);
    if (!window)
        return false;
    const qsizetype from = err.size();
    const auto saidSince = [&] { return err.indexOf("Slideshow: Slideshow st", from) >= 0; };
    return shell::pollFor<bool>(60000, [&]() -> std::optional<bool> {
        clickAt(window->rect.topLeft() + QPoint(783, 13));
        QThread::msleep(500);
        if (!saidSince())
            clickAt(window->rect.topLeft() + QPoint(815, 469));
        waitForOutput(app, err, said, 5000);
        if (saidSince() || app.state() != QProcess::Running)
            return err.indexOf(said, from) >= 0;
        return std::nullopt;
    }).value_or(false);
}
}

// A new user on GNOME, its setting tool standing in, with their own pictures for light and dark.
// The slideshow is switched on in the Settings tab (its picture goes to the desktop's setting),
// switched off, and the program quits: the user's own values come back. Switched on again, the
// program killed while it runs (SIGKILL) and started: the setting still shows the slideshow's
// picture; switched off and quit: the user's own values again, and nothing is kept of them.
TEST(AppLaunch, TheSlideshowSwitchedOffGivesTheDesktopItsOwnSettingBack)
{
    TempHome home;
    StandInDesktop desktop(home.path() + QStringLiteral("/desktop"), "GNOME");
    const QMap<QString, QString> own = desktop.setOwnGnomeBackground();
    const QString slides = home.path() + QStringLiteral("/Slides");
    ASSERT_TRUE(QDir().mkpath(slides));
    ASSERT_TRUE(MediaFixtures::makeSolidImage(slides + QStringLiteral("/blue.jpg"), Qt::blue));
    ASSERT_TRUE(MediaFixtures::makeSolidImage(slides + QStringLiteral("/red.jpg"), Qt::red));
    UserDefaults& defaults = UserDefaults::standard();
    ASSERT_TRUE(defaults.set(QStringLiteral("settings.slideshow.folderPath"), slides));
    ASSERT_TRUE(defaults.set(QStringLiteral("settings.slideshow.interval"), 600.0));
    const auto slideShown = [&] {
        const QMap<QString, QString> now = desktop.values();
        return now.value(StandInDesktop::gnomeBackground(QStringLiteral("picture-uri"))).contains(slides)
            && now.value(StandInDesktop::gnomeBackground(QStringLiteral("picture-uri-dark"))).contains(slides);
    };
    const auto ownShown = [&] { return desktop.values() == own; };

    QProcess app;
    QByteArray err;
    app.start(buildBinDir() + QStringLiteral("/corvana"), {});
    ASSERT_TRUE(app.waitForStarted());
    ASSERT_TRUE(switchSlideshow(app, err, "Slideshow: Slideshow started")) << err.toStdString();
    EXPECT_TRUE(waitFor(slideShown, 30000)) << "switched on";
    ASSERT_TRUE(switchSlideshow(app, err, "Slideshow: Slideshow stopped")) << err.toStdString();
    EXPECT_TRUE(waitFor(ownShown, 10000)) << "switched off";
    EXPECT_TRUE(shell::terminate(app));
    EXPECT_TRUE(ownShown()) << "after quitting";

    err.clear();
    app.start(buildBinDir() + QStringLiteral("/corvana"), {});
    ASSERT_TRUE(app.waitForStarted());
    ASSERT_TRUE(switchSlideshow(app, err, "Slideshow: Slideshow started")) << err.toStdString();
    ASSERT_TRUE(waitFor(slideShown, 30000)) << "switched on again";
    app.kill();
    ASSERT_TRUE(app.waitForFinished(10000));

    err.clear();
    app.start(buildBinDir() + QStringLiteral("/corvana"), {});
    ASSERT_TRUE(app.waitForStarted());
    ASSERT_TRUE(waitForOutput(app, err, "Slideshow: Slideshow restored", 30000)) << err.toStdString();
    EXPECT_TRUE(slideShown()) << "the start after the kill resumes the slideshow";
    ASSERT_TRUE(switchSlideshow(app, err, "Slideshow: Slideshow stopped")) << err.toStdString();
    EXPECT_TRUE(shell::terminate(app));
    EXPECT_TRUE(ownShown()) << "switched off after the start, then quit";
    EXPECT_FALSE(QFileInfo::exists(DesktopSetting::keptFilePath()));
}
