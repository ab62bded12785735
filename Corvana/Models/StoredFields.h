/*
 * Lets a record expose its fields to the store by position. Each helper walks forEachField,
 * counting fields, and acts on the one whose position matches, so a field's position is both its
 * attribute index and its column offset. The CORVANA_STORED_RECORD macro wires these helpers into
 * the PersistentModel overrides and befriends them so they can reach a private forEachField.
 */
#pragma once
#include "Platform/Store/StoreColumn.h"
#include "Platform/Store/StoreValue.h"

// Column access for a record that lists its stored fields, in column order, through
// `template <typename F> void forEachField(F&& f)`.
namespace StoredFields {

// forEachField is not const, hence the cast; the lambda only hands the field to toStore. Every
// field is visited on each call, and an index past the last field leaves out default-constructed.
template <typename Record>
StoreValue value(const Record& record, qsizetype index)
{
    StoreValue out;
    qsizetype i = 0;
    const_cast<Record&>(record).forEachField([&](auto& field) {
        if (i++ == index)
            out = StoreValues::toStore(field);
    });
    return out;
}

// An index past the last field changes nothing.
template <typename Record>
void setValue(Record& record, qsizetype index, const StoreValue& value)
{
    qsizetype i = 0;
    record.forEachField([&](auto& field) {
        if (i++ == index)
            StoreValues::fromStore(value, field);
    });
}

// Every field from the row, field i from column firstColumn + i, in one pass.
template <typename Record>
void load(Record& record, const SqliteDatabase::Statement& row, int firstColumn)
{
    // With firstColumn 3, the first field reads column 3, the second reads column 4, and so on.
    int column = firstColumn;
    record.forEachField([&](auto& field) { StoreValues::fromColumn(row, column++, field); });
}

} // namespace StoredFields

// storeValue first calls ensureLoaded for the attribute, so a lazily loaded column is filled
// before it is read; setStoreValue and loadRow write straight to the fields. A record that uses
// the macro must define entity() and forEachField itself.
#define CORVANA_STORED_RECORD                                                                              \
public:                                                                                                   \
    static const EntityDescription& entity();                                                             \
    const EntityDescription& entityDescription() const override { return entity(); }                      \
    StoreValue storeValue(qsizetype attribute) const override                                             \
    {                                                                                                     \
        ensureLoaded(attribute);                                                                          \
        return StoredFields::value(*this, attribute);                                                     \
    }                                                                                                     \
                                                                                                          \
protected:                                                                                                \
    void setStoreValue(qsizetype attribute, const StoreValue& value) override                             \
    {                                                                                                     \
        StoredFields::setValue(*this, attribute, value);                                                  \
    }                                                                                                     \
    void loadRow(const SqliteDatabase::Statement& row, int firstColumn) override                          \
    {                                                                                                     \
        StoredFields::load(*this, row, firstColumn);                                                      \
    }                                                                                                     \
                                                                                                          \
private:                                                                                                  \
    template <typename Record> friend StoreValue StoredFields::value(const Record&, qsizetype);           \
    template <typename Record> friend void StoredFields::setValue(Record&, qsizetype, const StoreValue&);  \
    template <typename Record> friend void StoredFields::load(Record&, const SqliteDatabase::Statement&, int);
