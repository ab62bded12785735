#pragma once
#include "Platform/Error.h"
#include "Platform/Store/PersistentModel.h"
#include "Platform/Store/SqliteDatabase.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <functional>
#include <optional>

// A WHERE clause over the saved rows of one kind, written in code with "?" placeholders; the
// values are always bound, never spliced: {"\"category\" = ?", {StoreValues::toStore(name)}}.
// Never build the clause text from outside input.
struct SqlFilter {
    QString clause;
    QList<StoreValue> values;
};

struct SortDescriptor {
    QString attribute;
    bool ascending = true;
};

// What to fetch of one record kind T. With no SQL filter, a fetch also returns the records
// inserted into the context and not yet saved; the SQL filter runs on the saved rows only.
// The C++ predicate sees the records as they are in memory, unsaved changes included.
template <typename T>
struct FetchDescriptor {
    std::optional<SqlFilter> where = {};
    std::function<bool(const T&)> predicate = {};
    std::optional<SortDescriptor> sortBy = {};  // stable; unsorted results come in row order
    std::optional<qsizetype> fetchLimit = {};
};

// The one place records are fetched, inserted, deleted and saved. It keeps one object per row:
// fetching a row twice gives the same object, with any unsaved changes it has. Changes stay in
// memory until save(), which writes every insert, change and delete in one transaction; a
// failed save changes nothing on disk and keeps the pending changes, so it can be retried.
//
//     auto& context = container->mainContext();
//     auto* wallpaper = new Wallpaper(...);
//     context.insert(wallpaper);
//     if (auto saved = context.save(); !saved) log(saved.error().description);
//     auto favourites = context.fetch<Wallpaper>({.predicate = [](const Wallpaper& w) { return w.isFavorite(); }});
//
// Deleting a wallpaper also deletes the version rows that only it lists. Main thread only.
class ModelContext : public QObject {
    Q_OBJECT
public:
    ~ModelContext() override;

    // Takes ownership of a new record (and of the members of its relationships). A record of
    // another context is refused; inserting a record twice does nothing.
    void insert(PersistentModel* model);
    // Marks the record deleted; its row goes at the next save. The object stays valid until the
    // context goes.
    void remove(PersistentModel* model);

    template <typename T>
    Result<QList<T*>> fetch(const FetchDescriptor<T>& descriptor = {})
    {
        std::function<bool(const PersistentModel&)> predicate;
        if (descriptor.predicate)
            predicate = [&](const PersistentModel& m) { return descriptor.predicate(static_cast<const T&>(m)); };
        auto models = fetchModels(T::entity(), descriptor.where, predicate, descriptor.sortBy, descriptor.fetchLimit);
        if (!models)
            return models.error();
        QList<T*> out;
        out.reserve(models->size());
        for (PersistentModel* m : *models)
            out.append(static_cast<T*>(m));
        return out;
    }

    // How many saved rows of kind T match `where` (all of them without one), counted by the
    // database without loading a record; deletes and inserts not yet saved are not counted.
    template <typename T>
    Result<qint64> count(const std::optional<SqlFilter>& where = std::nullopt)
    {
        return countRows(T::entity(), where);
    }

    Result<void> save();
    bool hasChanges() const;

    // Names the store this context writes to (see PersistentIdentifier): the file's canonical
    // path, or a name of its own for an in-memory store.
    const QString& storeIdentifier() const { return m_storeIdentifier; }

Q_SIGNALS:
    // After every successful save that wrote something; list views refresh on it.
    void didSave();

private:
    friend class ModelContainer;
    friend class PersistentModel;
    ModelContext(SqliteDatabase* db, const Schema& schema, bool allowsSave, QString storeIdentifier);

    Result<QList<PersistentModel*>> fetchModels(const EntityDescription& entity, const std::optional<SqlFilter>& where,
                                                const std::function<bool(const PersistentModel&)>& predicate,
                                                const std::optional<SortDescriptor>& sortBy, std::optional<qsizetype> limit);
    Result<qint64> countRows(const EntityDescription& entity, const std::optional<SqlFilter>& where);
    void noteChanged(PersistentModel* model);
    void loadMembers(PersistentModel* owner, qsizetype relationship);
    Result<void> writeChanges(QHash<PersistentModel*, qint64>& newRows, QList<QPair<const EntityDescription*, qint64>>& cascaded);
    Result<void> writeLinks(PersistentModel* owner, bool all);
    Result<void> deleteRow(PersistentModel* model, QList<QPair<const EntityDescription*, qint64>>& cascaded);
    void forget(PersistentModel* model);
    // rowid and every attribute, in order; deferred attributes are selected as NULL.
    QString selectColumns(const EntityDescription& entity, const QString& alias = {}) const;
    // The object of the row the statement stands on: the registered one, or a new one loaded from
    // columns 0 (rowid), 1… (attributes of selectColumns), with the `deferred` attributes
    // (EntityDescription::deferredAttributes) marked unread. Nothing for a row deleted in this context.
    PersistentModel* materialize(const EntityDescription& entity, const SqliteDatabase::Statement& row, quint64 deferred);
    void loadDeferred(PersistentModel* model, quint64 attributes);

    SqliteDatabase* m_db;
    Schema m_schema;
    bool m_allowsSave;
    QString m_storeIdentifier;
    QHash<const EntityDescription*, QHash<qint64, PersistentModel*>> m_registered;
    QList<PersistentModel*> m_inserted;
    QSet<PersistentModel*> m_changed;
    QList<PersistentModel*> m_deleted;
};
