/*
 * Converts automation rules to and from compact JSON. toJson writes every field, with ids as
 * upper-case UUID text without braces. Reading goes through ruleFrom, which takes only id,
 * bundleId and pauseOnActive, so a rule read back has empty optional fields even when the JSON
 * held them.
 */
#include "AutomationRule.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {
// For example, a braced lower-case UUID becomes its 36 bare upper-case characters.
QString uuidText(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

std::optional<AutomationRule> ruleFrom(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    const QJsonValue id = o.value(QStringLiteral("id"));
    const QJsonValue bundle = o.value(QStringLiteral("bundleId"));
    const QJsonValue pause = o.value(QStringLiteral("pauseOnActive"));
    if (!id.isString() || !bundle.isString() || !pause.isBool())
        return std::nullopt;
    const QUuid uuid = QUuid::fromString(id.toString());
    // A null UUID is refused, and so is any text that is not exactly 36 characters, such as the
    // 38-character braced form that fromString also accepts.
    if (uuid.isNull() || id.toString().size() != 36)
        return std::nullopt;
    AutomationRule rule;
    rule.id = uuid;
    rule.bundleId = bundle.toString();
    rule.pauseOnActive = pause.toBool();
    return rule;
}
}

QByteArray AutomationRule::toJson() const
{
    QJsonObject o;
    o[QStringLiteral("id")] = uuidText(id);
    o[QStringLiteral("bundleId")] = bundleId;
    o[QStringLiteral("pauseOnActive")] = pauseOnActive;
    if (preferredCategory)
        o[QStringLiteral("preferredCategory")] = *preferredCategory;
    if (preferredTitle)
        o[QStringLiteral("preferredTitle")] = *preferredTitle;
    if (wallpaperId)
        o[QStringLiteral("wallpaperId")] = uuidText(*wallpaperId);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

std::optional<AutomationRule> AutomationRule::fromJson(const QByteArray& json)
{
    const QJsonDocument doc = QJsonDocument::fromJson(json);
    // Invalid JSON yields a document that is not an object, so it ends in nullopt like a
    // non-object value.
    return doc.isObject() ? ruleFrom(doc.object()) : std::nullopt;
}

std::optional<QList<AutomationRule>> AutomationRule::listFromJson(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    // An empty array is valid and gives an empty list, not nullopt.
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return std::nullopt;
    QList<AutomationRule> rules;
    for (const QJsonValue& v : doc.array()) {
        auto rule = ruleFrom(v);
        // One bad element drops the whole list instead of being skipped.
        if (!rule)
            return std::nullopt;
        rules.append(*rule);
    }
    return rules;
}
