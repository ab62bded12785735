/*
 * Builds small JSON project documents and model values for the project decoding tests. decodeLayer
 * puts one layer object into projectJson and passes its compact bytes to WallpaperProject::decode.
 * reencoded goes the other way: it encodes a project and parses the bytes back into an object so
 * tests can check each field.
 */
#pragma once
#include "Models/WallpaperProject.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

// Small JSON fixtures for the project document tests.
namespace fixtures {

inline const QString layerId = QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF");
inline const QString projectId = QStringLiteral("123E4567-E89B-12D3-A456-426614174000");

inline QJsonObject transformJson()
{
    return QJsonObject{{"position", QJsonArray{10, 20}}, {"scale", QJsonArray{1.5, 2}}, {"rotation", 45}, {"opacity", 0.5}};
}

inline QJsonObject propertiesJson(const QString& name = QStringLiteral("Mine"))
{
    return QJsonObject{{"blendMode", "Color Dodge"}, {"effects", QJsonArray{}}, {"isVisible", true}, {"isLocked", true},
                       {"name", name}, {"zIndex", 7}, {"perfectLoop", QJsonObject{{"enabled", true}, {"crossfadeDuration", 2}}}};
}

inline QJsonObject projectJson(const QJsonArray& layers)
{
    return QJsonObject{{"id", projectId}, {"title", "Demo"}, {"layers", layers}, {"duration", 10}, {"mappings", QJsonArray{}},
                       {"perfectLoop", QJsonObject{{"enabled", false}, {"crossfadeDuration", 1}}}};
}

inline QByteArray bytes(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

// Decodes a project holding just this layer object.
inline Result<WallpaperProject> decodeLayer(const QJsonObject& layer)
{
    // The layer becomes the only element of the project's layers array, and every other project
    // field comes from projectJson.
    return WallpaperProject::decode(bytes(projectJson(QJsonArray{layer})));
}

inline QJsonObject reencoded(const WallpaperProject& p)
{
    auto data = p.encode();
    // A failed encode counts as a non-fatal test failure and prints its description. The empty
    // object returned below then makes the caller's field checks fail too.
    EXPECT_TRUE(data.ok()) << (data.ok() ? "" : qPrintable(data.error().description));
    return data.ok() ? QJsonDocument::fromJson(*data).object() : QJsonObject();
}

inline EditorLayer imageLayer(const QString& name, qint64 z = 0)
{
    EditorLayer::Image img;
    // Each call draws a fresh id, so no two layers from this helper share one.
    img.id = QUuid::createUuid();
    img.url = QUrl(QStringLiteral("file:///pics/a.png"));
    img.properties.name = name;
    img.properties.zIndex = z;
    return EditorLayer(img);
}

} // namespace fixtures
