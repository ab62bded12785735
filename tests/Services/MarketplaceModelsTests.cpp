/*
 * Checks how server JSON becomes marketplace models and back: snake-case keys, the several
 * spellings a URL may arrive under, required and optional fields, page envelopes, bare arrays and
 * profiles. Each single item is decoded by wrapping it in a one-item page through decodeItem, so
 * every item check also runs through decodePageBody. A page drops an item that fails to decode and
 * keeps the rest. decodeItem then decodes that item alone to return the error it failed with.
 */
#include "Services/MarketplaceModels.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

namespace {
using namespace MarketplaceModels;

// An item as the server may send it, with `extra` merged over the required fields.
QByteArray itemJson(const char* extra = "", bool withURLs = true)
{
    // The required fields without any URL. withURLs adds a relative preview and an absolute asset,
    // and the tests show both are kept as sent.
    QByteArray json = R"({"id": 7, "title": "Aurora", "description": "d", "tags": ["sky"])";
    if (withURLs)
        json += R"(, "preview_url": "/media/p.png", "asset_url": "https://cdn.example/a.mp4")";
    // An empty extra adds nothing, so itemJson() is a complete minimal item. A non-empty extra
    // must be one or more comma-separated members without braces.
    if (*extra)
        json += QByteArray(", ") + extra;
    return json + "}";
}

// Goes through the page decoder so that item tests take the same path a real list response takes.
Result<Wallpaper> decodeItem(const QByteArray& json)
{
    auto page = decodePageBody("{\"items\": [" + json + "], \"page\": 1, \"limit\": 1}");
    if (!page.ok())
        return page.error();
    // A top-level "[1]" is not an object, so fromJson(...).object() gives an empty object, which
    // then fails for its missing id.
    if (page->items.isEmpty()) // left out of the page: the item's own error
        return Wallpaper::decode(QJsonDocument::fromJson(json).object());
    return page->items.first();
}

TEST(MarketplaceModels, SnakeCaseKeysAreConverted)
{
    // Text with no inner underscore is kept as it is, case included. Otherwise each word is
    // lowercased and every later word is capitalised. Leading and trailing underscores stay, so
    // "__a_b__" gives "__aB__" and "ALL_CAPS" gives "allCaps".
    const std::pair<const char*, const char*> cases[] = {
        {"preview_url", "previewUrl"}, {"three_js_config", "threeJsConfig"}, {"uploads_remaining", "uploadsRemaining"},
        {"previewURL", "previewURL"},  {"_private", "_private"},             {"trailing_", "trailing_"},
        {"__a_b__", "__aB__"},          {"ALL_CAPS", "allCaps"},              {"id", "id"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(convertFromSnakeCase(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}

TEST(MarketplaceModels, UrlsAreFoundUnderAnyOfTheirKeyNames)
{
    struct Case {
        const char* json;
        const char* preview;
    };
    // The snake, "Url" and "URL" spellings are all accepted. A spelling that holds a non-string,
    // such as 5 or null, is passed over for the next spelling rather than failing the item. The
    // relative "s.png" is kept unresolved.
    const Case cases[] = {
        {R"("preview_url": "https://x/p.png", "assetUrl": "a.mp4")", "https://x/p.png"},
        {R"("previewURL": "https://x/q.png", "assetURL": "a.mp4")", "https://x/q.png"},
        {R"("previewUrl": 5, "previewURL": "https://x/r.png", "asset_url": "a.mp4")", "https://x/r.png"},
        {R"("previewUrl": null, "previewURL": "s.png", "asset_url": "a.mp4")", "s.png"},
    };
    for (const Case& c : cases) {
        // withURLs is false, so only the case's own keys supply the addresses.
        const auto item = decodeItem(itemJson(c.json, false));
        ASSERT_TRUE(item.ok()) << c.json;
        EXPECT_EQ(item->previewURL, QUrl(c.preview));
        EXPECT_EQ(item->assetURL, QUrl("a.mp4"));
    }
}

TEST(MarketplaceModels, MissingRequiredValuesFailTheItemWhichThePageLeavesOut)
{
    // Each case makes the item fail: the URL key is missing or its value is empty, a present field
    // has the wrong JSON type (a text authorId, a numeric moderationStatus, an array config), the
    // id is missing or not whole, a tag is not a string, or the title is null.
    const QByteArray cases[] = {
        itemJson("", false),                                             // no preview or asset key
        R"({"id": 1, "title": "t", "description": "d", "tags": [], "previewUrl": "p", "assetUrl": ""})", // empty asset
        R"({"id": 1, "title": "t", "description": "d", "tags": [], "previewUrl": "", "assetUrl": "a"})", // empty preview
        "[1]",                                                           // not an object
        itemJson(R"("authorId": "12")"),                                  // number as text
        itemJson(R"("moderationStatus": 3)"),                             // wrong type
        itemJson(R"("threeJSConfig": [1])"),                              // not an object
        R"({"title": "t", "description": "d", "tags": [], "previewUrl": "p", "assetUrl": "a"})", // no id
        R"({"id": 1.5, "title": "t", "description": "d", "tags": [], "previewUrl": "p", "assetUrl": "a"})",
        R"({"id": 1, "title": "t", "description": "d", "tags": [1], "previewUrl": "p", "assetUrl": "a"})",
        R"({"id": 1, "title": null, "description": "d", "tags": [], "previewUrl": "p", "assetUrl": "a"})",
    };
    for (const QByteArray& json : cases) {
        EXPECT_FALSE(decodeItem(json).ok()) << json.constData();
        // The page shows the items around it.
        const auto page = decodePageBody("{\"items\": [" + itemJson() + ", " + json + ", " + R"({"id": 8, "title": "t", "description": "d", "tags": [], "previewUrl": "p", "assetUrl": "a"})" + "], \"page\": 1, \"limit\": 3}");
        ASSERT_TRUE(page.ok()) << json.constData();
        ASSERT_EQ(page->items.size(), 2) << json.constData();
        EXPECT_EQ(page->items[1].id, 8);
    }
    // An absent URL gives the "missing" text, not the wrong-format text a type error gives.
    const auto noUrl = decodeItem(itemJson("", false));
    EXPECT_EQ(noUrl.error().description, QString::fromUtf8("The data couldn’t be read because it is missing."));
}

TEST(MarketplaceModels, AbsentOptionalFieldsTakeTheirDefaults)
{
    const auto item = decodeItem(itemJson());
    ASSERT_TRUE(item.ok());
    EXPECT_EQ(item->authorId, 0);
    EXPECT_EQ(item->moderationStatus, "pending");
    EXPECT_EQ(item->htmlOverlay, "");
    EXPECT_EQ(item->cssOverlay, "");
    EXPECT_TRUE(item->threeJSConfig.isEmpty());
    EXPECT_FALSE(item->posterURL || item->videoPreviewURL || item->gifPreviewURL);

    // Keys are converted before they are read, so author_id fills authorId. A numeric
    // video_preview_url leaves the optional address empty instead of failing the item, unlike a
    // wrong-typed authorId.
    const auto full = decodeItem(itemJson(R"("author_id": 9, "moderation_status": "approved", "html_overlay": "", "css_overlay": "b{}",
        "poster_url": "https://x/poster.jpg", "gif_preview_url": "g.gif", "video_preview_url": 7, "three_js_config": {"a": 1})"));
    ASSERT_TRUE(full.ok());
    EXPECT_EQ(full->authorId, 9);
    EXPECT_EQ(full->moderationStatus, "approved");
    EXPECT_EQ(full->cssOverlay, "b{}");
    EXPECT_EQ(full->posterURL, QUrl("https://x/poster.jpg"));
    EXPECT_EQ(full->gifPreviewURL, QUrl("g.gif"));
    EXPECT_FALSE(full->videoPreviewURL.has_value());
    // After conversion "three_js_config" arrives as "threeJsConfig", a name the model does not read.
    EXPECT_TRUE(full->threeJSConfig.isEmpty());
}

TEST(MarketplaceModels, AnyCodableHoldsEveryJsonKind)
{
    // Each JSON kind maps to its own alternative. A whole number becomes qint64, a fraction
    // becomes double, null becomes AnyCodable::Null, an array becomes List and an object becomes
    // Map, nested values included.
    const auto item = decodeItem(itemJson(R"("threeJSConfig": {"i": 1, "d": 1.5, "b": true, "s": "t", "a": [null], "o": {}})"));
    ASSERT_TRUE(item.ok());
    const auto& c = item->threeJSConfig;
    EXPECT_EQ(c["i"].value, (decltype(AnyCodable::value))(qint64(1)));
    EXPECT_EQ(c["d"].value, (decltype(AnyCodable::value))(1.5));
    EXPECT_EQ(c["b"].value, (decltype(AnyCodable::value))(true));
    EXPECT_EQ(c["s"].value, (decltype(AnyCodable::value))(QStringLiteral("t")));
    EXPECT_EQ(c["a"].value, (decltype(AnyCodable::value))(AnyCodable::List{AnyCodable{AnyCodable::Null{}}}));
    EXPECT_EQ(c["o"].value, (decltype(AnyCodable::value))(AnyCodable::Map{}));
}

TEST(MarketplaceModels, PagesAndBareArrays)
{
    // An unknown top-level key such as "other" is ignored. total is optional, while a body without
    // limit fails. An empty items list with total 0 still decodes.
    const auto noTotal = decodePageBody("{\"items\": [" + itemJson() + "], \"page\": 2, \"limit\": 24, \"other\": 1}");
    ASSERT_TRUE(noTotal.ok());
    EXPECT_EQ(noTotal->page, 2);
    EXPECT_EQ(noTotal->limit, 24);
    EXPECT_FALSE(noTotal->total.has_value());
    EXPECT_FALSE(decodePageBody("{\"items\": [], \"page\": 1}").ok());
    EXPECT_TRUE(decodePageBody(R"({"items": [], "page": 1, "limit": 5, "total": 0})").ok());
    // decodeArrayBody takes only a top-level array and refuses an object, even one with an items
    // key.
    const auto array = decodeArrayBody("[" + itemJson() + "," + itemJson() + "]");
    ASSERT_TRUE(array.ok());
    EXPECT_EQ(array->size(), 2);
    EXPECT_FALSE(decodeArrayBody("{\"items\": []}").ok());
}

TEST(MarketplaceModels, Profiles)
{
    // Only id and username are required.
    const auto minimal = decodeProfileBody(R"({"id": 3, "username": "mo"})");
    ASSERT_TRUE(minimal.ok());
    EXPECT_FALSE(minimal->bio || minimal->avatarURL || minimal->uploads || minimal->uploadsRemaining);
    // When both avatarURL and avatar_url are present, the avatarURL value is the one kept. An
    // empty avatarURL fails the whole profile, as a missing id does.
    const auto full = decodeProfileBody(R"({"id": 3, "username": "mo", "bio": "b", "avatarURL": "/a.png", "uploads": 4, "uploads_remaining": 6, "avatar_url": "x"})");
    ASSERT_TRUE(full.ok());
    EXPECT_EQ(full->avatarURL, QUrl("/a.png"));
    EXPECT_EQ(full->uploadsRemaining, 6);
    EXPECT_FALSE(decodeProfileBody(R"({"id": 3, "username": "mo", "avatarURL": ""})").ok());
    EXPECT_FALSE(decodeProfileBody(R"({"username": "mo"})").ok());
}

TEST(MarketplaceModels, EncodingRoundTrips)
{
    auto item = decodeItem(itemJson(R"("posterUrl": "https://x/p.jpg", "threeJSConfig": {"n": [1, "a", {"k": false}]})"));
    ASSERT_TRUE(item.ok());
    // Page 1, limit 24 and total 100 make every page field set, so the comparison after decoding
    // covers them all.
    WallpaperPage page{{item.value()}, 1, 24, 100};
    const QByteArray json = QJsonDocument(encodePage(page)).toJson();
    // An absent optional address is left out of the encoded JSON, not written as null.
    EXPECT_FALSE(json.contains("videoPreviewUrl"));
    const auto back = decodePageBody(json);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back.value(), page);
    // The profile has two optional fields unset, so encoding must leave them out and decoding must
    // bring them back as unset.
    UserProfile profile{3, "mo", std::nullopt, QUrl("https://x/a.png"), 2, std::nullopt};
    EXPECT_EQ(decodeProfileBody(QJsonDocument(profile.encode()).toJson()).value(), profile);
}
}
