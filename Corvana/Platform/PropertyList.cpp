/*
 * Parses an XML property list by recursive descent over QXmlStreamReader. readValue dispatches on
 * the element name, and arrays and dictionaries recurse one level deeper. Each reader returns
 * nothing on any failure, so the top-level call can turn that into one error.
 */
#include "PropertyList.h"

#include "Platform/DirectoryHandle.h"

#include <QXmlStreamReader>

namespace {
// Every array and dictionary reads its members one level deeper; past the limit the file is refused
// before the recursion can exhaust the stack.
std::optional<QVariant> readValue(QXmlStreamReader& xml, int depth);

// Children alternate between key and value. A value with no key before it fails the whole read, a
// second key in a row replaces the first, a trailing key is dropped, and a repeated key keeps its
// last value.
std::optional<QVariant> readDictionary(QXmlStreamReader& xml, int depth)
{
    if (depth > PropertyList::maximumDepth)
        return std::nullopt;
    QVariantMap map;
    QString key;
    bool haveKey = false;
    while (xml.readNextStartElement()) {
        if (xml.name() == QLatin1String("key")) {
            key = xml.readElementText();
            haveKey = true;
            continue;
        }
        std::optional<QVariant> value = readValue(xml, depth + 1);
        if (!value || !haveKey)
            return std::nullopt;
        map.insert(key, *value);
        haveKey = false;
    }
    if (xml.hasError())
        return std::nullopt;
    return QVariant(map);
}

// Reads the element the reader stands on, up to and including its end.
std::optional<QVariant> readValue(QXmlStreamReader& xml, int depth)
{
    // An empty dict or array gives an empty map or list, because readNextStartElement returns
    // false at once on the end tag.
    const QStringView name = xml.name();
    if (name == QLatin1String("dict"))
        return readDictionary(xml, depth);
    if (name == QLatin1String("array")) {
        if (depth > PropertyList::maximumDepth)
            return std::nullopt;
        QVariantList list;
        while (xml.readNextStartElement()) {
            std::optional<QVariant> value = readValue(xml, depth + 1);
            if (!value)
                return std::nullopt;
            list.append(*value);
        }
        return xml.hasError() ? std::nullopt : std::optional<QVariant>(QVariant(list));
    }
    if (name == QLatin1String("true") || name == QLatin1String("false")) {
        const bool value = name == QLatin1String("true");
        // The empty element must be consumed so the caller's loop resumes after its end tag.
        xml.skipCurrentElement();
        return QVariant(value);
    }
    const QString text = xml.readElementText();
    if (xml.hasError())
        return std::nullopt;
    // Dates and data stay as their raw text, and data is not base64-decoded.
    if (name == QLatin1String("string") || name == QLatin1String("date") || name == QLatin1String("data"))
        return QVariant(text);
    bool ok = false;
    if (name == QLatin1String("integer")) {
        const qlonglong value = text.trimmed().toLongLong(&ok);
        return ok ? std::optional<QVariant>(QVariant(value)) : std::nullopt;
    }
    if (name == QLatin1String("real")) {
        const double value = text.trimmed().toDouble(&ok);
        return ok ? std::optional<QVariant>(QVariant(value)) : std::nullopt;
    }
    // Any other element name fails the read.
    return std::nullopt;
}
}

Result<QVariantMap> PropertyList::readXmlDictionary(const QString& path)
{
    const auto failure = [&](const QString& why) { return Error{errorDomain, 1, path + QStringLiteral(": ") + why}; };
    const Result<QByteArray> bytes = readRegularFile(path, maximumFileSize);
    if (!bytes)
        return bytes.error();
    if (bytes->startsWith("bplist"))
        return failure(QStringLiteral("a binary property list cannot be read."));
    QXmlStreamReader xml(*bytes);
    // Only the first child of plist is read; anything after the top dictionary is not examined.
    if (!xml.readNextStartElement() || xml.name() != QLatin1String("plist") || !xml.readNextStartElement()
        || xml.name() != QLatin1String("dict"))
        return failure(QStringLiteral("the file is not a property list holding a dictionary."));
    // Depth starts at 1, so the top dictionary counts as level 1 and a container at level 65 is
    // refused.
    const std::optional<QVariant> top = readDictionary(xml, 1);
    if (!top)
        return failure(xml.hasError() ? QStringLiteral("the property list is damaged (%1).").arg(xml.errorString())
                                      : QStringLiteral("the property list is damaged or nests deeper than %1 levels.").arg(maximumDepth));
    return top->toMap();
}
