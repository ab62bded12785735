#pragma once
// On Linux: the Secret Service keyring (libsecret) through Platform/SecretStore.
#include "Platform/Error.h"

#include <QByteArray>
#include <QString>
#include <optional>

// Small secrets in the user's keyring as generic-password items addressed by service and account.
// Without a secret service the calls fail with SecretStore::ServiceUnavailable and the value lives
// in memory for this session only; it is never written anywhere in clear.
class KeychainStorage {
public:
    // The stored bytes, nothing when no item exists, or the keyring's error.
    static Result<std::optional<QByteArray>> data(const QString& key, const QString& service);
    // Stores or replaces the item; on failure an existing item keeps its old value.
    static Result<void> set(const QByteArray& value, const QString& key, const QString& service);
    // Removes the item; never fails.
    static void remove(const QString& key, const QString& service);
};
