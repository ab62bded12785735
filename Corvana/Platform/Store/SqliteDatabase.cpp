/*
 * Wraps one SQLite connection. `open` configures the connection, and `query` prepares each
 * distinct SQL text once, caching it in m_statements. `query` then binds the values by position
 * and returns a shared Statement that steps the rows and reads the columns. `exec` runs a query to
 * its end and reports any step error. When a handle is dropped, a cached statement is reset rather
 * than finalized. The destructor finalizes every cached statement before closing, so no Statement
 * handle may outlive its database.
 */
#include "SqliteDatabase.h"

#include <sqlite3.h>

Result<std::unique_ptr<SqliteDatabase>> SqliteDatabase::open(const QString& path, bool create)
{
    sqlite3* db = nullptr;
    // NOMUTEX opens the connection without SQLite's own per-connection lock, so it must be used by
    // one thread at a time.
    const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // The open can fail and still give a handle. Its message is then more specific than the
        // generic text for the code, and the handle still has to be closed.
        Error error{errorDomain, rc, db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc))};
        sqlite3_close(db);
        return error;
    }
    // Extended codes let lastError tell, for example, a UNIQUE violation apart from another
    // constraint failure.
    sqlite3_extended_result_codes(db, 1);
    // A double-quoted name that is no column is an error, not a string literal.
    sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
    // A lock held by another connection is retried for up to 5 s before a step fails as busy.
    sqlite3_busy_timeout(db, 5000);
    return std::unique_ptr<SqliteDatabase>(new SqliteDatabase(db));
}

SqliteDatabase::~SqliteDatabase()
{
    // sqlite3_close refuses to close a connection that still has unfinalized statements.
    for (sqlite3_stmt* stmt : std::as_const(m_statements))
        sqlite3_finalize(stmt);
    sqlite3_close(m_db);
}

Error SqliteDatabase::lastError() const
{
    // Reflects the most recent failing call on this connection, so it must be read right after the
    // failure and before any other call on m_db.
    return Error{errorDomain, sqlite3_extended_errcode(m_db), QString::fromUtf8(sqlite3_errmsg(m_db))};
}

QString SqliteDatabase::quoted(const QString& identifier)
{
    QString escaped = identifier;
    // Inner quotes are doubled: the name my"col becomes "my""col".
    escaped.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

Result<std::shared_ptr<SqliteDatabase::Statement>> SqliteDatabase::query(const QString& sql, const QList<StoreValue>& values)
{
    // The cache is keyed by the exact SQL text, so texts that differ only in spacing get separate
    // statements.
    sqlite3_stmt* stmt = m_statements.value(sql);
    // A cached statement still being stepped (a nested query of the same text) is left alone.
    const bool temporary = stmt && sqlite3_stmt_busy(stmt);
    if (!stmt || temporary) {
        const QByteArray text = sql.toUtf8();
        if (sqlite3_prepare_v3(m_db, text.constData(), int(text.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK)
            return lastError();
        // Only the busy cached statement stays in the cache; the temporary one is finalized by the
        // handle's deleter.
        if (!temporary)
            m_statements.insert(sql, stmt);
    }
    // Clearing the bindings makes every parameter not given in `values` NULL rather than a
    // previous call's value. With three placeholders and two values, ?3 binds NULL.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    // Parameters are numbered from 1, so values[0] binds ?1.
    for (int i = 0; i < values.size(); ++i) {
        const StoreValue& v = values.at(i);
        int rc = SQLITE_OK;
        if (auto n = std::get_if<qint64>(&v)) {
            rc = sqlite3_bind_int64(stmt, i + 1, *n);
        } else if (auto d = std::get_if<double>(&v)) {
            rc = sqlite3_bind_double(stmt, i + 1, *d);
        } else if (auto s = std::get_if<QString>(&v)) {
            const QByteArray utf8 = s->toUtf8();
            // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because `utf8` is
            // destroyed at the end of this branch.
            rc = sqlite3_bind_text64(stmt, i + 1, utf8.constData(), sqlite3_uint64(utf8.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
        } else if (auto b = std::get_if<QByteArray>(&v)) {
            rc = sqlite3_bind_blob64(stmt, i + 1, b->constData(), sqlite3_uint64(b->size()), SQLITE_TRANSIENT);
        } else {
            rc = sqlite3_bind_null(stmt, i + 1);
        }
        // A failing bind leaves a cached statement in the cache with partial bindings. The next
        // query of that text resets and clears them.
        if (rc != SQLITE_OK) {
            const Error error = lastError();
            if (temporary)
                sqlite3_finalize(stmt);
            return error;
        }
    }
    // A cached statement stays cached; the handle only steps it.
    return std::shared_ptr<Statement>(new Statement(this, stmt), [temporary](Statement* s) {
        if (temporary)
            sqlite3_finalize(s->m_stmt);
        else
            sqlite3_reset(s->m_stmt);
        delete s;
    });
}

Result<void> SqliteDatabase::exec(const QString& sql, const QList<StoreValue>& values)
{
    auto stmt = query(sql, values);
    if (!stmt)
        return stmt.error();
    // Rows are discarded. The loop stops at the end or at the first error.
    while ((*stmt)->next()) {
    }
    if ((*stmt)->error())
        return *(*stmt)->error();
    return {};
}

// The rowid of the most recent successful INSERT on this connection, from any statement.
qint64 SqliteDatabase::lastInsertRowId() const { return sqlite3_last_insert_rowid(m_db); }

bool SqliteDatabase::Statement::next()
{
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    // Any result other than a row or the end is kept for Statement::error, so `false` alone does
    // not tell the end from a failure.
    if (rc != SQLITE_DONE)
        m_error = m_db->lastError();
    return false;
}

int SqliteDatabase::Statement::columnCount() const { return sqlite3_column_count(m_stmt); }

qint64 SqliteDatabase::Statement::integer(int index) const { return sqlite3_column_int64(m_stmt, index); }

double SqliteDatabase::Statement::real(int index) const { return sqlite3_column_double(m_stmt, index); }

SqliteDatabase::Statement::Type SqliteDatabase::Statement::type(int index) const
{
    switch (sqlite3_column_type(m_stmt, index)) {
    case SQLITE_INTEGER: return Type::integer;
    case SQLITE_FLOAT: return Type::real;
    case SQLITE_TEXT: return Type::text;
    case SQLITE_BLOB: return Type::blob;
    default: return Type::null;
    }
}

QByteArrayView SqliteDatabase::Statement::bytes(int index) const
{
    // The pointer first, then the size (the order SQLite asks for).
    const char* data = sqlite3_column_type(m_stmt, index) == SQLITE_TEXT
        ? reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, index))
        : static_cast<const char*>(sqlite3_column_blob(m_stmt, index));
    // For a NULL column both the pointer and the size are empty, giving an empty view.
    return QByteArrayView(data, sqlite3_column_bytes(m_stmt, index));
}

StoreValue SqliteDatabase::Statement::column(int index) const
{
    switch (sqlite3_column_type(m_stmt, index)) {
    case SQLITE_INTEGER: return qint64(sqlite3_column_int64(m_stmt, index));
    case SQLITE_FLOAT: return sqlite3_column_double(m_stmt, index);
    case SQLITE_TEXT: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, index));
        // The byte count is passed explicitly, so text with embedded NUL bytes is kept whole.
        return QString::fromUtf8(text, sqlite3_column_bytes(m_stmt, index));
    }
    case SQLITE_BLOB: {
        const auto* data = static_cast<const char*>(sqlite3_column_blob(m_stmt, index));
        return QByteArray(data, sqlite3_column_bytes(m_stmt, index));
    }
    default: return StoreValue();
    }
}
