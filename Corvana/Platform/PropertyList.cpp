#include "PropertyList.h"

#include <QFile>
#include <QXmlStreamReader>

namespace {
std::optional<QVariant> readValue(QXmlStreamReader& xml);

std::optional<QVariant> readDictionary(QXmlStreamReader& xml)
{
    QVariantMap map;
    QString key;
    bool haveKey = false;
    while (xml.readNextStartElement()) {
        if (xml.name() == QLatin1String("key")) {
            key = xml.readElementText();
            haveKey = true;
            continue;
        }
        std::optional<QVariant> value = readValue(xml);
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
std::optional<QVariant> readValue(QXmlStreamReader& xml)
{
    const QStringView name = xml.name();
    if (name == QLatin1String("dict"))
        return readDictionary(xml);
    if (name == QLatin1String("array")) {
        QVariantList list;
        while (xml.readNextStartElement()) {
            std::optional<QVariant> value = readValue(xml);
            if (!value)
                return std::nullopt;
            list.append(*value);
        }
        return xml.hasError() ? std::nullopt : std::optional<QVariant>(QVariant(list));
    }
    if (name == QLatin1String("true") || name == QLatin1String("false")) {
        const bool value = name == QLatin1String("true");
        xml.skipCurrentElement();
        return QVariant(value);
    }
    const QString text = xml.readElementText();
    if (xml.hasError())
        return std::nullopt;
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
    return std::nullopt;
}
}

std::optional<QVariantMap> PropertyList::readXmlDictionary(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.peek(6) == "bplist")
        return std::nullopt;
    QXmlStreamReader xml(&file);
    if (!xml.readNextStartElement() || xml.name() != QLatin1String("plist") || !xml.readNextStartElement()
        || xml.name() != QLatin1String("dict"))
        return std::nullopt;
    const std::optional<QVariant> top = readDictionary(xml);
    if (!top)
        return std::nullopt;
    return top->toMap();
}
