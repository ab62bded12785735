#pragma once
#include "Platform/Store/Schema.h"
#include "Platform/Store/SqliteDatabase.h"
#include "Platform/Store/StoreValue.h"

#include <QObject>
#include <QUuid>

class ModelContext;

// Where a record lives: its kind and its row in one store. Records made by an initialiser have
// no row until the context that holds them is saved.
struct PersistentIdentifier {
    QString entity;
    qint64 row = 0;
    QString store;
    bool operator==(const PersistentIdentifier&) const = default;
};

// The base of every stored record. A record is a QObject whose every field change is announced by
// changed(fieldName). Within one context there is exactly one object per row, so two pointers to
// records of one context are equal exactly when they stand for the same row; isSameRow() also
// compares records of different contexts.
//
// Ownership: a record made with `new` belongs to its maker until it is inserted into a context,
// which then owns it (as its QObject parent) for the rest of the context's life, also after a
// delete. Records are used on the thread of their context only (the main thread).
class PersistentModel : public QObject {
    Q_OBJECT
public:
    ~PersistentModel() override;

    virtual const EntityDescription& entityDescription() const = 0;

    // The context holding the record; none until it is inserted (or loaded by a fetch).
    ModelContext* modelContext() const { return m_context; }
    PersistentIdentifier persistentModelID() const;
    bool isSameRow(const PersistentModel& other) const;
    // Deleted from its context (reaches the disk at the next save).
    bool isDeleted() const { return m_deleted; }
    // Changed since the last save or load.
    bool hasChanges() const { return m_changed; }

    // Column values in the order of entityDescription().attributes (a deferred one is read from
    // the store first, see ensureLoaded).
    virtual StoreValue storeValue(qsizetype attribute) const = 0;
    // Whether a fetch left the attribute out and it has not been read since.
    bool isDeferred(qsizetype attribute) const { return attribute < 64 && (m_unloaded >> attribute) & 1; }

Q_SIGNALS:
    void changed(const QString& field);

protected:
    PersistentModel() = default;

    // Sets a field, records the change for the next save and announces it.
    template <typename T, typename U>
    void update(T& field, U&& value, const char* name)
    {
        if (field == value)
            return;
        field = std::forward<U>(value);
        didChange(QLatin1String(name));
    }
    void didChange(const QString& field);

    // Deferred attributes (EntityDescription::deferred) of a fetched record hold nothing until they
    // are read. Call ensureLoaded from the getter of such an attribute (and before reading its field
    // anywhere else): it reads the column of the record's row once. If the row can no longer be
    // read (deleted by another writer, store error), it logs why, the field stays empty and the
    // attribute stays unread, so a later save leaves the stored value alone.
    void ensureLoaded(qsizetype attribute) const
    {
        if (isDeferred(attribute))
            loadDeferred(quint64(1) << attribute);
    }
    // The setter of a deferred attribute: compares with the stored value (read first) as update
    // does. Should the stored value be unreadable, the new value is taken as a change all the same.
    template <typename T, typename U>
    void updateDeferred(qsizetype attribute, T& field, U&& value, const char* name)
    {
        ensureLoaded(attribute);
        if (!isDeferred(attribute))
            return update(field, std::forward<U>(value), name);
        m_unloaded &= ~(quint64(1) << attribute);
        field = std::forward<U>(value);
        didChange(QLatin1String(name));
    }

    // Loads a column value read from the store, without announcing anything.
    virtual void setStoreValue(qsizetype attribute, const StoreValue& value) = 0;
    // Loads every attribute from the row a fetch stands on, attribute i from column firstColumn + i,
    // as setStoreValue would; records override it to read the columns in place.
    virtual void loadRow(const SqliteDatabase::Statement& row, int firstColumn);

    // To-many relationships, by index in entityDescription().toMany. Members are loaded from the
    // store the first time they are asked for.
    virtual QList<PersistentModel*> members(qsizetype relationship) const;
    virtual void setLoadedMembers(qsizetype relationship, const QList<PersistentModel*>& members);
    // Call from a to-many getter: loads the members from the store if they were never loaded.
    void ensureMembersLoaded(qsizetype relationship) const;
    // Call from a to-many setter, after the members changed: brings new members into the
    // context and records the change.
    void membersDidChange(qsizetype relationship, const char* name);

private:
    friend class ModelContext;
    // Reads the deferred attributes of the bits that are still unread.
    void loadDeferred(quint64 attributes) const;

    ModelContext* m_context = nullptr;
    qint64 m_row = 0;
    bool m_deleted = false;
    bool m_changed = false;
    quint32 m_loadedRelationships = 0;  // bit per relationship
    quint32 m_changedRelationships = 0;
    quint64 m_unloaded = 0;  // deferred attributes not read yet, bit per attribute
};
