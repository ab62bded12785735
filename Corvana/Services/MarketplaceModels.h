#pragma once
#include "Platform/Error.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <optional>
#include <variant>

// One arbitrary JSON value inside a wallpaper's three.js configuration.
struct AnyCodable {
    struct Null {
        bool operator==(const Null&) const = default;
    };
    using Map = QMap<QString, AnyCodable>;
    using List = QList<AnyCodable>;
    std::variant<Null, qint64, double, bool, QString, Map, List> value;

    bool operator==(const AnyCodable&) const = default;
    // Never fails: what is no integer, number, Boolean, text, object or array is the null value.
    static AnyCodable decode(const QJsonValue& json);
    QJsonValue encode() const;
};

// The marketplace server's JSON models. Replies are read with snake_case keys converted to
// camelCase first ("preview_url" is looked up as "previewUrl"); fields with several key names
// take the first that gives a value.
namespace MarketplaceModels {

// A key name of a field; several can be tried for one field.
struct FlexibleCodingKeys {
    QString stringValue;
    std::optional<int> intValue;
    explicit FlexibleCodingKeys(QString s) : stringValue(std::move(s)) {}
    explicit FlexibleCodingKeys(int i) : stringValue(QString::number(i)), intValue(i) {}
};

// The reply key conversion: "preview_url" → "previewUrl"; leading and trailing underscores stay.
QString convertFromSnakeCase(const QString& key);
// Applies the conversion to every object key, at every depth.
QJsonValue convertKeysFromSnakeCase(const QJsonValue& value);

struct Wallpaper {
    qint64 id = 0;
    QString title;
    QString description;
    QUrl previewURL;
    std::optional<QUrl> posterURL;
    std::optional<QUrl> videoPreviewURL;
    std::optional<QUrl> gifPreviewURL;
    QUrl assetURL;
    QStringList tags;
    qint64 authorId = 0;
    QString moderationStatus = QStringLiteral("pending");
    QString htmlOverlay;
    QString cssOverlay;
    QMap<QString, AnyCodable> threeJSConfig;

    bool operator==(const Wallpaper&) const = default;
    // From an object whose keys were already converted; the error names the failing field.
    static Result<Wallpaper> decode(const QJsonObject& object);
    QJsonObject encode() const;
};

template <typename Item>
struct Page {
    QList<Item> items;
    qint64 page = 0;
    qint64 limit = 0;
    std::optional<qint64> total;
    // How many entries the answer held, those left out because they did not decode included:
    // whether another page follows depends on this, not on what was kept.
    qint64 listed = 0;
    // The same page whatever its answer held besides.
    bool operator==(const Page& other) const
    {
        return items == other.items && page == other.page && limit == other.limit && total == other.total;
    }
};
using WallpaperPage = Page<Wallpaper>;

// A page object ("items", "page", "limit", optional "total") of converted keys. Items that do not
// decode are left out (logged); the page fails only when its own fields do.
Result<WallpaperPage> decodePage(const QJsonObject& object);
QJsonObject encodePage(const WallpaperPage& page);
// A bare array of items, without those that do not decode.
Result<QList<Wallpaper>> decodeWallpaperArray(const QJsonArray& array);

struct UserProfile {
    qint64 id = 0;
    QString username;
    std::optional<QString> bio;
    std::optional<QUrl> avatarURL;
    std::optional<qint64> uploads;
    std::optional<qint64> uploadsRemaining;

    bool operator==(const UserProfile&) const = default;
    static Result<UserProfile> decode(const QJsonObject& object);
    QJsonObject encode() const;
};

// Decoding of whole reply bodies (keys converted first).
Result<WallpaperPage> decodePageBody(const QByteArray& body);
// A bare array of items; `listed` (when given) gets how many entries it held.
Result<QList<Wallpaper>> decodeArrayBody(const QByteArray& body, qint64* listed = nullptr);
Result<UserProfile> decodeProfileBody(const QByteArray& body);
}
