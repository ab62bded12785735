#pragma once
#include "Models/AutomationRule.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class DesktopActivityWatcher;
class QScreen;
class QTimer;

// Pauses the desktop video while an application of the user's list is in front, and lets it run
// again when another application comes to the front. It learns the front application from the
// window manager's activation changes and by asking every 1.5 s, decides by the application's id,
// and acts 0.2 s later through the engine's pause and resume. It acts only when the decision
// changes, and only on a pause of its own: a pause it did not make is never undone, a resume by
// anyone else ends its pause, and while a sleep, battery or full-screen pause is on it waits for
// that to end before letting the video run. The master switch "settings.automation.enabled" is
// read at every event. One shared instance; main thread only.
class AutomationManager : public QObject {
    Q_OBJECT
public:
    // One automation rule as stored in the settings.
    using Rule = AutomationRule;

    // What the manager needs of playback; the engine's by default.
    struct Playback {
        std::function<bool()> pausedByUser;   // a pause asked for (by the user or by this manager)
        std::function<bool()> pausedBySystem; // sleep, battery or full screen
        std::function<void()> pause;
        std::function<void()> resume;
    };

    static AutomationManager& shared();
    explicit AutomationManager(QObject* parent = nullptr);
    ~AutomationManager() override;

    // The ids of the applications that pause playback; setting stores them under
    // "settings.automation.pauseBundles".
    QStringList pauseBundles() const { return m_pauseBundles; }
    void setPauseBundles(const QStringList& bundles);

    // Installs the watcher and the 1.5 s poll (again, replacing the previous ones).
    void start();
    void stop();
    bool isRunning() const { return m_running; }

    // "<id>|pause" or "<id>|run".
    static QString decisionKey(const QString& bundleId, bool pause);
    // The decision for the application in front: scheduled 0.2 s later when its key differs from
    // the one recorded last (the key is recorded when scheduled; a later decision replaces one
    // still waiting).
    void handleActivation(const QString& bundleId);
    // Playback's pause state changed (anyone's pause or resume).
    void playbackStateChanged();

    std::optional<QString> lastAppliedKey() const { return m_lastKey; }
    // A decision is scheduled and its 0.2 s have not passed yet.
    bool decisionPending() const { return m_waiting > 0; }
    // This manager's pause is on.
    bool holdsPause() const { return m_holding; }
    // A "run" decision waits for a system pause to end.
    bool waitsToResume() const { return m_waitingToResume; }

    void setPlayback(Playback playback) { m_playback = std::move(playback); }
    // Where the id of the front application comes from (the X display by default).
    void setFrontmostSource(std::function<std::optional<QString>()> source) { m_frontmost = std::move(source); }
    static constexpr int pollIntervalMs = 1500;
    static constexpr int actionDelayMs = 200;

    // The screen under the pointer, else none.
    static QScreen* screenUnderMouse();

private:
    void poll();
    void act(bool pause);

    QStringList m_pauseBundles;
    bool m_running = false;
    QPointer<QTimer> m_pollTimer;
    QPointer<DesktopActivityWatcher> m_watcher;
    std::optional<QString> m_lastKey;
    quint64 m_scheduled = 0;
    int m_waiting = 0;
    bool m_holding = false;
    bool m_waitingToResume = false;
    Playback m_playback;
    std::function<std::optional<QString>()> m_frontmost;
};
