/*
 * Opens an SQLite store and brings its tables up to a schema before handing out a container.
 * create() sets WAL journaling and runs prepareSchema inside one immediate transaction, so a
 * failed upgrade is rolled back. ensureTable and ensureIndex only ever add tables, columns and
 * indexes. The container then owns the database and the main context built on it.
 */
#include "ModelContainer.h"

#include "SqliteDatabase.h"

#include <QFileInfo>
#include <QSet>

namespace {
QString q(const QString& identifier) { return SqliteDatabase::quoted(identifier); }

// Maps each attribute type to its SQLite column type; the empty fallback is reached only for a
// value outside the enum.
const char* sqlType(AttributeDescription::Type type)
{
    switch (type) {
    case AttributeDescription::Type::text: return "TEXT";
    case AttributeDescription::Type::integer: return "INTEGER";
    case AttributeDescription::Type::real: return "REAL";
    case AttributeDescription::Type::blob: return "BLOB";
    }
    return "";
}

// The default is appended as written, so it must already be valid SQL. For example, an integer
// attribute with default "0" gives its quoted name followed by INTEGER DEFAULT 0.
QString columnDefinition(const AttributeDescription& a)
{
    QString sql = q(a.name) + QLatin1Char(' ') + QLatin1String(sqlType(a.type));
    if (!a.defaultValue.isEmpty())
        sql += QStringLiteral(" DEFAULT ") + a.defaultValue;
    return sql;
}

Error storeError(const QString& description) { return Error{SqliteDatabase::errorDomain, 1, description}; }

Result<QSet<QString>> existingColumns(SqliteDatabase& db, const QString& table)
{
    auto stmt = db.query(QStringLiteral("SELECT name FROM pragma_table_info(?)"), {table});
    if (!stmt)
        return stmt.error();
    QSet<QString> names;
    while ((*stmt)->next())
        names.insert(std::get<QString>((*stmt)->column(0)));
    if ((*stmt)->error())
        return *(*stmt)->error();
    return names;
}

Result<void> ensureTable(SqliteDatabase& db, const QString& table, const QList<AttributeDescription>& columns,
                         const QStringList& constraints = {})
{
    auto existing = existingColumns(db, table);
    if (!existing)
        return existing.error();
    // Constraints apply only when the table is first created. An existing table gains missing
    // columns through ALTER TABLE, but its columns are never changed or dropped.
    if (existing->isEmpty()) {
        QStringList parts;
        for (const AttributeDescription& a : columns)
            parts.append(columnDefinition(a));
        parts += constraints;
        return db.exec(QStringLiteral("CREATE TABLE %1 (%2)").arg(q(table), parts.join(QLatin1String(", "))));
    }
    for (const AttributeDescription& a : columns)
        if (!existing->contains(a.name))
            if (auto r = db.exec(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2").arg(q(table), columnDefinition(a))); !r)
                return r;
    return {};
}

Result<void> ensureIndex(SqliteDatabase& db, const QString& table, const QStringList& columns, bool unique)
{
    QStringList quoted;
    for (const QString& c : columns)
        quoted.append(q(c));
    // The name joins the table and its columns, so table "Album" with owner and position columns
    // gives "Album_owner_position_index". IF NOT EXISTS keeps an existing index of that name
    // unchanged.
    const QString name = table + QLatin1Char('_') + columns.join(QLatin1Char('_')) + QStringLiteral("_index");
    return db.exec(QStringLiteral("CREATE %1INDEX IF NOT EXISTS %2 ON %3 (%4)")
                       .arg(unique ? QStringLiteral("UNIQUE ") : QString(), q(name), q(table), quoted.join(u',')));
}
} // namespace

ModelContainer::ModelContainer(Schema schema, ModelConfiguration configuration, std::unique_ptr<SqliteDatabase> db)
    : m_schema(std::move(schema)), m_configuration(std::move(configuration)), m_db(std::move(db))
{
    // An in-memory store is identified by the database object's address in hex, and a file store
    // by its canonical path.
    const QString identifier = m_configuration.isStoredInMemoryOnly
        ? QStringLiteral("memory:%1").arg(quintptr(m_db.get()), 0, 16)
        : QFileInfo(m_configuration.filePath).canonicalFilePath();
    m_mainContext.reset(new ModelContext(m_db.get(), m_schema, m_configuration.allowsSave, identifier));
}

ModelContainer::~ModelContainer()
{
    // Releasing the context before the database keeps it from outliving the connection it uses;
    // member order would give the same sequence.
    m_mainContext.reset();  // records first, then the connection
}

Result<void> ModelContainer::prepareSchema(SqliteDatabase& db, const Schema& schema)
{
    // The metadata table comes first, so the stored version can be read before anything else
    // changes.
    auto meta = ensureTable(db, metadataTable,
                            {{QStringLiteral("key"), AttributeDescription::Type::text}, {QStringLiteral("value"), AttributeDescription::Type::text}},
                            {QStringLiteral("PRIMARY KEY (\"key\")")});
    if (!meta)
        return meta;
    QString storedVersion;
    {
        auto stored = db.query(QStringLiteral("SELECT value FROM %1 WHERE key = 'schemaVersion'").arg(q(metadataTable)));
        if (!stored)
            return stored.error();
        if ((*stored)->next()) {
            StoreValues::fromStore((*stored)->column(0), storedVersion);
            // Only the major version must match: stored "2.1" with schema 2.3 goes on, while
            // stored "1.4" with schema 2.0 is refused.
            if (QVersionNumber::fromString(storedVersion).majorVersion() != schema.version.majorVersion())
                return storeError(QStringLiteral("The store has schema version %1, which this program (schema version %2) cannot read")
                                      .arg(storedVersion, schema.version.toString()));
        }
    }

    for (const EntityDescription* entity : schema.entities) {
        if (auto r = ensureTable(db, entity->name, entity->attributes); !r)
            return r;
        // The "id" column is always indexed, and a unique attribute gets a unique index.
        for (const AttributeDescription& a : entity->attributes)
            if (a.name == QLatin1String("id") || a.unique)
                if (auto r = ensureIndex(db, entity->name, {a.name}, a.unique); !r)
                    return r;
        for (const QString& attribute : entity->indexed)
            if (auto r = ensureIndex(db, entity->name, {attribute}, false); !r)
                return r;
        for (const ToManyDescription& rel : entity->toMany) {
            // Each to-many list has its own table of owner, member and position rows, indexed on
            // owner with position and on member.
            const QString table = entity->joinTable(rel);
            const QList<AttributeDescription> columns = {{rel.ownerColumn, AttributeDescription::Type::text},
                                                         {rel.memberColumn, AttributeDescription::Type::text},
                                                         {QStringLiteral("position"), AttributeDescription::Type::integer}};
            if (auto r = ensureTable(db, table, columns); !r)
                return r;
            if (auto r = ensureIndex(db, table, {rel.ownerColumn, QStringLiteral("position")}, false); !r)
                return r;
            if (auto r = ensureIndex(db, table, {rel.memberColumn}, false); !r)
                return r;
        }
    }
    // The version row is written only when it differs, so stored "2.1" with schema 2.3 is
    // rewritten to "2.3".
    if (storedVersion == schema.version.toString())
        return {};
    return db.exec(QStringLiteral("INSERT OR REPLACE INTO %1 (key, value) VALUES ('schemaVersion', ?)").arg(q(metadataTable)),
                   {schema.version.toString()});
}

Result<std::unique_ptr<ModelContainer>> ModelContainer::create(const Schema& schema, const QList<ModelConfiguration>& configurations)
{
    if (configurations.size() != 1)
        return storeError(QStringLiteral("A container needs exactly one configuration"));
    const ModelConfiguration& configuration = configurations.first();
    if (!configuration.isStoredInMemoryOnly && configuration.filePath.isEmpty())
        return storeError(QStringLiteral("The store %1 has no file").arg(configuration.name));

    auto db = SqliteDatabase::open(configuration.isStoredInMemoryOnly ? QStringLiteral(":memory:") : configuration.filePath, true);
    if (!db)
        return db.error();
    // The first read of the file finds out whether it is a database at all.
    if (auto wal = (*db)->exec(QStringLiteral("PRAGMA journal_mode=WAL")); !wal)
        return wal.error();
    if (auto sync = (*db)->exec(QStringLiteral("PRAGMA synchronous=NORMAL")); !sync)
        return sync.error();
    // BEGIN IMMEDIATE takes the write lock before the version is read, so no other connection can
    // change the tables between the check and the upgrade.
    if (auto begin = (*db)->exec(QStringLiteral("BEGIN IMMEDIATE")); !begin)
        return begin.error();
    Result<void> prepared = prepareSchema(**db, schema);
    if (prepared)
        prepared = (*db)->exec(QStringLiteral("COMMIT"));
    // A failed preparation or commit is rolled back, and the rollback's own failure is ignored.
    // The file keeps its earlier tables, and the first error is returned.
    if (!prepared) {
        (void)(*db)->exec(QStringLiteral("ROLLBACK"));
        return prepared.error();
    }
    return std::unique_ptr<ModelContainer>(new ModelContainer(schema, configuration, std::move(*db)));
}
