/*
 * Decodes and encodes the marketplace server's JSON: the free-form values of a three.js
 * configuration, wallpapers, pages of wallpapers and user profiles. A whole reply body is parsed,
 * its object keys are converted from snake_case to camelCase at every depth, and the result goes
 * to the model decoders. Those decoders read fields through the JsonDecode helpers, which throw
 * Failure. guarded() and decodePage turn that throw into an error Result. Inside a page, an item
 * that fails is logged and dropped instead of failing the page. The encoders write camelCase keys
 * only.
 */
#include "MarketplaceModels.h"

#include "Platform/Http/JsonDecode.h"
#include "Utilities/AppLog.h"

#include <QJsonArray>

#include <cmath>

using namespace JsonDecode;

AnyCodable AnyCodable::decode(const QJsonValue& json)
{
    switch (json.type()) {
    case QJsonValue::Double: {
        const double d = json.toDouble();
        // Whole numbers in [-2^63, 2^63) become qint64, and anything else stays a double. So 3.0
        // gives 3, while 3.5, 1e19, NaN and infinity stay double. 2^63 itself is excluded because
        // it does not fit in qint64.
        if (std::isfinite(d) && d == std::floor(d) && d >= -9.2233720368547758e18 && d < 9.2233720368547758e18)
            return {qint64(d)};
        return {d};
    }
    case QJsonValue::Bool: return {json.toBool()};
    case QJsonValue::String: return {json.toString()};
    case QJsonValue::Object: {
        Map map;
        const QJsonObject o = json.toObject();
        for (auto it = o.begin(); it != o.end(); ++it)
            map.insert(it.key(), decode(it.value()));
        return {map};
    }
    case QJsonValue::Array: {
        List list;
        for (const QJsonValue& v : json.toArray())
            list.append(decode(v));
        return {list};
    }
    // JSON null and undefined both land here, so decode never fails.
    default: return {Null{}};
    }
}

QJsonValue AnyCodable::encode() const
{
    // Each variant alternative picks its JSON form. double, bool and QString share the last branch
    // because QJsonValue has a constructor for each. Maps and lists recurse.
    return std::visit(
        [](const auto& v) -> QJsonValue {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, Null>)
                return QJsonValue(QJsonValue::Null);
            else if constexpr (std::is_same_v<T, qint64>)
                return QJsonValue(v);
            else if constexpr (std::is_same_v<T, Map>) {
                QJsonObject o;
                for (auto it = v.begin(); it != v.end(); ++it)
                    o.insert(it.key(), it.value().encode());
                return o;
            } else if constexpr (std::is_same_v<T, List>) {
                QJsonArray a;
                for (const AnyCodable& item : v)
                    a.append(item.encode());
                return a;
            } else
                return QJsonValue(v);
        },
        value);
}

namespace MarketplaceModels {

QString convertFromSnakeCase(const QString& key)
{
    // A key without underscores, camelCase included, comes back unchanged.
    if (!key.contains(QLatin1Char('_')))
        return key;
    qsizetype first = 0;
    while (first < key.size() && key[first] == QLatin1Char('_'))
        ++first;
    // A key made only of underscores is returned as it is.
    if (first == key.size())
        return key;
    qsizetype last = key.size() - 1;
    while (last > first && key[last] == QLatin1Char('_'))
        --last;
    // Inner runs of underscores split into empty parts, which are skipped: "a__b" gives the words
    // "a" and "b".
    const QStringList words = key.mid(first, last - first + 1).split(QLatin1Char('_'), Qt::SkipEmptyParts);
    // With a single word left, such as "_id_" or "name_", the key is returned untouched, its case
    // included.
    if (words.size() <= 1)
        return key;
    QString out = key.left(first);
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QString& w = words[i];
        // The first word is lower-cased. Each later word gets an upper-case first letter and the
        // rest lower-cased. Trace "__Preview_URL_": first=2, last=12, words "Preview" and "URL",
        // result "__previewUrl_".
        out += i == 0 ? w.toLower() : w.left(1).toUpper() + w.mid(1).toLower();
    }
    return out + key.mid(last + 1);
}

QJsonValue convertKeysFromSnakeCase(const QJsonValue& value)
{
    if (value.isObject()) {
        QJsonObject out;
        const QJsonObject o = value.toObject();
        for (auto it = o.begin(); it != o.end(); ++it)
            out.insert(convertFromSnakeCase(it.key()), convertKeysFromSnakeCase(it.value()));
        return out;
    }
    if (value.isArray()) {
        QJsonArray out;
        for (const QJsonValue& v : value.toArray())
            out.append(convertKeysFromSnakeCase(v));
        return out;
    }
    return value;
}

namespace {
// Formats key names for error text, e.g. ["a", "b"].
QString listNotation(const QStringList& keys)
{
    QStringList quoted;
    for (const QString& k : keys)
        quoted.append(QLatin1Char('"') + k + QLatin1Char('"'));
    return QLatin1Char('[') + quoted.join(QStringLiteral(", ")) + QLatin1Char(']');
}

std::optional<QUrl> decodeOptionalURL(const QJsonObject& o, const QStringList& keys)
{
    // A key whose value fails to read as a URL is skipped just like a missing key, so the next
    // spelling still gets its turn.
    for (const QString& key : keys) {
        try {
            if (auto url = optionalURL(o, key))
                return url;
        } catch (const Failure&) {
        }
    }
    return std::nullopt;
}

QUrl decodeURL(const QJsonObject& o, const QStringList& keys)
{
    if (auto url = decodeOptionalURL(o, keys))
        return *url;
    // fail() ends the function by raising a Failure. Inside Wallpaper::decode, guarded() turns it
    // into the item's decode error.
    fail(QStringLiteral("No URL found for keys: ") + listNotation(keys), true);
}

// A field with a fallback: the first key name that holds a value, else nothing.
template <typename Read>
auto firstPresent(const QJsonObject& o, std::initializer_list<const char*> keys, Read read) -> decltype(read(QJsonValue()))
{
    // present() decides whether a key holds a value. A reader that throws on a wrong type
    // propagates at once and does not try the next spelling, unlike decodeOptionalURL.
    for (const char* key : keys)
        if (auto v = present(o, QLatin1String(key)))
            return read(*v);
    // Gives an empty optional for each reader used in this file, which lets the caller's value_or
    // default apply.
    return {};
}

template <typename T>
Result<T> guarded(const std::function<T()>& body)
{
    try {
        return body();
    } catch (const Failure& f) {
        return decodingError(f);
    }
}
}

Result<Wallpaper> Wallpaper::decode(const QJsonObject& o)
{
    return guarded<Wallpaper>([&] {
        Wallpaper w;
        // A missing or mistyped required field throws and fails the whole wallpaper. The fields
        // below it fall back to defaults when absent.
        w.id = requireInt(o, QStringLiteral("id"));
        w.title = requireString(o, QStringLiteral("title"));
        w.description = requireString(o, QStringLiteral("description"));
        w.tags = requireStringList(o, QStringLiteral("tags"));
        // The snake_case spelling serves objects that reach decode() without the key conversion.
        w.authorId = firstPresent(o, {"authorId", "author_id"}, [](const QJsonValue& v) { return std::optional(asInt(v)); }).value_or(0);
        w.moderationStatus = firstPresent(o, {"moderationStatus", "moderation_status"}, [](const QJsonValue& v) {
                                 return std::optional(asString(v));
                             }).value_or(QStringLiteral("pending"));
        w.htmlOverlay = firstPresent(o, {"htmlOverlay", "html_overlay"}, [](const QJsonValue& v) { return std::optional(asString(v)); })
                            .value_or(QString());
        w.cssOverlay = firstPresent(o, {"cssOverlay", "css_overlay"}, [](const QJsonValue& v) { return std::optional(asString(v)); })
                           .value_or(QString());
        const auto config = firstPresent(o, {"threeJSConfig", "three_js_config"}, [](const QJsonValue& v) {
            return std::optional(asObject(v));
        });
        // An absent configuration leaves the map empty. One that is present but not an object
        // throws from asObject and fails the item.
        if (config)
            for (auto it = config->begin(); it != config->end(); ++it)
                w.threeJSConfig.insert(it.key(), AnyCodable::decode(it.value()));
        // The preview and asset URLs must be found under one of three spellings, or the item
        // fails. The three optional URLs stay empty when no spelling gives one.
        w.previewURL = decodeURL(o, {QStringLiteral("previewUrl"), QStringLiteral("preview_url"), QStringLiteral("previewURL")});
        w.assetURL = decodeURL(o, {QStringLiteral("assetUrl"), QStringLiteral("asset_url"), QStringLiteral("assetURL")});
        w.posterURL = decodeOptionalURL(o, {QStringLiteral("posterUrl"), QStringLiteral("poster_url"), QStringLiteral("posterURL")});
        w.videoPreviewURL = decodeOptionalURL(
            o, {QStringLiteral("videoPreviewUrl"), QStringLiteral("video_preview_url"), QStringLiteral("videoPreviewURL")});
        w.gifPreviewURL = decodeOptionalURL(
            o, {QStringLiteral("gifPreviewUrl"), QStringLiteral("gif_preview_url"), QStringLiteral("gifPreviewURL")});
        return w;
    });
}

QJsonObject Wallpaper::encode() const
{
    // Writes camelCase keys only, and the optional URLs only when set. threeJSConfig is always
    // written, as an empty object when the map is empty.
    QJsonObject o{{QStringLiteral("id"), id},
                  {QStringLiteral("title"), title},
                  {QStringLiteral("description"), description},
                  {QStringLiteral("previewUrl"), previewURL.toString()}};
    if (posterURL)
        o.insert(QStringLiteral("posterUrl"), posterURL->toString());
    if (videoPreviewURL)
        o.insert(QStringLiteral("videoPreviewUrl"), videoPreviewURL->toString());
    if (gifPreviewURL)
        o.insert(QStringLiteral("gifPreviewUrl"), gifPreviewURL->toString());
    o.insert(QStringLiteral("assetUrl"), assetURL.toString());
    o.insert(QStringLiteral("tags"), QJsonArray::fromStringList(tags));
    o.insert(QStringLiteral("authorId"), authorId);
    o.insert(QStringLiteral("moderationStatus"), moderationStatus);
    o.insert(QStringLiteral("htmlOverlay"), htmlOverlay);
    o.insert(QStringLiteral("cssOverlay"), cssOverlay);
    QJsonObject config;
    for (auto it = threeJSConfig.begin(); it != threeJSConfig.end(); ++it)
        config.insert(it.key(), it.value().encode());
    o.insert(QStringLiteral("threeJSConfig"), config);
    return o;
}

Result<QList<Wallpaper>> decodeWallpaperArray(const QJsonArray& array)
{
    QList<Wallpaper> items;
    items.reserve(array.size());
    // One item the client cannot use (a missing field, an empty address) is left out; the others
    // are shown.
    for (const QJsonValue& v : array) {
        // An entry that is not an object counts as a failed item.
        auto item = v.isObject() ? Wallpaper::decode(v.toObject()) : Result<Wallpaper>(decodingError());
        if (!item.ok()) {
            AppLog::market.error("item left out of a page: %s", item.error().description);
            continue;
        }
        items.append(std::move(item).value());
    }
    // The result is always a success; failures only shrink the list.
    return items;
}

Result<WallpaperPage> decodePage(const QJsonObject& o)
{
    WallpaperPage page;
    try {
        const QJsonArray items = requireArray(o, QStringLiteral("items"));
        auto decoded = decodeWallpaperArray(items);
        if (!decoded.ok())
            return decoded.error();
        page.items = std::move(decoded).value();
        // listed counts the raw entries, the dropped ones included. A full page with a bad item
        // therefore still reads as full.
        page.listed = items.size();
        page.page = requireInt(o, QStringLiteral("page"));
        page.limit = requireInt(o, QStringLiteral("limit"));
        // total stays empty when the page object has none.
        page.total = optionalInt(o, QStringLiteral("total"));
    } catch (const Failure& f) {
        return decodingError(f);
    }
    return page;
}

QJsonObject encodePage(const WallpaperPage& page)
{
    QJsonArray items;
    for (const Wallpaper& w : page.items)
        items.append(w.encode());
    // listed is not written. Decoding this output again sets listed to the number of items
    // encoded.
    QJsonObject o{{QStringLiteral("items"), items}, {QStringLiteral("page"), page.page}, {QStringLiteral("limit"), page.limit}};
    if (page.total)
        o.insert(QStringLiteral("total"), *page.total);
    return o;
}

Result<UserProfile> UserProfile::decode(const QJsonObject& o)
{
    return guarded<UserProfile>([&] {
        UserProfile p;
        p.id = requireInt(o, QStringLiteral("id"));
        p.username = requireString(o, QStringLiteral("username"));
        p.bio = optionalString(o, QStringLiteral("bio"));
        p.avatarURL = optionalURL(o, QStringLiteral("avatarURL"));
        p.uploads = optionalInt(o, QStringLiteral("uploads"));
        p.uploadsRemaining = optionalInt(o, QStringLiteral("uploadsRemaining"));
        return p;
    });
}

QJsonObject UserProfile::encode() const
{
    QJsonObject o{{QStringLiteral("id"), id}, {QStringLiteral("username"), username}};
    if (bio)
        o.insert(QStringLiteral("bio"), *bio);
    if (avatarURL)
        o.insert(QStringLiteral("avatarURL"), avatarURL->toString());
    if (uploads)
        o.insert(QStringLiteral("uploads"), *uploads);
    if (uploadsRemaining)
        o.insert(QStringLiteral("uploadsRemaining"), *uploadsRemaining);
    return o;
}

namespace {
std::optional<QJsonValue> convertedBody(const QByteArray& body)
{
    // Gives nullopt when the body is not valid JSON. Otherwise it gives the whole tree with its
    // keys converted.
    auto root = parse(body);
    if (!root)
        return std::nullopt;
    return convertKeysFromSnakeCase(*root);
}
}

Result<WallpaperPage> decodePageBody(const QByteArray& body)
{
    const auto root = convertedBody(body);
    // A body that parses to an array fails here. fetchPage then tries decodeArrayBody on the same
    // bytes.
    if (!root || !root->isObject())
        return decodingError();
    return decodePage(root->toObject());
}

Result<QList<Wallpaper>> decodeArrayBody(const QByteArray& body, qint64* listed)
{
    const auto root = convertedBody(body);
    if (!root || !root->isArray())
        return decodingError();
    // The raw entry count is taken before any item is decoded or dropped.
    if (listed)
        *listed = root->toArray().size();
    return decodeWallpaperArray(root->toArray());
}

Result<UserProfile> decodeProfileBody(const QByteArray& body)
{
    const auto root = convertedBody(body);
    if (!root || !root->isObject())
        return decodingError();
    return UserProfile::decode(root->toObject());
}
}
