#include "App/AppDelegate.h"
#include "ShellProbes.h"
#include "Media/VideoProcessing/VideoWallpaperManager.h"
#include "Media/VideoProcessing/WallpaperPlayerView.h"
#include "Models/WallpaperData.h"
#include "Platform/Desktop/DesktopWindow.h"
#include "Platform/Log.h"
#include "Platform/NotificationCenter.h"
#include "Platform/Store/ModelContainer.h"
#include "Platform/X11/X11Connection.h"
#include "UI/Popover/FooterBtn.h"
#include "UI/Popover/MenuBarPopoverView.h"
#include "Utilities/NotificationNames.h"
#include "Utilities/SettingsStore.h"
#include "Platform/UserDefaults.h"
#include "Utilities/UpdateManager.h"
#include "support/HttpTestServer.h"
#include "support/MediaFixtures.h"
#include "support/TestEnvironment.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>

namespace {

// The delegate of a program that has not launched, with the library store of a fresh home and
// real top-level windows on the headless display (there is no tray host here).
class AppDelegateWindows : public ::testing::Test {
protected:
    AppDelegateWindows()
    {
        auto made = WallpaperData::makeContainer();
        EXPECT_TRUE(made.ok());
        if (made)
            container = std::move(made).value();
        sharedAppModelContainer = container.get();
    }
    ~AppDelegateWindows() override
    {
        delegate.reset();
        windows.clear();
        sharedAppModelContainer = nullptr;
    }
    QWidget* window(const QString& title, bool withContent, bool shown, Qt::WindowFlags flags = {})
    {
        auto w = std::make_unique<QWidget>(nullptr, flags);
        w->setWindowTitle(title);
        if (withContent)
            new QLabel(QStringLiteral("content"), w.get());
        w->resize(200, 150);
        if (shown) {
            w->show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(w.get()));
        }
        windows.push_back(std::move(w));
        return windows.back().get();
    }
    QStringList titles(const QList<QWidget*>& list)
    {
        QStringList out;
        for (QWidget* w : list)
            out << (w->windowTitle().isEmpty() ? w->objectName() : w->windowTitle());
        out.sort();
        return out;
    }

    TempHome home;
    std::unique_ptr<ModelContainer> container;
    std::vector<std::unique_ptr<QWidget>> windows;
    std::unique_ptr<AppDelegate> delegate = std::make_unique<AppDelegate>(false);
};

// What the user sees: the window manager marks a minimised window hidden.
bool hiddenByWindowManager(QWidget* window)
{
    return X11Connection::atomList(X11Connection::connection(), xcb_window_t(window->winId()), "_NET_WM_STATE")
        .contains(QStringLiteral("_NET_WM_STATE_HIDDEN"));
}

TEST_F(AppDelegateWindows, ContentWindowsLeaveOutDesktopAndAuxiliaryWindows)
{
    QWidget* desktop = window(QStringLiteral("Corvana"), true, true);
    desktop->setObjectName(DesktopWindow::identifier);
    auto menu = std::make_unique<QMenu>();
    menu->addAction(QStringLiteral("Item"));
    menu->popup(QPoint(10, 10));
    window(QString(), true, true, Qt::Popup)->setObjectName(QStringLiteral("popup"));
    window(QStringLiteral("Wallpaper Editor"), true, false);
    window(QStringLiteral("Notes"), false, false); // titled but hidden: still counts
    window(QString(), false, false);
    window(QString(), false, true);                // untitled and without content: never
    window(QString(), true, true)->setObjectName(QStringLiteral("untitled visible"));
    window(QString(), true, false);                 // untitled, with content, hidden
    QWidget* minimised = window(QString(), true, true);
    minimised->setObjectName(QStringLiteral("untitled minimised"));
    minimised->showMinimized();
    ASSERT_TRUE(QTest::qWaitFor([minimised] { return hiddenByWindowManager(minimised); }, 30000));

    EXPECT_EQ(titles(delegate->nonWallpaperContentWindows()),
              (QStringList{QStringLiteral("Notes"), QStringLiteral("Wallpaper Editor"), QStringLiteral("untitled minimised"),
                           QStringLiteral("untitled visible")}));
    EXPECT_EQ(AppDelegate::windowLevel(windows[1].get()), 101);
    EXPECT_TRUE(AppDelegate::windowClassName(menu.get()).contains(QLatin1String("Menu")));
}

TEST_F(AppDelegateWindows, MainWindowIsAdoptedByTitleAndKeptAcrossNewWindows)
{
    QWidget* desktop = window(QStringLiteral("Corvana"), true, true);
    desktop->setObjectName(DesktopWindow::identifier);
    QWidget* scene = window(QStringLiteral("Corvana"), true, false);

    delegate->ensureMainWindowExists();
    EXPECT_EQ(delegate->mainWindow(), scene) << "the desktop window is never the main window";
    EXPECT_TRUE(QTest::qWaitForWindowExposed(scene));

    // A further window of the main view does not replace it; a minimised main window comes back.
    delegate->openNewWindow();
    scene->showMinimized();
    ASSERT_TRUE(QTest::qWaitFor([scene] { return hiddenByWindowManager(scene) && scene->isMinimized(); }, 30000));
    delegate->ensureMainWindowExists();
    EXPECT_EQ(delegate->mainWindow(), scene);
    EXPECT_TRUE(QTest::qWaitFor([scene] { return !scene->isMinimized() && scene->isVisible(); }, 3000));
    int mainViews = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->windowTitle() == QLatin1String("Corvana") && w->property("corvanaMainView").toBool())
            ++mainViews;
    EXPECT_EQ(mainViews, 1) << "openNewWindow made one main-view window";
}

// Waits, without letting the program hear of anything meanwhile, until the window manager has the
// window in `state` (ICCCM WM_STATE).
constexpr quint32 normalState = 1, iconicState = 3;
bool waitForWindowManagerState(QWidget* window, quint32 state)
{
    xcb_connection_t* c = X11Connection::connection();
    const auto id = xcb_window_t(window->winId());
    const auto current = [c, id] { return X11Connection::cardinal(c, id, "WM_STATE", X11Connection::atom(c, "WM_STATE")); };
    for (QDeadlineTimer deadline(30000); current() != state && !deadline.hasExpired();)
        QThread::msleep(20);
    return current() == state;
}

// Keeps the window manager's news of one window (its mapping and its properties) from the
// program, as an event loop busy starting up does: the program has not heard of a change yet.
class WindowNewsHeldBack : public QAbstractNativeEventFilter {
public:
    explicit WindowNewsHeldBack(WId window) : m_window(xcb_window_t(window)) { qApp->installNativeEventFilter(this); }
    ~WindowNewsHeldBack() override { qApp->removeNativeEventFilter(this); }
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (type != "xcb_generic_event_t")
            return false;
        auto* event = static_cast<xcb_generic_event_t*>(message);
        switch (event->response_type & ~0x80) {
        case XCB_PROPERTY_NOTIFY:
            return reinterpret_cast<xcb_property_notify_event_t*>(event)->window == m_window;
        case XCB_UNMAP_NOTIFY:
            return reinterpret_cast<xcb_unmap_notify_event_t*>(event)->window == m_window;
        case XCB_MAP_NOTIFY:
            return reinterpret_cast<xcb_map_notify_event_t*>(event)->window == m_window;
        default:
            return false;
        }
    }

private:
    xcb_window_t m_window;
};

TEST_F(AppDelegateWindows, BringingWindowsForwardLeavesAWindowTheUserMinimisedMeanwhile)
{
    delegate->ensureMainWindowExists();
    QWidget* main = delegate->mainWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main));
    QWidget* notes = window(QStringLiteral("Notes"), true, true);
    notes->showMinimized();
    ASSERT_TRUE(QTest::qWaitFor([notes] { return hiddenByWindowManager(notes); }, 3000));

    // At launch the windows are asked forward while the event loop is still busy starting up; the
    // user minimises the main window through the window manager before that request is carried
    // out, and before the program hears of it.
    {
        WindowNewsHeldBack heldBack(main->winId());
        delegate->bringContentWindowsToFront();
        runProcess(QStringLiteral("xdotool"), {QStringLiteral("windowminimize"), QStringLiteral("--sync"), QString::number(main->winId())}, 5000);
        ASSERT_TRUE(waitForWindowManagerState(main, iconicState));
        EXPECT_TRUE(QTest::qWaitFor([notes] { return !notes->isMinimized() && !hiddenByWindowManager(notes); }, 3000))
            << "a window minimised before the request comes back";
        QTest::qWait(300); // an activation of the main window would have reached the window manager by now
    }
    EXPECT_TRUE(hiddenByWindowManager(main)) << "the window the user minimised stays minimised";
}

TEST_F(AppDelegateWindows, ANewMainWindowMinimisedBeforeTheProgramHeardItWasShownStaysMinimised)
{
    // At launch the new main window is shown and activated; the window manager maps it, and the
    // user minimises it while the program, still busy starting up, has not heard of the mapping.
    delegate->ensureMainWindowExists();
    QWidget* main = delegate->mainWindow();
    const auto id = xcb_window_t(main->winId());
    ASSERT_TRUE(waitForWindowManagerState(main, normalState)) << "mapped by the window manager";
    runProcess(QStringLiteral("xdotool"), {QStringLiteral("windowminimize"), QStringLiteral("--sync"), QString::number(id)}, 5000);
    ASSERT_TRUE(waitForWindowManagerState(main, iconicState));

    // The program hears of the mapping and of the minimising; an activation it sent on hearing of
    // the mapping would reach the window manager a moment later.
    ASSERT_TRUE(QTest::qWaitFor([main] { return main->isMinimized(); }, 30000)) << "the program heard of the minimising";
    QTest::qWait(300);
    EXPECT_TRUE(hiddenByWindowManager(main)) << "the window the user minimised stays minimised";
}

TEST_F(AppDelegateWindows, NewMainWindowIsCentredOnTheScreenUnderThePointer)
{
    QCursor::setPos(QGuiApplication::primaryScreen()->geometry().center());
    delegate->ensureMainWindowExists();
    QWidget* main = delegate->mainWindow();
    ASSERT_NE(main, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main));
    EXPECT_EQ(main->windowTitle(), QStringLiteral("Corvana"));
    EXPECT_EQ(main->size(), QSize(900, 650));
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_NEAR(main->frameGeometry().center().x(), available.center().x(), 40);
    EXPECT_NEAR(main->frameGeometry().center().y(), available.center().y(), 40);
}

TEST_F(AppDelegateWindows, OrphanCleanupClosesOnlyStrayUntitledWindows)
{
    QWidget* stray = window(QString(), true, true);
    QWidget* market = window(QStringLiteral("Marketplace Browser"), true, true);
    QWidget* editor = window(QStringLiteral("Wallpaper Editor"), true, true);
    delegate->ensureMainWindowExists();
    QWidget* main = delegate->mainWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main));
    main->activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([main] { return QApplication::activeWindow() == main; }, 2000));

    delegate->cleanupOrphanedWindows();
    EXPECT_FALSE(stray->isVisible());
    EXPECT_TRUE(market->isVisible());
    EXPECT_TRUE(editor->isVisible());
    EXPECT_TRUE(main->isVisible());
}

TEST_F(AppDelegateWindows, PopoverContentIsBuiltOnlyOnceThePopoverExistsAndSeesTheWindows)
{
    delegate->updatePopoverContent();
    EXPECT_EQ(delegate->popoverHostingController(), nullptr) << "nothing is built before the popover";

    delegate->setupPopover();
    ASSERT_NE(delegate->popoverHostingController(), nullptr);
    auto inputs = [this] {
        return qobject_cast<MenuBarPopoverView*>(delegate->popoverHostingController()->rootView())->inputs();
    };
    EXPECT_FALSE(inputs().hasVisibleWindows);
    EXPECT_EQ(inputs().popoverWidth, 260);
    EXPECT_EQ(inputs().popoverHeight, 400);
    EXPECT_EQ(delegate->popover()->size(), QSize(260, 400));

    window(QStringLiteral("Wallpaper Editor"), true, true);
    delegate->updatePopoverContent();
    EXPECT_TRUE(inputs().hasVisibleWindows);
}

TEST_F(AppDelegateWindows, HideShortcutFollowsTheSettingAndWithoutATrayOnlyMinimises)
{
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()) << "this test runs without a tray host";
    QWidget* editor = window(QStringLiteral("Wallpaper Editor"), true, true);
    delegate->setupKeyboardShortcuts();
    // True when the program took the combination (the window never sees it).
    auto press = [editor](int key, Qt::KeyboardModifiers modifiers) {
        QKeyEvent event(QEvent::KeyPress, key, modifiers);
        return QApplication::sendEvent(editor, &event) && event.isAccepted();
    };
    // Runs what the program queued until now: the shortcut's switch is queued behind the key press.
    auto runQueued = [] {
        bool ran = false;
        QTimer::singleShot(0, qApp, [&ran] { ran = true; });
        return QTest::qWaitFor([&ran] { return ran; }, 30000);
    };

    EXPECT_TRUE(press(Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier)) << "the default shortcut is the program's";
    EXPECT_TRUE(QTest::qWaitFor([editor] { return editor->isMinimized() && hiddenByWindowManager(editor); }, 30000))
        << "the default shortcut sends the windows away; with no tray they stay in the task bar";
    // Back on screen, as the window manager has it (a minimising it has not carried out yet would
    // otherwise take the window away again later).
    editor->showNormal();
    editor->activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([editor] { return !editor->isMinimized() && !hiddenByWindowManager(editor); }, 30000));
    ASSERT_TRUE(waitForWindowManagerState(editor, normalState));

    // The settings screen stores a new shortcut, several times over.
    SettingsStore::setHideWindowShortcut(
        KeyboardShortcut{QStringLiteral("h"), {QStringLiteral("command"), QStringLiteral("option")}});
    for (int i = 0; i < 3; ++i)
        NotificationCenter::defaultCenter().post(NotificationNames::hideWindowShortcutChanged);
    EXPECT_EQ(delegate->findChildren<HideWindowKeyMonitor*>().size(), 1);

    EXPECT_FALSE(press(Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier)) << "the old combination reaches the window again";
    ASSERT_TRUE(runQueued());
    EXPECT_FALSE(editor->isMinimized()) << "the old combination sent nothing away";
    EXPECT_TRUE(press(Qt::Key_H, Qt::ControlModifier | Qt::AltModifier)) << "the new shortcut is the program's";
    EXPECT_TRUE(QTest::qWaitFor([editor] { return editor->isMinimized(); }, 30000));
}

// The pause and stop actions on the real engine playing a real clip on the headless display.
TEST_F(AppDelegateWindows, PauseActionFollowsWhatThePlayersDoAndStopEndsEveryVideo)
{
    VideoWallpaperManager& videos = VideoWallpaperManager::shared();
    delegate->togglePauseWallpaper();
    EXPECT_FALSE(videos.pausedByUser()) << "with no video the action only refreshes the popover";

    const QString clip = home.path() + QStringLiteral("/clip.mp4");
    ASSERT_TRUE(MediaFixtures::makeTestVideo(clip, 320, 240, 30, 1.0));
    videos.start(QUrl::fromLocalFile(clip), std::nullopt, false);
    auto anyPlaying = [&videos] {
        for (const QString& id : videos.runningDisplays()) {
            WallpaperPlayerView* player = videos.player(id);
            if (player && player->rate() != 0.0)
                return true;
        }
        return false;
    };
    ASSERT_TRUE(QTest::qWaitFor(anyPlaying, 15000));

    delegate->togglePauseWallpaper();
    EXPECT_TRUE(videos.pausedByUser());
    EXPECT_FALSE(anyPlaying());
    delegate->togglePauseWallpaper();
    EXPECT_FALSE(videos.pausedByUser());
    EXPECT_TRUE(QTest::qWaitFor(anyPlaying, 5000));

    // Paused by the system (not by the user): the players stand still, so the action resumes.
    videos.handleSystemPause();
    ASSERT_FALSE(anyPlaying());
    delegate->togglePauseWallpaper();
    EXPECT_TRUE(QTest::qWaitFor(anyPlaying, 5000));

    delegate->stopWallpaper();
    EXPECT_TRUE(videos.runningDisplays().isEmpty());
}

TEST_F(AppDelegateWindows, OpenPreferencesShowsTheMainWindowOnItsSettingsTab)
{
    int navigations = 0;
    QObject context;
    NotificationCenter::defaultCenter().addObserver(NotificationNames::navigateToSettings, &context,
                                                    [&navigations](const Notification&) { ++navigations; });
    delegate->openPreferences();
    ASSERT_NE(delegate->mainWindow(), nullptr);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(delegate->mainWindow()));
    EXPECT_EQ(navigations, 1);
    EXPECT_EQ(delegate->activationPolicy(), AppDelegate::ActivationPolicy::Regular);
}

TEST_F(AppDelegateWindows, TrayIconFallsBackToTheSparklesSymbolAndSaysSo)
{
    const QString logPath = home.path() + QStringLiteral("/corvana.log");
    LogSink::setFilePath(logPath);
    auto logText = [&logPath] {
        QFile f(logPath);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    };
    const QString missing = QStringLiteral("Menu bar Symbol asset missing from bundle; using SF Symbol fallback");

    // The build's own resources carry the asset.
    EXPECT_FALSE(delegate->menuBarIconImage().isNull());
    EXPECT_FALSE(logText().contains(missing));

    {
        ScopedEnv emptyResources("CORVANA_RESOURCES_DIR", home.path().toUtf8());
        const QIcon fallback = delegate->menuBarIconImage();
        EXPECT_FALSE(fallback.isNull());
        EXPECT_TRUE(fallback.isMask());
        const QImage drawn = fallback.pixmap(18, 18).toImage();
        int inked = 0;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x)
                inked += qAlpha(drawn.pixel(x, y)) > 0;
        EXPECT_GT(inked, 10) << "a drawn symbol, not an empty picture";
    }
    EXPECT_EQ(logText().count(missing), 1);
    LogSink::setFilePath(QString());
}

// The popover's "Check for Updates": the feed on a local server names a newer version, and the
// user sees it.
TEST_F(AppDelegateWindows, UserInitiatedUpdateCheckShowsItsResult)
{
    HttpTestServer server;
    server.on("/feed.json", [](const HttpTestServer::Request&) {
        return HttpTestServer::Response::json(R"({"version":"9.1.0","url":"https://example.invalid/get"})");
    });
    UserDefaults::standard().set(QString::fromLatin1(SettingsStore::Keys::updateFeedURL.key),
                                 server.baseUrl() + QStringLiteral("/feed.json"));
    UpdateManager::shared().setCurrentVersion(QStringLiteral("1.0.0"));

    delegate->checkForUpdates();
    QMessageBox* shown = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&shown] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
                shown = box;
        return shown != nullptr;
    }, 15000));
    EXPECT_EQ(shown->text(), QStringLiteral("A new version of Corvana is available!"));
    EXPECT_EQ(shown->informativeText(), QStringLiteral("Corvana 9.1.0 is now available—you have 1.0.0."));
    EXPECT_EQ(server.requestCount("/feed.json"), 1);
    shown->close();
    UpdateManager::shared().setCurrentVersion(QString());
}

// With a tray host: the hide action announces the background first, closes the windows a moment
// later, keeps a rebuilt tray icon, and the popover's open action adopts the closed main window.
TEST_F(AppDelegateWindows, BackgroundModeAndBackWithATrayHost)
{
    shell::TrayHost tray;
    ASSERT_TRUE(QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 5000));
    delegate->ensureStatusItem();
    delegate->setupPopover();
    delegate->ensureMainWindowExists();
    QPointer<QWidget> main = delegate->mainWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main));
    const QPointer<QSystemTrayIcon> firstItem = delegate->statusItem();

    bool mainVisibleAtNotice = false;
    int notices = 0;
    QObject context;
    NotificationCenter::defaultCenter().addObserver(NotificationNames::appWillEnterBackground, &context,
                                                    [&](const Notification&) {
                                                        ++notices;
                                                        mainVisibleAtNotice = main && main->isVisible();
                                                    });
    delegate->closeWindow();
    EXPECT_EQ(notices, 1);
    EXPECT_TRUE(mainVisibleAtNotice) << "the notice comes while the windows still exist";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !main->isVisible(); }, 3000));
    EXPECT_EQ(delegate->mainWindow(), nullptr);
    EXPECT_EQ(delegate->activationPolicy(), AppDelegate::ActivationPolicy::Accessory);
    EXPECT_TRUE(QTest::qWaitFor([&] { return delegate->statusItem() && delegate->statusItem() != firstItem; }, 3000))
        << "the tray icon is rebuilt after the switch";
    EXPECT_TRUE(delegate->nonWallpaperContentWindows().contains(main.data()))
        << "the closed main window is still one of the program's windows (titled)";

    // The popover's "open window" brings the same window back.
    auto* content = qobject_cast<MenuBarPopoverView*>(delegate->popoverHostingController()->rootView());
    ASSERT_NE(content, nullptr);
    content->inputs().onOpenWindow();
    EXPECT_EQ(delegate->mainWindow(), main.data());
    EXPECT_TRUE(QTest::qWaitFor([&] { return main->isVisible(); }, 3000));
    EXPECT_EQ(delegate->activationPolicy(), AppDelegate::ActivationPolicy::Regular);
}

// The main window closed by the window manager (its title bar's close button), and sent away by
// the popover's "Hide": the popover's first button then reads "Open", and a click on it maps the
// same window again.
TEST_F(AppDelegateWindows, AClosedMainWindowIsOfferedOpenInThePopoverAndComesBack)
{
    // Windows that earlier tests left open would count as shown ones.
    for (QWidget* window : delegate->nonWallpaperContentWindows())
        window->hide();
    shell::TrayHost tray;
    ASSERT_TRUE(QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 5000));
    delegate->ensureStatusItem();
    delegate->setupPopover();
    delegate->ensureMainWindowExists();
    QPointer<QWidget> main = delegate->mainWindow();
    // Active before the popover opens: a window activated later closes the popover.
    ASSERT_TRUE(QTest::qWaitForWindowActive(main, 30000));
    const QRect anchor(QGuiApplication::primaryScreen()->geometry().topRight() - QPoint(40, 0), QSize(24, 24));
    // The popover opened as from the tray, and its first footer button. The tray docking an icon (when a tray host starts, and after "Hide" rebuilds the icon)
    // closes an open popover: it is opened once the icon sits in the tray, and again should it
    // close before its content is laid out in its frame.
    const auto docked = [&] { return delegate->statusItem() && !delegate->statusItem()->geometry().isEmpty(); };
    const auto openPopover = [&]() -> FooterBtn* {
        if (!QTest::qWaitFor(docked, 10000))
            return nullptr;
        FooterBtn* first = nullptr;
        const bool open = QTest::qWaitFor([&] {
            if (!delegate->isPopoverShown())
                delegate->showPopover(anchor);
            QWidget* popover = delegate->popover();
            auto* content = qobject_cast<MenuBarPopoverView*>(delegate->popoverHostingController()->rootView());
            first = content ? content->footerButtons().first() : nullptr;
            return first && popover->isVisible() && popover->rect().contains(first->mapTo(popover, first->rect().bottomRight()));
        }, 30000);
        return open ? first : nullptr;
    };
    // A real click in the middle of a button of the popover.
    const auto click = [&](QWidget* button) {
        QWidget* popover = delegate->popover();
        const QPoint at = popover->mapToGlobal(button->mapTo(popover, button->rect().center()));
        runProcess(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                                               QStringLiteral("click"), QStringLiteral("1")});
    };
    const auto closeWithTitleBarButton = [&](FooterBtn*) {
        delegate->closePopoverIfShown();
        const QString id = QString::number(main->winId());
        runProcess(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), id});
        runProcess(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("alt+F4")});
    };
    // "Hide" ends with the tray icon rebuilt, which closes a popover shown before.
    const auto hide = [&](FooterBtn* button) {
        const QPointer<QSystemTrayIcon> item = delegate->statusItem();
        click(button);
        ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->statusItem() && delegate->statusItem() != item; }, 10000));
    };
    const struct {
        const char* road;
        std::function<void(FooterBtn*)> close;
    } roads[] = {
        {"closed with its title bar's button", closeWithTitleBarButton},
        {"sent away by the popover's Hide", hide},
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.road);
        FooterBtn* first = openPopover();
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->text().toStdString(), "Hide");
        ASSERT_NO_FATAL_FAILURE(road.close(first));
        ASSERT_TRUE(QTest::qWaitFor([&] { return main && !main->isVisible(); }, 30000)) << "the main window is still shown";
        delegate->closePopoverIfShown();

        first = openPopover();
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->text().toStdString(), "Open");
        click(first);
        EXPECT_TRUE(QTest::qWaitFor([&] { return main && main->isVisible(); }, 10000)) << "the button did nothing";
        EXPECT_TRUE(QTest::qWaitForWindowExposed(main));
        EXPECT_EQ(delegate->mainWindow(), main.data());
        EXPECT_FALSE(delegate->isPopoverShown());
    }
}
}
