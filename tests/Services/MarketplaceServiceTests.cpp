/*
 * Drives MarketplaceService against a local HttpTestServer through the MarketplaceTest fixture. It
 * covers error texts, the base address read from MARKET_API_BASE, request headers, resolving item
 * addresses, refusing this machine and the local network for a public marketplace, tokens across
 * 401 and sign-out, the circuit breaker, back-off schedules chosen by probe quality, and
 * cancellation. Time comes from the fixture: advance moves the clock the service reads, and
 * back-off delays are recorded in sleeps instead of waited out. Completions arrive on the event
 * loop, which waitUntil and await spin until a result is set.
 */
#include "MarketplaceTestSupport.h"

#include "Platform/Http/HttpSession.h"
#include "Platform/NotificationCenter.h"
#include "Utilities/NotificationNames.h"

#include <QThreadPool>
#include <QDeadlineTimer>
#include <QThread>

namespace {
using HTTPError = MarketplaceService::HTTPError;
using Quality = MarketplaceService::ConnectionQuality;
using Breaker = MarketplaceService::CircuitBreakerState;

TEST(MarketplaceErrors, DescriptionsAreTheUserFacingTexts)
{
    // A bad status shows its number verbatim, a negative one included. A detail replaces "from
    // server." with a colon and the detail text.
    const std::pair<Error, const char*> cases[] = {
        {HTTPError::makeBadStatus(404), "HTTP 404 from server."},
        {HTTPError::makeBadStatus(-1), "HTTP -1 from server."},
        {HTTPError::makeBadStatusDetail(413, "File too large (max 110 MB)"), "HTTP 413: File too large (max 110 MB)"},
        {HTTPError::make(HTTPError::unauthorized), "Unauthorized (401). Please sign in again."},
        {HTTPError::make(HTTPError::serverError), "Server error. Please try again."},
        {HTTPError::make(HTTPError::decoding), "The data couldn’t be read because it’s not in the expected format."},
    };
    for (const auto& [error, text] : cases)
        EXPECT_EQ(error.description, QString::fromUtf8(text));
    EXPECT_EQ(HTTPError::kindOf(HTTPError::makeBadStatus(404)), HTTPError::badStatus);
    EXPECT_EQ(HTTPError::makeBadStatus(404).code, 404);
    // kindOf gives no value for an error of another domain, such as a URLError code.
    EXPECT_FALSE(HTTPError::kindOf(Error{"URLError", -1001, "x"}).has_value());
}

TEST_F(MarketplaceTest, BaseAddressComesFromTheEnvironmentWhenValid)
{
    // Anything that is not a usable web address falls back to defaultBaseURL: unset, empty,
    // unparsable or a file: URL. The service is not rebuilt, so baseURL reads the environment on
    // each call.
    const std::pair<std::optional<QByteArray>, QString> cases[] = {
        {std::nullopt, MarketplaceService::defaultBaseURL},
        {QByteArray(""), MarketplaceService::defaultBaseURL},
        {QByteArray("not a url"), MarketplaceService::defaultBaseURL},
        {QByteArray("file:///etc"), MarketplaceService::defaultBaseURL},
        {QByteArray("https://m.example/v2"), "https://m.example/v2"},
    };
    for (const auto& [value, expected] : cases) {
        // The optional holds the ScopedEnv for one iteration only. The unset case removes any
        // value left from outside.
        std::optional<ScopedEnv> env;
        if (value)
            env.emplace("MARKET_API_BASE", *value);
        else
            qunsetenv("MARKET_API_BASE");
        EXPECT_EQ(service->baseURL(), QUrl(expected));
    }
}

TEST_F(MarketplaceTest, EndpointsGoBelowThePathPrefix)
{
    server.on("/api/wallpapers", [](const auto&) { return Response::json(pageJson(1)); });
    ASSERT_TRUE(list(3, 7).ok());
    const auto req = server.lastRequest("/api/wallpapers");
    // page and limit go out as query parameters in that order. Every request carries the fixed
    // user agent, accept list and cache-control headers.
    EXPECT_EQ(req.rawQuery, "page=3&limit=7");
    EXPECT_EQ(req.method, "GET");
    EXPECT_EQ(req.header("user-agent"), "Corvana/1.0 (Linux)");
    EXPECT_EQ(req.header("accept"), "application/json, image/*, video/*");
    EXPECT_EQ(req.header("cache-control"), "max-age=3600");
}

TEST_F(MarketplaceTest, RelativeUrlsResolveAgainstTheBase)
{
    const QString base = server.baseUrl() + "/api";
    // A relative address, with or without a leading slash, lands under the base's /api prefix and
    // loses its query, so "media/a.png?size=2" becomes base/api/media/a.png. An absolute http(s)
    // address is kept whole, query included. file: and javascript: addresses become an empty QUrl.
    const std::pair<const char*, QString> cases[] = {
        {"https://cdn.example/a.png?x=1", "https://cdn.example/a.png?x=1"},
        {"/media/a.png", base + "/media/a.png"},
        {"media/a.png", base + "/media/a.png"},
        {"media/a.png?size=2", base + "/media/a.png"},
        {"file:///etc/passwd", ""},
        {"javascript:alert(1)", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(service->resolveURL(QUrl(QString::fromUtf8(in))), QUrl(out)) << in;

    MarketplaceModels::Wallpaper w;
    w.previewURL = QUrl("p.png");
    w.assetURL = QUrl("https://cdn.example/a.mp4");
    w.gifPreviewURL = QUrl("/g.gif");
    // resolveWallpaperURLs applies the same rule to each address of the item, leaves absolute ones
    // as they are and keeps an absent poster absent.
    const auto resolved = service->resolveWallpaperURLs(w);
    EXPECT_EQ(resolved.previewURL, QUrl(base + "/p.png"));
    EXPECT_EQ(resolved.assetURL, w.assetURL);
    EXPECT_EQ(resolved.gifPreviewURL, QUrl(base + "/g.gif"));
    EXPECT_FALSE(resolved.posterURL.has_value());
}

TEST_F(MarketplaceTest, ItemsOfAPublicMarketplaceCannotPointAtThisMachineOrItsNetwork)
{
    // The marketplace of these tests runs on 127.0.0.1: its items may use it (above). One on a
    // public address may not send the program to any port here or on the local network.
    ScopedEnv publicBase("MARKET_API_BASE", "https://market.example/api");
    const std::pair<const char*, bool> cases[] = {
        {"http://127.0.0.1:631/printers", false}, {"http://127.9.9.9/", false},      {"http://localhost:8080/a.mp4", false},
        {"http://LOCALHOST./x", false},           {"http://app.localhost/x", false}, {"http://[::1]:22/", false},
        {"http://[::ffff:10.1.2.3]/", false},    {"http://10.0.0.8/a.png", false},   {"http://172.16.5.4/", false},
        {"http://172.32.0.1/a.png", true},       {"http://192.168.1.1/", false},     {"http://169.254.169.254/latest", false},
        {"http://100.64.0.1/", false},           {"http://0.0.0.0:80/", false},      {"http://[fd00::1]/", false},
        {"http://[fe80::1]/", false},            {"https://cdn.example/a.mp4", true}, {"https://8.8.8.8/a.png", true},
    };
    for (const auto& [in, kept] : cases)
        EXPECT_EQ(service->resolveURL(QUrl(QString::fromUtf8(in))), kept ? QUrl(QString::fromUtf8(in)) : QUrl()) << in;
    // Relative addresses still resolve under the public base.
    EXPECT_EQ(service->resolveURL(QUrl("/media/a.png")), QUrl("https://market.example/api/media/a.png"));
}

// A media address that passed that check may still answer with a redirect: it is followed only
// where the address itself would have been allowed.
TEST_F(MarketplaceTest, MediaRedirectsFollowTheSameRuleAsItemAddresses)
{
    HttpTestServer local; // another port of this machine
    local.on("/secret.png", [](const auto&) { return Response::text("secret"); });
    // The marketplace server answers this path with a redirect to the other local port.
    server.on("/media/moved.png", [&](const auto&) { return Response::redirect(local.url("/secret.png").toString().toStdString()); });
    const struct {
        const char* name;
        QByteArray base;
        bool followed;
    } cases[] = {
        {"a marketplace on this machine may send its media here", (server.baseUrl() + "/api").toUtf8(), true},
        {"a public marketplace may not", "https://market.example/api", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv marketplace("MARKET_API_BASE", c.base);
        const int before = local.requestCount("/secret.png");
        Http::Request request;
        // (A public marketplace refuses this address itself already: it is this machine. The next
        // test follows that.)
        request.url = server.url("/media/moved.png");
        std::optional<Result<Http::Response>> result;
        // optimizedSession is the session media requests use here. Its redirect handling is what
        // each case checks.
        service->optimizedSession().send(request, [&](Result<Http::Response> r) { result = std::move(r); });
        ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
        if (c.followed) {
            ASSERT_TRUE(result->ok());
            EXPECT_EQ(result->value().body, "secret");
            EXPECT_EQ(local.requestCount("/secret.png"), before + 1);
        } else {
            ASSERT_FALSE(result->ok());
            // The refusal shows as an unsupportedURL error. local's request count proves the
            // redirect target got no request.
            EXPECT_TRUE(Http::URLError::is(result->error(), Http::URLError::unsupportedURL)) << result->error().description.toStdString();
            EXPECT_EQ(local.requestCount("/secret.png"), before) << "the refused address is never asked";
        }
    }
}

// Where an item's address leads is checked by its host's addresses, not by how it is written:
// for a public marketplace a name of this machine is refused like its address, at the first hop
// and after a redirect, before the server there is asked anything. A marketplace on this machine
// may still reach it.
TEST_F(MarketplaceTest, APublicMarketplacesMediaReachNoAddressOfThisMachineByAnyName)
{
    HttpTestServer local; // another port of this machine
    local.on("/secret.png", [](const auto&) { return Response::text("secret"); });
    // Reaches local's port through the name localhost rather than an address.
    const QString byName = QStringLiteral("http://localhost:%1/secret.png").arg(local.port());
    server.on("/media/moved.png", [&](const auto&) { return Response::redirect(byName.toStdString()); });
    auto fetch = [&](const QUrl& url) {
        Http::Request request;
        request.url = url;
        std::optional<Result<Http::Response>> result;
        service->optimizedSession().send(request, [&](Result<Http::Response> r) { result = std::move(r); });
        EXPECT_TRUE(waitUntil([&] { return result.has_value(); }));
        // value_or keeps a wait that ran out from throwing. The placeholder error then fails the
        // caller's assertion instead.
        return result.value_or(Result<Http::Response>(Error{"test", 0, "no answer"}));
    };
    {
        ScopedEnv publicBase("MARKET_API_BASE", "https://market.example/api");
        // Both the name itself and a redirect to it are refused.
        for (const QUrl& url : {QUrl(byName), server.url("/media/moved.png")}) {
            SCOPED_TRACE(url.toString().toStdString());
            const auto result = fetch(url);
            ASSERT_FALSE(result.ok());
            EXPECT_TRUE(Http::URLError::is(result.error(), Http::URLError::unsupportedURL)) << result.error().description.toStdString();
        }
        EXPECT_EQ(local.requestCount("/secret.png"), 0);
        EXPECT_EQ(server.requestCount("/media/moved.png"), 0) << "the first hop leads here too";
    }
    // With the base on this machine, the same redirect is followed and local answers exactly once.
    ScopedEnv hereBase("MARKET_API_BASE", (server.baseUrl() + "/api").toUtf8());
    const auto result = fetch(server.url("/media/moved.png"));
    ASSERT_TRUE(result.ok()) << result.error().description.toStdString();
    EXPECT_EQ(result->body, "secret");
    EXPECT_EQ(local.requestCount("/secret.png"), 1);
}

// The first call reads the stored token on a worker thread; a token saved or removed before that
// read is handed back wins over what the read found.
TEST_F(MarketplaceTest, ATokenChangedWhileTheFirstReadIsOnItsWayIsTheOneSent)
{
    server.on("/api/me/wallpapers", [&](const auto&) { return Response::json(pageJson(1)); });
    const struct {
        const char* name;
        std::function<void()> change;
        std::optional<std::string> sent;
    } cases[] = {
        {"saved", [&] { setToken("tok-new"); }, "Bearer tok-new"},
        {"signed out", [&] { service->signOut(); }, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Stored before the call, so the first read on the worker thread finds "tok-old".
        setToken("tok-old"); // stored, and not read yet
        std::optional<Result<Page>> result;
        service->listMyWallpapers(1, 1, [&](Result<Page> r) { result = std::move(r); });
        // The read has found the old token, and its answer waits for this thread's next turn.
        ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(10000));
        // The change lands after the read finished but before its result is applied. The request
        // must carry the changed token, or no header after sign-out.
        c.change();
        ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
        ASSERT_TRUE(result->ok());
        const auto sent = server.lastRequest("/api/me/wallpapers");
        if (c.sent)
            EXPECT_EQ(sent.header("authorization"), *c.sent);
        else
            EXPECT_FALSE(sent.hasHeader("authorization"));
    }
}

TEST_F(MarketplaceTest, TokenAuthorisesRequestsUntilSignOutOrUnauthorized)
{
    QList<QVariantMap> announcements;
    QObject context;
    NotificationCenter::defaultCenter().addObserver(NotificationNames::marketAuthChanged, &context,
                                                    [&](const Notification& n) { announcements.append(n.userInfo); });
    std::atomic<int> status{200};
    server.on("/api/me/wallpapers", [&](const auto&) { return Response::json(pageJson(1), status); });
    // Runs one listMyWallpapers call to its end and returns its Result.
    auto mine = [&] { return await<Page>([&](auto done) { service->listMyWallpapers(1, 1, done); }); };

    ASSERT_TRUE(mine().ok());
    EXPECT_FALSE(server.lastRequest("/api/me/wallpapers").hasHeader("authorization"));

    // Storing a token makes later requests send it as a Bearer Authorization header.
    setToken("tok-1");
    ASSERT_TRUE(mine().ok());
    EXPECT_EQ(server.lastRequest("/api/me/wallpapers").header("authorization"), "Bearer tok-1");
    // A successful listing of the account's uploads fills cachedMyUploadsCount from the page it
    // returned.
    EXPECT_EQ(service->cachedMyUploadsCount(), 1);

    // A 401 acts as a sign-out. The stored token is removed from the keychain, so the next call
    // goes out with no header.
    status = 401;
    const auto rejected = mine();
    ASSERT_FALSE(rejected.ok());
    EXPECT_TRUE(HTTPError::is(rejected.error(), HTTPError::unauthorized));
    EXPECT_EQ(service->cachedMyUploadsCount(), 0); // signing out empties the account's caches
    EXPECT_FALSE(KeychainStorage::data(MarketplaceService::tokenKey, service->keychainService()).value().has_value());

    status = 200;
    ASSERT_TRUE(mine().ok());
    EXPECT_FALSE(server.lastRequest("/api/me/wallpapers").hasHeader("authorization"));

    service->signOut(); // with no token stored it still announces
    // Three announcements: signed in after setToken, signed out on the 401, and signed out again
    // on the explicit signOut.
    ASSERT_TRUE(waitUntil([&] { return announcements.size() == 3; }));
    EXPECT_EQ(announcements[0].value("signedIn"), QVariant(true));
    EXPECT_EQ(announcements[1].value("signedIn"), QVariant(false));
    EXPECT_EQ(announcements[2].value("signedIn"), QVariant(false));
}

TEST_F(MarketplaceTest, ThreeFailedCallsOpenTheBreakerForThirtySeconds)
{
    std::atomic<int> status{401};
    server.on("/api/me", [&](const auto&) { return Response::json(R"({"id": 1, "username": "u"})", status); });
    auto profile = [&] { return await<MarketplaceModels::UserProfile>([&](auto done) { service->getMyProfile(done); }); };

    // A 401 fails at once with no back-off sleep, yet each one counts toward the breaker, and the
    // third opens it.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(HTTPError::is(profile().error(), HTTPError::unauthorized));
    EXPECT_EQ(server.requestCount("/api/me"), 3); // never retried
    EXPECT_TRUE(sleeps.isEmpty());
    EXPECT_EQ(service->circuitBreakerState(), Breaker::open);

    // What a screen says for a refused call: the failure behind it, and when to try again.
    const auto words = [&] {
        return service->describeFailure(profile().error(), [](const Error& error) { return error.description; }).toStdString();
    };
    // The time left is rounded up to whole seconds. 30 − 12 gives "18 seconds". After 29.5 s, 0.5
    // s is left and shows as "1 second", in the singular.
    advance(12.0);
    EXPECT_EQ(words(), "Unauthorized (401). Please sign in again. Too many failed attempts: try again in 18 seconds.");
    advance(17.5);
    EXPECT_EQ(words(), "Unauthorized (401). Please sign in again. Too many failed attempts: try again in 1 second.");

    status = 200;
    advance(0.5); // exactly 30 s after the last failure: still refused
    // The server is not asked: its count stays at three.
    const auto refused = profile();
    EXPECT_EQ(refused.error().description, "Server error. Please try again.");
    EXPECT_EQ(server.requestCount("/api/me"), 3);
    // A caller can tell the refusal from a server's 5xx answer, and name what keeps the breaker open.
    EXPECT_TRUE(MarketplaceService::isRefusal(refused.error()));
    EXPECT_FALSE(MarketplaceService::isRefusal(HTTPError::make(HTTPError::serverError)));
    // lastFailure keeps the 401 that opened the breaker, which a screen can name.
    EXPECT_EQ(service->lastFailure(), HTTPError::make(HTTPError::unauthorized));

    // One millisecond past 30 s a call goes through. Its success closes the breaker and resets the
    // count to zero.
    advance(0.001);
    ASSERT_TRUE(profile().ok());
    EXPECT_EQ(server.requestCount("/api/me"), 4);
    EXPECT_EQ(service->circuitBreakerState(), Breaker::closed);
    EXPECT_EQ(service->failureCount(), 0);
}

TEST_F(MarketplaceTest, HalfOpenBreakerReopensOnTheNextFailure)
{
    // Three failures open the breaker. After 31 s shouldAllowRequest allows a trial and moves to
    // half-open. A single failure there reopens it at once, and the count keeps climbing to four.
    for (int i = 0; i < 3; ++i)
        service->recordFailure();
    advance(31);
    EXPECT_TRUE(service->shouldAllowRequest());
    EXPECT_EQ(service->circuitBreakerState(), Breaker::halfOpen);
    service->recordFailure();
    EXPECT_EQ(service->circuitBreakerState(), Breaker::open);
    EXPECT_EQ(service->failureCount(), 4);
}

TEST_F(MarketplaceTest, RetrySchedulesFollowTheMeasuredQuality)
{
    const Error timeout = Http::URLError::make(Http::URLError::timedOut);
    const Error refused = Http::URLError::make(Http::URLError::cannotConnectToHost);
    const Error server5xx = HTTPError::make(HTTPError::serverError);
    const Error unauthorized = HTTPError::make(HTTPError::unauthorized);
    const Error lost = Http::URLError::make(Http::URLError::networkConnectionLost);
    const Error oversized = Http::URLError::make(Http::URLError::dataLengthExceedsMaximum);
    struct Case {
        const char* name;
        double probeSeconds;
        int probeStatus;
        QList<std::optional<Error>> outcomes; // nothing: success
        QList<double> sleeps;
        bool succeeds;
        int failures;
    };
    // Schedules follow quality. Excellent allows two attempts with a 0.2 s wait. Good starts at
    // 0.75 s and doubles. Poor allows five attempts and doubles: from 1 s when the probe status
    // failed, from 1.5 s when the latency was 1.5 s. Unauthorized and oversized bodies are not
    // retried; a lost connection is.
    const QList<Case> cases = {
        {"excellent, two connection errors", 0.1, 200, {refused, refused}, {0.2}, false, 1},
        {"good, two time-outs then success", 0.6, 200, {timeout, timeout, std::nullopt}, {0.75, 1.5}, true, 0},
        {"poor probe status, five server errors", 0.0, 404, {server5xx, server5xx, server5xx, server5xx, server5xx}, {1, 2, 4, 8}, false, 1},
        {"poor by latency, time-outs", 1.5, 200, {timeout, timeout, timeout, timeout, timeout}, {1.5, 3, 6, 12}, false, 1},
        {"excellent, connection error then server error", 0.0, 200, {refused, server5xx}, {0.2}, false, 1},
        {"unauthorized is not retried", 0.0, 200, {unauthorized}, {}, false, 1},
        {"a body cut short is retried", 0.0, 200, {lost, std::nullopt}, {0.2}, true, 0},
        {"a body beyond the size limit is not fetched again", 0.0, 200, {oversized}, {}, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh service for each case, so no probe result or breaker count carries over. Its
        // clock reads micros. Its sleep records the delay and continues on the next event-loop
        // turn.
        service = std::make_unique<MarketplaceService>(MarketplaceService::Environment{
            [this] { return double(micros.load()) / 1e6; },
            [this](double s, std::function<void()> then) {
                sleeps.append(s);
                QTimer::singleShot(0, service.get(), std::move(then));
            },
            false, "Corvana-Marketplace-test-retries"});
        sleeps.clear();
        probeDelay = c.probeSeconds;
        healthStatus = c.probeStatus;
        int attempts = 0;
        QList<std::optional<Error>> heard; // each failed attempt, as it failed
        const auto result = await<int>([&](auto done) {
            service->withRetries<int>(
                [&](MarketplaceService::Completion<int> attemptDone) {
                    // value() past the end of the list gives nullopt, meaning success. An extra
                    // attempt would still show in the attempts count.
                    const auto outcome = c.outcomes.value(attempts++);
                    QTimer::singleShot(0, [attemptDone, outcome] { outcome ? attemptDone(*outcome) : attemptDone(42); });
                },
                done, {}, [&](const Error& error) { heard.append(error); });
        });
        EXPECT_EQ(attempts, c.outcomes.size());
        EXPECT_EQ(sleeps, c.sleeps);
        EXPECT_EQ(result.ok(), c.succeeds);
        QList<std::optional<Error>> failed = c.outcomes;
        failed.removeAll(std::nullopt);
        EXPECT_EQ(heard, failed);
        if (!c.succeeds) {
            EXPECT_EQ(result.error(), *c.outcomes.last());
            EXPECT_EQ(service->lastFailure(), c.outcomes.last()) << "what the breaker counted";
        }
        // A call that ends in failure counts once in the breaker, however many attempts it made. A
        // call that ends in success leaves zero.
        EXPECT_EQ(service->failureCount(), c.failures);
    }
}

// The first attempt does not wait for the probe; a failed one waits for the probe's schedule
// before it is tried again.
TEST_F(MarketplaceTest, TheFirstAttemptGoesOutBesideTheProbeAndARetryKeepsItsSchedule)
{
    std::atomic<bool> attempted{false};
    std::atomic<bool> attemptedBeforeProbeAnswer{false};
    // The health answer is held until an attempt has started, for at most 5 s. If the first
    // attempt waited for the probe, the deadline would pass and the flag would record false.
    server.on("/api/health", [&](const auto&) {
        QDeadlineTimer deadline(5000);
        while (!attempted && !deadline.hasExpired())
            QThread::msleep(2);
        attemptedBeforeProbeAnswer = attempted.load();
        return Response::json("{}");
    });
    int attempts = 0;
    const auto result = await<int>([&](auto done) {
        service->withRetries<int>(
            [&](MarketplaceService::Completion<int> attemptDone) {
                attempted = true;
                const bool first = attempts++ == 0;
                // The attempt completes on a later event-loop turn, as a network reply would.
                QTimer::singleShot(0, [attemptDone, first] {
                    first ? attemptDone(Http::URLError::make(Http::URLError::cannotConnectToHost)) : attemptDone(7);
                });
            },
            done);
    });
    EXPECT_TRUE(attemptedBeforeProbeAnswer);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(*result, 7);
    EXPECT_EQ(attempts, 2);
    EXPECT_EQ(sleeps, QList<double>{0.2}); // the excellent schedule, not the one used before any probe
    EXPECT_EQ(service->connectionQuality(), Quality::excellent);
}

TEST_F(MarketplaceTest, ProbeSortsLatencyAndIsReusedForThirtySeconds)
{
    // Below 0.5 s is excellent, from 0.5 s to below 1.5 s is good, and 1.5 s or more is poor.
    // Advancing 31 s first makes the cached result stale, so each case probes anew.
    const std::pair<double, Quality> cases[] = {
        {0.49, Quality::excellent}, {0.5, Quality::good}, {1.49, Quality::good}, {1.5, Quality::poor}};
    for (const auto& [delay, expected] : cases) {
        probeDelay = delay;
        advance(31);
        std::optional<Quality> quality;
        service->testConnectionQuality([&](Quality q) { quality = q; });
        ASSERT_TRUE(waitUntil([&] { return quality.has_value(); }));
        EXPECT_EQ(*quality, expected) << delay;
    }
    // Within 30 s the cached poor result is returned with no request, even though the endpoint
    // would now answer 404. The probe sends no Authorization header.
    const int probes = server.requestCount("/api/health");
    healthStatus = 404;
    advance(10);
    std::optional<Quality> reused;
    service->testConnectionQuality([&](Quality q) { reused = q; });
    ASSERT_TRUE(waitUntil([&] { return reused.has_value(); }));
    EXPECT_EQ(*reused, Quality::poor);
    EXPECT_EQ(server.requestCount("/api/health"), probes);
    EXPECT_FALSE(server.lastRequest("/api/health").hasHeader("authorization"));

    // A 404 answer gives poor even when the latency is zero.
    advance(31);
    probeDelay = 0;
    std::optional<Quality> after404;
    service->testConnectionQuality([&](Quality q) { after404 = q; });
    ASSERT_TRUE(waitUntil([&] { return after404.has_value(); }));
    EXPECT_EQ(*after404, Quality::poor);
}

TEST_F(MarketplaceTest, CancellingDuringBackOffEndsTheCallAndLeavesTheBreaker)
{
    // Wakes are held, so the call stays in its back-off wait until the test fires pendingWake
    // itself.
    autoWake = false;
    auto cancellation = std::make_shared<MarketplaceService::Cancellation>();
    std::optional<Result<int>> result;
    int attempts = 0;
    service->withRetries<int>(
        [&](MarketplaceService::Completion<int> done) {
            ++attempts;
            done(Http::URLError::make(Http::URLError::networkConnectionLost));
        },
        [&](Result<int> r) { result = r; }, cancellation);
    ASSERT_TRUE(waitUntil([&] { return !sleeps.isEmpty(); }));
    // Cancelling during the wait completes the call at once with cancellationError, before any
    // wake.
    cancellation->cancel();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->error(), MarketplaceService::cancellationError());
    // Firing the held wake afterwards must not start a second attempt.
    if (pendingWake)
        pendingWake();
    EXPECT_EQ(attempts, 1);
    // A cancelled call is not counted by the breaker.
    EXPECT_EQ(service->failureCount(), 0);
}

TEST_F(MarketplaceTest, ConnectivityTestBypassesTheBreaker)
{
    // The breaker is open. testConnectivity still asks the health endpoint each time, reporting
    // 503 as false and 200 as true, and neither outcome changes the breaker.
    for (int i = 0; i < 3; ++i)
        service->recordFailure();
    for (const auto& [status, expected] : {std::pair{503, false}, std::pair{200, true}}) {
        healthStatus = status;
        std::optional<bool> ok;
        service->testConnectivity([&](bool b) { ok = b; });
        ASSERT_TRUE(waitUntil([&] { return ok.has_value(); }));
        EXPECT_EQ(*ok, expected);
    }
    EXPECT_EQ(server.requestCount("/api/health"), 2);
    EXPECT_EQ(service->circuitBreakerState(), Breaker::open);
}
}
