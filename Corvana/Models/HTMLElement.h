#pragma once
#include "Models/JsonCoding.h"

// One positioned piece of a wallpaper's HTML overlay, as the editor holds it: top-left corner,
// size and clockwise rotation about that corner, all in CSS pixels and degrees. JSON needs all
// eight keys; equality compares numbers exactly (0 equals -0).
struct HTMLElement {
    QUuid id;
    QString tag;
    QString html;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double rotation = 0;

    bool operator==(const HTMLElement&) const = default;

    static Result<HTMLElement> decode(const QByteArray& json);
    Result<QByteArray> encode() const;

    static HTMLElement fromJson(const QJsonValue& json, const JsonCoding::Path& path);
    QJsonValue toJson(const JsonCoding::Path& path) const;
};
