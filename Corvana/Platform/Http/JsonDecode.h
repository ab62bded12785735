#pragma once
#include "Platform/Error.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUrl>

#include <optional>

// Strict reading of JSON replies into typed fields. Inside a decode function a missing or
// mistyped required field throws JsonDecode::Failure, which the function turns into one
// decoding error before it returns; nothing is thrown past it.
namespace JsonDecode {

struct Failure {
    QString debugDescription;
    bool missing = false; // a required key without a value, as opposed to a value of another kind
};

inline const QString DecodingErrorDomain = QStringLiteral("DecodingError");
// The decoder's errors, with the texts users see: a value of another kind or a body that is not
// JSON ("isn’t in the correct format"), or a missing required value ("it is missing").
Error decodingError();
Error decodingError(const Failure& failure);
[[noreturn]] void fail(const QString& debugDescription, bool missing = false);

// Parses an object or array document; nothing when the bytes are not JSON (or nest too deeply).
std::optional<QJsonValue> parse(const QByteArray& bytes);

// A JSON number as a whole 64-bit number, exactly: integer literals are kept as 64-bit integers
// by the parser and read as they are, so a count above 2^53 keeps its last digits. A number
// held as a double counts only when it is whole and fits. Nothing for any other value.
std::optional<qint64> exactInteger(const QJsonValue& v);

// The value present under `key`: missing and null both give nothing.
std::optional<QJsonValue> present(const QJsonObject& object, const QString& key);

// Readers of one value; a wrong type throws Failure.
QString asString(const QJsonValue& v);
qint64 asInt(const QJsonValue& v); // a JSON number without fraction that fits 64 bits
double asDouble(const QJsonValue& v);
bool asBool(const QJsonValue& v);
QJsonObject asObject(const QJsonValue& v);
QJsonArray asArray(const QJsonValue& v);
QStringList asStringList(const QJsonValue& v);
// A JSON string that parses as a URL (relative allowed; the empty string does not).
QUrl asURL(const QJsonValue& v);

// Required fields: missing, null or mistyped throws Failure.
QString requireString(const QJsonObject& o, const QString& key);
qint64 requireInt(const QJsonObject& o, const QString& key);
bool requireBool(const QJsonObject& o, const QString& key);
QJsonObject requireObject(const QJsonObject& o, const QString& key);
QJsonArray requireArray(const QJsonObject& o, const QString& key);
QStringList requireStringList(const QJsonObject& o, const QString& key);

// Optional fields: missing or null give nothing, a mistyped value throws Failure.
std::optional<QString> optionalString(const QJsonObject& o, const QString& key);
std::optional<qint64> optionalInt(const QJsonObject& o, const QString& key);
std::optional<bool> optionalBool(const QJsonObject& o, const QString& key);
std::optional<QJsonObject> optionalObject(const QJsonObject& o, const QString& key);
std::optional<QStringList> optionalStringList(const QJsonObject& o, const QString& key);
std::optional<QUrl> optionalURL(const QJsonObject& o, const QString& key);

// Text of a body when it is valid UTF-8.
std::optional<QString> utf8Text(const QByteArray& bytes);
}
