/*
 * Checks that StoreValues::fromColumn, which reads a field straight from a statement column, gives
 * the same result as StoreValues::fromStore applied to that column's value. It covers every field
 * type the store reads and every SQLite storage class. One SELECT returns a single row of literal
 * cells, and each column is read as each of the thirteen types below.
 */
#include "Platform/Store/StoreColumn.h"

#include <gtest/gtest.h>
#include <typeinfo>

namespace {
// Reading a field straight from a column gives what reading it through StoreValue gives, for every
// storage class another writer may have left in any column.
template <typename T>
void expectSameReading(const SqliteDatabase::Statement& row, int column)
{
    T direct{}, viaValue{};
    StoreValues::fromColumn(row, column, direct);
    StoreValues::fromStore(row.column(column), viaValue);
    EXPECT_EQ(direct, viaValue) << "column " << column << " read as " << typeid(T).name();
    // QString and QByteArray treat a null value as equal to an empty one. Null-ness is therefore
    // checked on its own, to catch a reader that turns NULL into an empty value or the reverse.
    if constexpr (std::is_same_v<T, QString> || std::is_same_v<T, QByteArray>) {
        EXPECT_EQ(direct.isNull(), viaValue.isNull()) << "column " << column;
    }
}
} // namespace

TEST(StoreColumn, ReadsEveryStorageClassAsTheStoreValueDoes)
{
    auto db = SqliteDatabase::open(QStringLiteral(":memory:"), true);
    ASSERT_TRUE(db.ok());
    // The cells cover NULL, integers up to the largest qint64, and reals. They also cover empty
    // and non-numeric text, text with a numeric prefix, non-ASCII text, UUID text with and without
    // braces plus one a digit short, URLs with spaces, and blobs, one of them cast from UUID text.
    const QStringList cells = {
        "NULL", "7", "-3", "9223372036854775807", "2.5", "-0.4", "86401.5",
        "''", "'text'", "'12abc'", "'é ünïcode'", "'6f9619ff-8b86-d011-b42d-00c04fc964ff'",
        "'{6F9619FF-8B86-D011-B42D-00C04FC964FF}'", "'6F9619FF-8B86-D011-B42D-00C04FC964F'", "'https://e.invalid/a b?x=%20'",
        "'file:///walls/dunes night.mp4'", "X''", "X'7B7D00FF41'", "CAST('6F9619FF-8B86-D011-B42D-00C04FC964FF' AS BLOB)",
    };
    auto row = (*db)->query(QStringLiteral("SELECT ") + cells.join(QStringLiteral(", ")));
    ASSERT_TRUE(row.ok());
    ASSERT_TRUE((*row)->next());
    for (int column = 0; column < cells.size(); ++column) {
        // The trace names the SQL cell, so a failure shows which input disagreed.
        SCOPED_TRACE(cells.at(column).toStdString());
        expectSameReading<QString>(**row, column);
        expectSameReading<QUuid>(**row, column);
        expectSameReading<QUrl>(**row, column);
        expectSameReading<QDateTime>(**row, column);
        expectSameReading<bool>(**row, column);
        expectSameReading<qint64>(**row, column);
        expectSameReading<double>(**row, column);
        expectSameReading<QByteArray>(**row, column);
        expectSameReading<std::optional<QString>>(**row, column);
        expectSameReading<std::optional<QUuid>>(**row, column);
        expectSameReading<std::optional<qint64>>(**row, column);
        expectSameReading<std::optional<bool>>(**row, column);
        expectSameReading<std::optional<QByteArray>>(**row, column);
    }
}
