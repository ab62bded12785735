#pragma once
#include "Platform/Error.h"

#include <QString>
#include <QVariant>

// Reads a property list in its XML form (the "Contents/Info.plist" of a bundle): the top-level
// dictionary's values as strings, integers, reals, Booleans, arrays and dictionaries. A binary
// property list, a damaged file, a top level that is not a dictionary, a file larger than
// `maximumFileSize` or one nesting deeper than `maximumDepth` gives an error naming the fault.
namespace PropertyList {
inline constexpr qint64 maximumFileSize = 1024 * 1024;
inline constexpr int maximumDepth = 64;
inline const QString errorDomain = QStringLiteral("PropertyList");

Result<QVariantMap> readXmlDictionary(const QString& path);
}
