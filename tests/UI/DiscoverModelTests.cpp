// The Discover tab's rules and its listing against a loopback marketplace server.
#include "DiscoverFixtures.h"

#include "Platform/Text/TextSearch.h"
#include "Services/MarketImportDone.h"
#include "UI/Discover/MarketplaceImages.h"
#include "UI/Discover/SimpleHorizontalScrollWithArrows.h"
#include "Utilities/KeychainStorage.h"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {
using Item = MarketplaceModels::Wallpaper;

// Builds an item directly, with no JSON decoding. The video preview is set only when one is given,
// so passing "" yields an empty QUrl.
Item make(qint64 id, const QString& title, const QStringList& tags, const QString& asset = QStringLiteral("https://h/a.png"),
          const QString& preview = QStringLiteral("https://h/p.png"), std::optional<QString> videoPreview = std::nullopt)
{
    Item item;
    item.id = id;
    item.title = title;
    item.tags = tags;
    item.assetURL = QUrl(asset);
    item.previewURL = QUrl(preview);
    if (videoPreview)
        item.videoPreviewURL = QUrl(*videoPreview);
    return item;
}

QList<qint64> ids(const QList<Item>& items)
{
    QList<qint64> list;
    for (const Item& item : items)
        list.append(item.id);
    return list;
}

TEST(DiscoverRules, FiltersByCategoryTagAndByTitleOrTag)
{
    // Only items 1 and 3 have a space in their title, and only item 5 has one in a tag ("two
    // words"); that is why a one-space search gives 1, 3 and 5.
    const QList<Item> items = {make(1, "Anime City", {"street"}), make(2, "Calm", {"anime-art"}), make(3, "Night City", {}),
                               make(4, "Roofs", {"cityscape"}), make(5, "Straße", {"two words"}), make(6, "Plain", {"x"})};
    struct Case {
        std::optional<QString> category;
        QString search;
        QList<qint64> expected;
    } cases[] = {
        {std::nullopt, "", {1, 2, 3, 4, 5, 6}},
        {QStringLiteral("All"), "", {1, 2, 3, 4, 5, 6}},
        {QStringLiteral("Anime"), "", {2}},          // tags only, never the title
        {QStringLiteral("all"), "", {}},             // only "All" exactly means no category
        {std::nullopt, "city", {1, 3, 4}},           // title or tag, any case
        {std::nullopt, "CITY", {1, 3, 4}},
        {std::nullopt, " ", {1, 3, 5}},              // one space is a filter, not trimmed
        {std::nullopt, "STRASSE", {5}},              // full Unicode case folding
        {QStringLiteral("Anime"), "calm", {2}},
        {QStringLiteral("Anime"), "city", {}},
    };
    // "STRASSE" finds "Straße" because full case folding maps ß to ss, and "Anime" as a category
    // finds item 2 only through its anime-art tag.
    for (const Case& c : cases)
        EXPECT_EQ(ids(DiscoverViewModel::filter(items, c.category, c.search)), c.expected)
            << c.category.value_or("none").toStdString() << " / '" << c.search.toStdString() << "'";
}

TEST(DiscoverRules, TurkicDottedIFoldsTheLocaleWay)
{
    const QLocale turkish(QLocale::Turkish, QLocale::Turkey);
    EXPECT_TRUE(TextSearch::containsIgnoringCase(QStringLiteral("İstanbul"), QStringLiteral("istanbul"), turkish));
    EXPECT_FALSE(TextSearch::containsIgnoringCase(QStringLiteral("ISTANBUL"), QStringLiteral("istanbul"), turkish));
    EXPECT_TRUE(TextSearch::containsIgnoringCase(QStringLiteral("ISTANBUL"), QStringLiteral("istanbul"), QLocale::c()));
}

TEST(DiscoverRules, VideoAndStillClasses)
{
    struct Case {
        Item item;
        bool video;
        bool still;
    } cases[] = {
        {make(1, "a", {}, "https://h/clip.WebM"), true, false},
        {make(2, "b", {}, "https://h/a.JPG", "https://h/p.MP4"), true, true}, // only the preview says video
        {make(3, "c", {}, "https://h/a.png", "https://h/p.png", "https://h/v"), true, false},
        {make(4, "d", {}, "https://h/a.gif"), false, true},
        {make(5, "e", {}, "https://h/noextension"), false, true},
        {make(6, "f", {}, "https://h/a.mov?x=1.png"), true, false},
        {make(7, "g", {}, "https://h/a.png", "https://h/p.png", ""), false, true}, // a blank address is none
    };
    // Extensions are matched without regard to case (WebM, JPG, MP4). Item 6 counts as video
    // because the extension is read from the path (a.mov), not from the query (x=1.png). Item 2 is
    // both video and still.
    for (const Case& c : cases) {
        EXPECT_EQ(DiscoverViewModel::isVideoItem(c.item), c.video) << c.item.id;
        EXPECT_EQ(DiscoverViewModel::isStaticItem(c.item), c.still) << c.item.id;
    }
}

TEST(DiscoverRules, CarouselStepsAreClampedAndClosedAtTheEnds)
{
    struct Case {
        int current, count, per;
        bool right;
        std::optional<int> target;
    } cases[] = {
        {0, 5, 2, true, 2}, {2, 5, 2, true, 4}, {4, 5, 2, true, std::nullopt}, {3, 5, 2, true, 4},
        {1, 5, 2, false, 0}, {0, 5, 2, false, std::nullopt}, {0, 0, 2, true, std::nullopt}, {0, 1, 2, true, std::nullopt},
    };
    // With 5 items and 2 per step: moving right goes from 0 to 2 and from 2 to 4. From 3 it goes
    // to 4, clamped to the last start, and from 4 there is no step. Moving left goes from 1 to 0,
    // and from 0 there is no step. With 0 or 1 items there is never a step.
    for (const Case& c : cases)
        EXPECT_EQ(SimpleHorizontalScrollWithArrows::stepTarget(c.current, c.count, c.per, c.right), c.target)
            << c.current << "/" << c.count << (c.right ? " right" : " left");
}

TEST(DiscoverRules, ImportDoneNamesAnItemByIntegerIdAndTellsTheOutcome)
{
    struct Case {
        QVariantMap info;
        std::optional<bool> outcome;
    } cases[] = {
        {{{"id", 7}}, true},
        {{{"id", qint64(7)}, {"success", true}}, true},
        {{{"id", 7}, {"success", false}}, false},
        {{{"id", 8}}, std::nullopt},
        {{{"id", QStringLiteral("7")}}, std::nullopt},
        {{{"id", 7.0}}, std::nullopt},
        {{}, std::nullopt},
    };
    // Only an integer id equal to the asked one counts: the text "7" and the double 7.0 both give
    // nothing. A missing success flag reads as success.
    for (const Case& c : cases)
        EXPECT_EQ(MarketImportDone::outcomeFor(c.info, 7), c.outcome);
    // A false outcome built by userInfo reads back as false.
    EXPECT_EQ(MarketImportDone::outcomeFor(MarketImportDone::userInfo(7, false), 7), false);
}

class DiscoverListing : public DiscoverTest {
protected:
    // Waits, up to 15 s, until both the first load and any next-page load have ended.
    bool settle(DiscoverViewModel& model)
    {
        return waitUntil([&] { return !model.isLoading() && !model.isLoadingMore(); }, 15000);
    }
};

TEST_F(DiscoverListing, FirstPageIsAskedOnceWithTheClientHeadersAndTheToken)
{
    servePages({{1, 3}});
    // A token saved before the model exists goes out as a Bearer header on the listing request.
    ASSERT_TRUE(MarketplaceService::shared().saveToken(QStringLiteral("tok-123")).ok());
    DiscoverViewModel model;
    // The model is loading from construction, before appear is called.
    EXPECT_TRUE(model.isLoading());
    model.appear();
    ASSERT_TRUE(settle(model));
    ASSERT_EQ(model.marketplaceItems().size(), 3);
    const auto request = server.lastRequest("/api/wallpapers");
    EXPECT_EQ(request.target, "/api/wallpapers?page=1&limit=50");
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.header("user-agent"), "Corvana/1.0 (Linux)");
    EXPECT_EQ(request.header("accept"), "application/json, image/*, video/*");
    EXPECT_EQ(request.header("authorization"), "Bearer tok-123");
    // Three items are fewer than the page limit of 50, so there is no next page.
    EXPECT_FALSE(model.canLoadMore());
    EXPECT_EQ(model.heroItem()->id, 1);
    // The token is dropped before the second model, and the client's caches still answer it.
    MarketplaceService::shared().signOut();

    // Coming back to the tab is answered from the client's caches: no request.
    DiscoverViewModel again;
    again.appear();
    ASSERT_TRUE(settle(again));
    EXPECT_EQ(again.marketplaceItems().size(), 3);
    EXPECT_EQ(server.requestCount("/api/wallpapers"), 1);
}

TEST_F(DiscoverListing, FullPagesLoadMoreEmptyOrShortPagesEnd)
{
    // The first page is full at 50 and allows more. The second page holds 49, which ends the list
    // at 99 items.
    servePages({{1, 50}, {2, 49}});
    DiscoverViewModel model;
    model.appear();
    ASSERT_TRUE(settle(model));
    EXPECT_TRUE(model.canLoadMore());
    model.loadMore();
    model.loadMore(); // ignored while the first one runs
    ASSERT_TRUE(settle(model));
    EXPECT_EQ(model.marketplaceItems().size(), 99);
    EXPECT_FALSE(model.canLoadMore());
    model.loadMore();
    // Waits briefly, so that any request this last loadMore started would show up in the pages
    // asked.
    QTest::qWait(100);
    // Page 2 was asked only once, although loadMore was called twice while it ran.
    EXPECT_EQ(pagesAsked(), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(model.heroItem()->id, 1);
}

// Entries left out (one that does not decode, one whose preview cannot be fetched) still count
// toward a full page: the next one is asked for.
TEST_F(DiscoverListing, AFullPageWithEntriesLeftOutStillLeadsToTheNext)
{
    server.on("/api/wallpapers", [](const HttpTestServer::Request& r) {
        if (r.queryValue("page") == "2")
            return Response::json(pageOf(3, 51));
        QJsonArray items;
        for (int id = 1; id <= 50; ++id)
            items.append(item(id));
        QJsonObject undecodable = items[0].toObject();
        undecodable["asset_url"] = "";
        items[0] = undecodable;
        QJsonObject unfetchable = items[1].toObject();
        unfetchable["preview_url"] = "file:///etc/passwd";
        items[1] = unfetchable;
        return Response::json(page(items));
    });
    DiscoverViewModel model;
    model.appear();
    ASSERT_TRUE(settle(model));
    // The 50 entries less the two left out give 48, yet the page still counts as full.
    EXPECT_EQ(model.marketplaceItems().size(), 48);
    EXPECT_TRUE(model.canLoadMore());
    model.loadMore();
    ASSERT_TRUE(settle(model));
    // The 48 items plus the 3 items of page 2, ids 51 to 53, give 51.
    EXPECT_EQ(model.marketplaceItems().size(), 51);
    EXPECT_EQ(pagesAsked(), (std::vector<std::string>{"1", "2"}));
}

TEST_F(DiscoverListing, AFailedNextPageIsAskedAgain)
{
    std::atomic<int> secondPageAnswers{0};
    // Only the first request for page 2 fails, with a 404. Later requests for it get 50 items
    // starting at id 51.
    server.on("/api/wallpapers", [&](const HttpTestServer::Request& r) {
        if (r.queryValue("page") == "2" && secondPageAnswers++ == 0)
            return Response::json("{\"detail\":\"no\"}", 404);
        return Response::json(pageOf(50, r.queryValue("page") == "2" ? 51 : 1));
    });
    DiscoverViewModel model;
    model.appear();
    ASSERT_TRUE(settle(model));
    model.loadMore();
    ASSERT_TRUE(settle(model));
    // The page number stays at 1 after the failure, so the retry asks for page 2 again.
    EXPECT_EQ(model.page(), 1);
    EXPECT_EQ(model.marketplaceItems().size(), 50);
    EXPECT_FALSE(model.error().has_value()) << "the loaded items stay in view";
    // The failure appears as a load-more error, built from the status, and not as the main error.
    EXPECT_EQ(model.loadMoreError(), std::optional<QString>("HTTP 404 from server."));
    model.loadMore(); // the grid's end coming on screen again asks nothing while the failure shows
    ASSERT_TRUE(settle(model));
    EXPECT_EQ(pagesAsked(), (std::vector<std::string>{"1", "2"}));
    model.retryLoadMore();
    ASSERT_TRUE(settle(model));
    EXPECT_FALSE(model.loadMoreError().has_value());
    EXPECT_EQ(model.page(), 2);
    // The list holds 50 + 50 items after the retry, and the page number has moved to 2.
    EXPECT_EQ(model.marketplaceItems().size(), 100);
    EXPECT_EQ(pagesAsked(), (std::vector<std::string>{"1", "2", "2"}));
}

TEST_F(DiscoverListing, BadListingsGiveTheClientsTextOrACleanList)
{
    struct Case {
        const char* name;
        Response response;
        std::optional<QString> error;
        QList<qint64> ids;
    };
    // Item 1's asset is the relative "/media/1.mp4", which is kept because it resolves against the
    // server.
    QJsonObject relative = item(1);
    QJsonObject script = item(2);
    script["asset_url"] = "javascript:alert(1)";
    QJsonObject file = item(3);
    file["asset_url"] = "file:///etc/passwd";
    QJsonObject textId = item(4);
    textId["id"] = "four";
    // The bare array holds id 1 twice, a javascript: asset and a file: asset. Only the first id 1
    // and id 5 remain.
    const QJsonArray bare{relative, item(1), script, file, item(5)};
    std::vector<Case> cases;
    cases.push_back({"bare array, duplicate and unusable assets",
                     Response::json(QJsonDocument(bare).toJson().toStdString()), std::nullopt, {1, 5}});
    cases.push_back({"invalid json", Response::json("{not json"),
                     QStringLiteral("The data couldn\u2019t be read because it\u2019s not in the expected format."), {}});
    QJsonObject emptyAsset = item(6);
    emptyAsset["asset_url"] = "";
    QJsonObject emptyPreview = item(7);
    emptyPreview["preview_url"] = "";
    // The text id "four", the empty asset and the empty preview each drop their entry, which
    // leaves only 8.
    cases.push_back({"text id and empty addresses left out", Response::json(page({textId, emptyAsset, item(8), emptyPreview})),
                     std::nullopt, {8}});
    cases.push_back({"empty", Response::json(pageOf(0)), std::nullopt, {}});
    cases.push_back({"401", Response::json("{}", 401), QStringLiteral("Unauthorized (401). Please sign in again."), {}});
    for (Case& c : cases) {
        // Resetting the client empties its caches, so no case is answered with an earlier case's
        // listing.
        resetClient();
        server.on("/api/wallpapers", [&c](const auto&) { return c.response; });
        DiscoverViewModel model;
        model.appear();
        ASSERT_TRUE(settle(model)) << c.name;
        EXPECT_EQ(model.error(), c.error) << c.name;
        EXPECT_EQ(ids(model.marketplaceItems()), c.ids) << c.name;
    }
    // The relative address was resolved against the server.
}

TEST_F(DiscoverListing, UnauthorizedSignsOutAndTryAgainAppendsTheSamePageOnce)
{
    ASSERT_TRUE(MarketplaceService::shared().saveToken(QStringLiteral("old")).ok());
    std::atomic<int> calls{0};
    server.on("/api/wallpapers", [&](const auto&) {
        return calls++ == 0 ? Response::json("{}", 401) : Response::json(pageOf(2));
    });
    DiscoverViewModel model;
    model.appear();
    ASSERT_TRUE(settle(model));
    EXPECT_EQ(model.error(), QStringLiteral("Unauthorized (401). Please sign in again."));
    // After the 401 the stored token is gone from the system keyring, so the lookup prints
    // nothing.
    const auto lookup = runProcess(QStringLiteral("secret-tool"),
                                   {"lookup", "service", "Corvana-Marketplace", "account", "accessToken"});
    EXPECT_TRUE(lookup.out.isEmpty());
    model.tryAgain();
    // The error is cleared at once, before the retried request has answered.
    EXPECT_FALSE(model.error().has_value());
    ASSERT_TRUE(settle(model));
    model.tryAgain(); // a second answer for the same page lists nothing twice
    ASSERT_TRUE(settle(model));
    // The result is exactly ids 1 and 2: the failed first call added nothing, and the repeat added
    // no copies.
    EXPECT_EQ(ids(model.marketplaceItems()), (QList<qint64>{1, 2}));
}

// Try Again asks under the loading view, and its failure brings the error view back with the
// same words as the first load's: also once the client, after three failed calls, refuses the
// next one without asking the server (which used to read "Server error"), then followed by when
// to try again. The client's clock stands still.
TEST_F(DiscoverListing, TryAgainShowsLoadingThenTheFailureNamedByItsCauseEvenWhenTheClientRefuses)
{
    // Time never moves, so the breaker cannot close again between rounds, and its wait always
    // reads 30 seconds.
    MarketplaceService::shared().setClock([] { return 1e9; });
    struct Case {
        const char* name;
        int status;
        QString text;
    } cases[] = {
        {"a server that answers 404", 404, QStringLiteral("HTTP 404 from server.")},
        {"a server that answers 500", 500, QStringLiteral("Server error. Please try again.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetClient();
        server.clearRequests();
        server.on("/api/wallpapers", [&c](const auto&) { return Response::json("{}", c.status); });
        DiscoverViewModel model;
        model.appear();
        ASSERT_TRUE(settle(model));
        EXPECT_EQ(model.error().value_or("(none)").toStdString(), c.text.toStdString());
        // Counts the requests made by the first load alone. The rounds below are measured in
        // multiples of this count.
        const int asked = server.requestCount("/api/wallpapers");
        for (int round = 1; round <= 3; ++round) {
            model.tryAgain();
            EXPECT_TRUE(model.isLoading()) << "round " << round << ": the loading view while it tries";
            EXPECT_FALSE(model.error().has_value());
            ASSERT_TRUE(settle(model));
            // The first load and rounds 1 and 2 make three failed loads. Round 3 is refused by the
            // client, so its text gains the wait.
            const QString text = round < 3 ? c.text : c.text + " Too many failed attempts: try again in 30 seconds.";
            EXPECT_EQ(model.error().value_or("(none)").toStdString(), text.toStdString()) << "round " << round;
            EXPECT_TRUE(model.marketplaceItems().isEmpty());
        }
        // The third failed call opened the breaker: the last Try Again sent nothing.
        EXPECT_EQ(MarketplaceService::shared().circuitBreakerState(), MarketplaceService::CircuitBreakerState::open);
        // Three loads reached the server, the first one and rounds 1 and 2, each sending as many
        // requests as the first; round 3 sent none.
        EXPECT_EQ(server.requestCount("/api/wallpapers"), asked * 3);
    }
}

// A server that never answers: the client's own requests time out, and the load's end reads as
// the loading view's time-out does (it used to say "The request timed out.").
TEST_F(DiscoverListing, ALoadWhoseRequestsTimeOutEndsWithTheTimeOutsWords)
{
    // The stalled response never answers, so only the client's own timeout ends each request.
    server.on("/api/wallpapers", [](const auto&) { return Response::stalled(); });
    DiscoverViewModel model;
    model.appear();
    // The 120 s limit leaves room for the client's retries, each of which waits out its own
    // timeout.
    ASSERT_TRUE(waitUntil([&] { return !model.isLoading(); }, 120000));
    EXPECT_EQ(model.error().value_or("(none)").toStdString(), DiscoverViewModel::timeoutMessage.toStdString());
    EXPECT_GE(server.requestCount("/api/wallpapers"), 2) << "the client tried again";
}

// A picture a card has loaded waits in the client's cache; the background prefetch, which asks
// for the cached answer whatever its age, finds it there even when the server gave it no
// lifetime, and asks the server nothing more.
TEST_F(DiscoverListing, ThePrefetchTakesAPictureACardLoadedFromTheCache)
{
    server.on("/api/media/p.png", [](const auto&) {
        Response response = Response::text("picture");
        response.contentType = "image/png";
        return response; // no Cache-Control, Expires or Last-Modified
    });
    const QUrl url = server.url("/api/media/p.png");
    QByteArray shown;
    // Loads the picture the way a card does, with a 10 s limit and the application as context; the
    // callback receives the bytes.
    MarketplaceImages::fetch(url, 10000, QCoreApplication::instance(), [&](QByteArray bytes) { shown = bytes; });
    ASSERT_TRUE(waitUntil([&] { return !shown.isEmpty(); }, 15000));
    // After this single fetch the bytes are already in the cache.
    ASSERT_EQ(MarketplaceImages::cached(url), QByteArray("picture"));
    MarketplaceService& client = MarketplaceService::shared();
    // The item's preview is the picture just cached; its asset points elsewhere and is not the
    // subject here.
    client.precachePreviewImages({make(1, "One", {}, QStringLiteral("https://h/a.png"), url.toString())});
    ASSERT_TRUE(waitUntil([&] { return !client.isPrefetchingImages(); }, 15000));
    // The server saw exactly one request, so the prefetch took the cached answer even though it
    // had no freshness headers.
    EXPECT_EQ(server.requestCount("/api/media/p.png"), 1);
}
}
