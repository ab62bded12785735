#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <optional>
#include <variant>

// One column value as SQLite holds it: NULL, INTEGER, REAL, TEXT or BLOB.
using StoreValue = std::variant<std::monostate, qint64, double, QString, QByteArray>;

// The on-disk forms of field types, shared by every record kind so that outside tools can read
// the file: UUIDs as 36-character upper-case text, URLs as absolute URL text, dates as REAL
// seconds since 2001-01-01 00:00:00 UTC, Booleans as INTEGER 0/1, bytes as BLOB, absent
// optionals as NULL. Reading is forgiving about what another writer stored (an integer in a
// REAL column, text in a number column reads as 0): a row never fails to load.
namespace StoreValues {

// Seconds between 1970-01-01 and 2001-01-01, both UTC.
constexpr qint64 referenceDateOffset = 978307200;

inline bool isNull(const StoreValue& v) { return std::holds_alternative<std::monostate>(v); }

StoreValue toStore(const QString& v);
StoreValue toStore(const QUuid& v);
StoreValue toStore(const QUrl& v);
StoreValue toStore(const QDateTime& v);
StoreValue toStore(bool v);
StoreValue toStore(qint64 v);
StoreValue toStore(double v);
StoreValue toStore(const QByteArray& v);
template <typename T>
StoreValue toStore(const std::optional<T>& v)
{
    return v ? toStore(*v) : StoreValue();
}

void fromStore(const StoreValue& v, QString& out);
void fromStore(const StoreValue& v, QUuid& out);
void fromStore(const StoreValue& v, QUrl& out);
void fromStore(const StoreValue& v, QDateTime& out);
void fromStore(const StoreValue& v, bool& out);
void fromStore(const StoreValue& v, qint64& out);
void fromStore(const StoreValue& v, double& out);
void fromStore(const StoreValue& v, QByteArray& out);
template <typename T>
void fromStore(const StoreValue& v, std::optional<T>& out)
{
    if (isNull(v)) {
        out.reset();
        return;
    }
    T value;
    fromStore(v, value);
    out = std::move(value);
}

// Orders values as SQLite does: NULL, numbers, text, blobs.
bool lessThan(const StoreValue& a, const StoreValue& b);

} // namespace StoreValues
