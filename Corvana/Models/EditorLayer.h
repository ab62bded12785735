#pragma once
#include "Models/Keyframe.h"
#include "Models/LayerProperties.h"
#include "Models/ParticleConfig.h"

#include <QHash>
#include <QPointF>
#include <QSizeF>
#include <QUrl>
#include <variant>

// A layer's placement: top-left corner in canvas pixels, scale factors, rotation in degrees about
// its centre, opacity. Equality is exact, field by field.
struct LayerTransform {
    QPointF position{0, 0};
    QSizeF scale{1, 1};
    double rotation = 0;
    double opacity = 1;

    static LayerTransform identity() { return {}; }

    bool operator==(const LayerTransform& o) const
    {
        return position.x() == o.position.x() && position.y() == o.position.y() && scale.width() == o.scale.width()
            && scale.height() == o.scale.height() && rotation == o.rotation && opacity == o.opacity;
    }

    static LayerTransform fromJson(const QJsonValue& json, const JsonCoding::Path& path);
    QJsonValue toJson(const JsonCoding::Path& path) const;
};

// One layer of a project: a tagged union of five kinds, written as one flat JSON object tagged by
// "type". The kind-specific parts (url, html, config) are reached through the payload:
//
//     if (const auto* video = layer.as<EditorLayer::Video>()) play(video->url);
//
// Reading also accepts the retired type "water", which becomes a hidden snow particle layer named
// "Removed Water" and is written back as "particle".
class EditorLayer {
public:
    enum class Kind { image, video, web, particle, model3D };

    struct Media {
        QUuid id;
        QUrl url;
        LayerTransform transform;
        QList<Keyframe> keyframes;
        LayerProperties properties;
    };
    struct Image : Media {};
    struct Video : Media {};
    struct Model3D : Media {};
    struct Web {
        QUuid id;
        QString html;
        LayerTransform transform;
        LayerProperties properties;
    };
    struct Particle {
        QUuid id;
        ParticleConfig config;
        LayerTransform transform;
        LayerProperties properties;
    };
    using Payload = std::variant<Image, Video, Web, Particle, Model3D>;

    EditorLayer(Payload payload) : m_payload(std::move(payload)) {}

    Kind kind() const { return Kind(m_payload.index()); }
    const Payload& payload() const { return m_payload; }
    Payload& payload() { return m_payload; }
    template <typename T> const T* as() const { return std::get_if<T>(&m_payload); }
    template <typename T> T* as() { return std::get_if<T>(&m_payload); }

    // The same for every kind. Writing the transform or properties keeps every other field.
    QUuid id() const;
    const LayerTransform& transform() const;
    void setTransform(const LayerTransform& transform);
    const LayerProperties& properties() const;
    LayerProperties& properties();
    void setProperties(const LayerProperties& properties);
    // Image, video and 3D-model keyframes; empty for web and particle layers.
    QList<Keyframe> keyframes() const;
    // The icon shown for the layer: "photo", "film", "globe", "sparkles", "cube".
    QString iconName() const;

    // A copy of the same kind and content with another id.
    EditorLayer withId(const QUuid& id) const;

    // The name a layer read without "properties" gets, by its "type" ("Image", …, "Removed Water").
    static QString defaultName(const QString& type);
    static LayerProperties defaultProperties(const QString& type);

    static EditorLayer fromJson(const QJsonValue& json, const JsonCoding::Path& path);
    QJsonValue toJson(const JsonCoding::Path& path) const;

private:
    Payload m_payload;
};

QString rawValue(EditorLayer::Kind kind);
