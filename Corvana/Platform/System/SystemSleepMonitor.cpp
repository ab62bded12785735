/*
 * Turns two D-Bus signals, logind's PrepareForSleep and the session screen saver's ActiveChanged,
 * into the four Qt signals of one shared monitor.
 */
#include "SystemSleepMonitor.h"

#include <QDBusConnection>

SystemSleepMonitor& SystemSleepMonitor::shared()
{
    // Made on the first call and never deleted, so its bus connections last for the whole process.
    static SystemSleepMonitor* instance = new SystemSleepMonitor;
    return *instance;
}

SystemSleepMonitor::SystemSleepMonitor()
{
    // The results of both connects go unchecked: when a bus or its service is missing, those
    // signals simply never come.
    QDBusConnection::systemBus().connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                                         QStringLiteral("org.freedesktop.login1.Manager"),
                                         QStringLiteral("PrepareForSleep"), this, SLOT(onPrepareForSleep(bool)));
    QDBusConnection::sessionBus().connect(QStringLiteral("org.freedesktop.ScreenSaver"),
                                          QStringLiteral("/org/freedesktop/ScreenSaver"),
                                          QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("ActiveChanged"),
                                          this, SLOT(onScreenSaverActiveChanged(bool)));
}

void SystemSleepMonitor::onPrepareForSleep(bool sleeping)
{
    if (sleeping)
        Q_EMIT willSleep();
    else
        Q_EMIT didWake();
}

void SystemSleepMonitor::onScreenSaverActiveChanged(bool active)
{
    if (active)
        Q_EMIT screensDidSleep();
    else
        Q_EMIT screensDidWake();
}
