#pragma once
#include "Models/EditorLayer.h"

// The project-wide seamless-loop setting.
struct PerfectLoopSettings {
    bool enabled = false;
    double crossfadeDuration = 1.0;

    bool operator==(const PerfectLoopSettings&) const = default;

    static PerfectLoopSettings fromJson(const QJsonValue& json, const JsonCoding::Path& path);
    QJsonValue toJson(const JsonCoding::Path& path) const;
};

// The project document: an ordered list of layers plus length, live-input mappings and loop
// setting. Its JSON form is the only persistent form of a project (Wallpaper.projectData,
// WallpaperVersion.projectData, "project.json" of uploads):
//
//     Result<WallpaperProject> project = WallpaperProject::decode(wallpaper->projectData().value());
//     Result<QByteArray> json = project->encode();
//
// Decoding fails as a whole (no partial project); encoding fails on NaN or infinite numbers.
// List order is the editing order; layers composite in ascending properties.zIndex, which the
// layer operations below keep equal to the list index.
struct WallpaperProject {
    QUuid id;
    QString title;
    QList<EditorLayer> layers;
    double duration = 0;
    QList<PropertyMapping> mappings;
    PerfectLoopSettings perfectLoop;

    static Result<WallpaperProject> decode(const QByteArray& json);
    Result<QByteArray> encode() const;

    // Appends the layer with zIndex = the former number of layers; others are not renumbered.
    void addLayer(EditorLayer layer);
    // Removes every layer with the id, then renumbers.
    void deleteLayer(const QUuid& id);
    // Inserts a copy (new id, name + " Copy") right after the first layer with the id, then
    // renumbers; an unknown id changes nothing.
    void duplicateLayer(const QUuid& id);
    // Moves the layer at `from` in front of the layer now at `to` (`to` == count: the end), then
    // renumbers; indices out of range change nothing.
    void moveLayer(qsizetype from, qsizetype to);
    // Sets every layer's zIndex to its index.
    void recalculateZIndices();

    static WallpaperProject fromJson(const QJsonValue& json, const JsonCoding::Path& path);
    QJsonValue toJson(const JsonCoding::Path& path) const;
};
