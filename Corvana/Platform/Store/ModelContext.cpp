/*
 * Holds the in-memory side of one store. A registry keyed by entity and rowid maps each row to a
 * single object, and the lists m_inserted, m_changed and m_deleted hold pending work. Fetches and
 * relationship loads pass every row through materialize, so a row already held yields its existing
 * object. Deferred columns and member lists are read only when PersistentModel asks for them.
 * save() runs writeChanges inside one immediate transaction and updates rowids, the registry and
 * the flags only after COMMIT succeeds; on failure it rolls back and keeps every pending list for
 * a retry.
 */
#include "ModelContext.h"

#include <algorithm>

namespace {
// Table and column names are spliced into SQL text through this quoting; values are always bound
// as parameters instead.
QString q(const QString& identifier) { return SqliteDatabase::quoted(identifier); }
using Cascade = QList<QPair<const EntityDescription*, qint64>>;
} // namespace

ModelContext::ModelContext(SqliteDatabase* db, const Schema& schema, bool allowsSave, QString storeIdentifier)
    : m_db(db), m_schema(schema), m_allowsSave(allowsSave), m_storeIdentifier(std::move(storeIdentifier))
{
}

ModelContext::~ModelContext() = default;

void ModelContext::insert(PersistentModel* model)
{
    // A record already in this context returns here, so inserting twice does nothing and the
    // recursion over members stops at records already taken, including cycles.
    if (!model || model->m_context == this)
        return;
    if (model->m_context) {
        qWarning("ModelContext: a record of another context cannot be inserted");
        return;
    }
    // The context is set before the recursion below, so a member list that leads back to this
    // record ends at the check above.
    model->m_context = this;
    model->m_deleted = false;
    // As QObject parent, the context owns and destroys the record.
    model->setParent(this);
    m_inserted.append(model);
    const auto& relationships = model->entityDescription().toMany;
    for (qsizetype r = 0; r < relationships.size(); ++r) {
        // The lists are marked loaded so that ensureMembersLoaded never queries for a row that
        // does not exist yet, and so that writeLinks(all) writes every list at save.
        model->m_loadedRelationships |= 1u << r;  // a new record's lists are all in memory
        for (PersistentModel* member : model->members(r))
            insert(member);
    }
}

void ModelContext::remove(PersistentModel* model)
{
    // Only live records of this context are accepted; a second remove does nothing.
    if (!model || model->m_context != this || model->m_deleted)
        return;
    model->m_deleted = true;
    // A record that was inserted but never saved has no row, so dropping it from the pending
    // inserts is enough.
    if (m_inserted.removeOne(model))
        return;
    // Any pending update is dropped because the row itself goes.
    m_changed.remove(model);
    m_deleted.append(model);
}

bool ModelContext::hasChanges() const { return !m_inserted.isEmpty() || !m_changed.isEmpty() || !m_deleted.isEmpty(); }

void ModelContext::noteChanged(PersistentModel* model)
{
    // A record with row 0 is written in full by its INSERT, and a deleted one must not be updated,
    // so neither is queued.
    if (model->m_row != 0 && !model->m_deleted)
        m_changed.insert(model);
}

QString ModelContext::selectColumns(const EntityDescription& entity, const QString& alias) const
{
    // For example, with attributes id, name and image, image deferred and alias "m", this gives
    // m.rowid, then m. before the quoted id and name, then NULL. Every attribute keeps its own
    // column, so attribute i stays at column i + 1.
    const QString prefix = alias.isEmpty() ? QString() : alias + QLatin1Char('.');
    QStringList columns{prefix + QStringLiteral("rowid")};
    const quint64 deferred = entity.deferredAttributes();
    for (qsizetype i = 0; i < entity.attributes.size(); ++i)
        columns.append(i < 64 && (deferred >> i) & 1 ? QStringLiteral("NULL") : prefix + q(entity.attributes.at(i).name));
    return columns.join(QLatin1String(", "));
}

void ModelContext::loadDeferred(PersistentModel* model, quint64 attributes)
{
    const EntityDescription& entity = model->entityDescription();
    QStringList columns;
    QList<qsizetype> indexes;
    // One SELECT reads every requested column of the row. Bits at 64 or above cannot be asked for.
    for (qsizetype i = 0; i < entity.attributes.size() && i < 64; ++i)
        if ((attributes >> i) & 1) {
            columns.append(q(entity.attributes.at(i).name));
            indexes.append(i);
        }
    // With no bits set, no query is run.
    if (indexes.isEmpty())
        return;
    const auto fail = [&](const QString& why) {
        qWarning("ModelContext: %s of %s row %lld could not be read: %s", qPrintable(columns.join(u',')), qPrintable(entity.name),
                 model->m_row, qPrintable(why));
    };
    auto stmt = m_db->query(QStringLiteral("SELECT %1 FROM %2 WHERE rowid = ?").arg(columns.join(u','), q(entity.name)), {model->m_row});
    if (!stmt)
        return fail(stmt.error().description);
    if (!(*stmt)->next())
        return fail((*stmt)->error() ? (*stmt)->error()->description : QStringLiteral("the row no longer exists"));
    for (qsizetype k = 0; k < indexes.size(); ++k) {
        // Column k of the result holds the attribute at indexes[k].
        model->setStoreValue(indexes.at(k), (*stmt)->column(int(k)));
        // The bit is cleared only after the value is set, and only for columns that were actually
        // read.
        model->m_unloaded &= ~(quint64(1) << indexes.at(k));
    }
}

PersistentModel* ModelContext::materialize(const EntityDescription& entity, const SqliteDatabase::Statement& row, quint64 deferred)
{
    // Column 0 is always the rowid, as selectColumns puts it first.
    const qint64 rowId = row.integer(0);
    // operator[] creates the entity's inner table on first use, and fetchModels relies on that
    // table being non-empty.
    auto& registered = m_registered[&entity];
    // A held object is returned as it is and the freshly read values are ignored, so unsaved
    // changes survive a refetch. Rows deleted here yield null, and callers skip them.
    if (PersistentModel* existing = registered.value(rowId))
        return existing->m_deleted ? nullptr : existing;
    PersistentModel* model = entity.make();
    // The attributes start at column 1.
    model->loadRow(row, 1);
    // This is set after loadRow because the deferred columns came back as NULL.
    model->m_unloaded = deferred;
    model->m_context = this;
    model->m_row = rowId;
    model->setParent(this);
    registered.insert(rowId, model);
    return model;
}

Result<qint64> ModelContext::countRows(const EntityDescription& entity, const std::optional<SqlFilter>& where)
{
    QString sql = QStringLiteral("SELECT COUNT(*) FROM %1").arg(q(entity.name));
    if (where)
        sql += QStringLiteral(" WHERE ") + where->clause;
    auto stmt = m_db->query(sql, where ? where->values : QList<StoreValue>());
    if (!stmt)
        return stmt.error();
    // COUNT(*) always yields a row; the zero covers a statement that yields none.
    if (!(*stmt)->next())
        return qint64(0);
    return (*stmt)->integer(0);
}

Result<QList<PersistentModel*>> ModelContext::fetchModels(const EntityDescription& entity, const std::optional<SqlFilter>& where,
                                                          const std::function<bool(const PersistentModel&)>& predicate,
                                                          const std::optional<SortDescriptor>& sortBy, std::optional<qsizetype> limit)
{
    qsizetype sortIndex = -1;
    // An unknown sort attribute is reported as error code 1 before any query runs.
    if (sortBy) {
        sortIndex = entity.attributeIndex(sortBy->attribute);
        if (sortIndex < 0)
            return Error{SqliteDatabase::errorDomain, 1, QStringLiteral("No attribute %1 in %2").arg(sortBy->attribute, entity.name)};
    }
    // In row order also where SQLite would rather walk an index.
    const QString filter = (where ? QStringLiteral(" WHERE ") + where->clause : QString()) + QStringLiteral(" ORDER BY rowid");
    const QList<StoreValue> values = where ? where->values : QList<StoreValue>();
    QList<PersistentModel*> out;
    bool held = false;
    // When the context may already hold every row found, their rowids are enough: SQLite then reads
    // no column of the rows (a column stored after a large blob costs a walk over the blob's pages).
    if (const auto registered = m_registered.constFind(&entity); registered != m_registered.cend() && !registered->isEmpty()) {
        auto rows = m_db->query(QStringLiteral("SELECT rowid FROM %1").arg(q(entity.name)) + filter, values);
        if (!rows)
            return rows.error();
        // This assumes every row is held until one rowid proves otherwise.
        held = true;
        while (held && (*rows)->next()) {
            PersistentModel* m = registered->value((*rows)->integer(0));
            // The first unheld rowid ends the loop. The full query below then replaces the partial
            // result, and materialize still returns the held objects for the known rows.
            held = m != nullptr;
            // A held object that was deleted is left out but does not force the full read.
            if (m && !m->m_deleted)
                out.append(m);
        }
        if ((*rows)->error())
            return *(*rows)->error();
    }
    if (!held) {
        // Anything gathered by the rowid pass is discarded.
        out.clear();
        auto stmt = m_db->query(QStringLiteral("SELECT %1 FROM %2").arg(selectColumns(entity), q(entity.name)) + filter, values);
        if (!stmt)
            return stmt.error();
        const quint64 deferred = entity.deferredAttributes();
        while ((*stmt)->next())
            if (PersistentModel* m = materialize(entity, **stmt, deferred))
                out.append(m);
        if ((*stmt)->error())
            return *(*stmt)->error();
    }
    // The SQL clause cannot be evaluated against unsaved records, so they are added only without a
    // filter; they come after the saved rows, in insertion order.
    if (!where)
        for (PersistentModel* m : std::as_const(m_inserted))
            if (&m->entityDescription() == &entity)
                out.append(m);
    // The predicate sees in-memory state, so it can reject rows that the SQL matched on stored
    // values.
    if (predicate)
        out.removeIf([&](PersistentModel* m) { return !predicate(*m); });
    if (sortBy)
        std::stable_sort(out.begin(), out.end(), [&](PersistentModel* a, PersistentModel* b) {
            const StoreValue va = a->storeValue(sortIndex), vb = b->storeValue(sortIndex);
            return sortBy->ascending ? StoreValues::lessThan(va, vb) : StoreValues::lessThan(vb, va);
        });
    // The limit is applied last, after the predicate and the sort, so SQL reads every matching
    // row. A negative limit is ignored, and a limit of 0 gives an empty list.
    if (limit && *limit >= 0 && out.size() > *limit)
        out.resize(*limit);
    return out;
}

void ModelContext::loadMembers(PersistentModel* owner, qsizetype relationship)
{
    const EntityDescription& entity = owner->entityDescription();
    const ToManyDescription& rel = entity.toMany.at(relationship);
    const EntityDescription* target = m_schema.entity(rel.targetEntity);
    // With an unknown target kind the list is left as it is. ensureMembersLoaded has already set
    // the loaded bit, so no load is tried again.
    if (!target)
        return;
    // l is the join table and m the target table. Members are matched by their "id" column and
    // come back in stored position order.
    const QString sql = QStringLiteral("SELECT %1 FROM %2 l JOIN %3 m ON m.\"id\" = l.%4 WHERE l.%5 = ? ORDER BY l.\"position\"")
                            .arg(selectColumns(*target, QStringLiteral("m")), q(entity.joinTable(rel)), q(target->name),
                                 q(rel.memberColumn), q(rel.ownerColumn));
    // Attribute 0 is the owner's id, which the join table stores.
    auto stmt = m_db->query(sql, {owner->storeValue(0)});
    // On a failed query the error is logged and setLoadedMembers is not called.
    if (!stmt) {
        qWarning("ModelContext: loading %s failed: %s", qPrintable(rel.name), qPrintable(stmt.error().description));
        return;
    }
    QList<PersistentModel*> members;
    const quint64 deferred = target->deferredAttributes();
    // Members deleted in this context are skipped by materialize.
    while ((*stmt)->next())
        if (PersistentModel* m = materialize(*target, **stmt, deferred))
            members.append(m);
    owner->setLoadedMembers(relationship, members);
}

Result<void> ModelContext::writeLinks(PersistentModel* owner, bool all)
{
    const EntityDescription& entity = owner->entityDescription();
    for (qsizetype r = 0; r < entity.toMany.size(); ++r) {
        const quint32 bit = 1u << r;
        // A list never loaded is skipped, because rewriting it would erase its stored links. With
        // all false, only lists changed since the last save are written.
        if (!(owner->m_loadedRelationships & bit) || (!all && !(owner->m_changedRelationships & bit)))
            continue;
        const ToManyDescription& rel = entity.toMany.at(r);
        const QString table = q(entity.joinTable(rel));
        const StoreValue ownerId = owner->storeValue(0);
        // The whole list is rewritten: first every link of the owner is deleted, then each member
        // is inserted with its index as position. For example, [A, B] becomes (owner, A, 0) and
        // (owner, B, 1).
        if (auto r1 = m_db->exec(QStringLiteral("DELETE FROM %1 WHERE %2 = ?").arg(table, q(rel.ownerColumn)), {ownerId}); !r1)
            return r1;
        const QString insert = QStringLiteral("INSERT INTO %1 (%2, %3, \"position\") VALUES (?, ?, ?)")
                                   .arg(table, q(rel.ownerColumn), q(rel.memberColumn));
        const QList<PersistentModel*> members = owner->members(r);
        for (qsizetype i = 0; i < members.size(); ++i)
            if (auto r2 = m_db->exec(insert, {ownerId, members.at(i)->storeValue(0), qint64(i)}); !r2)
                return r2;
    }
    return {};
}

Result<void> ModelContext::deleteRow(PersistentModel* model, Cascade& cascaded)
{
    const EntityDescription& entity = model->entityDescription();
    const StoreValue id = model->storeValue(0);
    for (const ToManyDescription& rel : entity.toMany) {
        const QString table = q(entity.joinTable(rel));
        if (const EntityDescription* target = m_schema.entity(rel.targetEntity); target && rel.deletesMembersWithOwner) {
            // The first subquery selects members this owner lists; the second excludes any member
            // that another owner also lists.
            const QString owned = QStringLiteral("SELECT rowid FROM %1 WHERE \"id\" IN (SELECT %2 FROM %3 WHERE %4 = ?) "
                                                 "AND \"id\" NOT IN (SELECT %2 FROM %3 WHERE %4 <> ?)")
                                      .arg(q(target->name), q(rel.memberColumn), table, q(rel.ownerColumn));
            auto stmt = m_db->query(owned, {id, id});
            if (!stmt)
                return stmt.error();
            // All rowids are collected before any delete runs, so no row is removed while the
            // statement is still being read.
            QList<qint64> rows;
            while ((*stmt)->next())
                rows.append((*stmt)->integer(0));
            if ((*stmt)->error())
                return *(*stmt)->error();
            for (qint64 row : rows) {
                // Objects of the rows keep every field after the row is gone.
                if (PersistentModel* member = m_registered.value(target).value(row))
                    loadDeferred(member, member->m_unloaded);
                if (auto r = m_db->exec(QStringLiteral("DELETE FROM %1 WHERE rowid = ?").arg(q(target->name)), {row}); !r)
                    return r;
                // The pair is recorded so that save can mark and forget the member's object after
                // COMMIT.
                cascaded.append({target, row});
            }
        }
        // The owner's own links in this relationship go, whether or not members were deleted.
        if (auto r = m_db->exec(QStringLiteral("DELETE FROM %1 WHERE %2 = ?").arg(table, q(rel.ownerColumn)), {id}); !r)
            return r;
    }
    // For the same reason as for members, the record's own deferred fields are read before its row
    // is deleted.
    loadDeferred(model, model->m_unloaded);
    // Lists that held the row no longer do.
    for (const EntityDescription* owner : m_schema.entities)
        for (const ToManyDescription& rel : owner->toMany)
            if (rel.targetEntity == entity.name)
                if (auto r = m_db->exec(QStringLiteral("DELETE FROM %1 WHERE %2 = ?").arg(q(owner->joinTable(rel)), q(rel.memberColumn)), {id}); !r)
                    return r;
    // The row is deleted by rowid last, after its links and any owned members.
    return m_db->exec(QStringLiteral("DELETE FROM %1 WHERE rowid = ?").arg(q(entity.name)), {model->m_row});
}

Result<void> ModelContext::writeChanges(QHash<PersistentModel*, qint64>& newRows, Cascade& cascaded)
{
    // Inserts come first so that updates, links and deletes later in the same transaction see the
    // new rows.
    for (PersistentModel* m : std::as_const(m_inserted)) {
        const EntityDescription& entity = m->entityDescription();
        QStringList columns, marks;
        QList<StoreValue> values;
        for (qsizetype i = 0; i < entity.attributes.size(); ++i) {
            columns.append(q(entity.attributes.at(i).name));
            marks.append(QStringLiteral("?"));
            values.append(m->storeValue(i));
        }
        const QString sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(q(entity.name), columns.join(u','), marks.join(u','));
        if (auto r = m_db->exec(sql, values); !r)
            return r;
        // The rowid is kept aside and given to the record only after COMMIT, so a failed save
        // leaves the record unsaved.
        newRows.insert(m, m_db->lastInsertRowId());
    }
    for (PersistentModel* m : std::as_const(m_changed)) {
        const EntityDescription& entity = m->entityDescription();
        QStringList sets;
        QList<StoreValue> values;
        for (qsizetype i = 0; i < entity.attributes.size(); ++i) {
            // For example, with attributes id, name and an unread image, the statement becomes SET
            // id = ?, name = ? WHERE rowid = ?.
            if (m->isDeferred(i))
                continue;  // never read, so never changed: the stored value stays
            sets.append(q(entity.attributes.at(i).name) + QStringLiteral(" = ?"));
            values.append(m->storeValue(i));
        }
        // The rowid goes last to match the final placeholder.
        values.append(m->m_row);
        const QString sql = QStringLiteral("UPDATE %1 SET %2 WHERE rowid = ?").arg(q(entity.name), sets.join(u','));
        if (auto r = m_db->exec(sql, values); !r)
            return r;
    }
    // Links are written after every insert, and they refer to members by their id, not by rowid.
    for (PersistentModel* m : std::as_const(m_inserted))
        if (auto r = writeLinks(m, true); !r)
            return r;
    for (PersistentModel* m : std::as_const(m_changed))
        if (auto r = writeLinks(m, false); !r)
            return r;
    // Deletes run last, so a deleted record's cascades see the links written above.
    for (PersistentModel* m : std::as_const(m_deleted))
        if (auto r = deleteRow(m, cascaded); !r)
            return r;
    return {};
}

Result<void> ModelContext::save()
{
    // With nothing pending, this returns success without a transaction and without didSave.
    if (!hasChanges())
        return {};
    // A store that does not allow saving fails with error code 8.
    if (!m_allowsSave)
        return Error{SqliteDatabase::errorDomain, 8, QStringLiteral("This store does not allow saving")};
    // BEGIN IMMEDIATE takes the write lock at the start, so the transaction cannot fail later for
    // want of it.
    if (auto begin = m_db->exec(QStringLiteral("BEGIN IMMEDIATE")); !begin)
        return begin;
    QHash<PersistentModel*, qint64> newRows;
    Cascade cascaded;
    Result<void> written = writeChanges(newRows, cascaded);
    if (written)
        written = m_db->exec(QStringLiteral("COMMIT"));
    if (!written) {
        (void)m_db->exec(QStringLiteral("ROLLBACK"));
        return written;
    }

    // Only now do new records get their rowids and join the registry, which makes later fetches
    // return them.
    for (auto it = newRows.begin(); it != newRows.end(); ++it) {
        it.key()->m_row = it.value();
        m_registered[&it.key()->entityDescription()].insert(it.value(), it.key());
    }
    for (PersistentModel* m : std::as_const(m_inserted))
        m->m_changed = false, m->m_changedRelationships = 0;
    for (PersistentModel* m : std::as_const(m_changed))
        m->m_changed = false, m->m_changedRelationships = 0;
    // Members deleted by a cascade are marked deleted and forgotten too, but only if an object is
    // held for their row.
    QList<PersistentModel*> gone = m_deleted;
    for (const auto& [entity, row] : cascaded)
        if (PersistentModel* m = m_registered.value(entity).value(row)) {
            m->m_deleted = true;
            gone.append(m);
        }
    // The lists are cleared before forget runs, so no forgotten record is still pending.
    m_inserted.clear();
    m_changed.clear();
    m_deleted.clear();
    for (PersistentModel* m : gone)
        forget(m);
    Q_EMIT didSave();
    return {};
}

void ModelContext::forget(PersistentModel* model)
{
    // The row is gone, so its rowid leaves the registry. The object stays alive, owned by the
    // context.
    m_registered[&model->entityDescription()].remove(model->m_row);
    // Drop the record from the loaded lists that still hold it.
    for (auto entity = m_registered.begin(); entity != m_registered.end(); ++entity)
        for (qsizetype r = 0; r < entity.key()->toMany.size(); ++r) {
            if (entity.key()->toMany.at(r).targetEntity != model->entityDescription().name)
                continue;
            for (PersistentModel* owner : std::as_const(entity.value())) {
                if (!(owner->m_loadedRelationships & (1u << r)))
                    continue;
                QList<PersistentModel*> members = owner->members(r);
                if (members.removeAll(model) > 0)
                    owner->setLoadedMembers(r, members);
            }
        }
}
