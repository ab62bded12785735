/*
 * Reads and writes editor layers as JSON and gives shared access to the fields every layer kind
 * has. A layer holds a variant payload, and `common` visits whichever alternative is active, so
 * id, transform and properties reach the same named member in each kind. fromJson picks the
 * alternative from the "type" key and also accepts "water", which becomes a hidden snow particle
 * layer. toJson writes the type name, the id, the keys of that kind and then transform and
 * properties.
 */
#include "EditorLayer.h"

using namespace JsonCoding;

namespace {
// rawValue indexes this array by int(kind), and fromJson casts the found index back to Kind, so
// the order must match Kind's values.
const QString kindNames[] = {QStringLiteral("image"), QStringLiteral("video"), QStringLiteral("web"),
                             QStringLiteral("particle"), QStringLiteral("model3D")};
// "water" is not in kindNames, so no layer is ever written with this type: one read in becomes a
// particle layer.
const QString waterType = QStringLiteral("water");
const QString removedWaterName = QStringLiteral("Removed Water");

// decltype(auto) keeps the references that f returns, so transform() and properties() hand out
// references into the active alternative rather than copies.
template <typename F>
decltype(auto) common(auto& payload, F&& f)
{
    return std::visit([&](auto& p) -> decltype(auto) { return f(p); }, payload);
}
} // namespace

QString rawValue(EditorLayer::Kind kind) { return kindNames[int(kind)]; }

LayerTransform LayerTransform::fromJson(const QJsonValue& json, const Path& path)
{
    const ObjectReader r(json, path);
    LayerTransform t;
    // Position and scale must be present; any error is reported at that key's path.
    t.position = ObjectReader::toPoint(r.required(QStringLiteral("position")), path.key(QStringLiteral("position")));
    t.scale = ObjectReader::toSize(r.required(QStringLiteral("scale")), path.key(QStringLiteral("scale")));
    t.rotation = r.number(QStringLiteral("rotation"));
    t.opacity = r.number(QStringLiteral("opacity"));
    return t;
}

QJsonValue LayerTransform::toJson(const Path& path) const
{
    return QJsonObject{
        {QStringLiteral("position"), point(position, path.key(QStringLiteral("position")))},
        {QStringLiteral("scale"), size(scale, path.key(QStringLiteral("scale")))},
        {QStringLiteral("rotation"), number(rotation, path.key(QStringLiteral("rotation")))},
        {QStringLiteral("opacity"), number(opacity, path.key(QStringLiteral("opacity")))},
    };
}

QUuid EditorLayer::id() const
{
    return common(m_payload, [](const auto& p) { return p.id; });
}

const LayerTransform& EditorLayer::transform() const
{
    return common(m_payload, [](const auto& p) -> const LayerTransform& { return p.transform; });
}

void EditorLayer::setTransform(const LayerTransform& transform)
{
    common(m_payload, [&](auto& p) { p.transform = transform; });
}

const LayerProperties& EditorLayer::properties() const
{
    return common(m_payload, [](const auto& p) -> const LayerProperties& { return p.properties; });
}

// The returned reference points into the payload, so edits through it change this layer in place.
LayerProperties& EditorLayer::properties()
{
    return common(m_payload, [](auto& p) -> LayerProperties& { return p.properties; });
}

void EditorLayer::setProperties(const LayerProperties& properties)
{
    common(m_payload, [&](auto& p) { p.properties = properties; });
}

QList<Keyframe> EditorLayer::keyframes() const
{
    return common(m_payload, [](const auto& p) -> QList<Keyframe> {
        // Only kinds derived from Media carry keyframes; for any other kind an empty list is
        // returned.
        if constexpr (std::is_base_of_v<Media, std::decay_t<decltype(p)>>)
            return p.keyframes;
        else
            return {};
    });
}

QString EditorLayer::iconName() const
{
    static const char* const icons[] = {"photo", "film", "globe", "sparkles", "cube"};
    // Indexed by the variant's active alternative, so this array must follow the order of the
    // variant's alternatives.
    return QString::fromLatin1(icons[m_payload.index()]);
}

EditorLayer EditorLayer::withId(const QUuid& id) const
{
    EditorLayer copy = *this;
    // Only the id differs in the copy; transform, properties and kind-specific data are kept.
    common(copy.m_payload, [&](auto& p) { p.id = id; });
    return copy;
}

QString EditorLayer::defaultName(const QString& type)
{
    static const QHash<QString, QString> names = {
        {QStringLiteral("image"), QStringLiteral("Image")}, {QStringLiteral("video"), QStringLiteral("Video")},
        {QStringLiteral("web"), QStringLiteral("Web")},     {QStringLiteral("particle"), QStringLiteral("Particles")},
        {QStringLiteral("model3D"), QStringLiteral("3D Model")}, {waterType, removedWaterName},
    };
    // Unknown types fall back to "Layer", and "water" gets the removed-water name.
    return names.value(type, QStringLiteral("Layer"));
}

LayerProperties EditorLayer::defaultProperties(const QString& type)
{
    LayerProperties p;
    // Only the name is set; every other field keeps LayerProperties' defaults.
    p.name = defaultName(type);
    return p;
}

EditorLayer EditorLayer::fromJson(const QJsonValue& json, const Path& path)
{
    const ObjectReader r(json, path);
    const Path typePath = path.key(QStringLiteral("type"));
    const QString type = ObjectReader::toString(r.required(QStringLiteral("type")), typePath);
    qsizetype kindIndex = -1;
    // A linear search over five names; kindIndex stays -1 when none matches.
    for (qsizetype i = 0; i < qsizetype(std::size(kindNames)); ++i)
        if (kindNames[i] == type)
            kindIndex = i;
    // An unknown type throws at the "type" path. "water" passes with kindIndex -1 and is handled
    // before the switch, so Kind(-1) is never used.
    if (kindIndex < 0 && type != waterType)
        throwCorrupted(typePath, QStringLiteral("Unknown layer type: ") + type);

    const QUuid id = r.uuid(QStringLiteral("id"));
    // With required false, a missing key gives the identity transform; with required true the key
    // goes through r.required.
    const auto readTransform = [&](bool required) {
        const QString key = QStringLiteral("transform");
        if (!required && !r.has(key))
            return LayerTransform::identity();
        return LayerTransform::fromJson(r.required(key), path.key(key));
    };
    const auto readProperties = [&] {
        const QString key = QStringLiteral("properties");
        // Missing properties give the type's defaults, which set only the name.
        if (!r.has(key))
            return defaultProperties(type);
        return LayerProperties::fromJson(r.required(key), path.key(key));
    };

    // Water keeps its stored transform and properties but is forced hidden and renamed, and it
    // gets a fixed snow particle config.
    if (type == waterType) {
        const LayerTransform transform = readTransform(false);
        LayerProperties properties = readProperties();
        properties.isVisible = false;
        properties.name = removedWaterName;
        const ParticleConfig snow{EffectKind::snow, 0.5, 0, 1, 1, true};
        return EditorLayer(Particle{id, snow, transform, properties});
    }

    // Web and particle return here. The three media kinds leave the switch and share the Media
    // reading below.
    switch (Kind(kindIndex)) {
    case Kind::web: {
        const QString html = r.string(QStringLiteral("html"));
        const LayerTransform transform = readTransform(true);
        return EditorLayer(Web{id, html, transform, readProperties()});
    }
    case Kind::particle: {
        const ParticleConfig config = ParticleConfig::fromJson(r.required(QStringLiteral("config")), path.key(QStringLiteral("config")));
        const LayerTransform transform = readTransform(false);
        return EditorLayer(Particle{id, config, transform, readProperties()});
    }
    case Kind::image:
    case Kind::video:
    case Kind::model3D:
        break;
    }
    Media media;
    media.id = id;
    media.url = r.url(QStringLiteral("url"));
    media.transform = readTransform(true);
    // Keyframes are optional; without them the Media default list is kept.
    if (auto frames = r.optional(QStringLiteral("keyframes")))
        media.keyframes = decodeList<Keyframe>(ObjectReader::toArray(*frames, path.key(QStringLiteral("keyframes"))),
                                               path.key(QStringLiteral("keyframes")));
    media.properties = readProperties();
    switch (Kind(kindIndex)) {
    case Kind::image: return EditorLayer(Image{media});
    case Kind::video: return EditorLayer(Video{media});
    // Only model3D can reach this default, because every other kind has already returned.
    default: return EditorLayer(Model3D{media});
    }
}

QJsonValue EditorLayer::toJson(const Path& path) const
{
    QJsonObject o;
    // A layer read from "water" has the particle kind, so it is written back as "particle" with
    // its snow config.
    o.insert(QStringLiteral("type"), rawValue(kind()));
    o.insert(QStringLiteral("id"), uuid(id()));
    std::visit(
        [&](const auto& p) {
            using T = std::decay_t<decltype(p)>;
            if constexpr (std::is_base_of_v<Media, T>) {
                o.insert(QStringLiteral("url"), url(p.url));
                o.insert(QStringLiteral("keyframes"), encodeList(p.keyframes, path.key(QStringLiteral("keyframes"))));
            } else if constexpr (std::is_same_v<T, Web>) {
                o.insert(QStringLiteral("html"), p.html);
            } else {
                o.insert(QStringLiteral("config"), p.config.toJson(path.key(QStringLiteral("config"))));
            }
        },
        m_payload);
    // Transform and properties are written for every kind, so a round trip always finds them, even
    // where fromJson treats them as optional.
    o.insert(QStringLiteral("transform"), transform().toJson(path.key(QStringLiteral("transform"))));
    o.insert(QStringLiteral("properties"), properties().toJson(path.key(QStringLiteral("properties"))));
    return o;
}
