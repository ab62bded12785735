/*
 * Converts project documents and their loop setting to and from JSON through JsonCoding, and keeps
 * each layer's zIndex equal to its list index during edits. fromJson reads every key through an
 * ObjectReader bound to a path, and passes nested lists and the loop setting a path extended by
 * their key.
 */
#include "WallpaperProject.h"

using namespace JsonCoding;

PerfectLoopSettings PerfectLoopSettings::fromJson(const QJsonValue& json, const Path& path)
{
    const ObjectReader r(json, path);
    PerfectLoopSettings s;
    s.enabled = r.boolean(QStringLiteral("enabled"));
    s.crossfadeDuration = r.number(QStringLiteral("crossfadeDuration"));
    return s;
}

QJsonValue PerfectLoopSettings::toJson(const Path& path) const
{
    return QJsonObject{
        {QStringLiteral("enabled"), enabled},
        {QStringLiteral("crossfadeDuration"), number(crossfadeDuration, path.key(QStringLiteral("crossfadeDuration")))},
    };
}

Result<WallpaperProject> WallpaperProject::decode(const QByteArray& json) { return JsonCoding::decode<WallpaperProject>(json); }

Result<QByteArray> WallpaperProject::encode() const { return JsonCoding::encode(*this); }

WallpaperProject WallpaperProject::fromJson(const QJsonValue& json, const Path& path)
{
    const ObjectReader r(json, path);
    WallpaperProject p;
    p.id = r.uuid(QStringLiteral("id"));
    p.title = r.string(QStringLiteral("title"));
    p.layers = decodeList<EditorLayer>(r.array(QStringLiteral("layers")), path.key(QStringLiteral("layers")));
    p.duration = r.number(QStringLiteral("duration"));
    p.mappings = decodeList<PropertyMapping>(r.array(QStringLiteral("mappings")), path.key(QStringLiteral("mappings")));
    // required() is used because the loop setting is decoded as a nested object rather than
    // through a typed reader call.
    p.perfectLoop = PerfectLoopSettings::fromJson(r.required(QStringLiteral("perfectLoop")), path.key(QStringLiteral("perfectLoop")));
    return p;
}

QJsonValue WallpaperProject::toJson(const Path& path) const
{
    return QJsonObject{
        {QStringLiteral("id"), uuid(id)},
        {QStringLiteral("title"), title},
        {QStringLiteral("layers"), encodeList(layers, path.key(QStringLiteral("layers")))},
        {QStringLiteral("duration"), number(duration, path.key(QStringLiteral("duration")))},
        {QStringLiteral("mappings"), encodeList(mappings, path.key(QStringLiteral("mappings")))},
        {QStringLiteral("perfectLoop"), perfectLoop.toJson(path.key(QStringLiteral("perfectLoop")))},
    };
}

void WallpaperProject::addLayer(EditorLayer layer)
{
    // zIndex is set before the append. It equals the new index only if the existing layers are
    // already numbered 0 to n-1.
    layer.properties().zIndex = layers.size();
    layers.append(std::move(layer));
}

void WallpaperProject::deleteLayer(const QUuid& id)
{
    // Every match is removed, and renumbering then closes the gaps; an unknown id still renumbers.
    layers.removeIf([&](const EditorLayer& l) { return l.id() == id; });
    recalculateZIndices();
}

void WallpaperProject::duplicateLayer(const QUuid& id)
{
    const auto it = std::find_if(layers.cbegin(), layers.cend(), [&](const EditorLayer& l) { return l.id() == id; });
    if (it == layers.cend())
        return;
    EditorLayer copy = it->withId(QUuid::createUuid());
    copy.properties().name += QStringLiteral(" Copy");
    // The copy goes right after the original. For example, an original at index 2 puts the copy at
    // 3 and shifts later layers up by one before they are renumbered.
    layers.insert(std::distance(layers.cbegin(), it) + 1, std::move(copy));
    recalculateZIndices();
}

void WallpaperProject::moveLayer(qsizetype from, qsizetype to)
{
    const qsizetype n = layers.size();
    if (from < 0 || from >= n || to < 0 || to > n)
        return;
    EditorLayer layer = layers.takeAt(from);
    // After the take, a later target sits one place lower. For [A,B,C,D], moving from 0 to 3 gives
    // [B,C,D] and then inserts at 2, so [B,C,A,D]. Moving from 3 to 0 gives [D,A,B,C], and from ==
    // to leaves the list as it was.
    const qsizetype insertAt = std::min(from < to ? to - 1 : to, layers.size());
    layers.insert(insertAt, std::move(layer));
    recalculateZIndices();
}

void WallpaperProject::recalculateZIndices()
{
    for (qsizetype i = 0; i < layers.size(); ++i)
        layers[i].properties().zIndex = i;
}
