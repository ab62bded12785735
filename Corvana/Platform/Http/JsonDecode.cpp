/*
 * Typed readers over QJsonValue that throw Failure on any mismatch, plus the two decoding errors a
 * caller builds from a caught Failure. The require and optional readers first go through present,
 * so a JSON null counts as missing. A require reader then throws with missing set, while an
 * optional reader returns nothing; both pass a present value to the same as-reader. parse and
 * utf8Text turn raw bytes into a value or text without throwing.
 */
#include "JsonDecode.h"

#include <QJsonDocument>
#include <QStringDecoder>
#include <QVariant>

#include <cmath>

namespace JsonDecode {

Error decodingError()
{
    return Error{DecodingErrorDomain, 4864, QString::fromUtf8("The data couldn’t be read because it isn’t in the correct format.")};
}

// Only a Failure marked missing gets the missing text; every other failure gets the format error.
// debugDescription is not copied into the Error.
Error decodingError(const Failure& failure)
{
    if (failure.missing)
        return Error{DecodingErrorDomain, 4865, QString::fromUtf8("The data couldn’t be read because it is missing.")};
    return decodingError();
}

// Callers rely on this never returning: asInt dereferences *whole only because fail has already
// thrown when it is empty.
void fail(const QString& why, bool missing) { throw Failure{why, missing}; }

// A parse error or a null document gives nothing; any document that is not an array is returned as
// an object.
std::optional<QJsonValue> parse(const QByteArray& bytes)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || doc.isNull())
        return std::nullopt;
    if (doc.isArray())
        return QJsonValue(doc.array());
    return QJsonValue(doc.object());
}

std::optional<QJsonValue> present(const QJsonObject& object, const QString& key)
{
    const auto it = object.constFind(key);
    // Undefined is rejected along with null, so every require and optional reader treats a JSON
    // null like an absent key.
    if (it == object.constEnd() || it->isNull() || it->isUndefined())
        return std::nullopt;
    return *it;
}


QString asString(const QJsonValue& v)
{
    if (!v.isString())
        fail(QStringLiteral("Expected to decode String"));
    return v.toString();
}

// Example: the literal 9007199254740993 is held as LongLong and comes back unchanged. 1e3 is held
// as a double and gives 1000, while 1.5 and 9.3e18 give nothing. -2^63 is exactly representable
// and allowed; 2^63 is excluded.
std::optional<qint64> exactInteger(const QJsonValue& v)
{
    if (!v.isDouble())
        return std::nullopt;
    const QVariant held = v.toVariant();
    if (held.typeId() == QMetaType::LongLong)
        return held.toLongLong();
    const double d = v.toDouble();
    // 2^63 is the first double beyond qint64.
    if (!std::isfinite(d) || d != std::trunc(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
        return std::nullopt;
    return qint64(d);
}

qint64 asInt(const QJsonValue& v)
{
    if (!v.isDouble())
        fail(QStringLiteral("Expected to decode Int"));
    // Checking the type first keeps the "Expected to decode Int" message for non-numbers, so an
    // empty result from exactInteger here means only a fractional or out-of-range number.
    const auto whole = exactInteger(v);
    if (!whole)
        fail(QStringLiteral("Number does not fit in Int"));
    return *whole;
}

double asDouble(const QJsonValue& v)
{
    if (!v.isDouble())
        fail(QStringLiteral("Expected to decode Double"));
    return v.toDouble();
}

bool asBool(const QJsonValue& v)
{
    if (!v.isBool())
        fail(QStringLiteral("Expected to decode Bool"));
    return v.toBool();
}

QJsonObject asObject(const QJsonValue& v)
{
    if (!v.isObject())
        fail(QStringLiteral("Expected to decode Dictionary"));
    return v.toObject();
}

QJsonArray asArray(const QJsonValue& v)
{
    if (!v.isArray())
        fail(QStringLiteral("Expected to decode Array"));
    return v.toArray();
}

QStringList asStringList(const QJsonValue& v)
{
    QStringList out;
    // The first element that is not a string throws, so no partial list is ever returned.
    for (const QJsonValue& item : asArray(v))
        out.append(asString(item));
    return out;
}

QUrl asURL(const QJsonValue& v)
{
    const QString text = asString(v);
    // An empty text, or one StrictMode rejects, fails with the same message; a relative reference
    // such as "a/b" passes.
    const QUrl url(text, QUrl::StrictMode);
    if (text.isEmpty() || !url.isValid())
        fail(QStringLiteral("Invalid URL string."));
    return url;
}

namespace {
// Passes missing=true so that decodingError(failure) picks the missing text; the key appears only
// in the debug description.
QJsonValue required(const QJsonObject& o, const QString& key)
{
    auto v = present(o, key);
    if (!v)
        fail(QStringLiteral("No value associated with key \"%1\".").arg(key), true);
    return *v;
}
}

QString requireString(const QJsonObject& o, const QString& key) { return asString(required(o, key)); }
qint64 requireInt(const QJsonObject& o, const QString& key) { return asInt(required(o, key)); }
bool requireBool(const QJsonObject& o, const QString& key) { return asBool(required(o, key)); }
QJsonObject requireObject(const QJsonObject& o, const QString& key) { return asObject(required(o, key)); }
QJsonArray requireArray(const QJsonObject& o, const QString& key) { return asArray(required(o, key)); }
QStringList requireStringList(const QJsonObject& o, const QString& key) { return asStringList(required(o, key)); }

// Example: {"n": null} and {} both give nothing from optionalInt, while {"n": "5"} throws because
// a string is not a number.
std::optional<QString> optionalString(const QJsonObject& o, const QString& key)
{
    auto v = present(o, key);
    return v ? std::optional(asString(*v)) : std::nullopt;
}
std::optional<qint64> optionalInt(const QJsonObject& o, const QString& key)
{
    auto v = present(o, key);
    return v ? std::optional(asInt(*v)) : std::nullopt;
}
std::optional<bool> optionalBool(const QJsonObject& o, const QString& key)
{
    auto v = present(o, key);
    return v ? std::optional(asBool(*v)) : std::nullopt;
}
std::optional<QJsonObject> optionalObject(const QJsonObject& o, const QString& key)
{
    auto v = present(o, key);
    return v ? std::optional(asObject(*v)) : std::nullopt;
}
std::optional<QStringList> optionalStringList(const QJsonObject& o, const QString& key)
{
    auto v = present(o, key);
    return v ? std::optional(asStringList(*v)) : std::nullopt;
}
std::optional<QUrl> optionalURL(const QJsonObject& o, const QString& key)
{
    auto v = present(o, key);
    return v ? std::optional(asURL(*v)) : std::nullopt;
}

std::optional<QString> utf8Text(const QByteArray& bytes)
{
    // Any invalid byte sequence sets hasError, and the function then returns nothing instead of
    // text with replacement characters.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}
}
