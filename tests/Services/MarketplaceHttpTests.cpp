#include "Platform/Http/HttpSession.h"
#include "Platform/Http/SegmentedBody.h"
#include "support/HttpTestServer.h"
#include "support/HttpWireAnswers.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QHostInfo>
#include <QNetworkDiskCache>
#include <QNetworkProxy>
#include <QRandomGenerator>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <thread>

// The HTTP layer under the marketplace client: schemes, redirects, the cache and time-outs.
namespace {
using Response = HttpTestServer::Response;

Result<Http::Response> send(Http::Session& session, Http::Request request)
{
    std::optional<Result<Http::Response>> result;
    session.send(std::move(request), [&](Result<Http::Response> r) { result = std::move(r); });
    EXPECT_TRUE(waitUntil([&] { return result.has_value(); }));
    return result.value_or(Result<Http::Response>(Error{"test", 0, "no answer"}));
}

Http::Request get(const QUrl& url, const QByteArray& token = {})
{
    Http::Request r;
    r.url = url;
    if (!token.isEmpty())
        r.setHeader("Authorization", "Bearer " + token);
    return r;
}

// A session whose answers are kept in a disk cache under the test's home.
Http::Session::Configuration withDiskCache(const TempHome& home)
{
    auto* cache = new QNetworkDiskCache();
    cache->setCacheDirectory(home.cacheHome() + "/c");
    Http::Session::Configuration config;
    config.cache = cache;
    return config;
}

TEST(MarketplaceHttp, AuthorizationNeverFollowsARedirectToAnotherHost)
{
    HttpTestServer origin, other;
    origin.on("/same", [](const auto&) { return Response::redirect("/final"); });
    origin.on("/away", [&](const auto&) { return Response::redirect(QStringLiteral("http://localhost:%1/final").arg(other.port()).toStdString()); });
    origin.on("/final", [](const auto&) { return Response::json("{}"); });
    other.on("/final", [](const auto&) { return Response::json("{}"); });
    Http::Session session({});

    ASSERT_TRUE(send(session, get(origin.url("/same"), "tok")).ok());
    EXPECT_EQ(origin.lastRequest("/final").header("authorization"), "Bearer tok");
    const auto away = send(session, get(origin.url("/away"), "tok"));
    ASSERT_TRUE(away.ok());
    EXPECT_EQ(away->url.host(), "localhost");
    EXPECT_EQ(other.requestCount("/final"), 1);
    EXPECT_FALSE(other.lastRequest("/final").hasHeader("authorization"));
}

TEST(MarketplaceHttp, OnlyWebSchemesAreRequestedOrFollowed)
{
    HttpTestServer server;
    server.on("/to-file", [](const auto&) { return Response::redirect("file:///etc/passwd"); });
    int hops = 0;
    server.on("/loop", [&](const auto&) { ++hops; return Response::redirect("/loop"); });
    Http::Session session({});
    for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "data:text/plain,hi"}) {
        const auto r = send(session, get(QUrl(url)));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().code, Http::URLError::unsupportedURL) << url;
    }
    EXPECT_EQ(send(session, get(server.url("/to-file"))).error().code, Http::URLError::unsupportedURL);
    EXPECT_EQ(send(session, get(server.url("/loop"))).error().code, Http::URLError::httpTooManyRedirects);
}

// A session with an address rule looks every hop's host up and refuses one that leads to this
// machine or a local network, by whatever name, unless the rule allows that hop. Here the rule
// lets the server `web` stand for the public web (by its address or a name of it); any other port
// of this machine stays refused, over Qt Network's shared connections and over a connection of
// the request's own alike, at the first hop and after a redirect.
TEST(MarketplaceHttp, NoHopReachesThisMachineOrItsNetworkUnlessTheRuleAllowsIt)
{
    HttpTestServer web, here; // `here`: another port of this machine, which nothing may reach
    here.on("/secret", [](const auto&) { return Response::text("secret"); });
    const QString hereByName = QStringLiteral("http://localhost:%1/secret").arg(here.port());
    const QString hereByAddress = QStringLiteral("http://127.0.0.1:%1/secret").arg(here.port());
    const QString hereAsIPv6 = QStringLiteral("http://[::ffff:127.0.0.1]:%1/secret").arg(here.port());
    web.on("/to-name", [&](const auto&) { return Response::redirect(hereByName.toStdString()); });
    web.on("/to-address", [&](const auto&) { return Response::redirect(hereByAddress.toStdString()); });
    web.on("/to-self", [&](const auto&) { return Response::redirect(QStringLiteral("http://localhost:%1/page").arg(web.port()).toStdString()); });
    web.on("/page", [](const auto&) { return Response::text("page"); });
    Http::Session::Configuration config;
    config.localAddressAllowed = [&](const QUrl& hop) { return hop.port() == web.port(); };
    Http::Session session(config);

    struct Case {
        QString url;
        const char* body; // nullptr: refused
    };
    std::vector<Case> cases = {
        {hereByName, nullptr},           {hereByAddress, nullptr},           {hereAsIPv6, nullptr},
        {web.url("/to-name").toString(), nullptr}, {web.url("/to-address").toString(), nullptr},
        {web.url("/to-self").toString(), "page"}, // the allowed server, also by a name of it
    };
    // This machine's own name, when it leads here (as it does on most machines): no written form
    // of the host tells that, only its addresses.
    const QString machine = QHostInfo::localHostName();
    const QList<QHostAddress> machineAddresses = QHostInfo::fromName(machine).addresses();
    if (!machineAddresses.isEmpty()
        && std::all_of(machineAddresses.begin(), machineAddresses.end(), [](const QHostAddress& a) { return Http::isLocalAddress(a); }))
        cases.push_back({QStringLiteral("http://%1:%2/secret").arg(machine).arg(here.port()), nullptr});
    for (const bool own : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.url.toStdString() + (own ? " over its own connection" : " over shared connections"));
            Http::Request request = get(QUrl(c.url));
            request.ownConnection = own;
            const auto result = send(session, request);
            if (c.body) {
                ASSERT_TRUE(result.ok()) << result.error().description.toStdString();
                EXPECT_EQ(result->body, c.body);
            } else {
                ASSERT_FALSE(result.ok());
                EXPECT_EQ(result.error().code, Http::URLError::unsupportedURL) << result.error().description.toStdString();
            }
        }
    }
    EXPECT_EQ(here.requestCount("/secret"), 0) << "the refused port was asked something";
    EXPECT_EQ(web.requestCount("/page"), 2);
}

TEST(MarketplaceHttp, PostBodySurvivesA307Redirect)
{
    HttpTestServer server;
    server.on("/old", [](const auto&) { return Response::redirect("/new", 307); });
    server.on("/new", [](const auto&) { return Response::json("{}"); });
    Http::Session session({});
    Http::Request r = get(server.url("/old"));
    r.method = "POST";
    r.body = "payload";
    ASSERT_TRUE(send(session, r).ok());
    EXPECT_EQ(server.lastRequest("/new").method, "POST");
    EXPECT_EQ(server.lastRequest("/new").body, "payload");
}

TEST(MarketplaceHttp, AuthorisedRepliesStayOutOfTheDiskCache)
{
    TempHome home;
    HttpTestServer server;
    server.onDefault([](const auto&) {
        Response r = Response::json("{\"a\":1}");
        r.headers.emplace_back("Cache-Control", "max-age=600");
        return r;
    });
    Http::Session session(withDiskCache(home));
    QAbstractNetworkCache* cache = session.cache();

    ASSERT_TRUE(send(session, get(server.url("/private"), "tok")).ok());
    EXPECT_FALSE(cache->metaData(server.url("/private")).isValid());
    ASSERT_TRUE(send(session, get(server.url("/public"))).ok());
    EXPECT_TRUE(cache->metaData(server.url("/public")).isValid());

    Http::Request again = get(server.url("/public"));
    again.cachePolicy = Http::CachePolicy::ReturnCacheElseLoad;
    const auto cached = send(session, again);
    ASSERT_TRUE(cached.ok());
    EXPECT_TRUE(cached->fromCache);
    EXPECT_EQ(server.requestCount("/public"), 1);
}

TEST(MarketplaceHttp, SilenceAndResetsAreTransportErrors)
{
    HttpTestServer server;
    server.on("/stall", [](const auto&) { return Response::stalled(); });
    server.on("/slow", [](const auto&) {
        Response r = Response::json("{}");
        r.delayMs = 3000;
        return r;
    });
    server.on("/reset", [](const auto&) {
        Response r;
        r.resetConnection = true;
        return r;
    });
    Http::Session::Configuration config;
    config.requestTimeoutMs = 300;
    Http::Session session(config);
    EXPECT_EQ(send(session, get(server.url("/stall"))).error().code, Http::URLError::timedOut);
    EXPECT_EQ(send(session, get(server.url("/slow"))).error().code, Http::URLError::timedOut);
    EXPECT_TRUE(Http::URLError::is(send(session, get(server.url("/reset"))).error()));

    Http::Session::Configuration whole;
    whole.resourceTimeoutMs = 300;
    Http::Session limited(whole);
    server.on("/drip", [](const auto&) {
        Response r;
        r.contentLength = 100;
        r.producer = [](HttpTestServer::Sink& sink) {
            for (int i = 0; i < 100; ++i)
                if (!sink.sleep(20) || !sink.write("x"))
                    return false;
            return true;
        };
        return r;
    });
    EXPECT_EQ(send(limited, get(server.url("/drip"))).error().code, Http::URLError::timedOut);
}

// A GET over a connection of its own: a body whose connection ends before its end (the last chunk
// of a chunked body, its declared length) is a lost connection, also when it was streamed to a
// handler or came after a redirect. Each cut is asked for many times: a reader may tell it apart
// only by the order in which the last bytes and the end of the connection come in.
TEST(MarketplaceHttp, BodiesCutBeforeTheirEndAreLostConnections)
{
    TempHome home;
    HttpTestServer server;
    Http::Session plain{Http::Session::Configuration{}};
    // Such a GET leaves a session's cache alone, whole or cut.
    Http::Session cached(withDiskCache(home));
    QAbstractNetworkCache* cache = cached.cache();

    auto ownGet = [](const QUrl& url) {
        Http::Request r = get(url);
        r.ownConnection = true;
        return r;
    };
    auto streamed = [&](Http::Session& session, const QUrl& url) {
        std::optional<Result<Http::Response>> result;
        QByteArray body;
        Http::Handlers handlers;
        handlers.onData = [&](const QByteArray& bytes) { body += bytes; };
        handlers.onFinished = [&](Result<Http::Response> r) { result = std::move(r); };
        session.send(ownGet(url), std::move(handlers));
        EXPECT_TRUE(waitUntil([&] { return result.has_value(); }));
        if (result && result->ok())
            result->value().body = body;
        return result.value_or(Result<Http::Response>(Error{"test", 0, "no answer"}));
    };
    server.on("/moved", [](const auto& request) { return Response::redirect("/answer?" + request.rawQuery); });
    int asked = 0;
    for (const WireAnswer& whole : wholeChunkedAnswers()) {
        SCOPED_TRACE(whole.name);
        server.on("/answer", [&](const auto&) { return Response::raw(whole.wire); });
        for (Http::Session* session : {&plain, &cached}) {
            const QUrl url = server.url(QStringLiteral("/answer?n=%1").arg(++asked));
            for (const auto& r : {send(*session, ownGet(url)), streamed(*session, server.url("/moved?again"))}) {
                ASSERT_TRUE(r.ok()) << r.error().description.toStdString();
                EXPECT_EQ(r->body.toStdString(), whole.body);
            }
            EXPECT_FALSE(cache->metaData(url).isValid());
        }
    }
    for (const WireAnswer& cut : cutAnswers()) {
        for (const bool reset : {false, true}) {
            SCOPED_TRACE(std::string(cut.name) + (reset ? ", then a reset" : ", then a close"));
            server.on("/answer", [&](const auto&) { return Response::raw(cut.wire, reset); });
            for (int i = 0; i < 20; ++i) {
                Http::Session& session = i % 3 == 2 ? cached : plain;
                const QString query = QStringLiteral("n=%1").arg(++asked);
                const QUrl url = server.url((i % 4 == 3 ? "/moved?" : "/answer?") + query);
                const auto r = i % 2 ? streamed(session, url) : send(session, ownGet(url));
                ASSERT_FALSE(r.ok()) << "run " << i << " took " << r->body.size() << " bytes for a whole body";
                EXPECT_EQ(r.error().code, Http::URLError::networkConnectionLost);
            }
        }
    }
}

// A GET through the shared connections: the connection ends (FIN or reset) inside a chunked body
// after the client has read the head and the first chunk. When Qt Network reports that, the request
// is a lost connection and the cache keeps nothing of it. Qt itself may still take such a body for
// a whole one now and then (more often on a loaded machine), so the test asks only that some runs
// fail, each as a lost connection: before, the session dropped the error after the head and every
// run passed as whole.
TEST(MarketplaceHttp, AConnectionEndingInsideAChunkedBodyFailsTheRequest)
{
    TempHome home;
    HttpTestServer server;
    Http::Session session(withDiskCache(home));
    QAbstractNetworkCache* cache = session.cache();

    const std::string firstChunk(3000, 'a');
    std::atomic<qsizetype> clientHasRead = 0;
    std::atomic<bool> reset = false;
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nCache-Control: max-age=600\r\n"
                             "Transfer-Encoding: chunked\r\n\r\n";
    server.on("/picture", [&](const auto&) {
        return Response::raw(head + "bb8\r\n" + firstChunk + "\r\n", reset, [&] {
            for (int waited = 0; clientHasRead < qsizetype(firstChunk.size()) && waited < 10000; waited += 5)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        });
    });
    server.on("/whole", [&](const auto&) { return Response::raw(head + "bb8\r\n" + firstChunk + "\r\n0\r\n\r\n"); });
    int failed = 0;
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        reset = i % 2;
        clientHasRead = 0;
        const QUrl url = server.url(QStringLiteral("/picture?n=%1").arg(i));
        std::optional<Result<Http::Response>> result;
        Http::Handlers handlers;
        handlers.onData = [&](const QByteArray& bytes) { clientHasRead += bytes.size(); };
        handlers.onFinished = [&](Result<Http::Response> r) { result = std::move(r); };
        session.send(get(url), std::move(handlers));
        ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
        if (result->ok())
            continue; // taken for whole by Qt Network (see above)
        ++failed;
        EXPECT_EQ(result->error().code, Http::URLError::networkConnectionLost);
        EXPECT_FALSE(cache->metaData(url).isValid());
    }
    EXPECT_GE(failed, 1) << "of 10 cut answers";
    const auto whole = send(session, get(server.url("/whole")));
    ASSERT_TRUE(whole.ok());
    EXPECT_EQ(whole->body.toStdString(), firstChunk);
    EXPECT_TRUE(cache->metaData(server.url("/whole")).isValid()); // a whole answer is kept
}

// The HTTP layer asks for compressed bodies and decompresses them itself, so that a compressed
// body cut short is told from a whole one: it is a lost connection (retried by the callers), never
// a whole reply in a wrong format.
TEST(MarketplaceHttp, CompressedBodiesAreCheckedForTheirEnd)
{
    QByteArray payload = "{\"items\":[";
    for (int i = 0; i < 4000; ++i)
        payload += "{\"id\":" + QByteArray::number(i * 7919 % 10007) + ",\"title\":\"wallpaper " + QByteArray::number(i) + "\"},";
    payload += "{}]}";
    QTemporaryDir dir;
    const QString plainPath = dir.filePath(QStringLiteral("body.json"));
    {
        QFile f(plainPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(payload);
    }
    const ProcessResult gz = runProcess(QStringLiteral("gzip"), {QStringLiteral("-c"), QStringLiteral("-n"), plainPath});
    ASSERT_EQ(gz.exitCode, 0);
    const std::string gzip = gz.out.toStdString();
    ASSERT_GT(gzip.size(), 1000u);

    HttpTestServer server;
    auto compressed = [](std::string body) {
        Response r = Response::json(std::move(body));
        r.headers = {{"Content-Encoding", "gzip"}};
        return r;
    };
    server.on("/whole", [&](const auto&) { return compressed(gzip); });
    // Reset after half of the declared length.
    server.on("/reset", [&](const auto&) {
        Response r = compressed("");
        r.contentLength = (long long)gzip.size();
        r.producer = [&](HttpTestServer::Sink& sink) {
            sink.write(std::string_view(gzip).substr(0, gzip.size() / 2));
            return false;
        };
        return r;
    });
    // Half a stream declared as the whole body: complete as HTTP, cut as gzip.
    server.on("/half", [&](const auto&) { return compressed(gzip.substr(0, gzip.size() / 2)); });
    // Not gzip at all.
    server.on("/garbage", [&](const auto&) { return compressed(std::string(2000, 'x')); });

    Http::Session session{Http::Session::Configuration{}};
    auto whole = send(session, get(server.url("/whole")));
    ASSERT_TRUE(whole.ok()) << whole.error().description.toStdString();
    EXPECT_EQ(whole->body, payload);
    EXPECT_EQ(server.lastRequest("/whole").header("accept-encoding"), "gzip, deflate");
    for (const char* path : {"/reset", "/half", "/garbage"}) {
        SCOPED_TRACE(path);
        auto cut = send(session, get(server.url(path)));
        ASSERT_FALSE(cut.ok());
        EXPECT_EQ(cut.error().code, Http::URLError::networkConnectionLost);
    }

    // A body beyond the size limit fails as such, also when it arrives compressed.
    Http::Session::Configuration small;
    small.maxBodyBytes = 64 * 1024;
    Http::Session limited(small);
    EXPECT_EQ(send(limited, get(server.url("/whole"))).error().code, Http::URLError::dataLengthExceedsMaximum);

    // 256 MB of zeros in 250 KB: refused as soon as the inflated bytes pass the limit, never
    // inflated whole first.
    const ProcessResult bomb = runProcess(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("head -c 256M /dev/zero | gzip -c -n")});
    ASSERT_LT(bomb.out.size(), 400 * 1024);
    const std::string bombBody = bomb.out.toStdString();
    server.on("/bomb", [&](const auto&) { return compressed(bombBody); });
    Http::Session::Configuration fourMegabytes;
    fourMegabytes.maxBodyBytes = 4 << 20;
    Http::Session capped(fourMegabytes);
    restartPeakResident();
    const long before = peakResidentKiB();
    EXPECT_EQ(send(capped, get(server.url("/bomb"))).error().code, Http::URLError::dataLengthExceedsMaximum);
    EXPECT_LT(peakResidentKiB() - before, 48 * 1024) << "KiB more at the peak";
}

TEST(MarketplaceHttp, CancelledTaskReportsCancellationOnce)
{
    HttpTestServer server;
    server.on("/stall", [](const auto&) { return Response::stalled(); });
    Http::Session session({});
    int calls = 0;
    std::optional<Error> error;
    Http::Task* task = session.send(get(server.url("/stall")), [&](Result<Http::Response> r) {
        ++calls;
        error = r.error();
    });
    waitUntil([&] { return server.requestCount("/stall") == 1; });
    task->cancel();
    waitUntil([] { return false; }, 50);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(error->code, Http::URLError::cancelled);
}

// A large streamed body (an upload): a file between bytes in memory, longer than the pieces and
// the queue the sender works with.
struct StreamedBody {
    StreamedBody()
    {
        QByteArray content((5 << 20) + 3, Qt::Uninitialized);
        QRandomGenerator(38).fillRange(reinterpret_cast<quint32*>(content.data()), content.size() / 4);
        QFile f(dir.filePath("asset.mp4"));
        f.open(QIODevice::WriteOnly);
        f.write(content);
        expected = "--B\r\nContent-Type: video/mp4\r\n\r\n" + content + "\r\n--B--\r\n";
    }
    Http::Request request(const QUrl& url)
    {
        Http::Request r;
        r.method = "POST";
        r.url = url;
        r.setHeader("Authorization", "Bearer tok");
        r.setHeader("Content-Type", "multipart/form-data; boundary=B");
        r.bodyGoesOutOnce = true;
        r.bodySource = [path = dir.filePath("asset.mp4")]() -> std::unique_ptr<QIODevice> {
            auto body = std::make_unique<Http::SegmentedBody>();
            body->appendBytes("--B\r\nContent-Type: video/mp4\r\n\r\n");
            if (!body->appendFile(path).ok())
                return nullptr;
            body->appendBytes("\r\n--B--\r\n");
            body->open(QIODevice::ReadOnly);
            return body;
        };
        return r;
    }
    QTemporaryDir dir;
    QByteArray expected;
};

TEST(MarketplaceHttp, AStreamedBodyArrivesAsSentWhateverShapeTheAnswerTakes)
{
    StreamedBody body;
    HttpTestServer server;
    QByteArray deflated(4096, Qt::Uninitialized);
    uLongf deflatedSize = uLongf(deflated.size());
    ASSERT_EQ(compress(reinterpret_cast<Bytef*>(deflated.data()), &deflatedSize, reinterpret_cast<const Bytef*>("{\"id\": 99}"), 10), Z_OK);
    deflated.resize(qsizetype(deflatedSize));
    server.on("/sized", [](const auto&) { return Response::json(R"({"id": 99})", 201); });
    server.on("/chunked", [](const auto&) { return Response::chunks({R"({"id")", ": 99}"}); });
    server.on("/deflated", [&](const auto&) {
        Response r = Response::json(deflated.toStdString());
        r.headers = {{"Content-Encoding", "deflate"}};
        return r;
    });
    server.on("/moved", [](const auto&) { return Response::redirect("/sized", 307); });
    server.on("/refused", [](const auto&) { return Response::json(R"({"detail": "Too large"})", 413); });
    struct Case {
        const char* path;
        int status;
        const char* finalPath; // where the body ends up
    };
    const Case cases[] = {{"/sized", 201, "/sized"}, {"/chunked", 200, "/chunked"}, {"/deflated", 200, "/deflated"},
                          {"/moved", 201, "/sized"}, {"/refused", 413, "/refused"}};
    Http::Session::Configuration config;
    config.headers = {{"User-Agent", "Corvana/1.0 (Linux)"}, {"Accept", "application/json"}};
    Http::Session session(config);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        server.clearRequests();
        bool bodyWentOut = false;
        std::optional<Result<Http::Response>> result;
        Http::Handlers handlers;
        handlers.onBodySending = [&] { bodyWentOut = true; };
        handlers.onFinished = [&](Result<Http::Response> r) { result = std::move(r); };
        session.send(body.request(server.url(c.path)), std::move(handlers));
        ASSERT_TRUE(waitUntil([&] { return result.has_value(); }, 20000));
        ASSERT_TRUE(result->ok()) << result->error().description.toStdString();
        EXPECT_EQ(result->value().status, c.status);
        EXPECT_EQ(result->value().body, c.status == 413 ? QByteArray(R"({"detail": "Too large"})") : QByteArray(R"({"id": 99})"));
        EXPECT_TRUE(bodyWentOut);

        const auto sent = server.lastRequest(c.finalPath);
        EXPECT_EQ(sent.method, "POST");
        EXPECT_EQ(sent.bodySize, body.expected.size());
        EXPECT_TRUE(QByteArray::fromStdString(sent.body) == body.expected) << "the body differs";
        EXPECT_EQ(sent.header("content-length"), std::to_string(body.expected.size()));
        EXPECT_EQ(sent.header("content-type"), "multipart/form-data; boundary=B");
        EXPECT_EQ(sent.header("authorization"), "Bearer tok");
        EXPECT_EQ(sent.header("user-agent"), "Corvana/1.0 (Linux)");
        EXPECT_EQ(sent.header("accept"), "application/json");
        EXPECT_EQ(sent.header("host"), "127.0.0.1:" + std::to_string(server.port()));
    }
}

// A connection that ends in the middle of the body, or a server that stops reading it, is an error
// (the caller knows the body started to go out), never an answer. The cut is told apart from a
// silence whatever the machine's speed: its request has the default silence limit, far beyond
// anything a busy machine takes between two pieces; the stalled one has a short limit, which only
// the stall reaches.
TEST(MarketplaceHttp, AStreamedBodyCutOrStalledMidwayFailsTheRequest)
{
    StreamedBody body;
    HttpTestServer server;
    server.on("/upload", [](const auto&) { return Response::json("{}"); });
    server.cutBodiesAfter(1 << 20);
    // Accepts connections and never reads: the body stops once the socket buffers are full.
    QTcpServer deaf;
    ASSERT_TRUE(deaf.listen(QHostAddress::LocalHost));
    deaf.pauseAccepting();
    StreamedBody big;
    {
        QFile f(big.dir.filePath("asset.mp4"));
        ASSERT_TRUE(f.resize(64 << 20)); // beyond what the buffers of both ends hold
    }

    struct Case {
        StreamedBody& body;
        QUrl url;
        int silenceLimitMs;
        int error;
    };
    const Case cases[] = {
        {body, server.url("/upload"), Http::Session::Configuration().requestTimeoutMs, Http::URLError::networkConnectionLost},
        {big, QUrl(QStringLiteral("http://127.0.0.1:%1/upload").arg(deaf.serverPort())), 2000, Http::URLError::timedOut}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.toString().toStdString());
        Http::Session::Configuration config;
        config.requestTimeoutMs = c.silenceLimitMs;
        Http::Session session(config);
        bool bodyWentOut = false;
        std::optional<Result<Http::Response>> result;
        Http::Handlers handlers;
        handlers.onBodySending = [&] { bodyWentOut = true; };
        handlers.onFinished = [&](Result<Http::Response> r) { result = std::move(r); };
        session.send(c.body.request(c.url), std::move(handlers));
        ASSERT_TRUE(waitUntil([&] { return result.has_value(); }, c.silenceLimitMs + 60000));
        ASSERT_FALSE(result->ok());
        EXPECT_EQ(result->error().domain, Http::URLErrorDomain);
        EXPECT_EQ(result->error().code, c.error) << result->error().description.toStdString();
        EXPECT_TRUE(bodyWentOut);
    }
    EXPECT_EQ(server.requestCount("/upload"), 0); // never answered
}

// A TLS server on loopback that takes one request with a declared length and answers "{}".
class TlsSink {
public:
    explicit TlsSink(const QSslConfiguration& configuration)
    {
        m_server.setSslConfiguration(configuration);
        QObject::connect(&m_server, &QTcpServer::pendingConnectionAvailable, [this] {
            auto* socket = static_cast<QSslSocket*>(m_server.nextPendingConnection());
            QObject::connect(socket, &QIODevice::readyRead, socket, [this, socket] {
                m_received += socket->readAll();
                const qsizetype end = m_received.indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                const QByteArray head = m_received.left(end).toLower();
                const qsizetype at = head.indexOf("content-length: ");
                const qint64 length = head.mid(at + 16, head.indexOf("\r\n", at) - at - 16).toLongLong();
                if (m_received.size() - end - 4 >= length)
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}");
            });
        });
    }
    bool listen() { return m_server.listen(QHostAddress::LocalHost); }
    quint16 port() const { return m_server.serverPort(); }
    QByteArray body() const { return m_received.mid(m_received.indexOf("\r\n\r\n") + 4); }

private:
    QSslServer m_server;
    QByteArray m_received;
};

// Over TLS the body arrives whole, and the server must be trusted under the name asked for.
TEST(MarketplaceHttp, AStreamedBodyGoesOverTlsOnlyToATrustedServerOfThatName)
{
    StreamedBody body;
    const QString key = body.dir.filePath("key.pem"), certificate = body.dir.filePath("cert.pem");
    const ProcessResult made = runProcess(
        QStringLiteral("openssl"), {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", certificate, "-days", "2",
                                    "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost"});
    ASSERT_EQ(made.exitCode, 0);
    QFile keyFile(key), certificateFile(certificate);
    ASSERT_TRUE(keyFile.open(QIODevice::ReadOnly) && certificateFile.open(QIODevice::ReadOnly));
    const QSslCertificate cert(certificateFile.readAll());
    QSslConfiguration serving = QSslConfiguration::defaultConfiguration();
    serving.setLocalCertificate(cert);
    serving.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Rsa));
    const QSslConfiguration systemDefault = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = systemDefault;
    trusting.addCaCertificate(cert);

    struct Case {
        const char* host;
        bool trusted;
        std::optional<int> error;
    };
    const Case cases[] = {{"localhost", true, std::nullopt},
                          {"127.0.0.1", true, Http::URLError::secureConnectionFailed}, // not the certificate's name
                          {"localhost", false, Http::URLError::secureConnectionFailed}};
    Http::Session session({});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.host) + (c.trusted ? " trusted" : " untrusted"));
        QSslConfiguration::setDefaultConfiguration(c.trusted ? trusting : systemDefault);
        TlsSink sink(serving);
        ASSERT_TRUE(sink.listen());
        std::optional<Result<Http::Response>> result;
        session.send(body.request(QUrl(QStringLiteral("https://%1:%2/upload").arg(c.host).arg(sink.port()))),
                     [&](Result<Http::Response> r) { result = std::move(r); });
        ASSERT_TRUE(waitUntil([&] { return result.has_value(); }, 20000));
        if (c.error) {
            ASSERT_FALSE(result->ok());
            EXPECT_EQ(result->error().code, *c.error);
            EXPECT_TRUE(sink.body().isEmpty());
        } else {
            ASSERT_TRUE(result->ok()) << result->error().description.toStdString();
            EXPECT_EQ(result->value().body, "{}");
            EXPECT_TRUE(sink.body() == body.expected) << "the body differs";
        }
    }
    QSslConfiguration::setDefaultConfiguration(systemDefault);
}

// With a proxy set for the application the streamed body goes through it, as every other request.
TEST(MarketplaceHttp, AStreamedBodyGoesThroughTheApplicationsProxy)
{
    StreamedBody body;
    HttpTestServer proxy; // answers any target, so it stands for a forwarding proxy
    proxy.onDefault([](const auto&) { return Response::json("{}"); });
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), quint16(proxy.port())));
    Http::Session session({});
    std::optional<Result<Http::Response>> result;
    session.send(body.request(QUrl(QStringLiteral("http://uploads.invalid/upload"))), [&](Result<Http::Response> r) { result = std::move(r); });
    const bool answered = waitUntil([&] { return result.has_value(); }, 20000);
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    ASSERT_TRUE(answered);
    ASSERT_TRUE(result->ok()) << result->error().description.toStdString();
    const auto requests = proxy.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "http://uploads.invalid/upload");
    EXPECT_TRUE(QByteArray::fromStdString(requests[0].body) == body.expected) << "the body differs";
}
}
