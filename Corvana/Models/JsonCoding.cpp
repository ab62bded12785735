/*
 * Implements the shared JSON rules: ObjectReader checks each value's JSON type and throws a
 * DecodingError carrying the key path, while the free writers build QJsonValues and throw
 * EncodingError for non-finite numbers. A Path becomes text only when an error message is built.
 * parse and compact are the document-level ends that the header's decode and encode wrap, and
 * parseUuid is the strict UUID check used on reading.
 */
#include "JsonCoding.h"

#include "Platform/Http/JsonDecode.h"

#include <QJsonParseError>
#include <cmath>

namespace JsonCoding {

namespace {
// Empty path text means the root, so messages read "at the top level" rather than "at ".
QString at(const Path& path) { return path.text().isEmpty() ? QStringLiteral("the top level") : path.text(); }

// Undefined is what an absent key yields; it is described as "nothing".
QString kindOf(const QJsonValue& v)
{
    switch (v.type()) {
    case QJsonValue::Null: return QStringLiteral("null");
    case QJsonValue::Bool: return QStringLiteral("a Boolean");
    case QJsonValue::Double: return QStringLiteral("a number");
    case QJsonValue::String: return QStringLiteral("a string");
    case QJsonValue::Array: return QStringLiteral("an array");
    case QJsonValue::Object: return QStringLiteral("an object");
    case QJsonValue::Undefined: break;
    }
    return QStringLiteral("nothing");
}

// For example, expecting a number at layers[1].opacity but finding a string gives "Expected a
// number at layers[1].opacity but found a string".
[[noreturn]] void mismatch(const QJsonValue& v, const Path& path, const char* expected)
{
    throwDecoding(DecodingError::Kind::typeMismatch, path,
                  QStringLiteral("Expected %1 at %2 but found %3").arg(QLatin1String(expected), at(path), kindOf(v)));
}

bool isHex(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
        || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}
} // namespace

// The root has no parent and gives empty text; an index step appends "[i]", a key step ".key",
// without the dot when the parent text is empty. Example:
// Path().key("layers").index(2).key("transform") gives "layers[2].transform". The walk follows
// parent pointers, so every parent must still be alive.
QString Path::text() const
{
    if (!m_parent)
        return QString();
    const QString head = m_parent->text();
    if (m_index >= 0)
        return head + QLatin1Char('[') + QString::number(m_index) + QLatin1Char(']');
    return head.isEmpty() ? m_key : head + QLatin1Char('.') + m_key;
}

void throwDecoding(DecodingError::Kind kind, const Path& path, const QString& description)
{
    throw DecodingError{kind, path.text(), description};
}

void throwCorrupted(const Path& path, const QString& description)
{
    throw DecodingError{DecodingError::Kind::dataCorrupted, path.text(), description};
}

// The Path is copied but still points at its parent, so the reader must not outlive the caller's
// path.
ObjectReader::ObjectReader(const QJsonValue& value, const Path& path) : m_path(path)
{
    if (!value.isObject())
        mismatch(value, path, "an object");
    m_object = value.toObject();
}

// Absent and null both count as missing, matching optional().
bool ObjectReader::has(const QString& key) const
{
    const QJsonValue v = m_object.value(key);
    return !v.isUndefined() && !v.isNull();
}

// Absent gives keyNotFound and explicit null gives valueNotFound; the error path includes the key,
// while the message names the enclosing object.
QJsonValue ObjectReader::required(const QString& key) const
{
    const QJsonValue v = m_object.value(key);
    if (v.isUndefined())
        throwDecoding(DecodingError::Kind::keyNotFound, m_path.key(key),
                      QStringLiteral("No value associated with key \"%1\" at %2").arg(key, at(m_path)));
    if (v.isNull())
        throwDecoding(DecodingError::Kind::valueNotFound, m_path.key(key),
                      QStringLiteral("Expected a value for key \"%1\" at %2 but found null").arg(key, at(m_path)));
    return v;
}

// Absent and null both give nothing; a present value of the wrong type still fails in the to*
// conversion that follows.
std::optional<QJsonValue> ObjectReader::optional(const QString& key) const
{
    const QJsonValue v = m_object.value(key);
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    return v;
}

std::optional<double> ObjectReader::optionalNumber(const QString& key) const
{
    if (auto v = optional(key))
        return toNumber(*v, m_path.key(key));
    return std::nullopt;
}

std::optional<bool> ObjectReader::optionalBoolean(const QString& key) const
{
    if (auto v = optional(key))
        return toBool(*v, m_path.key(key));
    return std::nullopt;
}

std::optional<QString> ObjectReader::optionalString(const QString& key) const
{
    if (auto v = optional(key))
        return toString(*v, m_path.key(key));
    return std::nullopt;
}

double ObjectReader::toNumber(const QJsonValue& v, const Path& path)
{
    if (!v.isDouble())
        mismatch(v, path, "a number");
    return v.toDouble();
}

// The type check comes first, so a string gets a typeMismatch; when JsonDecode::exactInteger gives
// no value, the number is shown with 17 significant digits so the parsed double appears exactly.
qint64 ObjectReader::toInteger(const QJsonValue& v, const Path& path)
{
    const double d = toNumber(v, path);
    const auto whole = JsonDecode::exactInteger(v);
    if (!whole)
        throwCorrupted(path, QStringLiteral("Parsed JSON number <%1> does not fit in Int64 at %2")
                                 .arg(QString::number(d, 'g', 17), at(path)));
    return *whole;
}

bool ObjectReader::toBool(const QJsonValue& v, const Path& path)
{
    if (!v.isBool())
        mismatch(v, path, "a Boolean");
    return v.toBool();
}

QString ObjectReader::toString(const QJsonValue& v, const Path& path)
{
    if (!v.isString())
        mismatch(v, path, "a string");
    return v.toString();
}

// A non-string is a type mismatch; a string failing the strict 8-4-4-4-12 layout is
// data-corrupted.
QUuid ObjectReader::toUuid(const QJsonValue& v, const Path& path)
{
    const QString text = toString(v, path);
    if (auto id = parseUuid(text))
        return *id;
    throwCorrupted(path, QStringLiteral("Attempted to decode UUID from invalid UUID string at %1").arg(at(path)));
}

// Empty text and anything QUrl rejects in strict mode are data-corrupted.
QUrl ObjectReader::toUrl(const QJsonValue& v, const Path& path)
{
    const QString text = toString(v, path);
    QUrl url(text, QUrl::StrictMode);
    if (text.isEmpty() || !url.isValid())
        throwCorrupted(path, QStringLiteral("Invalid URL string at %1").arg(at(path)));
    return url;
}

QJsonArray ObjectReader::toArray(const QJsonValue& v, const Path& path)
{
    if (!v.isArray())
        mismatch(v, path, "an array");
    return v.toArray();
}

namespace {
// A wrong element count points at the array itself, while a bad element points at it, as in
// "scale[1]".
std::pair<double, double> pair(const QJsonValue& v, const Path& path)
{
    const QJsonArray a = ObjectReader::toArray(v, path);
    if (a.size() != 2)
        throwCorrupted(path, QStringLiteral("Expected two numbers at %1 but found %2 elements").arg(at(path)).arg(a.size()));
    return {ObjectReader::toNumber(a.at(0), path.index(0)), ObjectReader::toNumber(a.at(1), path.index(1))};
}
} // namespace

QPointF ObjectReader::toPoint(const QJsonValue& v, const Path& path)
{
    const auto [x, y] = pair(v, path);
    return {x, y};
}

QSizeF ObjectReader::toSize(const QJsonValue& v, const Path& path)
{
    const auto [w, h] = pair(v, path);
    return {w, h};
}

// JSON has no form for NaN or infinity, so writing stops with an error naming the path.
QJsonValue number(double value, const Path& path)
{
    if (!std::isfinite(value))
        throw EncodingError{path.text(), QStringLiteral("Unable to encode the non-finite number %1 at %2")
                                             .arg(QString::number(value), at(path))};
    return QJsonValue(value);
}

QJsonValue uuid(const QUuid& id) { return uuidString(id); }

QJsonValue url(const QUrl& url) { return url.toString(QUrl::FullyEncoded); }

QJsonValue point(const QPointF& p, const Path& path)
{
    return QJsonArray{number(p.x(), path.index(0)), number(p.y(), path.index(1))};
}

QJsonValue size(const QSizeF& s, const Path& path)
{
    return QJsonArray{number(s.width(), path.index(0)), number(s.height(), path.index(1))};
}

// A null document is refused even without a parse error; the top level comes back as the object or
// the array.
QJsonValue parse(const QByteArray& data)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || doc.isNull())
        throwCorrupted(Path(), QStringLiteral("The given data was not valid JSON: %1 at offset %2")
                                   .arg(error.errorString())
                                   .arg(error.offset));
    return doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array());
}

// Anything that is not an object is written as an array, matching the two shapes parse returns.
QByteArray compact(const QJsonValue& value)
{
    if (value.isObject())
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
}

// Length and layout are checked before QUuid::fromString, which also accepts other forms such as
// braced text; a 38-character braced UUID fails the length test here.
std::optional<QUuid> parseUuid(QStringView text)
{
    if (text.size() != 36)
        return std::nullopt;
    for (qsizetype i = 0; i < 36; ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != QLatin1Char('-') : !isHex(text[i]))
            return std::nullopt;
    }
    return QUuid::fromString(text);
}

} // namespace JsonCoding
