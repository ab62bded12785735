/*
 * Takes one pause decision from the two setting flags, the power source and the on-screen windows,
 * and posts a pause or resume notification only when that decision differs from the last one
 * posted. start creates a desktop-activity watcher and a 30 s timer, both children of this object,
 * and both trigger evaluateAndNotify. stop deletes them, and the destructor calls stop. The last
 * decision starts as false, so the first evaluation posts only if it finds a reason to pause.
 */
#include "SystemActivityMonitor.h"

#include "NotificationNames.h"
#include "Platform/NotificationCenter.h"
#include "Platform/Power/PowerSource.h"
#include "Platform/Windowing/DesktopActivityWatcher.h"
#include "SettingsStore.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <cmath>
#include <cstdlib>

namespace {
// The program's own windows, by the class name the toolkit gives them, when they name no process.
const QString kOwnWindowClass = QStringLiteral("Corvana");

// The tolerance is one pixel on each side. For example, a 1919 x 1080 window on a 1920 x 1080
// screen matches, but 1918 x 1080 does not.
bool sameSizeWithin1(const QSize& window, const QSize& screen)
{
    return std::abs(window.width() - screen.width()) <= 1 && std::abs(window.height() - screen.height()) <= 1;
}
}

SystemActivityMonitor& SystemActivityMonitor::shared()
{
    // Created on first use and never deleted, so its destructor does not run at exit.
    static SystemActivityMonitor* instance = new SystemActivityMonitor;
    return *instance;
}

SystemActivityMonitor::SystemActivityMonitor(QObject* parent)
    : QObject(parent), autoPauseOnBattery(SettingsStore::pauseOnBattery()),
      autoPauseOnFullscreen(SettingsStore::pauseOnFullscreen())
{
}

SystemActivityMonitor::~SystemActivityMonitor() { stop(); }

void SystemActivityMonitor::start()
{
    // Tearing down first means a second start does not leave two watchers and two timers
    // triggering evaluations.
    stop();
    m_watcher = new DesktopActivityWatcher(this);
    connect(m_watcher, &DesktopActivityWatcher::activeWindowChanged, this, &SystemActivityMonitor::evaluateAndNotify);
    connect(m_watcher, &DesktopActivityWatcher::activeSpaceChanged, this, &SystemActivityMonitor::evaluateAndNotify);

    m_powerTimer = new QTimer(this);
    m_powerTimer->setInterval(kPollIntervalMs);
    connect(m_powerTimer, &QTimer::timeout, this, &SystemActivityMonitor::evaluateAndNotify);
    m_powerTimer->start();

    // The queued call runs the first evaluation once the event loop gets control, after start has
    // returned.
    QMetaObject::invokeMethod(this, &SystemActivityMonitor::evaluateAndNotify, Qt::QueuedConnection);
}

void SystemActivityMonitor::stop()
{
    // m_powerTimer is a QPointer, so deleting the timer resets it to null, and isRunning then
    // reports false.
    delete m_watcher;
    m_watcher = nullptr;
    delete m_powerTimer;
}

void SystemActivityMonitor::evaluateAndNotify()
{
    bool shouldPause = false;
    if (autoPauseOnBattery)
        shouldPause = isOnBatteryPower();
    // The window test runs whenever its setting is on, also when battery already decided.
    if (autoPauseOnFullscreen && isAnyAppFullscreen())
        shouldPause = true;
    // Only changes are posted. Repeated polls with the same result stay silent.
    if (shouldPause == m_lastPausedDecision)
        return;
    m_lastPausedDecision = shouldPause;
    NotificationCenter::defaultCenter().post(shouldPause ? NotificationNames::systemShouldPauseAnimation
                                                         : NotificationNames::systemShouldResumeAnimation);
}

bool SystemActivityMonitor::isOnBatteryPower() const { return PowerSource::isOnBattery(); }

bool SystemActivityMonitor::isAnyAppFullscreen() const
{
    QList<QSize> screens;
    // Without a GUI application there are no screens to read, and the test then reports no
    // full-screen window.
    if (qGuiApp)
        for (const QScreen* screen : QGuiApplication::screens())
            screens.append(screen->geometry().size());
    if (screens.isEmpty())
        return false;
    return isForeignWindowFullscreen(WindowList::onScreenWindows(), screens, QCoreApplication::applicationPid());
}

bool SystemActivityMonitor::isForeignWindowFullscreen(const QList<WindowList::WindowInfo>& windows,
                                                      const QList<QSize>& screenSizes, qint64 ownPid)
{
    for (const WindowList::WindowInfo& window : windows) {
        // Windows outside the normal layer are skipped, and so are windows with alpha of 0.8 or
        // less. Alpha of exactly 0.8 does not count.
        if (!window.isNormalLayer || !(window.alpha > 0.8))
            continue;
        bool covers = window.isFullscreenState;
        for (const QSize& screen : screenSizes)
            covers = covers || sameSizeWithin1(window.size, screen);
        if (!covers)
            continue;
        // With a known process id, only another process's window counts. Without one, the window
        // class decides, and an empty class does not count.
        if (window.pid) {
            if (*window.pid != ownPid)
                return true;
        } else if (!window.windowClass.isEmpty() && window.windowClass != kOwnWindowClass) {
            return true;
        }
    }
    return false;
}
