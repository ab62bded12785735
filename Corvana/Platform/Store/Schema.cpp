#include "Schema.h"

qsizetype EntityDescription::attributeIndex(const QString& attribute) const
{
    for (qsizetype i = 0; i < attributes.size(); ++i)
        if (attributes.at(i).name == attribute)
            return i;
    return -1;
}

const EntityDescription* Schema::entity(const QString& name) const
{
    for (const EntityDescription* e : entities)
        if (e->name == name)
            return e;
    return nullptr;
}
