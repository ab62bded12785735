#include "StoreColumn.h"

#include <QTimeZone>
#include <cmath>

namespace StoreValues {

namespace {
using Type = SqliteDatabase::Statement::Type;

// The same readings as StoreValue's: an integer or a real is a number, anything else 0; text or
// bytes are text (bytes read as UTF-8), anything else no text.
double number(const SqliteDatabase::Statement& row, int column)
{
    switch (row.type(column)) {
    case Type::integer: return double(row.integer(column));
    case Type::real: return row.real(column);
    default: return 0;
    }
}

bool isText(const SqliteDatabase::Statement& row, int column)
{
    const Type type = row.type(column);
    return type == Type::text || type == Type::blob;
}

QString text(const SqliteDatabase::Statement& row, int column)
{
    if (!isText(row, column))
        return {};
    const QByteArrayView bytes = row.bytes(column);
    return QString::fromUtf8(bytes.data(), bytes.size());
}
} // namespace

void fromColumn(const SqliteDatabase::Statement& row, int column, QString& out) { out = text(row, column); }

void fromColumn(const SqliteDatabase::Statement& row, int column, QUuid& out)
{
    if (!isText(row, column)) {
        out = QUuid();
        return;
    }
    // A UUID is ASCII: any other byte makes it as invalid as its UTF-8 reading would.
    out = QUuid::fromString(QLatin1StringView(row.bytes(column)));
}

void fromColumn(const SqliteDatabase::Statement& row, int column, QUrl& out) { out = QUrl(text(row, column)); }

void fromColumn(const SqliteDatabase::Statement& row, int column, QDateTime& out)
{
    out = QDateTime::fromMSecsSinceEpoch(qint64(std::llround(number(row, column) * 1000.0)) + referenceDateOffset * 1000, Qt::UTC);
}

void fromColumn(const SqliteDatabase::Statement& row, int column, bool& out) { out = number(row, column) != 0; }

void fromColumn(const SqliteDatabase::Statement& row, int column, qint64& out)
{
    if (row.type(column) == Type::integer)
        out = row.integer(column);
    else
        out = qint64(number(row, column));
}

void fromColumn(const SqliteDatabase::Statement& row, int column, double& out) { out = number(row, column); }

void fromColumn(const SqliteDatabase::Statement& row, int column, QByteArray& out)
{
    if (row.type(column) == Type::blob) {
        const QByteArrayView bytes = row.bytes(column);
        out = QByteArray(bytes.data(), bytes.size());
    } else {
        out = text(row, column).toUtf8();
    }
}

} // namespace StoreValues
