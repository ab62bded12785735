#pragma once
#include "Platform/Error.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <optional>

// The JSON rules shared by every document type of the data model: compact output, UUIDs as
// upper-case 36-character strings, URLs as absolute strings, points and sizes as two-number arrays,
// no lossy number conversions, and non-finite numbers refused when writing.
//
// Decoding errors say what failed and where ("layers[1].properties.zIndex"); the Error's code is
// the kind of failure (DecodingError::Kind) and its description names the key path, except for
// the data-corrupted messages a type defines itself ("Unknown layer type: Image"), which stand as
// they are so callers can show or compare them.
namespace JsonCoding {

inline const QString decodingDomain = QStringLiteral("DecodingError");
inline const QString encodingDomain = QStringLiteral("EncodingError");

struct DecodingError {
    enum class Kind { keyNotFound = 1, valueNotFound = 2, typeMismatch = 3, dataCorrupted = 4 };
    Kind kind;
    QString codingPath;
    QString description;

    Error toError() const { return Error{decodingDomain, int(kind), description}; }
};

struct EncodingError {
    QString codingPath;
    QString description;

    Error toError() const { return Error{encodingDomain, 1, description}; }
};

// A position in a document, for error messages: "layers[2].transform". Each step refers to its
// parent, so a path costs nothing until an error asks for its text; a step must not outlive the
// path it was made from (pass them down the decoding calls, never keep them).
class Path {
public:
    Path() = default;
    Path key(const QString& name) const { return Path(this, name, -1); }
    Path index(qsizetype i) const { return Path(this, QString(), i); }
    QString text() const;

private:
    Path(const Path* parent, const QString& key, qsizetype index) : m_parent(parent), m_key(key), m_index(index) {}
    const Path* m_parent = nullptr;
    QString m_key;
    qsizetype m_index = -1;
};

[[noreturn]] void throwDecoding(DecodingError::Kind kind, const Path& path, const QString& description);
// A data-corrupted error whose description is exactly the given text.
[[noreturn]] void throwCorrupted(const Path& path, const QString& description);

// Reading one JSON object. Required reads fail with keyNotFound (absent) or valueNotFound (null);
// optional reads give nothing for both. Keys not asked for are ignored.
class ObjectReader {
public:
    ObjectReader(const QJsonValue& value, const Path& path);

    const Path& path() const { return m_path; }
    bool has(const QString& key) const;  // present and not null

    QJsonValue required(const QString& key) const;
    std::optional<QJsonValue> optional(const QString& key) const;

    double number(const QString& key) const { return toNumber(required(key), m_path.key(key)); }
    qint64 integer(const QString& key) const { return toInteger(required(key), m_path.key(key)); }
    bool boolean(const QString& key) const { return toBool(required(key), m_path.key(key)); }
    QString string(const QString& key) const { return toString(required(key), m_path.key(key)); }
    QUuid uuid(const QString& key) const { return toUuid(required(key), m_path.key(key)); }
    QUrl url(const QString& key) const { return toUrl(required(key), m_path.key(key)); }
    QJsonArray array(const QString& key) const { return toArray(required(key), m_path.key(key)); }

    std::optional<double> optionalNumber(const QString& key) const;
    std::optional<bool> optionalBoolean(const QString& key) const;
    std::optional<QString> optionalString(const QString& key) const;

    static double toNumber(const QJsonValue& v, const Path& path);
    static qint64 toInteger(const QJsonValue& v, const Path& path);
    static bool toBool(const QJsonValue& v, const Path& path);
    static QString toString(const QJsonValue& v, const Path& path);
    static QUuid toUuid(const QJsonValue& v, const Path& path);
    static QUrl toUrl(const QJsonValue& v, const Path& path);
    static QJsonArray toArray(const QJsonValue& v, const Path& path);
    static QPointF toPoint(const QJsonValue& v, const Path& path);
    static QSizeF toSize(const QJsonValue& v, const Path& path);

private:
    QJsonObject m_object;
    Path m_path;
};

// Decodes each element of a JSON array with T::fromJson(value, path).
template <typename T>
QList<T> decodeList(const QJsonArray& array, const Path& path)
{
    QList<T> out;
    out.reserve(array.size());
    for (qsizetype i = 0; i < array.size(); ++i)
        out.append(T::fromJson(array.at(i), path.index(i)));
    return out;
}

// Writing. number() throws EncodingError for NaN and infinities.
QJsonValue number(double value, const Path& path);
QJsonValue uuid(const QUuid& id);
QJsonValue url(const QUrl& url);
QJsonValue point(const QPointF& p, const Path& path);
QJsonValue size(const QSizeF& s, const Path& path);

template <typename T>
QJsonArray encodeList(const QList<T>& items, const Path& path)
{
    QJsonArray out;
    for (qsizetype i = 0; i < items.size(); ++i)
        out.append(items.at(i).toJson(path.index(i)));
    return out;
}

// Parses a whole document; syntax errors, nesting deeper than the parser allows and an
// empty input are data-corrupted errors.
QJsonValue parse(const QByteArray& data);

// Top-level entry points for any model type with fromJson(QJsonValue, Path) and toJson(Path).
template <typename T>
Result<T> decode(const QByteArray& data)
{
    try {
        return T::fromJson(parse(data), Path());
    } catch (const DecodingError& e) {
        return e.toError();
    }
}

QByteArray compact(const QJsonValue& value);

template <typename T>
Result<QByteArray> encode(const T& value)
{
    try {
        return compact(value.toJson(Path()));
    } catch (const EncodingError& e) {
        return e.toError();
    }
}

// Enumerations with string raw values: fromRawValue<E>(text) gives the case whose raw value equals
// the text exactly (case-sensitive, no trimming); rawValue(e) is declared beside each enumeration.
template <typename E>
std::optional<E> fromRawValue(QStringView raw);

// Looks a raw value up in a table indexed by the enumeration's cases.
template <typename E, size_t N>
std::optional<E> findRawValue(const QString (&names)[N], QStringView raw)
{
    for (size_t i = 0; i < N; ++i)
        if (names[i] == raw)
            return E(i);
    return std::nullopt;
}

// Reads an enumeration from a JSON string; any other text is a data-corrupted error.
template <typename E>
E decodeEnum(const QJsonValue& v, const Path& path, const char* typeName)
{
    const QString text = ObjectReader::toString(v, path);
    if (auto e = fromRawValue<E>(text))
        return *e;
    throwCorrupted(path, QStringLiteral("Cannot initialize %1 from invalid String value %2")
                             .arg(QLatin1String(typeName), text));
}

// The 36-character upper-case form used in documents and in the store.
inline QString uuidString(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }
// Strict UUID text: 8-4-4-4-12 hexadecimal digits in either case, nothing else.
std::optional<QUuid> parseUuid(QStringView text);

} // namespace JsonCoding
