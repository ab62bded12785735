#include "Platform/NotificationCenter.h"
#include "Utilities/NotificationNames.h"
#include "Utilities/SystemActivityMonitor.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <cstdio>
#include <gtest/gtest.h>

namespace {

// Another program's window: this test program started again to run only the helper below,
// which shows a window in the mode named by CORVANA_TEST_WINDOW_MODE until it is stopped.
class ForeignWindow {
public:
    explicit ForeignWindow(const QString& mode)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("CORVANA_TEST_WINDOW_MODE"), mode);
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QCoreApplication::applicationFilePath(),
                      {QStringLiteral("--gtest_also_run_disabled_tests"),
                       QStringLiteral("--gtest_filter=ForeignWindowHelper.DISABLED_ShowUntilStopped")});
        process.waitForStarted(10000);
    }
    ~ForeignWindow() { close(); }
    // Until the window is on screen (the helper says so once it is exposed).
    bool waitUntilShown(int timeoutMs)
    {
        return waitFor([&] {
            output += process.readAllStandardOutput();
            return output.contains("shown\n");
        }, timeoutMs);
    }
    void close()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    QProcess process;
    QByteArray output;
};

struct Announcements {
    QObject context;
    QStringList names;
    Announcements()
    {
        for (const QString& name :
             {NotificationNames::systemShouldPauseAnimation, NotificationNames::systemShouldResumeAnimation})
            NotificationCenter::defaultCenter().addObserver(name, &context,
                                                            [this](const Notification& n) { names.append(n.name); });
    }
};

const QString kPause = QStringLiteral("systemShouldPauseAnimation");
const QString kResume = QStringLiteral("systemShouldResumeAnimation");

bool foreignFullscreenShown(const SystemActivityMonitor& monitor, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeoutMs) {
        if (monitor.isAnyAppFullscreen())
            return true;
        QTest::qWait(50);
    }
    return false;
}

class SystemActivityMonitorGui : public ::testing::Test {
protected:
    SystemActivityMonitorGui()
    {
        monitor.autoPauseOnBattery = false; // only windows decide here
    }
    TempHome home;
    Announcements seen;
    SystemActivityMonitor monitor;
};

// The decision follows the windows by itself, without the 30 s poll: the window manager's
// activation and full-screen changes trigger an evaluation.
TEST_F(SystemActivityMonitorGui, AnotherProgramInFullScreenPausesUntilItCloses)
{
    monitor.start();
    QTest::qWait(300);
    EXPECT_TRUE(seen.names.isEmpty()) << "nothing covers a screen at start";

    ForeignWindow window(QStringLiteral("fullscreen"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return seen.names == QStringList{kPause}; }, 30000))
        << "posted: " << seen.names.join(',').toStdString();

    window.close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return seen.names == (QStringList{kPause, kResume}); }, 30000))
        << "posted: " << seen.names.join(',').toStdString();
}

TEST_F(SystemActivityMonitorGui, ScreenSizedBorderlessWindowCountsAndOwnWindowsDoNot)
{
    // Our own window of the screen's size never pauses us.
    QWidget own;
    own.setWindowFlag(Qt::FramelessWindowHint);
    own.setGeometry(QGuiApplication::primaryScreen()->geometry());
    own.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&own));
    QTest::qWait(300);
    EXPECT_FALSE(monitor.isAnyAppFullscreen());

    // Another program's borderless window of the screen's size, not in full-screen state, does.
    ForeignWindow window(QStringLiteral("borderless"));
    EXPECT_TRUE(foreignFullscreenShown(monitor, 30000));
    monitor.evaluateAndNotify();
    EXPECT_EQ(seen.names, QStringList{kPause});

    // The same program with an ordinary window does not.
    ForeignWindow small(QStringLiteral("small"));
    ASSERT_TRUE(small.waitUntilShown(30000));
    window.close();
    EXPECT_TRUE(waitFor([&] { return !monitor.isAnyAppFullscreen(); }, 30000)) << "the ordinary window counts";
}

TEST(ForeignWindowHelper, DISABLED_ShowUntilStopped)
{
    const QByteArray mode = qgetenv("CORVANA_TEST_WINDOW_MODE");
    QWidget w;
    w.setStyleSheet(QStringLiteral("background: #30a030;"));
    if (mode == "fullscreen") {
        w.showFullScreen();
    } else if (mode == "borderless") {
        w.setWindowFlag(Qt::FramelessWindowHint);
        w.setGeometry(QGuiApplication::primaryScreen()->geometry());
        w.show();
    } else {
        w.resize(400, 300);
        w.show();
    }
    w.activateWindow();
    if (QTest::qWaitForWindowExposed(&w, 30000)) {
        std::printf("shown\n");
        std::fflush(stdout);
    }
    QApplication::exec(); // until the test stops this process
}
}
