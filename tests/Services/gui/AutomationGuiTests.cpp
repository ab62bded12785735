// The automation on a real X display: the front application named by its window, and the video
// paused while a listed one is in front.
#include "Media/VideoProcessing/VideoWallpaperManager.h"
#include "Platform/Log.h"
#include "Platform/UserDefaults.h"
#include "Platform/X11/RunningApplications.h"
#include "Services/AutomationManager.h"
#include "support/MediaFixtures.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QTest>
#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace {
// A plain X window of its own with a class (and optionally a GTK application id), shown.
class ClientWindow {
public:
    ClientWindow(const char* instance, const char* windowClass, const char* gtkId = nullptr)
    {
        m_c = xcb_connect(nullptr, nullptr);
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data;
        m_window = xcb_generate_id(m_c);
        xcb_create_window(m_c, XCB_COPY_FROM_PARENT, m_window, screen->root, 50, 50, 200, 120, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        QByteArray cls = QByteArray(instance) + '\0' + QByteArray(windowClass) + '\0';
        xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, m_window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, cls.size(), cls.constData());
        const uint32_t pid = uint32_t(getpid());
        xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, m_window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
        if (gtkId)
            xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, m_window, atom("_GTK_APPLICATION_ID"), atom("UTF8_STRING"), 8,
                                uint32_t(std::strlen(gtkId)), gtkId);
        xcb_map_window(m_c, m_window);
        xcb_flush(m_c);
    }
    ~ClientWindow() { xcb_disconnect(m_c); }
    quint32 id() const { return m_window; }
    // Whether the window manager has taken the window on (it is in the root's client list): only
    // then does it answer a request to activate it.
    bool managed()
    {
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data;
        xcb_get_property_reply_t* r = xcb_get_property_reply(
            m_c, xcb_get_property(m_c, 0, screen->root, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 0, 4096), nullptr);
        bool found = false;
        if (r && r->format == 32) {
            const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(r));
            found = std::find(ids, ids + xcb_get_property_value_length(r) / 4, m_window) != ids + xcb_get_property_value_length(r) / 4;
        }
        std::free(r);
        return found;
    }
    void activate() const
    {
        runProcess(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(m_window)}, 5000);
    }

private:
    xcb_atom_t atom(const char* name)
    {
        xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(m_c, xcb_intern_atom(m_c, 0, std::strlen(name), name), nullptr);
        const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(r);
        return a;
    }
    xcb_connection_t* m_c;
    xcb_window_t m_window;
};

QString logText()
{
    QFile f(LogSink::filePath());
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}
}

TEST(RunningApplicationsGui, TheFrontApplicationIsNamedByItsIdOrClass)
{
    ClientWindow alpha("alpha", "AlphaTool");
    ClientWindow beta("beta", "BetaTool", "org.example.Beta");
    ASSERT_TRUE(QTest::qWaitFor([&] { return alpha.managed() && beta.managed(); }, 15000));
    alpha.activate();
    auto front = RunningApplications::frontmost();
    ASSERT_TRUE(front);
    EXPECT_EQ(front->bundleId, QStringLiteral("AlphaTool"));
    EXPECT_EQ(front->window, alpha.id());
    EXPECT_EQ(front->pid, qint64(getpid()));
    beta.activate();
    front = RunningApplications::frontmost();
    ASSERT_TRUE(front);
    EXPECT_EQ(front->bundleId, QStringLiteral("org.example.Beta"));

    QStringList ids;
    for (const auto& app : RunningApplications::all())
        ids << app.bundleId;
    EXPECT_TRUE(ids.contains(QStringLiteral("AlphaTool"))) << qPrintable(ids.join(QLatin1Char(',')));
    EXPECT_TRUE(ids.contains(QStringLiteral("org.example.Beta")));
    EXPECT_EQ(RunningApplications::bundleIdFor(QString(), QStringLiteral("org.kde.dolphin.desktop"), QStringLiteral("dolphin")),
              QStringLiteral("org.kde.dolphin"));
    EXPECT_TRUE(RunningApplications::bundleIdFor(QString(), QString(), QString()).isEmpty());
}

TEST(AutomationGui, AListedApplicationInFrontPausesTheVideoAndAnotherLetsItRun)
{
    TempHome home;
    LogSink::setFilePath(home.path() + QStringLiteral("/corvana.log"));
    const QString clip = home.path() + QStringLiteral("/clip.mp4");
    ASSERT_TRUE(MediaFixtures::makeSolidVideo(clip, Qt::green, 64, 48, 10, 0.5));
    VideoWallpaperManager& engine = VideoWallpaperManager::shared();
    engine.start(QUrl::fromLocalFile(clip), QString(), false);
    ASSERT_EQ(engine.runningDisplays().size(), 1);

    ClientWindow game("game", "GameTool");
    ClientWindow editor("editor", "EditorTool");
    ASSERT_TRUE(QTest::qWaitFor([&] { return game.managed() && editor.managed(); }, 15000));
    editor.activate();
    AutomationManager manager;
    manager.setPauseBundles({QStringLiteral("GameTool")});
    manager.start();

    // How soon it pauses is bench_SlideshowAutomationBench's figure.
    game.activate();
    ASSERT_TRUE(QTest::qWaitFor([] { return logText().contains(QLatin1String("pause called players=1")); }, 20000))
        << qPrintable(logText());
    EXPECT_TRUE(engine.pausedByUser());
    editor.activate();
    ASSERT_TRUE(QTest::qWaitFor([] { return logText().contains(QLatin1String("resume called")); }, 20000));
    EXPECT_FALSE(engine.pausedByUser());
    manager.stop();
    engine.stopAll(false);
    LogSink::setFilePath(QString());
}
