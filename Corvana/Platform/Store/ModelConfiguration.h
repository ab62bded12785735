#pragma once
#include "Platform/Store/Schema.h"

#include <QString>

// One store file of a container: its name, its schema and where it lives. An in-memory store
// keeps nothing after the container goes; a store that does not allow saving refuses save().
struct ModelConfiguration {
    QString name;
    Schema schema;
    // The SQLite file; ignored when in memory only.
    QString filePath;
    bool isStoredInMemoryOnly = false;
    bool allowsSave = true;
};
