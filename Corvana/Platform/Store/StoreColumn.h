#pragma once
#include "Platform/Store/SqliteDatabase.h"

// Reads a field straight from a column of the row a statement stands on, giving exactly what
// StoreValues::fromStore gives for StoreValue of that column, without making the StoreValue first:
// numbers and UUIDs need no allocation, text and bytes one (the field's own).
namespace StoreValues {

void fromColumn(const SqliteDatabase::Statement& row, int column, QString& out);
void fromColumn(const SqliteDatabase::Statement& row, int column, QUuid& out);
void fromColumn(const SqliteDatabase::Statement& row, int column, QUrl& out);
void fromColumn(const SqliteDatabase::Statement& row, int column, QDateTime& out);
void fromColumn(const SqliteDatabase::Statement& row, int column, bool& out);
void fromColumn(const SqliteDatabase::Statement& row, int column, qint64& out);
void fromColumn(const SqliteDatabase::Statement& row, int column, double& out);
void fromColumn(const SqliteDatabase::Statement& row, int column, QByteArray& out);
template <typename T>
void fromColumn(const SqliteDatabase::Statement& row, int column, std::optional<T>& out)
{
    if (row.type(column) == SqliteDatabase::Statement::Type::null) {
        out.reset();
        return;
    }
    T value;
    fromColumn(row, column, value);
    out = std::move(value);
}

} // namespace StoreValues
