#pragma once
#include <QString>
#include <QVariant>
#include <optional>

// Reads a property list in its XML form (the "Contents/Info.plist" of a bundle): the top-level
// dictionary's values as strings, integers, reals, Booleans, arrays and dictionaries. A binary
// property list, a damaged file or a top level that is not a dictionary gives nothing.
namespace PropertyList {
std::optional<QVariantMap> readXmlDictionary(const QString& path);
}
