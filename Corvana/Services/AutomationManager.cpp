/*
 * Implements the automation manager: the constructor points the playback callbacks at the engine's
 * shared instance, sets the front-window source and subscribes to the engine's pause-state
 * notification. start installs a watcher and a repeating timer, and both call poll, which hands
 * the front application's id to handleActivation. That schedules act after a delay and tags the
 * call with a ticket, so only the newest decision runs. act and playbackStateChanged share
 * m_holding and m_waitingToResume to track whether the pause is this manager's own and whether a
 * resume must wait for a system pause to end.
 */
#include "AutomationManager.h"

#include "Media/VideoProcessing/VideoWallpaperManager.h"
#include "Platform/NotificationCenter.h"
#include "Platform/Windowing/DesktopActivityWatcher.h"
#include "Platform/X11/RunningApplications.h"
#include "Utilities/AppLog.h"
#include "Utilities/NotificationNames.h"
#include "Utilities/SettingsStore.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <memory>

// ---- The manager ------------------------------------------------------------------------------

AutomationManager& AutomationManager::shared()
{
    static AutomationManager* instance = new AutomationManager;
    return *instance;
}

AutomationManager::AutomationManager(QObject* parent)
    : QObject(parent)
    , m_pauseBundles(SettingsStore::loadPauseBundles())
{
    // The callbacks ask the engine at every call, so the pause state is never cached here.
    m_playback.pausedByUser = [] { return VideoWallpaperManager::shared().pausedByUser(); };
    m_playback.pausedBySystem = [] {
        const VideoWallpaperManager& engine = VideoWallpaperManager::shared();
        return engine.pausedDueToSleep() || engine.pausedBySystemActivity();
    };
    m_playback.pause = [] { VideoWallpaperManager::shared().pause(); };
    m_playback.resume = [] { VideoWallpaperManager::shared().resume(); };
    // One connection for every poll; the front window is described only when it changes.
    m_frontmost = [front = std::make_shared<RunningApplications::FrontmostBundleId>()] { return front->current(); };
    // Any pause or resume in the engine, including this manager's own, comes back through
    // playbackStateChanged.
    NotificationCenter::defaultCenter().addObserver(NotificationNames::videoWallpaperPauseStateChanged, this,
                                                    [this](const Notification&) { playbackStateChanged(); });
}

AutomationManager::~AutomationManager() { stop(); }

void AutomationManager::setPauseBundles(const QStringList& bundles)
{
    m_pauseBundles = bundles;
    m_pauseBundles.removeDuplicates();
    SettingsStore::setValue(SettingsStore::Keys::pauseBundles, QVariant(m_pauseBundles));
}

QString AutomationManager::decisionKey(const QString& bundleId, bool pause)
{
    return bundleId + (pause ? QStringLiteral("|pause") : QStringLiteral("|run"));
}

void AutomationManager::start()
{
    // A second start first tears down the old watcher and timer, so polls are never doubled.
    if (m_running)
        stop();
    m_running = true;
    m_watcher = new DesktopActivityWatcher(this);
    // A change of workspace alone carries no application: the next poll sees the new front one.
    connect(m_watcher, &DesktopActivityWatcher::activeWindowChanged, this, &AutomationManager::poll);
    m_pollTimer = new QTimer(this);
    m_pollTimer->setInterval(pollIntervalMs);
    connect(m_pollTimer, &QTimer::timeout, this, &AutomationManager::poll);
    m_pollTimer->start();
}

void AutomationManager::stop()
{
    m_running = false;
    // Deleting through the QPointers does nothing when nothing was started, and they read null
    // afterwards, so the destructor's stop after an earlier stop deletes nothing twice.
    delete m_watcher.data();
    delete m_pollTimer.data();
}

void AutomationManager::poll()
{
    if (!SettingsStore::automationEnabled() || !m_frontmost)
        return;
    if (const auto bundleId = m_frontmost(); bundleId && !bundleId->isEmpty())
        handleActivation(*bundleId);
}

void AutomationManager::handleActivation(const QString& bundleId)
{
    const bool shouldPause = m_pauseBundles.contains(bundleId);
    const QString key = decisionKey(bundleId, shouldPause);
    // Repeated polls of the same application give the same key, for example "x|pause", and end
    // here.
    if (m_lastKey == key)
        return;
    m_lastKey = key;
    // Three activations within 200 ms get tickets 1, 2 and 3. Only the callback holding 3 matches
    // m_scheduled and acts, and m_waiting is back to 0 once all three have fired.
    const quint64 ticket = ++m_scheduled;
    ++m_waiting;
    QTimer::singleShot(actionDelayMs, this, [this, ticket, shouldPause] {
        --m_waiting;
        if (ticket == m_scheduled) // a later decision replaced this one
            act(shouldPause);
    });
}

void AutomationManager::act(bool pause)
{
    // A callback that is not set counts as not paused.
    const bool system = m_playback.pausedBySystem && m_playback.pausedBySystem();
    const bool user = m_playback.pausedByUser && m_playback.pausedByUser();
    if (pause) {
        // A pause decision cancels any resume still waiting for a system pause.
        m_waitingToResume = false;
        // Only playback that nothing pauses is paused, and then the pause is ours.
        if (m_holding || user || system)
            return;
        m_holding = true;
        if (m_playback.pause)
            m_playback.pause();
        return;
    }
    if (!m_holding)
        return;
    // The resume is deferred, and playbackStateChanged calls act(false) once the system pause has
    // ended.
    if (system) {
        m_waitingToResume = true;
        return;
    }
    m_holding = false;
    m_waitingToResume = false;
    if (m_playback.resume)
        m_playback.resume();
}

void AutomationManager::playbackStateChanged()
{
    if (!m_holding)
        return;
    // While this manager holds its pause, pausedByUser reads false only after someone else resumed
    // playback.
    if (m_playback.pausedByUser && !m_playback.pausedByUser()) {
        // Someone else let the video run: the pause is no longer ours to end.
        m_holding = false;
        m_waitingToResume = false;
        return;
    }
    if (m_waitingToResume && !(m_playback.pausedBySystem && m_playback.pausedBySystem()))
        act(false);
}

QScreen* AutomationManager::screenUnderMouse()
{
    // A pointer that lies outside every screen's geometry, such as in a gap between screens, gives
    // nullptr.
    const QPoint pointer = QCursor::pos();
    for (QScreen* screen : QGuiApplication::screens())
        if (screen->geometry().contains(pointer))
            return screen;
    return nullptr;
}
