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
    m_recent.push_back(now);
    if (m_recent.size() > size_t(burstRequests))
        m_recent.pop_front();
    if (m_recent.size() < size_t(burstRequests) || now - m_recent.front() > burstMs)
        return;
    m_recent.clear();
    m_inUse = true;
    m_quiet.start();
    Q_EMIT inUseChanged(true);
}
