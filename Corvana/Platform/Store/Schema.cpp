/*
 * Schema lookups by name are linear scans that return the first match, or -1 or null when nothing
 * matches.
 */
#include "Schema.h"

qsizetype EntityDescription::attributeIndex(const QString& attribute) const
{
    for (qsizetype i = 0; i < attributes.size(); ++i)
        if (attributes.at(i).name == attribute)
            return i;
    return -1;
}

quint64 EntityDescription::deferredAttributes() const
{
    quint64 bits = 0;
    for (const QString& name : deferred)
        if (const qsizetype i = attributeIndex(name); i >= 0 && i < 64)
            bits |= quint64(1) << i;
    return bits;
}

const EntityDescription* Schema::entity(const QString& name) const
{
    for (const EntityDescription* e : entities)
        if (e->name == name)
            return e;
    return nullptr;
}
