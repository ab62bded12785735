#pragma once
#include "Error.h"

#include <QByteArray>
#include <QString>
#include <optional>

// Small secrets in the desktop's Secret Service (libsecret over D-Bus), one item per
// (service, account) pair. The secret is kept as bytes (base64 text inside the item).
namespace SecretStore {
constexpr const char* errorDomain = "SecretStore";
enum Code {
    // No Secret Service on the session bus, or its collection is locked and cannot be unlocked.
    ServiceUnavailable = -25291,
    // Any other failure reported by the service.
    OperationFailed = -25293,
};

// The stored bytes, nothing when no such item exists, or an error when the service failed.
Result<std::optional<QByteArray>> lookup(const QString& service, const QString& account);
// Creates the item, or replaces its secret in place when it exists.
Result<void> store(const QString& service, const QString& account, const QByteArray& secret);
// Removes every matching item; returns whether one was removed.
Result<bool> clear(const QString& service, const QString& account);
}
