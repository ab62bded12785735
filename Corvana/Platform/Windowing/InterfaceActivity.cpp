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
    m_quiet.start();
    if (m_inUse)
        return;
    m_inUse = true;
    Q_EMIT inUseChanged(true);
}
