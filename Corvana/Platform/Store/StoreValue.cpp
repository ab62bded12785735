/*
 * Converts field types to StoreValue and back in the on-disk forms. Each toStore overload always
 * produces one fixed alternative. fromStore instead accepts any alternative through the number and
 * text helpers, so a mismatched value reads as 0, false, empty text or an invalid UUID rather than
 * failing. lessThan orders values across alternatives.
 */
#include "StoreValue.h"

#include <QTimeZone>
#include <cmath>

namespace StoreValues {

StoreValue toStore(const QString& v) { return v; }
StoreValue toStore(const QUuid& v) { return v.toString(QUuid::WithoutBraces).toUpper(); }
StoreValue toStore(const QUrl& v) { return v.toString(QUrl::FullyEncoded); }
// Only milliseconds survive. For example, 2001-01-01 00:00:01.5 UTC stores 1.5, and the Unix epoch
// stores -978307200.0.
StoreValue toStore(const QDateTime& v) { return double(v.toMSecsSinceEpoch() - referenceDateOffset * 1000) / 1000.0; }
StoreValue toStore(bool v) { return qint64(v ? 1 : 0); }
StoreValue toStore(qint64 v) { return v; }
StoreValue toStore(double v) { return v; }
StoreValue toStore(const QByteArray& v) { return v; }

namespace {
double number(const StoreValue& v)
{
    if (auto i = std::get_if<qint64>(&v))
        return double(*i);
    if (auto d = std::get_if<double>(&v))
        return *d;
    return 0;
}
QString text(const StoreValue& v)
{
    if (auto s = std::get_if<QString>(&v))
        return *s;
    if (auto b = std::get_if<QByteArray>(&v))
        return QString::fromUtf8(*b);
    return {};
}
} // namespace

void fromStore(const StoreValue& v, QString& out) { out = text(v); }
void fromStore(const StoreValue& v, QUuid& out) { out = QUuid::fromString(text(v)); }
void fromStore(const StoreValue& v, QUrl& out) { out = QUrl(text(v)); }
void fromStore(const StoreValue& v, QDateTime& out)
{
    // Rounding to the nearest millisecond makes a stored 1.4999999 read back as 1500 ms instead of
    // truncating to 1499.
    out = QDateTime::fromMSecsSinceEpoch(qint64(std::llround(number(v) * 1000.0)) + referenceDateOffset * 1000, Qt::UTC);
}
void fromStore(const StoreValue& v, bool& out) { out = number(v) != 0; }
void fromStore(const StoreValue& v, qint64& out)
{
    // An integer is taken as it is, because passing it through double would lose digits above
    // 2^53. A real truncates toward zero: 2.9 reads as 2.
    if (auto i = std::get_if<qint64>(&v))
        out = *i;
    else
        out = qint64(number(v));
}
void fromStore(const StoreValue& v, double& out) { out = number(v); }
void fromStore(const StoreValue& v, QByteArray& out)
{
    // Text becomes its UTF-8 bytes, and a number or NULL becomes empty bytes.
    if (auto b = std::get_if<QByteArray>(&v))
        out = *b;
    else
        out = text(v).toUtf8();
}

bool lessThan(const StoreValue& a, const StoreValue& b)
{
    const auto rank = [](const StoreValue& v) {
        const size_t i = v.index();
        // Variant indexes map to ranks: NULL 0 → 0, integer 1 and real 2 → 1, text 3 → 2, bytes 4
        // → 3.
        return i == 2 ? 1 : i > 2 ? i - 1 : i;  // integers and reals share one rank
    };
    if (rank(a) != rank(b))
        return rank(a) < rank(b);
    if (rank(a) == 1)
        return number(a) < number(b);
    // Equal ranks above 1 mean the same alternative, so std::get cannot throw here.
    if (auto s = std::get_if<QString>(&a))
        return *s < std::get<QString>(b);
    if (auto x = std::get_if<QByteArray>(&a))
        return *x < std::get<QByteArray>(b);
    // Two NULLs are equal: neither is less.
    return false;
}

} // namespace StoreValues
