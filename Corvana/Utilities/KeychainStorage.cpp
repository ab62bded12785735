/*
 * Wraps SecretStore with a per-process fallback. When the keyring reports ServiceUnavailable, set
 * keeps the value in a mutex-guarded map keyed by service and key, and data then answers from that
 * map. Any other outcome of a store drops the session copy, so the keyring's answer wins once it
 * can be reached.
 */
#include "KeychainStorage.h"

#include "Platform/SecretStore.h"

#include <QHash>
#include <QMutex>

namespace {
// Values kept for this session when the keyring is unavailable.
struct SessionSecrets {
    QMutex mutex;
    QHash<QString, QByteArray> values;
};
SessionSecrets& session()
{
    static SessionSecrets s;
    return s;
}
// The NUL separator keeps service "ab" with key "c" apart from service "a" with key "bc".
QString sessionKey(const QString& service, const QString& key) { return service + QChar(0) + key; }
bool unavailable(const Error& e) { return e.code == SecretStore::ServiceUnavailable; }
}

Result<std::optional<QByteArray>> KeychainStorage::data(const QString& key, const QString& service)
{
    auto result = SecretStore::lookup(service, key);
    // Only a ServiceUnavailable failure consults the session map; if no session value exists, the
    // keyring's error is returned unchanged.
    if (!result.ok() && unavailable(result.error())) {
        QMutexLocker lock(&session().mutex);
        const auto it = session().values.constFind(sessionKey(service, key));
        if (it != session().values.constEnd())
            return std::optional<QByteArray>(*it);
    }
    return result;
}

Result<void> KeychainStorage::set(const QByteArray& value, const QString& key, const QString& service)
{
    auto result = SecretStore::store(service, key, value);
    QMutexLocker lock(&session().mutex);
    if (!result.ok() && unavailable(result.error()))
        session().values.insert(sessionKey(service, key), value);
    else
        session().values.remove(sessionKey(service, key));
    return result;
}

void KeychainStorage::remove(const QString& key, const QString& service)
{
    {
        QMutexLocker lock(&session().mutex);
        session().values.remove(sessionKey(service, key));
    }
    (void)SecretStore::clear(service, key);
}
