#pragma once
#include "Platform/Error.h"
#include "Platform/Store/StoreValue.h"

#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QString>
#include <memory>

struct sqlite3;
struct sqlite3_stmt;

// A thin owner of one SQLite connection. Statements are prepared once per SQL text and values are
// always bound as parameters, never spliced into the SQL.
class SqliteDatabase {
public:
    static inline const QString errorDomain = QStringLiteral("SQLite");

    // Opens (creating when allowed) the file, or a private in-memory database for ":memory:".
    static Result<std::unique_ptr<SqliteDatabase>> open(const QString& path, bool create);
    ~SqliteDatabase();

    class Statement {
    public:
        // Steps to the next row; false at the end or on an error (see Statement::error).
        bool next();
        StoreValue column(int index) const;
        // A column read in place, without copying it: its storage class, its number and its bytes
        // (UTF-8 for TEXT), which stay valid until the statement steps on.
        enum class Type { null, integer, real, text, blob };
        Type type(int index) const;
        qint64 integer(int index) const;
        double real(int index) const;
        QByteArrayView bytes(int index) const;
        int columnCount() const;
        const std::optional<Error>& error() const { return m_error; }

    private:
        friend class SqliteDatabase;
        Statement(SqliteDatabase* db, sqlite3_stmt* stmt) : m_db(db), m_stmt(stmt) {}
        SqliteDatabase* m_db;
        sqlite3_stmt* m_stmt;
        std::optional<Error> m_error;
    };

    // Prepares (or reuses) the SQL, binds the values in order and returns it ready to step.
    Result<std::shared_ptr<Statement>> query(const QString& sql, const QList<StoreValue>& values = {});
    // Runs a statement to its end.
    Result<void> exec(const QString& sql, const QList<StoreValue>& values = {});
    qint64 lastInsertRowId() const;

    Error lastError() const;

    // Quotes a table or column name (names come from the schema, never from input).
    static QString quoted(const QString& identifier);

private:
    explicit SqliteDatabase(sqlite3* db) : m_db(db) {}
    sqlite3* m_db;
    QHash<QString, sqlite3_stmt*> m_statements;
};
