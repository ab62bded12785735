#include "Platform/Http/HttpTypes.h"
#include "Services/WallhavenService.h"
#include "support/HttpTestServer.h"
#include "support/TestEnvironment.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace {
using Response = HttpTestServer::Response;
using Scraped = WallhavenService::ScrapedWallpaper;

QJsonObject item(const QString& id = QStringLiteral("abc123"))
{
    return QJsonObject{
        {"id", id}, {"url", "https://w.example/w/" + id}, {"short_url", "https://whvn.example/" + id}, {"views", 3456}, {"favorites", 12},
        {"source", ""}, {"purity", "sfw"}, {"category", "general"}, {"dimension_x", 1920}, {"dimension_y", 1080},
        {"resolution", "1920x1080"}, {"ratio", "1.78"}, {"file_size", 123456}, {"file_type", "image/jpeg"},
        {"created_at", "2024-01-01 10:00:00"}, {"colors", QJsonArray{"#000000", "#ffffff"}},
        {"path", "https://w.example/full/" + id + ".jpg"},
        {"thumbs", QJsonObject{{"large", "https://t/l.jpg"}, {"original", "https://t/o.jpg"}, {"small", "https://t/s.jpg"}}},
        {"tags", QJsonArray{QJsonObject{{"id", 1}, {"name", "nature"}, {"alias", QJsonValue::Null}, {"category_id", 5}, {"category", "Nature"},
                                         {"purity", "sfw"}, {"created_at", "2015"}},
                            QJsonObject{{"id", 2}, {"name", "sky"}, {"category_id", 5}, {"category", "Nature"}, {"purity", "sfw"}, {"created_at", "2015"}}}},
    };
}

std::string answer(const QJsonArray& data, const QJsonObject& meta = {{"current_page", 1}, {"last_page", 9}, {"per_page", 24}, {"total", 200}, {"query", "x"}})
{
    return QJsonDocument(QJsonObject{{"data", data}, {"meta", meta}}).toJson(QJsonDocument::Compact).toStdString();
}

class WallhavenServiceTest : public ::testing::Test {
protected:
    Result<QList<Scraped>> search(const std::optional<QString>& query = std::nullopt) { return searchWith(service, query); }
    static Result<QList<Scraped>> searchWith(const WallhavenService& service, const std::optional<QString>& query = std::nullopt)
    {
        std::optional<Result<QList<Scraped>>> result;
        service.searchWallpapers(query, "111", "100", "toplist", "desc", std::nullopt, std::nullopt, std::nullopt, 1,
                                 [&](auto r) { result = r; });
        EXPECT_TRUE(waitUntil([&] { return result.has_value(); }));
        return result.value_or(Result<QList<Scraped>>(Error{"timeout", 0, ""}));
    }

    TempHome home;
    HttpTestServer server;
    WallhavenService service{server.baseUrl() + "/api/v1"};
};

TEST_F(WallhavenServiceTest, QueryStringFollowsTheFixedOrderAndEncoding)
{
    struct Case {
        std::optional<QString> query;
        std::optional<QString> atleast;
        std::optional<QStringList> resolutions;
        std::optional<QStringList> ratios;
        const char* expected;
    };
    const Case cases[] = {
        {std::nullopt, "3600x2250", QStringList{"3600x2250", "2880x1800", "2160x1350"}, QStringList{"16x10"},
         "categories=111&purity=100&sorting=toplist&order=desc&page=1&atleast=3600x2250&resolutions=3600x2250,2880x1800,2160x1350&ratios=16x10"},
        {"landscape", std::nullopt, std::nullopt, std::nullopt, "categories=111&purity=100&sorting=toplist&order=desc&page=1&q=landscape"},
        {"", std::nullopt, QStringList{}, QStringList{}, "categories=111&purity=100&sorting=toplist&order=desc&page=1"},
        {"blue sky & sea+1=2", std::nullopt, QStringList{"1920x1080"}, std::nullopt,
         "categories=111&purity=100&sorting=toplist&order=desc&page=1&resolutions=1920x1080&q=blue%20sky%20%26%20sea%2B1%3D2"},
    };
    for (const Case& c : cases) {
        const auto url = service.searchURL(c.query, "111", "100", "toplist", "desc", c.atleast, c.resolutions, c.ratios, 1);
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(url->query(QUrl::FullyEncoded), QString::fromUtf8(c.expected));
        EXPECT_EQ(url->path(), "/api/v1/search");
    }
}

TEST_F(WallhavenServiceTest, SearchTurnsItemsIntoImportCandidates)
{
    QJsonObject untagged = item("x9");
    untagged.remove("tags");
    untagged["category"] = "anime";
    QJsonObject emptyTags = item("e1");
    emptyTags["tags"] = QJsonArray{};
    server.on("/api/v1/search", [&](const auto&) { return Response::json(answer({item(), untagged, emptyTags})); });

    const auto result = search(QStringLiteral("sea and sky"));
    ASSERT_TRUE(result.ok()) << result.error().description.toStdString();
    const auto& list = result.value();
    ASSERT_EQ(list.size(), 3);
    const Scraped& s = list[0];
    EXPECT_EQ(s.imageUrl, "https://w.example/full/abc123.jpg");
    EXPECT_EQ(s.previewLargeUrl, QStringLiteral("https://t/l.jpg"));
    EXPECT_EQ(s.previewSmallUrl, QStringLiteral("https://t/s.jpg"));
    EXPECT_EQ(s.title, QStringLiteral("#wabc123"));
    EXPECT_EQ(s.description, QString::fromUtf8("1920x1080 • General • ❤️12 • 👁️3456"));
    EXPECT_EQ(s.tags, (QStringList{"nature", "sky"}));
    EXPECT_EQ(s.dimensionX, 1920);
    EXPECT_EQ(s.fileSize, 123456);
    EXPECT_EQ(s.colors, (QStringList{"#000000", "#ffffff"}));
    EXPECT_EQ(s.shortUrl, QStringLiteral("https://whvn.example/abc123"));
    EXPECT_EQ(list[1].tags, (QStringList{"anime", "sfw"}));
    EXPECT_TRUE(list[1].description->contains(QString::fromUtf8(" • Anime • ")));
    EXPECT_EQ(list[2].tags, QStringList{});

    const auto req = server.lastRequest("/api/v1/search");
    EXPECT_EQ(req.queryValue("q"), "sea and sky");
    EXPECT_NE(req.rawQuery.find("q=sea%20and%20sky"), std::string::npos);
    EXPECT_FALSE(req.hasHeader("authorization"));
}

TEST_F(WallhavenServiceTest, EmptyDataGivesEmptyList)
{
    server.on("/api/v1/search", [&](const auto&) { return Response::json(answer({})); });
    const auto result = search();
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(result->isEmpty());
}

TEST_F(WallhavenServiceTest, AnyStatusButTwoHundredIsHttpError)
{
    for (int status : {201, 204, 404, 429, 500}) {
        server.on("/api/v1/search", [&](const auto&) { return Response::json(answer({item()}), status); });
        const auto result = search();
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().domain, WallhavenService::ErrorDomain);
        EXPECT_EQ(result.error().code, WallhavenService::httpError);
        EXPECT_EQ(result.error().description, QStringLiteral("HTTP error: %1").arg(status));
    }
}

TEST_F(WallhavenServiceTest, MalformedAnswersFailTheWholeSearch)
{
    QJsonObject noPath = item();
    noPath.remove("path");
    QJsonObject textViews = item();
    textViews["views"] = "12";
    QJsonObject badTag = item();
    badTag["tags"] = QJsonArray{QJsonObject{{"id", 1}}};
    QString deep;
    for (int i = 0; i < 5000; ++i)
        deep += '[';
    const std::string cases[] = {
        answer({item(), noPath}),
        answer({textViews}),
        answer({badTag}),
        answer({item()}, QJsonObject{{"current_page", 1}, {"last_page", 1}, {"per_page", 24}, {"total", 1}, {"query", QJsonObject{}}}),
        answer({item()}, QJsonObject{{"current_page", 1}}),
        R"({"data": [)",
        deep.toStdString(),
        "[]",
    };
    for (const std::string& body : cases) {
        server.on("/api/v1/search", [&](const auto&) { return Response::json(body); });
        const auto result = search();
        ASSERT_FALSE(result.ok()) << body.substr(0, 80);
        EXPECT_EQ(result.error().code, WallhavenService::decodingError);
        EXPECT_EQ(result.error().description, "Failed to decode response");
    }
}

TEST_F(WallhavenServiceTest, MetaWithNullOrMissingQueryDecodes)
{
    for (const QJsonValue& query : {QJsonValue(QJsonValue::Null), QJsonValue(QJsonValue::Undefined)}) {
        QJsonObject meta{{"current_page", 1}, {"last_page", 1}, {"per_page", 24}, {"total", 1}};
        if (!query.isUndefined())
            meta["query"] = query;
        server.on("/api/v1/search", [&](const auto&) { return Response::json(answer({item()}, meta)); });
        EXPECT_TRUE(search().ok());
    }
}

TEST_F(WallhavenServiceTest, TransportErrorReachesCallerUnchanged)
{
    server.on("/api/v1/search", [](const auto&) {
        Response r;
        r.resetConnection = true;
        return r;
    });
    const auto result = search();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().domain, Http::URLErrorDomain);
}

// A search's answer may redirect anywhere: a hop whose host leads to this machine or a local
// network, by whatever name, is refused before anything is sent to it, unless Wallhaven itself is
// there. Each search asks the rule of its own service's address, so the shared service follows
// "WALLHAVEN_API_BASE" as it stands at that search.
TEST_F(WallhavenServiceTest, ARedirectReachesThisMachineOnlyForAWallhavenHere)
{
    // The fixture's server stands for a Wallhaven elsewhere by a name not written as this machine's.
    const QString alias = loopbackAlias();
    if (alias.isEmpty())
        GTEST_SKIP() << "this machine has no name of its own that leads to 127.0.0.1";
    HttpTestServer here; // another port of this machine
    here.on("/api/v1/search", [](const auto&) { return Response::json(answer({item()})); });
    const QString hereByName = QStringLiteral("http://localhost:%1/api/v1/search").arg(here.port());
    server.on("/by-name/search", [&](const auto&) { return Response::redirect(hereByName.toStdString()); });
    server.on("/by-address/search", [&](const auto&) { return Response::redirect(here.url("/api/v1/search").toString().toStdString()); });
    const QString elsewhere = QStringLiteral("http://%1:%2").arg(alias).arg(server.port());
    auto refused = [](const Result<QList<Scraped>>& result) {
        return !result.ok() && Http::URLError::is(result.error(), Http::URLError::unsupportedURL);
    };
    for (const char* path : {"/by-name", "/by-address"}) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(refused(searchWith(WallhavenService(elsewhere + path))));
    }
    {
        ScopedEnv base("WALLHAVEN_API_BASE", (elsewhere + "/by-name").toUtf8());
        EXPECT_TRUE(refused(searchWith(WallhavenService::shared())));
    }
    EXPECT_EQ(server.requestCount("/by-name/search"), 2) << "the service's own host was reached";
    EXPECT_EQ(here.requestCount("/api/v1/search"), 0) << "a hop reached this machine";

    ScopedEnv base("WALLHAVEN_API_BASE", (server.baseUrl() + "/by-name").toUtf8()); // Wallhaven on this machine
    const auto result = searchWith(WallhavenService::shared());
    ASSERT_TRUE(result.ok()) << result.error().description.toStdString();
    EXPECT_EQ(result->size(), 1);
    EXPECT_EQ(here.requestCount("/api/v1/search"), 1);
}

TEST(WallhavenAddress, UnformableOrNonWebAddressIsInvalidURL)
{
    for (const char* base : {"not a url at all::", "file:///etc/api/v1"}) {
        WallhavenService service{QString::fromUtf8(base)};
        std::optional<Result<QList<Scraped>>> result;
        service.searchWallpapers(std::nullopt, "111", "100", "toplist", "desc", std::nullopt, std::nullopt, std::nullopt, 1,
                                 [&](auto r) { result = r; });
        ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
        ASSERT_FALSE(result->ok());
        EXPECT_EQ(result->error().description, "Invalid URL provided") << base;
    }
    EXPECT_EQ(WallhavenService::shared().baseURL, "https://wallhaven.cc/api/v1");
}

TEST(WallhavenScraped, JsonFormKeepsPresentFieldsOnly)
{
    Scraped s;
    s.imageUrl = "https://i/1.jpg";
    s.title = "#w1";
    s.dimensionX = 10;
    s.tags = QStringList{"a"};
    const QByteArray json = s.toJson();
    const QJsonObject o = QJsonDocument::fromJson(json).object();
    EXPECT_EQ(o.keys(), (QStringList{"dimensionX", "image_url", "tags", "title"}));
    EXPECT_EQ(Scraped::fromJson(json), s);
    EXPECT_FALSE(Scraped::fromJson(R"({"title":"x"})").has_value());
}

TEST(WallhavenDisplays, ResolutionsFromScreens)
{
    using G = WallhavenService::ScreenGeometry;
    struct Case {
        QList<G> screens;
        std::optional<G> main;
        QStringList expected;
    };
    const Case cases[] = {
        {{}, std::nullopt, {}},
        {{{1366, 768, 1}}, G{1366, 768, 1}, {"1707x960", "1366x768", "1024x576"}},
        {{{1440, 900, 2}}, G{1440, 900, 2}, {"3600x2250", "2880x1800", "2160x1350"}},
        {{{1440, 900, 2}, {2560, 1440, 1}}, G{1440, 900, 2}, {"3600x2250", "2880x1800", "2560x1440", "2160x1350"}},
        {{{1920, 1080, 1}, {960, 540, 2}}, std::nullopt, {"1920x1080"}},
        {{{1000.25, 500.5, 2}}, std::nullopt, {"2001x1001"}}, // halves away from zero
    };
    for (const Case& c : cases)
        EXPECT_EQ(WallhavenService::preferredResolutions(c.screens, c.main), c.expected);
}

TEST(WallhavenDisplays, RatiosFromMainScreen)
{
    using G = WallhavenService::ScreenGeometry;
    const std::pair<std::optional<G>, QStringList> cases[] = {
        {std::nullopt, {}},
        {G{0, 900, 1}, {}},
        {G{2880, 1800, 1}, {"16x10"}},
        {G{3840, 2160, 1}, {"16x9", "21x9", "32x9"}},
        {G{1366, 768, 1}, {"16x9", "21x9", "32x9"}},
        {G{3440, 1440, 1}, {"21x9"}},
        {G{5120, 1440, 1}, {"32x9"}},
        {G{2560, 1664, 1}, {"3x2"}},
        {G{2048, 1536, 1}, {"4x3"}},
        {G{1080, 1920, 1}, {"4x3"}},
        {G{3100, 2000, 1}, {"16x10"}},
    };
    for (const auto& [main, expected] : cases)
        EXPECT_EQ(WallhavenService::preferredRatios(main), expected);
}

TEST(WallhavenDisplays, NoScreensWithoutAGuiApplication)
{
    EXPECT_TRUE(WallhavenService::shared().preferredResolutionsFromDisplays().isEmpty());
    EXPECT_TRUE(WallhavenService::shared().preferredRatiosFromDisplays().isEmpty());
}
}
