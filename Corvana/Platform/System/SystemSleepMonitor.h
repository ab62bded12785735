#pragma once
#include <QObject>

// Sleep and wake of the machine and of its screens. The machine: logind's PrepareForSleep signal
// on the system bus (true before sleeping, false after waking), accepted only from the bus name
// "org.freedesktop.login1". The screens: the session's screen saver ActiveChanged signal
// ("org.freedesktop.ScreenSaver"), active meaning the screens went dark.
class SystemSleepMonitor : public QObject {
    Q_OBJECT
public:
    static SystemSleepMonitor& shared();

Q_SIGNALS:
    void willSleep();
    void didWake();
    void screensDidSleep();
    void screensDidWake();

private Q_SLOTS:
    void onPrepareForSleep(bool sleeping);
    void onScreenSaverActiveChanged(bool active);

private:
    SystemSleepMonitor();
};
