#pragma once
#include "Platform/Error.h"
#include "Platform/Store/ModelConfiguration.h"
#include "Platform/Store/ModelContext.h"

#include <memory>

class SqliteDatabase;

// Opens one store file for a schema and owns its main context, the only context of the program.
// The file is SQLite in WAL mode (beside it "-wal" and "-shm"), with one table per record kind,
// one column per field, one table per to-many list and the schema version in the table
// "StoreMetadata" (key "schemaVersion"). Opening a file of the same major schema version adds
// any table or column it lacks and keeps every row; tables and columns the schema does not know
// are left alone. A file of another major version, a file that is not a database and a place
// where no file can be made are errors.
//
//     auto container = ModelContainer::create(schema, {configuration});
//     if (!container) fail("Could not create ModelContainer: " + container.error().description);
class ModelContainer {
public:
    static Result<std::unique_ptr<ModelContainer>> create(const Schema& schema, const QList<ModelConfiguration>& configurations);
    ~ModelContainer();

    ModelContext& mainContext() { return *m_mainContext; }
    const Schema& schema() const { return m_schema; }
    const ModelConfiguration& configuration() const { return m_configuration; }

    static inline const QString metadataTable = QStringLiteral("StoreMetadata");

private:
    ModelContainer(Schema schema, ModelConfiguration configuration, std::unique_ptr<SqliteDatabase> db);
    static Result<void> prepareSchema(SqliteDatabase& db, const Schema& schema);

    Schema m_schema;
    ModelConfiguration m_configuration;
    std::unique_ptr<SqliteDatabase> m_db;
    std::unique_ptr<ModelContext> m_mainContext;
};
