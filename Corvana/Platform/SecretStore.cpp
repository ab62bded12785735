/*
 * Keeps secrets in the Secret Service through libsecret's synchronous calls, each keyed by the
 * service and account attributes of one fixed schema. Secrets travel as base64 text. Every GError
 * is turned into this module's Error, with a code that tells an absent store from a failed
 * operation.
 */
#include "SecretStore.h"

#include <libsecret/secret.h>

namespace {
const SecretSchema* schema()
{
    // The attribute list ends with an entry whose name is null.
    static const SecretSchema s = {
        "engine.corvana.GenericPassword",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &s;
}

// Takes ownership of the GError and frees it, so the caller must not touch it afterwards.
Error toError(GError* error)
{
    const QString message = QString::fromUtf8(error->message);
    // A bus without the service, a bus that cannot be reached, or a locked collection that the
    // service cannot unlock (it would need a prompt) all mean: no usable secret store here.
    const bool unavailable = error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR
        || (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED)
        || message.contains(QLatin1String("was not provided by any .service files"))
        || message.contains(QLatin1String("Cannot autolaunch D-Bus"))
        || message.contains(QLatin1String("Object does not exist"));
    g_error_free(error);
    return Error{QString::fromLatin1(SecretStore::errorDomain),
                 unavailable ? SecretStore::ServiceUnavailable : SecretStore::OperationFailed, message};
}
}

namespace SecretStore {
Result<std::optional<QByteArray>> lookup(const QString& service, const QString& account)
{
    GError* error = nullptr;
    // The byte arrays must outlive the call, since their data pointers are passed as C strings.
    const QByteArray s = service.toUtf8(), a = account.toUtf8();
    gchar* value = secret_password_lookup_sync(schema(), nullptr, &error, "service", s.constData(), "account",
                                               a.constData(), nullptr);
    if (error)
        return toError(error);
    // No error and no value means no matching item, which is an empty optional rather than an
    // error.
    if (!value)
        return std::optional<QByteArray>();
    QByteArray bytes = QByteArray::fromBase64(QByteArray(value));
    // The value is freed with libsecret's own function once its bytes have been decoded into a
    // QByteArray.
    secret_password_free(value);
    return std::optional<QByteArray>(bytes);
}

Result<void> store(const QString& service, const QString& account, const QByteArray& secret)
{
    GError* error = nullptr;
    const QByteArray s = service.toUtf8(), a = account.toUtf8();
    // The label is what keyring tools display; items are matched by their attributes.
    const QByteArray label = "Corvana: " + s + " (" + a + ")";
    const QByteArray encoded = secret.toBase64();
    // libsecret updates the item whose attributes match, so a failure leaves the old secret.
    const gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.constData(),
                                                   encoded.constData(), nullptr, &error, "service", s.constData(),
                                                   "account", a.constData(), nullptr);
    if (error)
        return toError(error);
    // A false result without a GError still counts as a failure.
    if (!ok)
        return Error{QString::fromLatin1(errorDomain), OperationFailed, QStringLiteral("The secret could not be stored")};
    return {};
}

Result<bool> clear(const QString& service, const QString& account)
{
    GError* error = nullptr;
    const QByteArray s = service.toUtf8(), a = account.toUtf8();
    const gboolean removed = secret_password_clear_sync(schema(), nullptr, &error, "service", s.constData(),
                                                        "account", a.constData(), nullptr);
    if (error)
        return toError(error);
    // False when no item matched, which is not an error.
    return bool(removed);
}
}
