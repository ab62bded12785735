/*
 * The application shell: it keeps a tray icon with a popover menu, finds and shows the program's
 * content windows, moves the program between the foreground and a background mode, watches the
 * hide-window shortcut and installs the screen-saver module. Launch runs in two steps, and
 * applicationDidFinishLaunching starts the tray icon, the popover, window observers, the main
 * window and the shared services in a fixed order. The popover's view is rebuilt from
 * MenuBarPopoverView on each showing and on window changes; each of its actions closes the popover
 * and then calls back into this delegate. Content windows are found by scanning the top-level
 * widgets and leaving out desktop wallpaper windows and auxiliary ones by class name, level and
 * title. Much of the work is deferred with single-shot timers guarded by QPointer, so a callback
 * does nothing once the delegate is gone.
 */
#include "App/AppDelegate.h"

#include "App/CorvanaApp.h"
#include "App/HideWindowKeyMonitor.h"
#include "App/StatusItemPopover.h"
#include "App/WindowVisibilityObserver.h"
#include "Media/VideoProcessing/VideoWallpaperManager.h"
#include "Media/VideoProcessing/WallpaperPlayerView.h"
#include "Media/VideoProcessing/WebWallpaperManager.h"
#include "Models/WallpaperData.h"
#include "Platform/Desktop/DesktopWindow.h"
#include "Platform/NotificationCenter.h"
#include "Platform/Paths.h"
#include "Platform/X11/X11Connection.h"
#include "UI/Components/SymbolIcon.h"
#include "UI/Components/Theme.h"
#include "UI/MainView.h"
#include "UI/Popover/MenuBarPopoverView.h"
#include "Services/AutomationManager.h"
#include "Services/DesktopSlideshowManager.h"
#include "Services/LockScreenWallpaperService.h"
#include "Utilities/AppLog.h"
#include "Utilities/ApplicationSupport.h"
#include "Utilities/CacheManager.h"
#include "Utilities/NotificationNames.h"
#include "Utilities/SettingsStore.h"
#include "Utilities/SystemActivityMonitor.h"
#include "Utilities/UpdateManager.h"

#include <QApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QPointer>
#include <QFile>
#include <QFileInfo>
#include <QMainWindow>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUuid>
#include <QWindow>

#include <algorithm>
#include <cstdio>

namespace {
// Titles by which windows are recognised. The main and editor titles must match exactly; the
// marketplace title matches exactly when collecting content windows but as a substring in
// cleanupOrphanedWindows.
const QString mainWindowTitle = QStringLiteral("Corvana");
const QString editorWindowTitle = QStringLiteral("Wallpaper Editor");
const QString marketplaceWindowTitle = QStringLiteral("Marketplace");
// Levels that mark a window as auxiliary in hasAuxiliaryLevel; windowLevel gives
// popUpMenuWindowLevel to popups and tooltips and 0 to any other window.
constexpr int popUpMenuWindowLevel = 101;
constexpr int statusWindowLevel = 25;
constexpr int mainMenuWindowLevel = 24;
// Fixed popover size, given both to StatusItemPopover and to the popover view's inputs so the two
// agree.
constexpr QSize popoverSize(260, 400);
// Size given to a new main window before it is centred; the window can later be made smaller only
// down to mainWindowMinimumSize.
constexpr QSize mainWindowContentSize(900, 650);
// The smallest window in which every tab and every sheet over it is whole (sheets scroll below that height).
constexpr QSize mainWindowMinimumSize(820, 560);
// A click on the tray icon while the popover is open first closes the popover (an outside click)
// and then reaches the icon; within this time the icon's click only confirms that close.
constexpr qint64 popoverReopenGuardMs = 300;

// Weak: it becomes null once the delegate it points to is destroyed, so current() then returns
// nullptr. Each new delegate replaces the previous one here.
QPointer<AppDelegate> currentDelegate;

// Spelled-out booleans for the debug lines.
const char* word(bool value) { return value ? "true" : "false"; }

// The shell's diagnostics go to the log at debug level.
void debugLine(const QString& line)
{
    AppLog::wallpaper.debug("%{public}s", line);
}

// Desktop wallpaper windows are recognised only by their object name matching
// DesktopWindow::identifier, not by title or class.
bool isWallpaperWindow(const QWidget* window) { return window->objectName() == DesktopWindow::identifier; }

// Case-sensitive substring test on the class name: "QMenu" holds "Menu", and the tray window,
// renamed by windowClassName to "QSystemTrayIconSys StatusBarWindow", holds "StatusBar", so both
// count as auxiliary.
bool classNameHasAuxiliaryWord(const QString& className)
{
    return className.contains(QLatin1String("Popover")) || className.contains(QLatin1String("StatusBar"))
        || className.contains(QLatin1String("Menu"));
}

bool hasAuxiliaryLevel(int level)
{
    return level == popUpMenuWindowLevel || level == statusWindowLevel || level == mainMenuWindowLevel;
}

// A QMainWindow counts as having content only with a central widget; any other window counts once
// it has at least one direct child widget.
bool hasContentView(const QWidget* window)
{
    if (const auto* main = qobject_cast<const QMainWindow*>(window))
        return main->centralWidget() != nullptr;
    return !window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).isEmpty();
}

// The program's top-level windows in the order they were made: native windows by their window
// id (handed out in increasing order), then the ones that never had a native window.
QList<QWidget*> applicationWindows()
{
    QList<QWidget*> windows = QApplication::topLevelWidgets();
    // Windows with no native window get the largest WId, so they sort after every window that has
    // one.
    auto rank = [](const QWidget* w) {
        const WId id = w->internalWinId();
        return id ? id : std::numeric_limits<WId>::max();
    };
    // stable_sort keeps the topLevelWidgets order among windows of equal rank, such as all of
    // those without a native window.
    std::stable_sort(windows.begin(), windows.end(), [&](QWidget* a, QWidget* b) { return rank(a) < rank(b); });
    return windows;
}

// Minimised now, as the window manager has it: what Qt knows of it lags behind while the event
// loop is busy (at launch, for a second or two).
bool isMinimisedNow(QWidget* window)
{
    // Qt's own state is checked first; otherwise the WM_STATE property is read straight from the X
    // server. Without an X connection or a native window this answers false.
    if (window->isMinimized())
        return true;
    xcb_connection_t* c = X11Connection::connection();
    const WId id = window->internalWinId();
    constexpr quint32 iconicState = 3; // ICCCM WM_STATE
    return c && id && X11Connection::cardinal(c, xcb_window_t(id), "WM_STATE", X11Connection::atom(c, "WM_STATE")) == iconicState;
}

// Activates a window once it is on screen, unless it was minimised by then.
class ActivationOnceShown : public QObject {
public:
    // The helper is a child of the window handle, so it is deleted with the handle if the window
    // is never exposed; the widget is held weakly, so a widget deleted meanwhile is not touched.
    ActivationOnceShown(QWidget* window, QWindow* handle) : QObject(handle), m_window(window) { handle->installEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Expose events also come when a window stops being visible, with isExposed false; only
        // the first event that finds the window exposed acts, and the filter is removed first so
        // it acts once.
        if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) {
            watched->removeEventFilter(this);
            deleteLater();
            if (m_window && !isMinimisedNow(m_window))
                m_window->activateWindow();
        }
        // The expose event always goes on to Qt's own handling.
        return false;
    }

private:
    QPointer<QWidget> m_window;
};

// Activates a window now when it is on screen, else as soon as it is. Qt itself holds back an
// activation asked before the window manager mapped the window until it hears of the mapping, which
// at launch comes a second or two late: the window manager would then bring the window back from
// where the user put it meanwhile (minimised).
void activateOnceShown(QWidget* window)
{
    // With no native window yet, or one already exposed, the activation is asked for at once.
    QWindow* handle = window->windowHandle();
    if (!handle || handle->isExposed()) {
        window->activateWindow();
        return;
    }
    // At most one waiting helper per window handle: a second call before the window is exposed
    // adds none.
    if (!handle->findChild<ActivationOnceShown*>(QString(), Qt::FindDirectChildrenOnly))
        new ActivationOnceShown(window, handle);
}

// The first window titled "Corvana" that is not a desktop window.
QWidget* findMainWindowByTitle()
{
    // The oldest matching window wins, as applicationWindows lists them in creation order.
    for (QWidget* window : applicationWindows()) {
        if (window->windowTitle() == mainWindowTitle && !isWallpaperWindow(window))
            return window;
    }
    return nullptr;
}


QString rectText(const QRect& r)
{
    return QStringLiteral("(%1, %2, %3, %4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// Copies a file or a whole folder tree, hidden and system entries included, and stops at the first
// failure, leaving a partial copy for the caller to remove. A symlink is never descended into as a
// folder.
bool copyTree(const QString& source, const QString& target)
{
    const QFileInfo info(source);
    if (info.isDir() && !info.isSymLink()) {
        if (!QDir().mkpath(target))
            return false;
        const QFileInfoList entries =
            QDir(source).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QFileInfo& entry : entries) {
            if (!copyTree(entry.filePath(), target + QLatin1Char('/') + entry.fileName()))
                return false;
        }
        return true;
    }
    if (!QFile::copy(source, target))
        return false;
    // The copy keeps the source's date, so that the same build counts as the same age next time.
    QFile copied(target);
    // The file is opened because setFileTime works only on an open file; failing to set the date
    // fails the whole copy.
    return copied.open(QIODevice::ReadWrite)
        && copied.setFileTime(info.lastModified(), QFileDevice::FileModificationTime);
}

// Removes a folder tree, a file or a symlink itself (not what it points to); a missing path is
// left alone.
void removePath(const QString& path)
{
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink())
        QDir(path).removeRecursively();
    else if (info.exists() || info.isSymLink())
        QFile::remove(path);
}

void presentUpdateResult(const UpdateManager::CheckResult& result, bool)
{
    using Outcome = UpdateManager::CheckResult::Outcome;
    // The box is opened non-modally and deletes itself when closed, so this function returns at
    // once and owns nothing afterwards.
    auto* box = new QMessageBox;
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(QStringLiteral("Software Update"));
    switch (result.outcome) {
    case Outcome::UpToDate:
        box->setIcon(QMessageBox::Information);
        box->setText(QStringLiteral("You're up to date!"));
        box->setInformativeText(
            QStringLiteral("Corvana %1 is currently the newest version available.").arg(result.currentVersion));
        break;
    case Outcome::UpdateAvailable: {
        box->setIcon(QMessageBox::Information);
        box->setText(QStringLiteral("A new version of Corvana is available!"));
        box->setInformativeText(AppTheme::literal(QStringLiteral("Corvana %1 is now available—you have %2.")
                                                      .arg(result.latestVersion, result.currentVersion)));
        if (!result.notes.isEmpty())
            box->setDetailedText(result.notes);
        // The download page is copied into the button's handler so it outlives result. As an
        // accept-role button it also closes the box after opening the page.
        if (result.downloadPage.isValid()) {
            QPushButton* open = box->addButton(QStringLiteral("Open Download Page"), QMessageBox::AcceptRole);
            const QUrl page = result.downloadPage;
            QObject::connect(open, &QPushButton::clicked, [page] { QDesktopServices::openUrl(page); });
        }
        break;
    }
    case Outcome::Failed:
        box->setIcon(QMessageBox::Warning);
        box->setText(QStringLiteral("Update Error!"));
        box->setInformativeText(AppTheme::literal(result.errorDescription));
        break;
    }
    // Every outcome gets an OK button, added after the optional download button.
    box->addButton(QMessageBox::Ok);
    box->open();
}
}

// The construction registers this delegate as current(). Under a test harness no update presenter
// is set, so update results are never shown as dialogs there.
AppDelegate::AppDelegate(bool underTestHarness, QObject* parent)
    : QObject(parent)
    , m_underTestHarness(underTestHarness)
{
    currentDelegate = this;
    // Results of the update checks this program asks for are shown to the user.
    if (!underTestHarness)
        UpdateManager::shared().setPresenter(presentUpdateResult);
}

// The hosting controller is deleted here only when it has no parent, as a parent would delete it
// itself. Afterwards each window marked corvanaMainView (that is, each made by createMainWindow)
// is deleted; main windows found by title but made elsewhere are left.
AppDelegate::~AppDelegate()
{
    stopObservingVisibility();
    delete m_keyboardMonitor;
    delete m_popover;
    if (m_popoverHostingController && !m_popoverHostingController->parent())
        delete m_popoverHostingController;
    // Held weakly: deleting a main window also deletes the top-level windows it owns (a combo
    // box's list, a menu), which are in the same list.
    QList<QPointer<QWidget>> windows;
    for (QWidget* window : applicationWindows())
        windows.append(window);
    for (const QPointer<QWidget>& window : windows) {
        if (window && window->property("corvanaMainView").toBool())
            delete window.data();
    }
}

AppDelegate* AppDelegate::current() { return currentDelegate; }

// MARK: launch and quit

void AppDelegate::applicationWillFinishLaunching()
{
    // Under a test harness neither launch step does anything.
    if (m_underTestHarness)
        return;
    // Each launch step is named with recordLaunchStep just before it runs.
    recordLaunchStep("disableWindowRestoration");
    // Turned off before any window exists, so the session's windows are not kept for the next
    // launch.
    SettingsStore::setValue(SettingsStore::Keys::quitAlwaysKeepsWindows, false);
    recordLaunchStep("ensureStatusItem");
    // ensureStatusItem runs again in applicationDidFinishLaunching; that second call shows the
    // existing icon and rewires its click rather than making another icon.
    ensureStatusItem();
}

void AppDelegate::applicationDidFinishLaunching()
{
    if (m_underTestHarness)
        return;
    recordLaunchStep("clearSavedApplicationState");
    // Saved state is removed before any window is made or found.
    clearSavedApplicationState();
    recordLaunchStep("ensureStatusItem");
    ensureStatusItem();
    recordLaunchStep("setupPopover");
    // The popover gets a controller only when sharedAppModelContainer is set; without it
    // updatePopoverContent does nothing until a controller exists.
    setupPopover();
    recordLaunchStep("startObservingVisibility");
    startObservingVisibility();
    recordLaunchStep("darkAppearance");
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        AppTheme::applyDarkAppearance(*app);
    recordLaunchStep("activationPolicyRegular");
    setActivationPolicy(ActivationPolicy::Regular);
    recordLaunchStep("scheduleMainWindowCapture");
    QPointer<AppDelegate> self(this);
    // A single-shot timer fires only after this function returns, so ensureMainWindowExists below
    // always runs first; 100 ms later the capture restyles m_mainWindow, or, if it was cleared
    // meanwhile, looks the main window up by title.
    QTimer::singleShot(100, this, [self] {
        if (self)
            self->captureMainWindow();
    });
    recordLaunchStep("ensureMainWindowExists");
    ensureMainWindowExists();
    recordLaunchStep("activate");
    // The activation waits for the window to be exposed, so a window minimised during the busy
    // start stays minimised.
    if (m_mainWindow)
        activateOnceShown(m_mainWindow);
    recordLaunchStep("bringContentWindowsToFront");
    // This acts after 50 ms, before the 100 ms capture above.
    bringContentWindowsToFront();
    recordLaunchStep("updatePopoverContent");
    // The popover's Hide/Open choice is built now that the main window exists.
    updatePopoverContent();
    recordLaunchStep("installScreensaverIfNeeded");
    installScreensaverIfNeeded();
    recordLaunchStep("updateCheckOnLaunch");
    UpdateManager::shared().checkOnLaunch();
    recordLaunchStep("systemActivityMonitor");
    SystemActivityMonitor::shared().start();
    recordLaunchStep("automationWatcher");
    AutomationManager::shared().start();
    recordLaunchStep("desktopSlideshowRestore");
    DesktopSlideshowManager::shared().restoreState();
    recordLaunchStep("setupKeyboardShortcuts");
    // The shortcut monitor is set up last, after the window and services it acts on.
    setupKeyboardShortcuts();
}

void AppDelegate::captureMainWindow()
{
    // With a main window already held it is only restyled; otherwise the first title match is
    // adopted, and it may be none.
    recordLaunchStep("mainWindowCapture");
    if (m_mainWindow) {
        applyTransparentTitleBarStyle(m_mainWindow);
        return;
    }
    m_mainWindow = findMainWindowByTitle();
    debugLine(QStringLiteral("Captured initial main window: %1").arg(QLatin1String(word(m_mainWindow))));
    if (m_mainWindow)
        applyTransparentTitleBarStyle(m_mainWindow);
}

// Rebuilt on each activation so the popover's Hide/Open choice follows the windows.
void AppDelegate::applicationDidBecomeActive() { updatePopoverContent(); }

void AppDelegate::applicationWillTerminate()
{
    // From here on eventFilter lets every close through, so quitting closes windows even with no
    // tray.
    m_terminating = true;
    recordLaunchStep("stopObservingVisibility");
    stopObservingVisibility();
    recordLaunchStep("removeKeyboardMonitor");
    // Set to null after deleting so the destructor's delete of the monitor does nothing.
    delete m_keyboardMonitor;
    m_keyboardMonitor = nullptr;
    recordLaunchStep("stopVideoWallpapers");
    const bool useLockScreen = SettingsStore::useLockScreen();
    VideoWallpaperManager& videos = VideoWallpaperManager::shared();
    // The list is taken before stopping so every running display is stopped in one call.
    const QList<QString> running = videos.runningDisplays();
    // With the lock-screen option the pictures from before the videos are not brought back.
    videos.stop(VideoWallpaperManager::DisplaySet(running.begin(), running.end()), !useLockScreen);
    recordLaunchStep("stopWebWallpapers");
    WebWallpaperManager::shared().stop();
    // The application waits for its worker threads as it ends: a lock-screen bake stops instead.
    LockScreenWallpaperService::shared().stopBakes();
}

// Any content window, even a hidden one, is brought forward; only when there is none is the main
// window opened. The answer is always true.
bool AppDelegate::applicationShouldHandleReopen()
{
    closePopoverIfShown();
    if (!nonWallpaperContentWindows().isEmpty())
        bringContentWindowsToFront();
    else
        openWindow();
    return true;
}

// MARK: tray icon and popover

bool AppDelegate::trayIsAvailable() const { return QSystemTrayIcon::isSystemTrayAvailable(); }

void AppDelegate::setActivationPolicy(ActivationPolicy policy)
{
    // Only recorded: openNewWindow and the background tray watch read it.
    m_activationPolicy = policy;
}

QIcon AppDelegate::menuBarIconImage()
{
    // Three tries in order: Symbol.png from the resources, then the "sparkles" symbol drawn white,
    // then a transparent 18×18 pixmap, so the tray never gets a null icon.
    QIcon icon;
    const QString asset = Paths::resourcesDir() + QStringLiteral("/Symbol.png");
    if (QFileInfo::exists(asset))
        icon = QIcon(asset);
    if (icon.isNull()) {
        AppLog::metal.error("Menu bar Symbol asset missing from bundle; using SF Symbol fallback");
        if (SymbolIcon::has(QStringLiteral("sparkles")))
            icon = SymbolIcon::icon(QStringLiteral("sparkles"), Qt::white);
    }
    if (icon.isNull()) {
        QPixmap empty(18, 18);
        empty.fill(Qt::transparent);
        icon = QIcon(empty);
    }
    // A template image: the tray may tint it to its own colours.
    icon.setIsMask(true);
    return icon;
}

QSystemTrayIcon* AppDelegate::makeStatusItem()
{
    // The icon is a child of the delegate; its clicks are passed on to statusItemActivated as an
    // int.
    auto* item = new QSystemTrayIcon(this);
    item->setIcon(menuBarIconImage());
    item->setToolTip(QStringLiteral("Corvana"));
    connect(item, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) { statusItemActivated(int(reason)); });
    item->show();
    return item;
}

void AppDelegate::statusItemActivated(int reason)
{
    // Both buttons toggle the popover.
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context)
        togglePopover();
}

void AppDelegate::ensureStatusItem()
{
    if (!m_statusItem) {
        m_statusItem = makeStatusItem();
        return;
    }
    m_statusItem->show();
    // Disconnecting first keeps a single connection: two would toggle the popover twice per click,
    // opening and at once closing it.
    disconnect(m_statusItem, &QSystemTrayIcon::activated, this, nullptr);
    connect(m_statusItem, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) { statusItemActivated(int(reason)); });
}

void AppDelegate::setupPopover()
{
    // Any earlier popover is deleted first; its close time is recorded in UTC for the reopen guard
    // in togglePopover.
    delete m_popover;
    m_popover = new StatusItemPopover(popoverSize);
    connect(m_popover, &StatusItemPopover::didClose, this,
            [this] { m_popoverClosedAt = QDateTime::currentDateTimeUtc(); });
    createPopoverHostingController();
}

std::unique_ptr<MenuBarPopoverView> AppDelegate::buildContentView()
{
    // Gives nothing until sharedAppModelContainer is set; callers then keep whatever view they
    // had.
    if (!sharedAppModelContainer)
        return nullptr;
    QPointer<AppDelegate> self(this);
    // Turns a member function into a popover action that closes the popover before calling it, and
    // does nothing once the delegate is gone.
    auto action = [self](void (AppDelegate::*operation)()) {
        return [self, operation] {
            if (!self)
                return;
            self->closePopoverIfShown();
            (self.data()->*operation)();
        };
    };
    MenuBarPopoverView::Inputs inputs;
    inputs.onOpenWindow = action(&AppDelegate::openWindow);
    inputs.onNewWindow = action(&AppDelegate::openNewWindow);
    inputs.onHideWindow = action(&AppDelegate::closeWindow);
    inputs.onPreferences = action(&AppDelegate::openPreferences);
    inputs.onCheckUpdates = action(&AppDelegate::checkForUpdates);
    inputs.onQuit = action(&AppDelegate::quitApp);
    // A window closed with its title bar's button is only hidden and still counts among the
    // content windows; the popover offers "Hide" only while one is shown (on screen or in the
    // task bar), and otherwise "Open", which shows the closed main window again.
    const QList<QWidget*> contentWindows = nonWallpaperContentWindows();
    // A minimised window still counts as visible here, so the popover then offers Hide.
    inputs.hasVisibleWindows = std::any_of(contentWindows.begin(), contentWindows.end(),
                                           [](const QWidget* window) { return window->isVisible(); });
    inputs.popoverWidth = popoverSize.width();
    inputs.popoverHeight = popoverSize.height();
    return std::make_unique<MenuBarPopoverView>(std::move(inputs), *sharedAppModelContainer);
}

void AppDelegate::createPopoverHostingController()
{
    // The controller takes ownership of the released view; an earlier controller without a parent
    // is deleted first.
    std::unique_ptr<MenuBarPopoverView> view = buildContentView();
    if (!view)
        return;
    if (m_popoverHostingController && !m_popoverHostingController->parent())
        delete m_popoverHostingController;
    m_popoverHostingController = new PopoverHostingController(view.release());
    if (m_popover)
        m_popover->setContentViewController(m_popoverHostingController);
}

void AppDelegate::updatePopoverContent()
{
    // Cleared first so a later window change can queue a refresh again even when no view can be
    // built now.
    m_popoverRefreshQueued = false;
    std::unique_ptr<MenuBarPopoverView> view = buildContentView();
    // Without a controller (when the model container was missing at setupPopover) no view is put
    // in place.
    if (!view || !m_popoverHostingController)
        return;
    m_popoverHostingController->setRootView(view.release());
}

bool AppDelegate::isPopoverShown() const { return m_popover && m_popover->isVisible(); }

void AppDelegate::closePopoverIfShown()
{
    if (isPopoverShown())
        m_popover->close();
}

QRect AppDelegate::statusItemAnchor() const
{
    // Without a tray icon the anchor is an empty rectangle.
    return m_statusItem ? m_statusItem->geometry() : QRect();
}

void AppDelegate::togglePopover()
{
    if (!m_statusItem)
        return;
    if (isPopoverShown()) {
        closePopoverIfShown();
        return;
    }
    // The guard swallows the click that follows an outside-click close: closed at 1000 ms and
    // clicked at 1120 ms gives 120 < 300, so it stays closed; clicked at 1400 ms it opens again.
    if (m_popoverClosedAt.isValid() && m_popoverClosedAt.msecsTo(QDateTime::currentDateTimeUtc()) < popoverReopenGuardMs)
        return;
    showPopover(statusItemAnchor());
}

void AppDelegate::showPopover(const QRect& anchor)
{
    if (isPopoverShown() || !m_popover)
        return;
    // Stray windows are closed and the content rebuilt before each showing.
    cleanupOrphanedWindows();
    updatePopoverContent();
    m_popover->show(anchor);
}

void AppDelegate::recreateStatusItemPreservingMenu()
{
    QPointer<AppDelegate> self(this);
    // Deferred with a zero timer so the swap runs after the current event (a popover action, a
    // tray click) has finished; the old icon is hidden and deleted later rather than at once.
    QTimer::singleShot(0, this, [self] {
        if (!self)
            return;
        self->closePopoverIfShown();
        if (self->m_statusItem) {
            self->m_statusItem->hide();
            self->m_statusItem->deleteLater();
            self->m_statusItem = nullptr;
        }
        self->m_statusItem = self->makeStatusItem();
    });
}

// MARK: windows

QString AppDelegate::windowClassName(const QWidget* window)
{
    // The widget's class name as its metaObject reports it, such as "QMainWindow" or "QMenu".
    QString name = QString::fromLatin1(window->metaObject()->className());
    // The toolkit's own tray-icon window is this program's status-bar window.
    if (name == QLatin1String("QSystemTrayIconSys"))
        name += QStringLiteral(" StatusBarWindow");
    return name;
}

int AppDelegate::windowLevel(const QWidget* window)
{
    // Only popup and tooltip windows get a level; every other type is 0.
    switch (window->windowType()) {
    case Qt::Popup:
    case Qt::ToolTip:
        return popUpMenuWindowLevel;
    default:
        return 0;
    }
}

QList<QWidget*> AppDelegate::nonWallpaperContentWindows() const
{
    QList<QWidget*> result;
    // The filters run in order. A QMenu is dropped by its class word; a window titled "Wallpaper
    // Editor" is kept at once; an untitled window with no child widget is dropped; an untitled one
    // with content is kept only while visible or minimised; a titled one is kept even when hidden.
    for (QWidget* window : applicationWindows()) {
        if (isWallpaperWindow(window))
            continue;
        if (classNameHasAuxiliaryWord(windowClassName(window)))
            continue;
        if (hasAuxiliaryLevel(windowLevel(window)))
            continue;
        const QString title = window->windowTitle();
        if (title == mainWindowTitle || title == editorWindowTitle || title == marketplaceWindowTitle) {
            result.append(window);
            continue;
        }
        if (title.isEmpty() && !hasContentView(window))
            continue;
        if (!title.isEmpty() || window->isVisible() || window->isMinimized())
            result.append(window);
    }
    return result;
}

void AppDelegate::applyTransparentTitleBarStyle(QWidget* window)
{
    // The window manager draws the frame on X11; the content keeps the whole window and the
    // window is never brought back by a session restore.
    if (!window)
        return;
    // Only recorded as a dynamic property on the widget; the window itself is not changed here.
    window->setProperty("corvanaTitleBarStyle", QStringLiteral("transparent"));
}

void AppDelegate::showWindow(QWidget* window)
{
    // Only the minimised flag is cleared, so a maximised or full-screen state is kept.
    if (window->isMinimized())
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    applyTransparentTitleBarStyle(window);
    window->show();
    window->raise();
    activateOnceShown(window);
}

QWidget* AppDelegate::createMainWindow()
{
    auto* window = new QMainWindow;
    // The mark lets the destructor find and delete the windows made here.
    window->setProperty("corvanaMainView", true);
    window->setCentralWidget(new MainView(window));
    window->setWindowTitle(mainWindowTitle);
    applyTransparentTitleBarStyle(window);
    window->setMinimumSize(mainWindowMinimumSize);
    window->resize(mainWindowContentSize);
    // The delegate filters this window's close events; see eventFilter.
    window->installEventFilter(this);
    // Centred in the available area of the screen under the mouse: an area of (0, 0, 1920, 1080)
    // and a 900×650 frame give (510, 215). Else it is centred on the primary screen; with no
    // screen it keeps its position.
    if (QScreen* screen = AutomationManager::screenUnderMouse()) {
        const QRect visible = screen->availableGeometry();
        const QSize frame = window->frameGeometry().size();
        window->move(visible.topLeft()
                     + QPoint((visible.width() - frame.width()) / 2, (visible.height() - frame.height()) / 2));
    } else if (QScreen* primary = QGuiApplication::primaryScreen()) {
        QRect frame = window->frameGeometry();
        frame.moveCenter(primary->availableGeometry().center());
        window->move(frame.topLeft());
    }
    return window;
}

void AppDelegate::ensureMainWindowExists()
{
    debugLine(QStringLiteral("ensureMainWindowExists called"));
    // A minimised retained window is not used here; it goes on to the title search below, which
    // can find that same window and restore it.
    if (m_mainWindow && !m_mainWindow->isMinimized()) {
        debugLine(QStringLiteral("Using retained main window - title: '%1', isVisible: %2")
                      .arg(m_mainWindow->windowTitle(), QLatin1String(word(m_mainWindow->isVisible()))));
        showWindow(m_mainWindow);
        debugLine(QStringLiteral("Retained window shown - isVisible: %1, isKeyWindow: %2")
                      .arg(QLatin1String(word(m_mainWindow->isVisible())),
                           QLatin1String(word(m_mainWindow->isActiveWindow()))));
        return;
    }
    // A window made elsewhere is adopted and its close events filtered like those of a window made
    // here.
    if (QWidget* existing = findMainWindowByTitle()) {
        debugLine(QStringLiteral("Found existing Corvana window - isVisible: %1")
                      .arg(QLatin1String(word(existing->isVisible()))));
        m_mainWindow = existing;
        existing->installEventFilter(this);
        showWindow(existing);
        debugLine(QStringLiteral("Existing window shown - isVisible: %1")
                      .arg(QLatin1String(word(existing->isVisible()))));
        return;
    }
    debugLine(QStringLiteral("Creating new window"));
    m_mainWindow = createMainWindow();
    debugLine(QStringLiteral("New window created - frame: %1").arg(rectText(m_mainWindow->frameGeometry())));
    m_mainWindow->show();
    m_mainWindow->raise();
    activateOnceShown(m_mainWindow);
    debugLine(QStringLiteral("New window shown - isVisible: %1, isKeyWindow: %2")
                  .arg(QLatin1String(word(m_mainWindow->isVisible())),
                       QLatin1String(word(m_mainWindow->isActiveWindow()))));
}

bool AppDelegate::eventFilter(QObject* watched, QEvent* event)
{
    // Without a tray there is no way back to a hidden window: the user closing a main window
    // then puts it into the task bar instead. A close the program asks for itself (as when
    // quitting) goes on.
    if (event->type() == QEvent::Close && event->spontaneous() && !trayIsAvailable()) {
        auto* window = qobject_cast<QWidget*>(watched);
        if (window && window->isWindow() && !m_terminating) {
            // Returning true stops the close; the window goes to the task bar instead.
            event->ignore();
            window->showMinimized();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void AppDelegate::openWindow()
{
    closePopoverIfShown();
    // The status icon is remade each time the main window is opened, even when the policy was
    // already Regular.
    setActivationPolicy(ActivationPolicy::Regular);
    recreateStatusItemPreservingMenu();
    ensureMainWindowExists();
    // A second activation; while one is waiting for the window to be exposed, no other is added.
    if (m_mainWindow)
        activateOnceShown(m_mainWindow);
    VideoWallpaperManager::shared().ensureVisible();
}

void AppDelegate::openNewWindow()
{
    closePopoverIfShown();
    // Unlike openWindow, the status icon is remade only when leaving background mode, and a new
    // window is made even when one exists.
    if (m_activationPolicy != ActivationPolicy::Regular) {
        setActivationPolicy(ActivationPolicy::Regular);
        recreateStatusItemPreservingMenu();
    }
    QWidget* window = createMainWindow();
    window->show();
    window->raise();
    activateOnceShown(window);
    updatePopoverContent();
    VideoWallpaperManager::shared().ensureVisible();
}

void AppDelegate::closeWindow()
{
    closePopoverIfShown();
    // Checked at each call: a tray host that went away since launch makes this path minimise
    // instead.
    if (!trayIsAvailable()) {
        // No tray host: a hidden window could never be opened again, so the windows only go to
        // the task bar and the program stays in the foreground.
        AppLog::wallpaper.info("no system tray: windows are minimised instead of hidden");
        for (QWidget* window : nonWallpaperContentWindows())
            window->showMinimized();
        return;
    }
    // Observers of appWillEnterBackground hear of it 100 ms before the windows close.
    NotificationCenter::defaultCenter().post(NotificationNames::appWillEnterBackground);
    QPointer<AppDelegate> self(this);
    QTimer::singleShot(100, this, [self] {
        if (self)
            self->enterBackgroundAfterDelay();
    });
}

void AppDelegate::enterBackgroundAfterDelay()
{
    // Closing hides the windows (they still count as content windows afterwards); the main window
    // is forgotten so the next open finds one by title or makes a new one.
    for (QWidget* window : nonWallpaperContentWindows())
        window->close();
    m_mainWindow = nullptr;
    setActivationPolicy(ActivationPolicy::Accessory);
    recreateStatusItemPreservingMenu();
    CacheManager::shared().clearBackgroundModeCaches();
    VideoWallpaperManager::shared().ensureVisible();
    // Started on every entry into background mode.
    watchTrayWhileInBackground();
}

void AppDelegate::watchTrayWhileInBackground()
{
    // Without a tray icon nothing could bring the program back, so the main window returns when
    // the tray host goes away.
    if (!m_trayWatch) {
        // Made once and reused across entries into background mode; it polls every 2 s.
        m_trayWatch = new QTimer(this);
        m_trayWatch->setInterval(2000);
        connect(m_trayWatch, &QTimer::timeout, this, [this] {
            // Leaving background mode by any other way stops the watch on its next tick.
            if (m_activationPolicy != ActivationPolicy::Accessory) {
                m_trayWatch->stop();
                return;
            }
            if (trayIsAvailable())
                return;
            m_trayWatch->stop();
            AppLog::wallpaper.info("system tray gone: the main window comes back");
            openWindow();
        });
    }
    m_trayWatch->start();
}

void AppDelegate::bringContentWindowsToFront()
{
    closePopoverIfShown();
    // The windows come forward a moment from now, which at launch can be a second or two later
    // (the event loop is busy starting up). A window the user minimised meanwhile stays minimised:
    // only what was minimised when this was asked comes back.
    QList<QPointer<QWidget>> shownWhenAsked;
    // Only windows that were not minimised when asked are remembered; a window minimised before
    // this call is restored later, while one minimised within the 50 ms stays minimised.
    for (QWidget* window : nonWallpaperContentWindows())
        if (!window->isMinimized())
            shownWhenAsked.append(window);
    QPointer<AppDelegate> self(this);
    QTimer::singleShot(50, this, [self, shownWhenAsked] {
        if (!self)
            return;
        const auto minimisedSinceAsked = [&shownWhenAsked](QWidget* window) {
            return window && shownWhenAsked.contains(window) && isMinimisedNow(window);
        };
        // Uses the held main window, or else the title search; the main window is shown or made
        // unless it was minimised since the call.
        if (!minimisedSinceAsked(self->m_mainWindow ? self->m_mainWindow.data() : findMainWindowByTitle()))
            self->ensureMainWindowExists();
        const QList<QWidget*> windows = self->nonWallpaperContentWindows();
        for (QWidget* window : windows) {
            if (minimisedSinceAsked(window))
                continue;
            if (window->isMinimized())
                window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
            window->show();
            window->raise();
        }
    });
}

// Closes visible windows that are untitled or have VisualEffect or Backdrop in their class name,
// sparing the active window, the main window, the named windows and auxiliary ones.
void AppDelegate::cleanupOrphanedWindows()
{
    const QWidget* key = QApplication::activeWindow();
    for (QWidget* window : applicationWindows()) {
        const QString title = window->windowTitle();
        const QString className = windowClassName(window);
        if (isWallpaperWindow(window) || title == mainWindowTitle || title == editorWindowTitle
            || title.contains(marketplaceWindowTitle) || classNameHasAuxiliaryWord(className)
            || hasAuxiliaryLevel(windowLevel(window)))
            continue;
        // Only windows on screen: hidden untitled widgets are parts that other code keeps.
        if (!window->isVisible())
            continue;
        const bool orphan = className.contains(QLatin1String("VisualEffect")) || title.isEmpty()
            || className.contains(QLatin1String("Backdrop"));
        if (!orphan || window == key || window == m_mainWindow)
            continue;
        debugLine(QStringLiteral("Closing orphaned window: %1").arg(className));
        window->hide();
        window->close();
    }
}

void AppDelegate::clearSavedApplicationState()
{
    // The path is built as "<support>/Saved Application State/<desktop file name>.savedState"; an
    // empty desktop file name or no support folder leaves nothing to clear.
    const QString identifier = QGuiApplication::desktopFileName();
    const std::optional<QUrl> support = applicationSupportBaseURL();
    if (identifier.isEmpty() || !support)
        return;
    const QString path = support->toLocalFile() + QStringLiteral("/Saved Application State/") + identifier
        + QStringLiteral(".savedState");
    if (!QFileInfo::exists(path))
        return;
    QDir dir(path);
    if (dir.removeRecursively())
        debugLine(QStringLiteral("Cleared saved application state"));
    else
        AppLog::wallpaper.error("Could not clear saved application state: the folder could not be removed");
}

void AppDelegate::startObservingVisibility()
{
    // Stopping first makes a second start leave a single set of connections.
    stopObservingVisibility();
    m_visibilityObserver = new WindowVisibilityObserver(this);
    auto refresh = [this] {
        // Several window changes of one user action rebuild the popover once.
        if (m_popoverRefreshQueued)
            return;
        m_popoverRefreshQueued = true;
        // Queued so the rebuild runs after the current event; updatePopoverContent clears the flag
        // as it starts, so the next change can queue again.
        QMetaObject::invokeMethod(this, [this] { updatePopoverContent(); }, Qt::QueuedConnection);
    };
    WindowVisibilityObserver* o = m_visibilityObserver;
    m_observers = {
        connect(o, &WindowVisibilityObserver::applicationDidHide, this, refresh),
        connect(o, &WindowVisibilityObserver::applicationDidUnhide, this, refresh),
        connect(o, &WindowVisibilityObserver::windowDidBecomeKey, this, refresh),
        connect(o, &WindowVisibilityObserver::windowDidResignKey, this, refresh),
        connect(o, &WindowVisibilityObserver::windowDidMiniaturize, this, refresh),
        connect(o, &WindowVisibilityObserver::windowDidDeminiaturize, this, refresh),
        connect(o, &WindowVisibilityObserver::windowWillClose, this, refresh),
    };
}

void AppDelegate::stopObservingVisibility()
{
    // Each connection is dropped explicitly before the observer is deleted.
    for (const QMetaObject::Connection& c : std::as_const(m_observers))
        disconnect(c);
    m_observers.clear();
    delete m_visibilityObserver;
}

// MARK: hide-window shortcut

void AppDelegate::setupKeyboardShortcuts()
{
    // Any earlier monitor is replaced by one built from the shortcut now in the settings.
    delete m_keyboardMonitor;
    const KeyboardShortcut shortcut = SettingsStore::hideWindowShortcut();
    QPointer<AppDelegate> self(this);
    m_keyboardMonitor = new HideWindowKeyMonitor(shortcut, [self] {
        // The switch runs after the key press has been consumed.
        QTimer::singleShot(0, self, [self] {
            // The hide acts only when at least one content window exists.
            if (self && !self->nonWallpaperContentWindows().isEmpty())
                self->closeWindow();
        });
    }, this);
    // The settings observer is added only once; each change then rebuilds the monitor through this
    // method.
    if (!m_shortcutObserverInstalled) {
        m_shortcutObserverInstalled = true;
        NotificationCenter::defaultCenter().addObserver(NotificationNames::hideWindowShortcutChanged, this,
                                                        [self](const Notification&) {
                                                            if (self)
                                                                self->setupKeyboardShortcuts();
                                                        });
    }
}

// MARK: screen-saver module

QDateTime AppDelegate::bundleModificationDate(const QString& path)
{
    // A missing path gives an invalid date. For a folder the newest file anywhere under it counts,
    // and a folder with no files gives its own date.
    const QFileInfo info(path);
    if (!info.exists())
        return {};
    if (!info.isDir())
        return info.lastModified();
    // A folder's own date changes only when entries come or go; its files tell the build's age.
    QDateTime latest;
    QDirIterator it(path, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QDateTime date = it.fileInfo().lastModified();
        if (date.isValid() && (!latest.isValid() || date > latest))
            latest = date;
    }
    return latest.isValid() ? latest : info.lastModified();
}

bool AppDelegate::installScreensaver(const QString& sourceBundle, const QString& targetFolder)
{
    // Answers true only when a copy was put in place; a missing source, an installed copy not
    // older than the source or any failure answers false.
    const QFileInfo source(sourceBundle);
    if (!source.exists()) {
        AppLog::wallpaper.info("screen saver module not installed: %{public}s is missing", sourceBundle);
        return false;
    }
    QDir().mkpath(targetFolder);
    const QString target = targetFolder + QLatin1Char('/') + source.fileName();
    const QFileInfo installed(target);
    // Example: a source whose newest file is from 10:05 against an installed copy from 10:00 is
    // copied again; equal dates skip the copy.
    if (installed.exists() || installed.isSymLink()) {
        const QDateTime sourceDate = bundleModificationDate(sourceBundle);
        const QDateTime targetDate = bundleModificationDate(target);
        // An unreadable date counts as the distant past.
        if (!sourceDate.isValid() || (targetDate.isValid() && sourceDate <= targetDate))
            return false;
    }
    // The copy goes under a hidden, unique name in the target folder and replaces the installed
    // one only once complete, so a failed copy leaves the old module in place.
    const QString temporary = targetFolder + QStringLiteral("/.") + source.fileName() + QStringLiteral(".partial-")
        + QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (!copyTree(sourceBundle, temporary)) {
        removePath(temporary);
        AppLog::wallpaper.error("screen saver module could not be copied to %{public}s", targetFolder);
        return false;
    }
    removePath(target);
    // The old module is removed just before the rename, so a failed rename leaves none installed.
    if (!QDir().rename(temporary, target)) {
        removePath(temporary);
        AppLog::wallpaper.error("screen saver module could not be put in place at %{public}s", target);
        return false;
    }
    return true;
}

void AppDelegate::installScreensaverIfNeeded()
{
    const std::optional<QUrl> support = applicationSupportBaseURL();
    if (!support)
        return;
    // Copied from the program's resources to "<support>/Screen Savers"; with no support folder
    // nothing happens.
    installScreensaver(Paths::resourcesDir() + QStringLiteral("/Corvana Screensaver.saver"),
                       support->toLocalFile() + QStringLiteral("/Screen Savers"));
}

// MARK: menu actions

void AppDelegate::openPreferences()
{
    // The popover is closed by the popover action's wrapper, not here; the settings notification
    // is posted only after the main window exists.
    setActivationPolicy(ActivationPolicy::Regular);
    recreateStatusItemPreservingMenu();
    ensureMainWindowExists();
    NotificationCenter::defaultCenter().post(NotificationNames::navigateToSettings);
    updatePopoverContent();
}

void AppDelegate::checkForUpdates()
{
    closePopoverIfShown();
    // The result is shown by the presenter set in the constructor.
    UpdateManager::shared().checkForUpdates();
}

void AppDelegate::togglePauseWallpaper()
{
    VideoWallpaperManager& videos = VideoWallpaperManager::shared();
    const QList<QString> displays = videos.runningDisplays();
    if (!displays.isEmpty()) {
        // A user pause is always resumed; otherwise playback is paused when any running player has
        // a non-zero rate, and resumed when all are at rest.
        if (videos.pausedByUser()) {
            videos.resume();
        } else {
            const bool playing = std::any_of(displays.begin(), displays.end(), [&videos](const QString& id) {
                WallpaperPlayerView* player = videos.player(id);
                return player && player->rate() != 0.0;
            });
            if (playing)
                videos.pause();
            else
                videos.resume();
        }
    }
    // The popover is refreshed even when no display is running.
    updatePopoverContent();
}

void AppDelegate::stopWallpaper()
{
    VideoWallpaperManager& videos = VideoWallpaperManager::shared();
    const QList<QString> displays = videos.runningDisplays();
    if (!displays.isEmpty())
        videos.stop(VideoWallpaperManager::DisplaySet(displays.begin(), displays.end()), true);
    updatePopoverContent();
}

// Only ends the event loop; the termination work lives in applicationWillTerminate.
void AppDelegate::quitApp() { QCoreApplication::quit(); }
