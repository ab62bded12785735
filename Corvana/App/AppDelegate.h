#pragma once
// On Linux: a QObject that owns the tray icon (QSystemTrayIcon) and the main window.
#include <QTimer>
#include "App/HideWindowKeyMonitor.h"
#include "App/StatusItemPopover.h"
#include "App/WindowVisibilityObserver.h"
#include "Models/KeyboardShortcut.h"

#include <QDateTime>
#include <QIcon>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <functional>
#include <memory>

#include <QSystemTrayIcon>

class MenuBarPopoverView;

// The one owner of the program's tray presence and of its main window: it runs the launch
// sequence, moves between the foreground mode (main window) and the background mode (tray icon
// and desktop wallpapers only), installs the hide-window shortcut and the screen-saver module,
// and carries out what the tray popover asks for.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    // Regular: the program shows its windows in the task bar; accessory: tray icon only.
    enum class ActivationPolicy { Regular, Accessory };

    // `underTestHarness`: nothing of the launch sequence runs (termination still does).
    explicit AppDelegate(bool underTestHarness, QObject* parent = nullptr);
    ~AppDelegate() override;

    // The delegate the program runs with (the last one made), or nothing.
    static AppDelegate* current();

    // Launch and quit, called by CorvanaApp in the platform's order.
    void applicationWillFinishLaunching();
    void applicationDidFinishLaunching();
    void applicationDidBecomeActive();
    void applicationWillTerminate();
    // The program was started again while running: like a click on a task-bar entry.
    bool applicationShouldHandleReopen();

    // Tray icon and popover.
    void ensureStatusItem();
    QIcon menuBarIconImage();
    void setupPopover();
    void createPopoverHostingController();
    void updatePopoverContent();
    void togglePopover();
    void showPopover(const QRect& anchor);
    void recreateStatusItemPreservingMenu();
    void closePopoverIfShown();

    // Windows and the two modes.
    QList<QWidget*> nonWallpaperContentWindows() const;
    void ensureMainWindowExists();
    static void applyTransparentTitleBarStyle(QWidget* window);
    void openWindow();
    void openNewWindow();
    void closeWindow();
    void bringContentWindowsToFront();
    void cleanupOrphanedWindows();
    void clearSavedApplicationState();
    void startObservingVisibility();
    void stopObservingVisibility();

    // The hide-window shortcut.
    void setupKeyboardShortcuts();

    // The screen-saver module.
    void installScreensaverIfNeeded();

    // Menu actions.
    void openPreferences();
    void checkForUpdates();
    void togglePauseWallpaper();
    void stopWallpaper();
    void quitApp();

    // State, read by the program's own parts and by tests.
    QSystemTrayIcon* statusItem() const { return m_statusItem; }
    StatusItemPopover* popover() const { return m_popover; }
    PopoverHostingController* popoverHostingController() const { return m_popoverHostingController; }
    QWidget* mainWindow() const { return m_mainWindow; }
    bool hasKeyboardMonitor() const { return m_keyboardMonitor != nullptr; }
    int observerCount() const { return int(m_observers.size()); }
    ActivationPolicy activationPolicy() const { return m_activationPolicy; }
    bool isPopoverShown() const;

    // The window class text the auxiliary-window rules look into.
    static QString windowClassName(const QWidget* window);
    // The level a window sits at, in the numbers the content-window rules compare (0: normal).
    static int windowLevel(const QWidget* window);

    // The age of a file or folder bundle: the latest modification date inside it (an invalid date
    // when none can be read).
    static QDateTime bundleModificationDate(const QString& path);
    // Copies `sourceBundle` to `targetFolder`/its name when nothing is there yet or the source is
    // newer, through a temporary sibling and a rename. Never reports a failure but by a log line;
    // true when a copy was made.
    static bool installScreensaver(const QString& sourceBundle, const QString& targetFolder);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setActivationPolicy(ActivationPolicy policy);
    QSystemTrayIcon* makeStatusItem();
    void statusItemActivated(int reason);
    QWidget* createMainWindow();
    void showWindow(QWidget* window);
    void captureMainWindow();
    std::unique_ptr<MenuBarPopoverView> buildContentView();
    QRect statusItemAnchor() const;
    void enterBackgroundAfterDelay();
    bool trayIsAvailable() const;
    void watchTrayWhileInBackground();

    bool m_underTestHarness = false;
    QPointer<QSystemTrayIcon> m_statusItem;
    QPointer<StatusItemPopover> m_popover;
    QPointer<PopoverHostingController> m_popoverHostingController;
    QList<QMetaObject::Connection> m_observers;
    QPointer<WindowVisibilityObserver> m_visibilityObserver;
    QPointer<QWidget> m_mainWindow;
    QPointer<HideWindowKeyMonitor> m_keyboardMonitor;
    bool m_shortcutObserverInstalled = false;
    ActivationPolicy m_activationPolicy = ActivationPolicy::Regular;
    // While in the background: notices the tray host going away, so the window comes back.
    QTimer* m_trayWatch = nullptr;
    QDateTime m_popoverClosedAt;
    bool m_popoverRefreshQueued = false;
    bool m_terminating = false;
};
