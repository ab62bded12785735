// The built corvana-screensaver program, started as the screen-saver daemon starts it, drawing
// into a plain X window the test makes.
#include "Utilities/ScreenManager.h"
#include "Utilities/ScreensaverState.h"
#include "support/HostilePage.h"
#include "support/MediaFixtures.h"
#include "support/TestEnvironment.h"
#include "support/XMonitors.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QSaveFile>
#include <QScreen>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <unistd.h>
#include <xcb/xcb.h>

namespace {
// Returns the X connection that Qt's GUI application already holds, so the test windows live on
// the same display the grabs read from.
xcb_connection_t* connection() { return qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection(); }

// A plain X window, as the daemon's own window would be.
class PlainWindow {
public:
    PlainWindow(int x, int y, int width, int height)
    {
        xcb_connection_t* c = connection();
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        m_id = xcb_generate_id(c);
        const uint32_t values[] = {0x404040, 1}; // grey background, override-redirect: placed as asked
        // The window is a direct child of the first screen's root window; its position and size
        // are narrowed to the 16-bit fields X uses.
        xcb_create_window(c, XCB_COPY_FROM_PARENT, m_id, screen->root, int16_t(x), int16_t(y), uint16_t(width),
                          uint16_t(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(c, m_id);
        // Flushing sends the create and map requests at once, so the window exists before the
        // saver is started with its id.
        xcb_flush(c);
    }
    ~PlainWindow()
    {
        // The destroy request is flushed immediately, before the next test makes its own window.
        xcb_destroy_window(connection(), m_id);
        xcb_flush(connection());
    }
    quint32 id() const { return m_id; }
    // Gives the id as 0x-prefixed lower-case hex, one of the forms --window-id accepts.
    QString idText() const { return QStringLiteral("0x%1").arg(m_id, 0, 16); }
    // Reads the host window's pixels from the screen, so whatever the saver painted into it is
    // included.
    QImage grab() const { return QGuiApplication::primaryScreen()->grabWindow(m_id).toImage(); }

private:
    quint32 m_id = 0;
};

// The module as a child process, its log lines collected.
class Saver {
public:
    explicit Saver(const QStringList& args, const QString& program = buildBinDir() + QStringLiteral("/corvana-screensaver"))
    {
        // Standard output is kept apart; only standard error is collected, and the module's log
        // lines are read from there.
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        // The log only grows while the test's event loop runs, which waitFor's qWait provides
        // between checks.
        QObject::connect(&m_process, &QProcess::readyReadStandardError, [this] { m_log += m_process.readAllStandardError(); });
        m_process.start(program, args);
        EXPECT_TRUE(m_process.waitForStarted(10000));
    }
    ~Saver()
    {
        // A saver that is still running gets SIGTERM, then a kill after 5 s, then a last wait, so
        // it does not outlive its test.
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(5000))
                m_process.kill();
            m_process.waitForFinished(2000);
        }
    }
    qint64 pid() const { return m_process.processId(); }
    QProcess& process() { return m_process; }
    QString log() const { return QString::fromUtf8(m_log); }
    // Counts occurrences in the whole log so far, so a line printed twice counts twice.
    int count(const QString& text) const { return int(log().count(text)); }
    bool waitForCount(const QString& text, int n, int timeoutMs = 60000)
    {
        return waitFor([&] { return count(text) >= n; }, timeoutMs);
    }
    // Polls every 50 ms while processing events. It returns true as soon as the condition holds,
    // and false once more than timeoutMs has passed.
    static bool waitFor(const std::function<bool()>& condition, int timeoutMs = 60000)
    {
        QElapsedTimer timer;
        timer.start();
        while (!condition()) {
            if (timer.elapsed() > timeoutMs)
                return false;
            QTest::qWait(50);
        }
        return true;
    }

private:
    QProcess m_process;
    QByteArray m_log;
};

// Each of red, green and blue may differ by up to 48, and alpha is not compared; a dark grey of
// (40, 40, 40) is therefore near black.
bool near(const QColor& a, const QColor& b, int tolerance = 48)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

class ScreensaverModuleTest : public ::testing::Test {
protected:
    // Each test gets its own home and a temporary folder for generated clips.
    TempHome home;
    QTemporaryDir media;

    QString clip(const char* name, const QColor& colour)
    {
        const QString path = media.filePath(QString::fromUtf8(name));
        // A failed generation fails the test, but the path is still returned.
        EXPECT_TRUE(MediaFixtures::makeSolidVideo(path, colour, 160, 90, 30, 1.0));
        return path;
    }
    // Written as the engine writes it: atomically, into the support folder.
    void writeState(const QByteArray& content, const QString& folder = QString())
    {
        // An empty folder argument means the test home's support folder; one test passes an
        // installed bundle's Resources folder instead.
        const QString dir = folder.isEmpty() ? home.supportFolder() : folder;
        QDir().mkpath(dir);
        QSaveFile f(dir + QStringLiteral("/screensaver_state.json"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        ASSERT_TRUE(f.commit());
    }
    // Builds one entry for the given display, stamped now, and serialises it with the
    // application's own ScreensaverState type.
    static QByteArray stateFor(const QString& displayId, const QString& video, const std::optional<QString>& overlay = {})
    {
        ScreensaverState state;
        state.displays.insert(displayId, {video, overlay, QDateTime::currentDateTimeUtc()});
        return state.toJson();
    }
    // Gives the primary screen's id by the application-side rule; the saver must compute the same
    // id for a window on that screen.
    static QString mainDisplayId() { return displayId(*QGuiApplication::primaryScreen()); }
};

// Child processes of `pid` (the web engine's helpers among them).
QList<qint64> childrenOf(qint64 pid)
{
    // Scans /proc for processes whose parent is pid. A stat line holds the pid, the command in
    // parentheses, the state, then the parent id. The command may contain spaces or ')', so
    // parsing starts two bytes past the last ')', which leaves the state as field 0 and the parent
    // as field 1.
    QList<qint64> children;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const qint64 candidate = entry.toLongLong(&ok);
        if (!ok)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(candidate));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1].toLongLong() == pid)
            children << candidate;
    }
    return children;
}

// A process counts as gone when its stat file cannot be opened or its state letter is Z, meaning
// it has ended but not yet been reaped.
bool processGone(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    return text.mid(text.lastIndexOf(')') + 2).startsWith('Z');
}

TEST_F(ScreensaverModuleTest, PlaysItsDisplaysVideoWithTheOverlayIntoTheHostWindowAndEndsOnSigterm)
{
    // A server on this machine stands for the internet: the overlay must never reach it.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    int connections = 0;
    // Counts every accepted connection; any request the overlay managed to make would raise it
    // above zero.
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* s = server.nextPendingConnection()) {
            ++connections;
            s->deleteLater();
        }
    });
    const QString remote = QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort());

    const QString video = media.filePath(QStringLiteral("pattern clip.mp4"));
    ASSERT_TRUE(MediaFixtures::makeTestVideo(video, 320, 240, 30, 2.0));
    // The square sits in the window's top-left corner, where the test pattern is black.
    const QString overlay = QStringLiteral(
        "\n <div id=\"sq\" style=\"position:absolute;left:8px;top:8px;width:40px;height:40px;background:#ff8000\" "
        "onclick=\"x()\"></div>\n<img src=\"%1/track.png\"><script src=\"%1/a.js\"></script>"
        "<link rel=\"stylesheet\" href=\"%1/a.css\"><script>fetch('%1/fetch').catch(function(){});</script>"
        "<meta http-equiv=\"refresh\" content=\"1;url=%1/away\">").arg(remote);
    // The overlay tries five ways to reach the local server: an image, a script, a stylesheet,
    // fetch, and a meta refresh to /away after one second.
    writeState(stateFor(mainDisplayId(), video, overlay));

    // The square spans 8 to 48 px on both axes of this 480x270 host, so the pixel at (28, 28)
    // checks it.
    PlainWindow host(100, 100, 480, 270);
    Saver saver({QStringLiteral("--window-id"), host.idText()});
    // The display-id rule is one header compiled into both programs: the same id on both sides.
    ASSERT_TRUE(saver.waitForCount(QStringLiteral("start display="), 1)) << saver.log().toStdString();
    // The id must be followed by a newline, so a longer id that merely begins with the expected
    // one does not pass.
    EXPECT_TRUE(saver.log().contains(QStringLiteral("start display=") + mainDisplayId() + QLatin1Char('\n')))
        << saver.log().toStdString();
    EXPECT_FALSE(saver.log().contains(QStringLiteral("no entry for display")));
    ASSERT_TRUE(saver.waitForCount(QStringLiteral("first frame shown"), 1)) << saver.log().toStdString();

    // The overlay square shows above the video.
    ASSERT_TRUE(Saver::waitFor([&] { return near(host.grab().pixelColor(28, 28), QColor(0xff, 0x80, 0x00)); }, 30000))
        << saver.log().toStdString();
    // The video moves: two grabs a moment apart differ below the square.
    EXPECT_TRUE(Saver::waitFor([&] {
        // Rows 60 to 270 lie below the square's bottom edge at 48, so only the video can change
        // them between two grabs taken 300 ms apart.
        const QImage first = host.grab().copy(0, 60, 480, 210);
        QTest::qWait(300);
        return host.grab().copy(0, 60, 480, 210) != first;
    }, 30000)) << "the video does not move";
    // The page's refresh to the remote address was refused; nothing reached the server.
    EXPECT_TRUE(saver.waitForCount(QStringLiteral("blocking navigation url=") + remote + QStringLiteral("/away"), 1, 30000))
        << saver.log().toStdString();
    // The refresh is logged as blocked, and zero connections means none of the other requests
    // reached the server either.
    EXPECT_EQ(connections, 0);

    const QList<qint64> helpers = childrenOf(saver.pid());
    EXPECT_FALSE(helpers.isEmpty()); // the web engine's helper processes
    ::kill(pid_t(saver.pid()), SIGTERM);
    // It ends of itself (the bound only leaves room for a loaded machine).
    ASSERT_TRUE(saver.process().waitForFinished(30000)) << "still running after SIGTERM";
    // A clean end means a normal exit, code 0, and the stopping line last, so nothing was logged
    // after it.
    EXPECT_EQ(saver.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(saver.process().exitCode(), 0);
    EXPECT_TRUE(saver.log().endsWith(QStringLiteral("Screensaver: stopping\n")));
    // Its helpers notice at once that their parent is gone.
    EXPECT_TRUE(Saver::waitFor([&] { return std::all_of(helpers.begin(), helpers.end(), processGone); }, 20000))
        << "helper processes left running";
}

// The hostile page as the overlay the module shows: it reaches no listener of this test by any
// way and shows nothing it read.
TEST_F(ScreensaverModuleTest, AHostileOverlayReachesNothingAndReadsNothing)
{
    HostilePage page;
    writeState(stateFor(mainDisplayId(), clip("dark.mp4", QColor(40, 40, 40)), page.overlay()));
    PlainWindow host(0, 0, 480, 270);
    Saver saver({QStringLiteral("--window-id"), host.idText()});
    ASSERT_TRUE(Saver::waitFor([&] { return HostilePage::showsDone(host.grab()); }, 30000)) << saver.log().toStdString();
    HostilePage::settle();
    const QImage shot = host.grab();
    // The screenshot is saved into the build folder on every run, so it can be inspected after a
    // failure.
    shot.save(QStringLiteral(CORVANA_BINARY_DIR "/hostile-screensaver.png"));
    EXPECT_FALSE(HostilePage::showsLoot(shot));
    EXPECT_EQ(page.reached().toStdString(), "");
}

TEST_F(ScreensaverModuleTest, EachAtomicRewriteSwitchesTheVideoOnce)
{
    // The file names contain a space, a non-ASCII letter and a '#', and every clip must still
    // play.
    const QString red = clip("red.mp4", Qt::red), green = clip("grün.mp4", Qt::green), blue = clip("blue #3.mp4", Qt::blue);
    writeState(stateFor(mainDisplayId(), red));
    PlainWindow host(0, 0, 320, 180);
    // Here the id is passed as a decimal number with the single-dash option.
    Saver saver({QStringLiteral("-window-id"), QString::number(host.id())});
    // Samples the centre (160, 90) of the 320x180 host until it is near the colour or waitFor's 60
    // s default runs out.
    auto showing = [&](const QColor& c) { return Saver::waitFor([&] { return near(host.grab().pixelColor(160, 90), c); }); };
    ASSERT_TRUE(showing(Qt::red)) << saver.log().toStdString();

    const std::pair<QString, QColor> sequence[] = {{green, Qt::green}, {blue, Qt::blue}, {red, Qt::red}};
    // plays starts at 1 for red; each rewrite must add exactly one playing line, four in all after
    // three rewrites.
    int plays = 1;
    for (const auto& [video, colour] : sequence) {
        writeState(stateFor(mainDisplayId(), video));
        ++plays;
        ASSERT_TRUE(saver.waitForCount(QStringLiteral("playing video="), plays)) << saver.log().toStdString();
        EXPECT_TRUE(showing(colour)) << video.toStdString();
    }
    // A short pause lets a late duplicate appear before the final count.
    QTest::qWait(300);
    EXPECT_EQ(saver.count(QStringLiteral("playing video=")), 4) << saver.log().toStdString(); // each update once
}

TEST_F(ScreensaverModuleTest, BadStateFilesKeepTheLastGoodVideoAndTheModuleRunning)
{
    const QString red = clip("red.mp4", Qt::red);
    PlainWindow host(0, 0, 320, 180);
    {
        // Nothing to read: black, one line, still running.
        Saver saver({QStringLiteral("--window-id"), host.idText()});
        // Without any state file, the saver logs where it looked and keeps running.
        ASSERT_TRUE(saver.waitForCount(QStringLiteral("no state file in "), 1)) << saver.log().toStdString();
        QTest::qWait(300);
        EXPECT_EQ(saver.process().state(), QProcess::Running);
    }
    writeState(stateFor(mainDisplayId(), red));
    // A second saver draws into the same host once the state file exists.
    Saver saver({QStringLiteral("--window-id"), host.idText()});
    ASSERT_TRUE(Saver::waitFor([&] { return near(host.grab().pixelColor(160, 90), Qt::red); })) << saver.log().toStdString();

    // Four unreadable contents: an empty file, the first 30 bytes of a valid file, plain text, and
    // a timestamp written as text. The last one fails even though the JSON itself parses.
    const std::pair<const char*, QByteArray> bad[] = {
        {"empty", QByteArray()},
        {"truncated", stateFor(mainDisplayId(), red).left(30)},
        {"not JSON", QByteArray("video: red.mp4")},
        {"date as text", R"({"displays":{"x":{"videoURL":"/a.mp4","updatedAt":"today"}}})"},
    };
    int ignored = 0;
    for (const auto& [name, content] : bad) {
        SCOPED_TRACE(name);
        writeState(content);
        // Each bad file adds one ignored line while red keeps showing.
        ASSERT_TRUE(saver.waitForCount(QStringLiteral("state file ignored"), ++ignored)) << saver.log().toStdString();
        EXPECT_TRUE(near(host.grab().pixelColor(160, 90), Qt::red));
    }
    // None of the bad files started a new play.
    EXPECT_EQ(saver.count(QStringLiteral("playing video=")), 1);

    // An entry for another display only: that entry plays, and the line says so.
    writeState(stateFor(QStringLiteral("fallback-Elsewhere-0.0-0.0-1.0x1.0"), red));
    // The only entry belongs to another display; it plays as the second play, and one log line
    // names both ids.
    ASSERT_TRUE(saver.waitForCount(QStringLiteral("playing video="), 2)) << saver.log().toStdString();
    EXPECT_EQ(saver.count(QStringLiteral("no entry for display=") + mainDisplayId() + QStringLiteral(", showing display=fallback-Elsewhere")), 1);

    // A video that does not exist: black, one clear line.
    writeState(stateFor(mainDisplayId(), media.filePath(QStringLiteral("gone.mp4"))));
    // The missing clip's path is logged and the centre turns black. The attempt still counts as a
    // playing line, which the wait for four plays below relies on.
    ASSERT_TRUE(saver.waitForCount(QStringLiteral("video failed: ") + media.filePath(QStringLiteral("gone.mp4")), 1))
        << saver.log().toStdString();
    EXPECT_TRUE(Saver::waitFor([&] { return near(host.grab().pixelColor(160, 90), Qt::black); }));

    // A 5 MB overlay is served from the module's own scheme and shows.
    QString big = QStringLiteral("<div style=\"position:absolute;left:0;top:0;width:50px;height:50px;background:#ff00ff\"></div><!--");
    // A 50x50 magenta square followed by an HTML comment padded with 5 MiB of x; the pixel at (20,
    // 20) lies inside the square.
    big += QString(5 * 1024 * 1024, QLatin1Char('x')) + QStringLiteral("-->");
    writeState(stateFor(mainDisplayId(), red, big));
    ASSERT_TRUE(saver.waitForCount(QStringLiteral("playing video="), 4)) << saver.log().toStdString();
    EXPECT_TRUE(Saver::waitFor([&] { return near(host.grab().pixelColor(20, 20), QColor(0xff, 0x00, 0xff)); }, 30000));
    EXPECT_EQ(saver.process().state(), QProcess::Running);
}

TEST_F(ScreensaverModuleTest, BundleCopyOfTheStateFileIsReadWhenTheSupportFolderHasNone)
{
    const QString blue = clip("blue.mp4", Qt::blue);
    // The bundle folder as the build makes it, copied where the shell would install it.
    const QString bundle = QStringLiteral(CORVANA_BINARY_DIR "/share/corvana/Corvana Screensaver.saver");
    // CORVANA_BINARY_DIR is the build folder as a string literal fixed at compile time.
    ASSERT_TRUE(QFileInfo::exists(bundle + QStringLiteral("/corvana-screensaver")));
    ASSERT_TRUE(QFileInfo::exists(bundle + QStringLiteral("/corvana-screensaver.xml")));
    // Only the program is copied into the installed bundle; the state file goes into its
    // Contents/Resources, and nothing is written to the support folder.
    const QString installed = home.path() + QStringLiteral("/Screen Savers/Corvana Screensaver.saver");
    QDir().mkpath(installed + QStringLiteral("/Contents/Resources"));
    ASSERT_TRUE(QFile::copy(bundle + QStringLiteral("/corvana-screensaver"), installed + QStringLiteral("/corvana-screensaver")));
    writeState(stateFor(mainDisplayId(), blue), installed + QStringLiteral("/Contents/Resources"));

    PlainWindow host(0, 0, 320, 180);
    // Started as the daemon starts it, with --root plus XSCREENSAVER_WINDOW naming the host.
    // QProcess hands the test's environment to the child, so the variable set here reaches it.
    ScopedEnv window("XSCREENSAVER_WINDOW", host.idText().toLatin1());
    Saver saver({QStringLiteral("--root")}, installed + QStringLiteral("/corvana-screensaver"));
    EXPECT_TRUE(Saver::waitFor([&] { return near(host.grab().pixelColor(160, 90), Qt::blue); })) << saver.log().toStdString();
}

// The web engine is loaded for the first overlay, from the module beside the program (the bundle
// carries it); a program without it still plays the video and says why the overlay is missing.
TEST_F(ScreensaverModuleTest, TheWebEngineComesWithTheFirstOverlayAndItsAbsenceLeavesTheVideoPlaying)
{
    const QString red = clip("red.mp4", Qt::red);
    const QString square = QStringLiteral(
        "<div style=\"position:absolute;left:0;top:0;width:50px;height:50px;background:#ff00ff\"></div>");
    PlainWindow host(0, 0, 320, 180);
    {
        writeState(stateFor(mainDisplayId(), red));
        Saver saver({QStringLiteral("--window-id"), host.idText()});
        ASSERT_TRUE(Saver::waitFor([&] { return near(host.grab().pixelColor(160, 90), Qt::red); })) << saver.log().toStdString();
        // webEngineFiles for the saver's pid must be empty while only video plays.
        EXPECT_EQ(webEngineFiles(saver.pid()), QStringList()) << "no overlay yet";
        writeState(stateFor(mainDisplayId(), red, square));
        ASSERT_TRUE(Saver::waitFor([&] { return near(host.grab().pixelColor(20, 20), QColor(0xff, 0x00, 0xff)); }, 30000))
            << saver.log().toStdString();
        EXPECT_FALSE(webEngineFiles(saver.pid()).isEmpty());
    }

    // The program alone, copied out of its bundle.
    const QString alone = home.path() + QStringLiteral("/alone");
    // Copied out of its bundle, the program has no corvana-webengine.so beside it, so the log must
    // name the folder that was searched.
    QDir().mkpath(alone);
    ASSERT_TRUE(QFile::copy(buildBinDir() + QStringLiteral("/corvana-screensaver"), alone + QStringLiteral("/corvana-screensaver")));
    writeState(stateFor(mainDisplayId(), red, square));
    Saver saver({QStringLiteral("--window-id"), host.idText()}, alone + QStringLiteral("/corvana-screensaver"));
    ASSERT_TRUE(saver.waitForCount(QStringLiteral("overlay failed to load error=the web engine could not be loaded: "), 1))
        << saver.log().toStdString();
    EXPECT_TRUE(saver.log().contains(QStringLiteral("corvana-webengine.so was found in none of ") + alone))
        << saver.log().toStdString();
    EXPECT_TRUE(Saver::waitFor([&] { return near(host.grab().pixelColor(160, 90), Qt::red); })) << saver.log().toStdString();
    // (20, 20) is where the square would be; red there means the video shows with nothing drawn
    // over it.
    EXPECT_TRUE(near(host.grab().pixelColor(20, 20), Qt::red));
    EXPECT_EQ(saver.process().state(), QProcess::Running);
    EXPECT_EQ(webEngineFiles(saver.pid()), QStringList());
}

// As root, with nothing said about the web engine's sandbox, the module would be ended by the
// engine at its first overlay: it refuses at its start in its own words and draws nothing.
TEST_F(ScreensaverModuleTest, AsRootWithoutTheChoiceToRunPagesOutsideTheSandboxItRefusesBeforeDrawing)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    writeState(stateFor(mainDisplayId(), clip("red.mp4", Qt::red),
                        QStringLiteral("<div style=\"width:50px;height:50px;background:#ff00ff\"></div>")));
    PlainWindow host(0, 0, 320, 180);
    // The variable is cleared only while the saver starts, since QProcess takes the environment at
    // that moment, and it is then restored for later tests.
    const std::optional<QByteArray> choice =
        qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX") ? std::optional(qgetenv("QTWEBENGINE_DISABLE_SANDBOX")) : std::nullopt;
    qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    Saver saver({QStringLiteral("--window-id"), host.idText()});
    if (choice)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", *choice);
    ASSERT_TRUE(Saver::waitFor([&] { return saver.process().state() == QProcess::NotRunning; }, 30000))
        << "the module runs as root: " << saver.log().toStdString();
    EXPECT_EQ(saver.process().exitStatus(), QProcess::NormalExit);
    // A normal exit with a nonzero code: the saver ends itself instead of being killed.
    EXPECT_NE(saver.process().exitCode(), 0);
    EXPECT_TRUE(saver.log().contains(QLatin1String("Corvana's screen saver does not run as root"))
                && saver.log().contains(QLatin1String("QTWEBENGINE_DISABLE_SANDBOX=1")))
        << saver.log().toStdString();
    // The host still shows PlainWindow's own grey 0x404040 background, so nothing was drawn.
    EXPECT_TRUE(near(host.grab().pixelColor(160, 90), QColor(0x40, 0x40, 0x40))) << "the module drew";
}

TEST_F(ScreensaverModuleTest, ComputesTheSameDisplayIdAsTheApplicationOnEachMonitor)
{
    XMonitors monitors; // LEFT and RIGHT, side by side
    ASSERT_EQ(QGuiApplication::screens().size(), 2);
    QStringList ids;
    for (const QScreen* screen : QGuiApplication::screens()) {
        SCOPED_TRACE(screen->name().toStdString());
        const QString expected = displayId(*screen);
        ids << expected;
        const QRect g = screen->geometry();
        // Each host sits 100 px inside its screen, so its centre falls on that monitor.
        PlainWindow host(g.x() + 100, g.y() + 100, 320, 180);
        Saver saver({QStringLiteral("--window-id"), host.idText()});
        ASSERT_TRUE(saver.waitForCount(QStringLiteral("start display="), 1)) << saver.log().toStdString();
        EXPECT_EQ(saver.count(QStringLiteral("start display=") + expected + QLatin1Char('\n')), 1)
            << "application: " << expected.toStdString() << "\n" << saver.log().toStdString();
    }
    const QString half = QString::number(QGuiApplication::screens().at(0)->geometry().width());
    // The right screen begins where the left one ends, so its fallback id uses the left width as
    // both its x and its own width. For a width of 1920, that is
    // fallback-RIGHT-1920.0-0.0-1920.0x1080.0.
    EXPECT_TRUE(ids.contains(QStringLiteral("fallback-RIGHT-%1.0-0.0-%1.0x1080.0").arg(half))) << ids.join(',').toStdString();
}
}
