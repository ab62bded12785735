#include "InterfaceActivity.h"

#include <QCoreApplication>
#include <QDBusVirtualObject>
#include <QEvent>

InterfaceActivity* InterfaceActivity::instance()
{
    static InterfaceActivity* watcher = new InterfaceActivity;
    return watcher;
}

InterfaceActivity::InterfaceActivity() : QObject(QCoreApplication::instance())
{
    m_clock.start();
    m_quiet.setSingleShot(true);
    m_quiet.setInterval(defaultQuietMs);
    connect(&m_quiet, &QTimer::timeout, this, [this] {
        m_inUse = false;
        Q_EMIT inUseChanged(false);
    });
    QCoreApplication::instance()->installEventFilter(this);
}

bool InterfaceActivity::eventFilter(QObject* watched, QEvent* event)
{
    // A call that the D-Bus connection's thread hands to an object of this thread arrives as a
    // meta-call event; the accessibility bridge answers its requests through a virtual object.
    if (event->type() == QEvent::MetaCall && qobject_cast<QDBusVirtualObject*>(watched))
        requestAnswered();
    return false;
}

void InterfaceActivity::requestAnswered()
{
    if (m_inUse) {
        m_quiet.start();
        return;
    }
    const qint64 now = m_clock.elapsed();
    m_inARow = m_lastRequest >= 0 && now - m_lastRequest < burstGapMs ? m_inARow + 1 : 1;
    m_lastRequest = now;
    if (m_inARow < burstRequests)
        return;
    m_inARow = 0;
    m_inUse = true;
    m_quiet.start();
    Q_EMIT inUseChanged(true);
}
