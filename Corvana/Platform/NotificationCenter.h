#pragma once
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>

struct Notification {
    QString name;
    QVariantMap userInfo;
};
Q_DECLARE_METATYPE(Notification)

// Named notifications between parts of the program. A post reaches every observer of that name:
// at once when the observer's context lives on the posting thread, else queued to its thread.
class NotificationCenter : public QObject {
    Q_OBJECT
public:
    static NotificationCenter& defaultCenter();

    void post(const QString& name, const QVariantMap& userInfo = {});

    // Calls `handler` for each post of `name` until `context` is destroyed or the returned
    // connection is disconnected.
    QMetaObject::Connection addObserver(const QString& name, QObject* context,
                                        std::function<void(const Notification&)> handler);
    static void removeObserver(const QMetaObject::Connection& connection) { QObject::disconnect(connection); }

Q_SIGNALS:
    void posted(const Notification& notification);

private:
    NotificationCenter();
};
