#pragma once
#include <QList>
#include <QStringList>
#include <QString>
#include <QVersionNumber>
#include <functional>

class PersistentModel;

// What a record kind looks like on disk. Each kind is one table named after it with one column
// per attribute, named after the field. The first attribute is always "id" (UUID text).
struct AttributeDescription {
    enum class Type { text, integer, real, blob };
    AttributeDescription(QString name, Type type, bool unique = false, QString defaultValue = {})
        : name(std::move(name)), type(type), unique(unique), defaultValue(std::move(defaultValue))
    {
    }
    QString name;
    Type type;
    bool unique = false;
    // SQL literal used as the column default, e.g. "''"; empty for none.
    QString defaultValue;
};

// An ordered to-many relationship without inverse, stored as the table
// "<Owner>_<name>" (<ownerColumn>, <memberColumn>, position) of UUID texts.
struct ToManyDescription {
    QString name;
    QString ownerColumn;
    QString memberColumn;
    QString targetEntity;
    // When the owner row is deleted, delete the member rows no other owner lists.
    bool deletesMembersWithOwner = false;
};

struct EntityDescription {
    QString name;
    QList<AttributeDescription> attributes;
    QList<ToManyDescription> toMany;
    // Makes an empty record of this kind for loading a row into.
    std::function<PersistentModel*()> make;
    // Attributes the program's fetches filter on, each given an index "<Kind>_<attribute>_index".
    QStringList indexed = {};
    // Attributes fetches leave out (large blobs that lists never show): each is read from the store
    // the first time the record is asked for it (see PersistentModel::ensureLoaded).
    QStringList deferred = {};

    qsizetype attributeIndex(const QString& attribute) const;
    // Bit i set when attribute i is deferred.
    quint64 deferredAttributes() const;
    QString joinTable(const ToManyDescription& rel) const { return name + QLatin1Char('_') + rel.name; }
};

// The record kinds of a store and the schema version written into the file. Kinds reached only
// through a relationship are listed too (the store needs their tables).
struct Schema {
    QVersionNumber version;
    QList<const EntityDescription*> entities;

    const EntityDescription* entity(const QString& name) const;
};
