/*
 * Converts one HTML overlay element to and from JSON with the shared JsonCoding reader and
 * writers; decode and encode wrap the whole-document parse and compact output in a Result.
 */
#include "HTMLElement.h"

using namespace JsonCoding;

Result<HTMLElement> HTMLElement::decode(const QByteArray& json) { return JsonCoding::decode<HTMLElement>(json); }

Result<QByteArray> HTMLElement::encode() const { return JsonCoding::encode(*this); }

HTMLElement HTMLElement::fromJson(const QJsonValue& json, const Path& path)
{
    // The reader rejects a non-object, and each read fails on a missing, null or wrongly typed
    // key, so all eight keys must be present.
    const ObjectReader r(json, path);
    HTMLElement e;
    e.id = r.uuid(QStringLiteral("id"));
    e.tag = r.string(QStringLiteral("tag"));
    e.html = r.string(QStringLiteral("html"));
    e.x = r.number(QStringLiteral("x"));
    e.y = r.number(QStringLiteral("y"));
    e.width = r.number(QStringLiteral("width"));
    e.height = r.number(QStringLiteral("height"));
    e.rotation = r.number(QStringLiteral("rotation"));
    return e;
}

QJsonValue HTMLElement::toJson(const Path& path) const
{
    // Only the numbers go through number(), which refuses NaN and infinities with an error naming
    // the key.
    return QJsonObject{
        {QStringLiteral("id"), uuid(id)},
        {QStringLiteral("tag"), tag},
        {QStringLiteral("html"), html},
        {QStringLiteral("x"), number(x, path.key(QStringLiteral("x")))},
        {QStringLiteral("y"), number(y, path.key(QStringLiteral("y")))},
        {QStringLiteral("width"), number(width, path.key(QStringLiteral("width")))},
        {QStringLiteral("height"), number(height, path.key(QStringLiteral("height")))},
        {QStringLiteral("rotation"), number(rotation, path.key(QStringLiteral("rotation")))},
    };
}
