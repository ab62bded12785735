/*
 * Tests the marketplace service's catalogue calls against the fixture's HTTP test server: listing
 * and search pages, the profile, own uploads, reports and preview-image prefetching. The fixture's
 * list, search and await helpers turn the service's callbacks into results, and advance moves the
 * fixture's clock by seconds, so expiry is checked without waiting. Pages pass through two caches.
 * A persistent page store answers at any age until it is cleared or a refresh is forced. A memory
 * cache answers for less than 300 s. After three recorded failures the breaker refuses uncached
 * requests, but cached pages are still served.
 */
#include "MarketplaceTestSupport.h"

#include <QNetworkDiskCache>

namespace {
using HTTPError = MarketplaceService::HTTPError;

TEST_F(MarketplaceTest, PagesComeFromThePersistentCacheOnceFetched)
{
    // Atomic because the test changes it while the server's handler reads it.
    std::atomic<int> status{200};
    server.on("/api/wallpapers", [&](const auto&) { return Response::json(pageJson(3), status); });
    const auto first = list();
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first->items.size(), 3);
    // The preview address comes back absolute, under the API base.
    EXPECT_EQ(first->items[0].previewURL, QUrl(server.baseUrl() + "/api/media/1.png"));
    EXPECT_EQ(first->total, 1000);

    // The persistent cache answers at any age: ten thousand seconds later the same page comes back
    // without a request.
    advance(10000); // however much later
    EXPECT_EQ(list().value(), first.value());
    EXPECT_EQ(server.requestCount("/api/wallpapers"), 1);

    // The third argument forces a refresh, which asks the server even though the page is cached.
    EXPECT_TRUE(list(1, 24, true).ok());
    EXPECT_EQ(server.requestCount("/api/wallpapers"), 2);

    status = 404; // a forced refresh that fails reports its error, cached page or not
    // A forced refresh that fails reports its error even though a cached page exists.
    const auto failed = list(1, 24, true);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), HTTPError::makeBadStatus(404));
}

TEST_F(MarketplaceTest, TimeLimitedCacheAnswersAfterThePersistentOneIsCleared)
{
    server.on("/api/wallpapers", [&](const auto&) { return Response::json(pageJson(2)); });
    ASSERT_TRUE(list().ok());
    // With the persistent page gone, the page still sits in the memory cache.
    service->clearPersistentCache();
    EXPECT_EQ(service->cachedBrowseCount(), 1);
    // 299 s after the fetch, the memory entry still answers.
    advance(299);
    ASSERT_TRUE(list().ok());
    EXPECT_EQ(server.requestCount("/api/wallpapers"), 1);
    service->clearPersistentCache();
    // At 300 s the memory entry has expired, and the persistent one was cleared again, so the
    // server is asked.
    advance(1);
    ASSERT_TRUE(list().ok());
    EXPECT_EQ(server.requestCount("/api/wallpapers"), 2);

    // Empties only the memory cache. The page stored by the second fetch stays in the persistent
    // store under page 1, limit 24.
    service->clearMemoryCache();
    EXPECT_TRUE(service->hasPersistentPage(MarketplaceService::listCacheKey(1, 24)));
    EXPECT_EQ(service->cachedBrowseCount(), 0);
}

TEST_F(MarketplaceTest, SearchKeysAndQueries)
{
    server.on("/api/wallpapers/search", [&](const auto&) { return Response::json(pageJson(1)); });
    // The key joins page, limit, query and tags. Without a query, nullopt and an empty string give
    // the same key.
    EXPECT_EQ(MarketplaceService::searchCacheKey(std::nullopt, {}, 1, 24), "search:1:24::");
    EXPECT_EQ(MarketplaceService::searchCacheKey(QString(""), {}, 1, 24), "search:1:24::");
    // Tags are sorted in the key, so "night","blue" becomes "blue,night".
    EXPECT_EQ(MarketplaceService::searchCacheKey("ocean", {"night", "blue"}, 2, 24), "search:2:24:ocean:blue,night");
    // The sort is case-sensitive: upper-case letters order before lower-case, so "Zed" comes
    // before "alpha".
    EXPECT_EQ(MarketplaceService::searchCacheKey("ocean", {"Zed", "alpha"}, 2, 24), "search:2:24:ocean:Zed,alpha");
    // A tag holding a comma and two separate tags must not share a key, and neither may a query
    // holding a colon and a query followed by a tag.
    EXPECT_NE(MarketplaceService::searchCacheKey(std::nullopt, {"a,b"}, 1, 24), MarketplaceService::searchCacheKey(std::nullopt, {"a", "b"}, 1, 24));
    EXPECT_NE(MarketplaceService::searchCacheKey("a:b", {}, 1, 24), MarketplaceService::searchCacheKey("a", {"b"}, 1, 24));

    ASSERT_TRUE(search(std::nullopt, {}).ok());
    ASSERT_TRUE(search(QString(""), {}).ok()); // same key: from the cache
    EXPECT_EQ(server.requestCount("/api/wallpapers/search"), 1);
    // With no query and no tags, only page and limit are sent.
    EXPECT_EQ(server.lastRequest("/api/wallpapers/search").rawQuery, "page=1&limit=24");

    ASSERT_TRUE(search("sun & sea+1", {"night", "blue", "a b"}).ok());
    const auto req = server.lastRequest("/api/wallpapers/search");
    EXPECT_EQ(req.queryValue("q"), "sun & sea+1");
    // On the wire the tags keep the order they were given in. The key sorts them, so the reordered
    // search below is answered from the cache.
    EXPECT_EQ(req.queryValues("tags"), (std::vector<std::string>{"night", "blue", "a b"}));
    ASSERT_TRUE(search("sun & sea+1", {"blue", "a b", "night"}).ok());
    EXPECT_EQ(server.requestCount("/api/wallpapers/search"), 2);
}

TEST_F(MarketplaceTest, BareArraysAndEmptyPages)
{
    server.on("/api/wallpapers/search", [&](const auto&) {
        // A bare array carries no page, limit or total, so page and limit come from the request
        // and total stays empty.
        return Response::json(QJsonDocument(QJsonArray{item(1), item(2)}).toJson().toStdString());
    });
    server.on("/api/wallpapers", [&](const auto&) { return Response::json(pageJson(0)); });
    const auto array = search("x", {}, 4, 12);
    ASSERT_TRUE(array.ok());
    EXPECT_EQ(array->items.size(), 2);
    EXPECT_EQ(array->page, 4);
    EXPECT_EQ(array->limit, 12);
    EXPECT_FALSE(array->total.has_value());
    ASSERT_TRUE(list().ok());
    // An empty page is cached too: the second list() does not ask the server.
    EXPECT_TRUE(list()->items.isEmpty());
    EXPECT_EQ(server.requestCount("/api/wallpapers"), 1);
}

TEST_F(MarketplaceTest, OpenBreakerStillServesCachedPages)
{
    server.on("/api/wallpapers", [&](const auto&) { return Response::json(pageJson(1)); });
    ASSERT_TRUE(list(1).ok());
    // Three recorded failures open the breaker.
    for (int i = 0; i < 3; ++i)
        service->recordFailure();
    EXPECT_TRUE(list(1).ok());
    // Page 2 was never cached, so it fails with serverError and no request is made.
    const auto uncached = list(2);
    ASSERT_FALSE(uncached.ok());
    EXPECT_TRUE(HTTPError::is(uncached.error(), HTTPError::serverError));
    EXPECT_EQ(server.requestCount("/api/wallpapers"), 1);
}

TEST_F(MarketplaceTest, UnauthorizedPageCachesNothing)
{
    // With a token set, the 401 removes the stored token and leaves nothing in the search cache.
    setToken("t");
    server.on("/api/wallpapers/search", [&](const auto&) { return Response::json("{}", 401); });
    const auto result = search("x", {});
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(HTTPError::is(result.error(), HTTPError::unauthorized));
    EXPECT_EQ(service->cachedSearchCount(), 0);
    EXPECT_FALSE(KeychainStorage::data(MarketplaceService::tokenKey, service->keychainService()).value().has_value());
}

TEST_F(MarketplaceTest, BadBodiesGiveDecodingErrorAndBoundedMemory)
{
    // One hundred thousand opening brackets: nesting far deeper than any real page.
    std::string deep(100000, '[');
    QJsonObject wrong = item(1);
    // The id as a string is the wrong type, so this item cannot decode.
    wrong["id"] = "1";
    // A malformed body, deep nesting, "items" of the wrong type, and an empty body.
    const std::string cases[] = {
        "{not json",
        deep,
        R"({"items": 5, "page": 1, "limit": 1})",
        "",
    };
    for (const std::string& body : cases) {
        server.on("/api/wallpapers/search", [&](const auto&) { return Response::json(body); });
        const auto result = search("bad", {}, 1, 24, true);
        ASSERT_FALSE(result.ok());
        EXPECT_TRUE(HTTPError::is(result.error(), HTTPError::decoding)) << body.substr(0, 40);
        // Without this reset, the three decoding failures before the last case would open the
        // breaker, and the last case would be refused before reaching the server.
        service->recordSuccess(); // each such call counts against the breaker
    }
    EXPECT_EQ(service->cachedSearchCount(), 0);
    // An item that does not decode is left out; the page itself is read.
    const std::string oneBad = QJsonDocument(QJsonObject{{"items", QJsonArray{wrong, item(2)}}, {"page", 1}, {"limit", 2}}).toJson().toStdString();
    server.on("/api/wallpapers/search", [&](const auto&) { return Response::json(oneBad); });
    const auto partial = search("one bad", {}, 1, 24, true);
    ASSERT_TRUE(partial.ok());
    ASSERT_EQ(partial->items.size(), 1);
    EXPECT_EQ(partial->items.first().id, 2);

    // 100 MB of reply is refused once it passes the client's limit.
    server.on("/api/wallpapers", [&](const auto&) {
        Response r;
        // Declares 100 MiB and sends it as one hundred blocks of 1 MiB.
        r.contentLength = 100ll << 20;
        r.producer = [](HttpTestServer::Sink& sink) {
            const std::string block(1 << 20, ' ');
            for (int i = 0; i < 100; ++i)
                if (!sink.write(block))
                    return false;
            return true;
        };
        return r;
    });
    const auto huge = list(9);
    ASSERT_FALSE(huge.ok());
    // The refusal comes from the HTTP layer's length limit, not from decoding.
    EXPECT_TRUE(Http::URLError::is(huge.error(), Http::URLError::dataLengthExceedsMaximum));
}

TEST_F(MarketplaceTest, TenThousandItemsInOnePage)
{
    const std::string body = pageJson(10000, 1, 10000);
    server.on("/api/wallpapers", [&](const auto&) { return Response::json(body); });
    const auto result = list(1, 10000);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result->items.size(), 10000);
    EXPECT_EQ(result->items.last().id, 10000);
}

TEST_F(MarketplaceTest, ProfileIsCachedForFiveMinutes)
{
    // Atomic because the server's handler reads it while the test changes it.
    std::atomic<int> variant{0};
    server.on("/api/me", [&](const auto&) {
        if (variant == 1)
            return Response::json(R"({"id": 5})");
        return Response::json(R"({"id": 5, "username": "Mo", "avatarURL": "/avatars/5.png"})");
    });
    auto cached = [&](bool force) { return await<MarketplaceModels::UserProfile>([&](auto d) { service->getMyProfileCached(force, d); }); };
    const auto first = cached(false);
    ASSERT_TRUE(first.ok());
    // The relative avatar path is resolved under the API base.
    EXPECT_EQ(first->avatarURL, QUrl(server.baseUrl() + "/api/avatars/5.png"));
    EXPECT_EQ(cached(false).value(), first.value());
    EXPECT_EQ(server.requestCount("/api/me"), 1);
    EXPECT_TRUE(cached(true).ok());
    EXPECT_EQ(server.requestCount("/api/me"), 2);
    // After 300 s the cached profile has expired, so the next call asks the server again.
    advance(300);
    EXPECT_TRUE(cached(false).ok());
    EXPECT_EQ(server.requestCount("/api/me"), 3);

    variant = 1; // a body without a required field: the decoder's error, not retried
    const auto broken = cached(true);
    ASSERT_FALSE(broken.ok());
    EXPECT_EQ(broken.error().domain, "DecodingError");
    // The broken body cost exactly one more request: four in all.
    EXPECT_EQ(server.requestCount("/api/me"), 4);
}

TEST_F(MarketplaceTest, OwnUploadsAlwaysAskTheServer)
{
    server.on("/api/me/wallpapers", [&](const auto&) { return Response::json(pageJson(1)); });
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE((await<Page>([&](auto d) { service->listMyWallpapers(1, 1, d); })).ok());
    // Own uploads are never cached: two calls make two requests.
    EXPECT_EQ(server.requestCount("/api/me/wallpapers"), 2);
    EXPECT_EQ(server.lastRequest("/api/me/wallpapers").rawQuery, "page=1&limit=1");
}

TEST_F(MarketplaceTest, UnlimitedUploadsRestOnTheServersProfile)
{
    struct Case {
        const char* name;
        int status;
        const char* username;
        const char* email;
        bool expected;
    };
    // Unlimited uploads need a profile that loads and either a user name or an account e-mail on
    // the list, compared regardless of case. A 401 gives false even with a listed e-mail.
    const Case cases[] = {
        {"listed user name", 200, "CORVANA", "", true},
        {"listed e-mail in capitals, signed in", 200, "someone", "UPLOADS@Corvana.App", true},
        {"other account", 200, "someone", "me@example.org", false},
        {"listed e-mail but no profile", 401, "corvana", "uploads@corvana.app", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The profile is cached, so clearing the memory cache makes each case fetch its own
        // profile.
        service->clearMemoryCache();
        UserDefaults::standard().set(SettingsStore::Keys::marketAccountEmail.key, QString::fromUtf8(c.email));
        server.on("/api/me", [&](const auto&) {
            return Response::json(QJsonDocument(QJsonObject{{"id", 1}, {"username", c.username}}).toJson().toStdString(), c.status);
        });
        std::optional<bool> unlimited;
        service->hasUnlimitedUploads([&](bool b) { unlimited = b; });
        ASSERT_TRUE(waitUntil([&] { return unlimited.has_value(); }));
        EXPECT_EQ(*unlimited, c.expected);
    }
    // The listed account is a setting.
    service->clearMemoryCache();
    // The listed name comes from this setting. A profile name "Someone" matches "someone"
    // regardless of case.
    SettingsStore::setValue(SettingsStore::Keys::marketUnlimitedUploadUsername, QStringLiteral("someone"));
    server.on("/api/me", [&](const auto&) { return Response::json(R"({"id": 1, "username": "Someone"})"); });
    std::optional<bool> unlimited;
    service->hasUnlimitedUploads([&](bool b) { unlimited = b; });
    ASSERT_TRUE(waitUntil([&] { return unlimited.has_value(); }));
    EXPECT_TRUE(*unlimited);
}

TEST_F(MarketplaceTest, ReportsSendReasonAndOptionalDetails)
{
    std::atomic<int> status{200};
    server.on("/api/wallpapers/42/report", [&](const auto&) { return Response::json("{}", status); });
    auto report = [&](const std::optional<QString>& details) {
        return await<void>([&](auto d) { service->reportWallpaper(42, "spam", details, d); });
    };
    // No details and empty details both send only the reason. Non-empty details are added as a
    // second field.
    for (const auto& [details, expected] : {std::pair{std::optional<QString>(), QJsonObject{{"reason", "spam"}}},
                                            std::pair{std::optional<QString>(""), QJsonObject{{"reason", "spam"}}},
                                            std::pair{std::optional<QString>("ads"), QJsonObject{{"reason", "spam"}, {"details", "ads"}}}}) {
        ASSERT_TRUE(report(details).ok());
        const auto req = server.lastRequest("/api/wallpapers/42/report");
        EXPECT_EQ(req.method, "POST");
        EXPECT_EQ(req.header("content-type"), "application/json");
        EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(req.body)).object(), expected);
    }
    status = 404;
    EXPECT_EQ(report(std::nullopt).error(), HTTPError::makeBadStatus(404));
}

TEST_F(MarketplaceTest, PrefetchQueuesEachImageOnceAndFillsTheCache)
{
    std::atomic<int> imageHits{0};
    server.onDefault([&](const HttpTestServer::Request& r) {
        if (r.path.rfind("/img/", 0) != 0)
            return Response::json("{}", 404);
        ++imageHits;
        Response res = Response::text("PNGDATA");
        res.contentType = "image/png";
        res.headers.emplace_back("Cache-Control", "max-age=600");
        return res;
    });
    auto wallpaper = [&](int id, const QString& preview, std::optional<QString> poster = {}) {
        MarketplaceModels::Wallpaper w;
        w.id = id;
        w.previewURL = server.url(preview);
        w.assetURL = server.url("/asset.mp4");
        w.videoPreviewURL = server.url("/img/video.mp4");
        if (poster)
            w.posterURL = server.url(*poster);
        return w;
    };
    // With the breaker open, prefetching does nothing: nothing is queued and no loop starts.
    for (int i = 0; i < 3; ++i)
        service->recordFailure();
    service->precachePreviewImages({wallpaper(1, "/img/a.png")});
    EXPECT_TRUE(service->imagePrefetchQueue().isEmpty());
    EXPECT_FALSE(service->isPrefetchingImages());

    advance(31);
    // After 31 s the breaker lets a request through, so prefetching may run.
    ASSERT_TRUE(service->shouldAllowRequest()); // half open: prefetching may run
    service->precachePreviewImages({wallpaper(1, "/img/a.png", "/img/p.png"), wallpaper(2, "/img/a.png")});
    // The poster is queued after the preview, the duplicate preview of item 2 is queued once, and
    // the video preview and asset are not queued at all.
    EXPECT_EQ(service->imagePrefetchQueue(), (QList<QUrl>{server.url("/img/a.png"), server.url("/img/p.png")}));
    EXPECT_TRUE(service->isPrefetchingImages());
    ASSERT_TRUE(waitUntil([&] { return !service->isPrefetchingImages(); }));
    EXPECT_EQ(imageHits, 2);
    // The fixture recorded a single sleep of 1.0 for the two loads.
    EXPECT_EQ(sleeps, QList<double>{1.0});
    // The image's max-age header lets it be stored in the URL cache.
    EXPECT_TRUE(service->urlCache()->metaData(server.url("/img/a.png")).isValid());

    // Cached images are not loaded again; an empty list still runs (and ends) a loop.
    service->precachePreviewImages({wallpaper(3, "/img/a.png")});
    ASSERT_TRUE(waitUntil([&] { return !service->isPrefetchingImages(); }));
    service->precachePreviewImages({});
    EXPECT_TRUE(service->isPrefetchingImages());
    ASSERT_TRUE(waitUntil([&] { return !service->isPrefetchingImages(); }));
    EXPECT_EQ(imageHits, 2);

    // Clearing the memory cache also empties the URL cache holding the images.
    service->clearMemoryCache();
    EXPECT_FALSE(service->urlCache()->metaData(server.url("/img/a.png")).isValid());
}

TEST_F(MarketplaceTest, PrefetchStopsWhenTheBreakerOpens)
{
    // The fixture keeps each sleep's continuation in pendingWake instead of running it, so the
    // test can act between two image loads.
    autoWake = false;
    server.onDefault([&](const auto&) { return Response::text("x"); });
    QList<MarketplaceModels::Wallpaper> items;
    for (int i = 0; i < 3; ++i) {
        MarketplaceModels::Wallpaper w;
        w.previewURL = server.url(QStringLiteral("/img/%1.png").arg(i));
        items.append(w);
    }
    service->precachePreviewImages(items);
    // Waits until the loop has paused after its first image.
    ASSERT_TRUE(waitUntil([&] { return bool(pendingWake); }));
    for (int i = 0; i < 3; ++i)
        service->recordFailure();
    // Resumes the loop with the breaker now open. It stops at once, leaving the two remaining
    // images queued.
    std::exchange(pendingWake, nullptr)();
    EXPECT_FALSE(service->isPrefetchingImages());
    EXPECT_EQ(service->imagePrefetchQueue().size(), 2);
}
}
