/*
 * Connects a record to its ModelContext. It reports field and list changes to the context for the
 * next save, and it asks the context to read deferred columns and relationship lists on first use.
 * A record without a context keeps everything in memory.
 */
#include "PersistentModel.h"

#include "ModelContext.h"

PersistentModel::~PersistentModel() = default;

PersistentIdentifier PersistentModel::persistentModelID() const
{
    // A record without a context has an empty store name.
    return {entityDescription().name, m_row, m_context ? m_context->storeIdentifier() : QString()};
}

bool PersistentModel::isSameRow(const PersistentModel& other) const
{
    // Rows not yet saved compare equal only by address.
    if (this == &other)
        return true;
    // Rows not yet saved are only themselves.
    return m_row != 0 && persistentModelID() == other.persistentModelID();
}

void PersistentModel::didChange(const QString& field)
{
    m_changed = true;
    if (m_context)
        m_context->noteChanged(this);
    Q_EMIT changed(field);
}

QList<PersistentModel*> PersistentModel::members(qsizetype) const { return {}; }

void PersistentModel::setLoadedMembers(qsizetype, const QList<PersistentModel*>&) {}

void PersistentModel::ensureMembersLoaded(qsizetype relationship) const
{
    // The bit is set before loading, so a failed load, or a record without a row, is never loaded
    // again and keeps its in-memory list.
    const quint32 bit = 1u << relationship;
    if (m_loadedRelationships & bit)
        return;
    auto* self = const_cast<PersistentModel*>(this);
    self->m_loadedRelationships |= bit;
    if (m_context && m_row != 0)
        m_context->loadMembers(self, relationship);
}

void PersistentModel::membersDidChange(qsizetype relationship, const char* name)
{
    // Setting both bits lets writeLinks rewrite this list at the next save.
    m_loadedRelationships |= 1u << relationship;
    m_changedRelationships |= 1u << relationship;
    if (m_context)
        for (PersistentModel* member : members(relationship))
            m_context->insert(member);
    didChange(QLatin1String(name));
}

void PersistentModel::loadRow(const SqliteDatabase::Statement& row, int firstColumn)
{
    for (qsizetype i = 0; i < entityDescription().attributes.size(); ++i)
        setStoreValue(i, row.column(firstColumn + int(i)));
}

void PersistentModel::loadDeferred(quint64 attributes) const
{
    // Bits already read are dropped, so nothing is read twice.
    attributes &= m_unloaded;
    if (attributes && m_context)
        m_context->loadDeferred(const_cast<PersistentModel*>(this), attributes);
}
