/*
 * Broadcasts named notifications through one Qt signal; each observer is a connection whose lambda
 * drops posts of other names.
 */
#include "NotificationCenter.h"

// Registering the type lets queued connections copy a Notification to an observer on another
// thread.
NotificationCenter::NotificationCenter() { qRegisterMetaType<Notification>(); }

NotificationCenter& NotificationCenter::defaultCenter()
{
    // Created on first call and never deleted.
    static NotificationCenter* center = new NotificationCenter;
    return *center;
}

void NotificationCenter::post(const QString& name, const QVariantMap& userInfo)
{
    Q_EMIT posted(Notification{name, userInfo});
}

QMetaObject::Connection NotificationCenter::addObserver(const QString& name, QObject* context,
                                                        std::function<void(const Notification&)> handler)
{
    return connect(this, &NotificationCenter::posted, context,
                   [name, handler = std::move(handler)](const Notification& n) {
                       if (n.name == name)
                           handler(n);
                   });
}
