#pragma once
#include "Platform/X11/WindowList.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QTimer>

class DesktopActivityWatcher;


// Decides from time to time whether animation should pause, because the computer runs on
// battery or because another application's window covers a whole screen, and posts
// "systemShouldPauseAnimation" / "systemShouldResumeAnimation" only when that decision changes.
// It pauses nothing itself.
class SystemActivityMonitor : public QObject {
    Q_OBJECT
public:
    static SystemActivityMonitor& shared();
    // Takes the pause settings as they are now; the shared instance is made on first use.
    explicit SystemActivityMonitor(QObject* parent = nullptr);
    ~SystemActivityMonitor() override;

    static constexpr int kPollIntervalMs = 30000;

    // Begins monitoring (a clean restart when already running): the 30 s poll, a new evaluation
    // whenever another window becomes active or the workspace changes, and one evaluation right
    // after start returns.
    void start();
    void stop();
    bool isRunning() const { return m_powerTimer != nullptr; }

    // The settings' General tab sets these when the user flips the switches; the next evaluation
    // uses them.
    bool autoPauseOnBattery;
    bool autoPauseOnFullscreen;

    // The last decision announced (true: should pause).
    bool lastPausedDecision() const { return m_lastPausedDecision; }

    // Takes the decision now and posts when it changed. The poll and the window triggers call it.
    void evaluateAndNotify();

    bool isOnBatteryPower() const;
    bool isAnyAppFullscreen() const;

    // The full-screen rule over a window list (front to back) and the screens' sizes: an ordinary
    // window with alpha above 0.8 whose size is within one pixel of a screen's size, or that the
    // window manager shows in full-screen state, owned by another program than ours (`ownPid`).
    // Windows whose owner is unknown do not count.
    static bool isForeignWindowFullscreen(const QList<WindowList::WindowInfo>& windows,
                                          const QList<QSize>& screenSizes, qint64 ownPid);

private:
    QPointer<QTimer> m_powerTimer;
    DesktopActivityWatcher* m_watcher = nullptr;
    bool m_lastPausedDecision = false;
};
