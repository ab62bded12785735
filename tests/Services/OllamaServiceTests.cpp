/*
 * Checks OllamaService against a local HttpTestServer, plus the text cleaning it relies on. The
 * fixture points the service at the server. Each test registers a reply with server.on, starts a
 * call whose callbacks fill a Recorder or an optional result, and spins with waitUntil until that
 * end arrives. Streamed replies are newline-separated JSON objects made by line(). The expected
 * texts are cumulative, and reportsSomeInOrder allows several lines that came in one read to be
 * reported once. The cleaner tests compare OllamaService::cleanHTML and OllamaTextCleaner with a
 * regular-expression reference on fixed and seeded random inputs.
 */
#include "Platform/Http/HttpTypes.h"
#include "Services/OllamaService.h"
#include "Services/OllamaStream.h"
#include "Utilities/SettingsStore.h"
#include "Platform/UserDefaults.h"
#include "support/HttpTestServer.h"
#include "support/TestEnvironment.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>

namespace {
using Response = HttpTestServer::Response;

// Builds one streamed line: a compact JSON object with "model" and "response", plus "done": true
// when asked, ended by a newline.
std::string line(const char* response, bool done = false)
{
    QJsonObject o{{QStringLiteral("model"), QStringLiteral("m")}, {QStringLiteral("response"), QString::fromUtf8(response)}};
    if (done)
        o.insert(QStringLiteral("done"), true);
    return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString() + "\n";
}

// The texts reported are some of those each line brought (several lines that came in one read
// are reported once), in order, always with the last.
::testing::AssertionResult reportsSomeInOrder(const QStringList& reported, const QStringList& perLine)
{
    // Prints both lists, so a failed comparison shows which report strayed.
    const auto failure = [&] {
        return ::testing::AssertionFailure() << "reported [" << reported.join(" | ").toStdString() << "], lines brought ["
                                             << perLine.join(" | ").toStdString() << "]";
    };
    // Both lists must be empty together, and the last report must be the last expected text,
    // because the final update always carries the whole text so far.
    if (reported.isEmpty() != perLine.isEmpty() || (!reported.isEmpty() && reported.last() != perLine.last()))
        return failure();
    // Greedy subsequence scan. For reported ["a","abc"] against ["a","ab","abc"], "a" matches at
    // 0, then "abc" skips "ab" and matches at 2. For ["ab","a"], "a" finds nothing after index 1,
    // so at reaches the size and the check fails.
    qsizetype at = 0;
    for (const QString& text : reported) {
        while (at < perLine.size() && perLine[at] != text)
            ++at;
        // The post-increment moves past the match, so one expected entry can't satisfy two
        // reports.
        if (at++ == perLine.size())
            return failure();
    }
    return ::testing::AssertionSuccess();
}

// Collects every argument each callback receives. A completion or an error ends a stream, which
// ended() tests.
struct Recorder {
    QStringList partials;
    QStringList raw;
    QStringList completed;
    QList<Error> errors;
    bool ended() const { return !completed.isEmpty() || !errors.isEmpty(); }
};

class OllamaServiceTest : public ::testing::Test {
protected:
    // Sends every request of the fixture to the local test server.
    void SetUp() override { service.setBaseURL(QUrl(server.baseUrl())); }

    // Uses the fixed prompt "a clock" and model "llama3", and wires all four callbacks: partial,
    // completed, error and raw. The lambdas hold r by reference, so callers wait for r.ended()
    // while r is alive.
    void generate(Recorder& r, std::optional<double> temperature = std::nullopt, std::optional<QList<QByteArray>> images = std::nullopt)
    {
        service.generateHTMLSnippetStreaming(
            QStringLiteral("a clock"), QStringLiteral("llama3"), temperature, images, [&](const QString& t) { r.partials << t; },
            [&](const QString& t) { r.completed << t; }, [&](const Error& e) { r.errors << e; }, [&](const QString& t) { r.raw << t; });
    }

    // Members are built in declaration order, so the temporary home exists before the service is
    // constructed and is destroyed after it.
    TempHome home;
    HttpTestServer server;
    OllamaService service;
};

TEST_F(OllamaServiceTest, ListsModelsInServerOrder)
{
    // The second model has no details and carries unknown keys, which must not stop decoding.
    server.on("/api/tags", [](const auto&) {
        return Response::json(R"({"models":[{"name":"llava:7b","size":4200000000,"details":{"family":"llama","parameter_size":"7B"}},
                                           {"name":"qwen","model":"qwen:latest","modified_at":"2024-01-01","extra":1}]})");
    });
    // Set by the callback. waitUntil polls until it holds a value.
    std::optional<Result<QList<OllamaService::LocalModel>>> result;
    service.listLocalModels([&](auto r) { result = r; });
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    ASSERT_TRUE(result->ok());
    const auto& models = result->value();
    ASSERT_EQ(models.size(), 2);
    EXPECT_EQ(models[0].name, "llava:7b");
    EXPECT_EQ(models[0].size, 4200000000LL);
    // details is optional and present here, so it is dereferenced.
    EXPECT_EQ(models[0].details->parameterSize, QStringLiteral("7B"));
    EXPECT_EQ(models[1].model, QStringLiteral("qwen:latest"));
    EXPECT_FALSE(models[1].details.has_value());
    EXPECT_EQ(server.lastRequest("/api/tags").method, "GET");
}

TEST_F(OllamaServiceTest, ModelListFailures)
{
    struct Case {
        const char* name;
        Response response;
        QString domain;
        QString description; // empty: not checked
    };
    // A non-success status gives ErrorDomain, with the body text as the description, or "Unknown
    // error" when the body isn't UTF-8. A body without the expected shape gives DecodingError.
    const Case cases[] = {
        {"plain text 500", Response::text("model store broken", 500), OllamaService::ErrorDomain, "model store broken"},
        {"empty 404", Response::text("", 404), OllamaService::ErrorDomain, ""},
        {"not UTF-8", Response::text("\xff\xfe\xfd", 503), OllamaService::ErrorDomain, "Unknown error"},
        {"model without name", Response::json(R"({"models":[{"model":"x"}]})"), "DecodingError", ""},
        {"no models key", Response::json(R"({"items":[]})"), "DecodingError", ""},
        {"invalid JSON", Response::json("{\"models\": [", 200), "DecodingError", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // c is captured by reference. That holds because each iteration waits for its result
        // before the loop moves on.
        server.on("/api/tags", [&](const auto&) { return c.response; });
        std::optional<Result<QList<OllamaService::LocalModel>>> result;
        service.listLocalModels([&](auto r) { result = r; });
        ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
        ASSERT_FALSE(result->ok());
        EXPECT_EQ(result->error().domain, c.domain);
        // The description is compared for every ErrorDomain case, including the empty 404, which
        // must give an empty one. Decoding failures check only the domain.
        if (c.domain == OllamaService::ErrorDomain) {
            EXPECT_EQ(result->error().description, c.description);
        }
    }
}

TEST_F(OllamaServiceTest, ModelListReportsTransportError)
{
    // The port is read before stop(), so the URL names a port where nothing listens any more.
    const int port = server.port();
    server.stop();
    service.setBaseURL(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port)));
    std::optional<Result<QList<OllamaService::LocalModel>>> result;
    service.listLocalModels([&](auto r) { result = r; });
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    ASSERT_FALSE(result->ok());
    EXPECT_EQ(result->error().domain, Http::URLErrorDomain);
    EXPECT_EQ(result->error().code, Http::URLError::cannotConnectToHost);
}

TEST_F(OllamaServiceTest, GenerationSendsInstructionsOptionsAndImages)
{
    // Pins the length of the prompt prefix, so any edit to the instructions shows here.
    EXPECT_EQ(OllamaService::instructions.size(), 592);
    server.on("/api/generate", [](const auto&) { return Response::chunks({line("<div/>", true)}); });

    struct Case {
        std::optional<double> temperature;
        std::optional<QList<QByteArray>> images;
        QJsonObject expectedOptions;
        std::optional<QJsonArray> expectedImages;
    };
    // No temperature gives empty options. An empty image list still sends an empty "images" array,
    // while no list omits the key. Image bytes are sent as Base64.
    const Case cases[] = {
        {std::nullopt, std::nullopt, QJsonObject{}, std::nullopt},
        {0.2, QList<QByteArray>{}, QJsonObject{{"temperature", 0.2}}, QJsonArray{}},
        {std::nullopt, QList<QByteArray>{QByteArray("\x89PNG", 4), QByteArray("ab")}, QJsonObject{}, QJsonArray{"iVBORw==", "YWI="}},
    };
    for (const Case& c : cases) {
        Recorder r;
        generate(r, c.temperature, c.images);
        ASSERT_TRUE(waitUntil([&] { return r.ended(); }));
        const auto req = server.lastRequest("/api/generate");
        EXPECT_EQ(req.method, "POST");
        EXPECT_EQ(req.header("content-type"), "application/json");
        const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(req.body)).object();
        EXPECT_EQ(body.value("model").toString(), "llama3");
        // The user text follows the instructions directly, with no separator.
        EXPECT_EQ(body.value("prompt").toString(), OllamaService::instructions + "a clock");
        EXPECT_EQ(body.value("stream"), QJsonValue(true));
        EXPECT_EQ(body.value("options").toObject(), c.expectedOptions);
        EXPECT_EQ(body.contains("images"), c.expectedImages.has_value());
        if (c.expectedImages) {
            EXPECT_EQ(body.value("images").toArray(), *c.expectedImages);
        }
    }
}

TEST_F(OllamaServiceTest, NonFiniteTemperatureFailsBeforeReturningWithoutRequest)
{
    Recorder r;
    // NaN is not a finite temperature, so it must be refused before any request.
    generate(r, std::nan(""));
    // The error has already arrived synchronously, inside the call, not through the event loop.
    ASSERT_EQ(r.errors.size(), 1); // already, before any event was processed
    EXPECT_TRUE(r.completed.isEmpty());
    EXPECT_EQ(server.requestCount("/api/generate"), 0);
}

TEST_F(OllamaServiceTest, PiecesArriveWhileTheModelIsStillWriting)
{
    std::atomic<bool> firstSeen{false};
    server.on("/api/generate", [&](const auto&) {
        Response res;
        res.chunked = true;
        res.producer = [&](HttpTestServer::Sink& sink) {
            // A failed write means the client is gone, so the producer stops.
            if (!sink.write(line("<div>")))
                return false;
            // The rest is only written once the client has shown the first piece.
            for (int i = 0; i < 500 && !firstSeen; ++i)
                sink.sleep(10);
            // The server waits at most 500 × 10 ms = 5 s for the first piece to be shown.
            return sink.write(line("hi</div>")) && sink.write(line("", true));
        };
        return res;
    });
    Recorder r;
    service.generateHTMLSnippetStreaming(
        "p", "m", std::nullopt, std::nullopt,
        [&](const QString& t) {
            r.partials << t;
            firstSeen = true;
        },
        [&](const QString& t) { r.completed << t; }, [&](const Error& e) { r.errors << e; });
    // 8000 ms leaves room beyond the server's possible 5 s wait.
    ASSERT_TRUE(waitUntil([&] { return r.ended(); }, 8000));
    EXPECT_TRUE(firstSeen);
    // Partials are cumulative: "<div>" then "<div>hi</div>". The closing done line adds no text,
    // so it adds no update.
    EXPECT_EQ(r.partials, (QStringList{"<div>", "<div>hi</div>"}));
    EXPECT_EQ(r.completed, QStringList{"<div>hi</div>"});
}

TEST_F(OllamaServiceTest, StreamedRepliesAndTheirCallbacks)
{
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        bool cut;
        QStringList partials;
        QStringList raw;
        QStringList completed;
        int errors;
    };
    // Partials and raw texts are the text as received. Only the completion can differ after
    // cleaning: the lowercase think pattern doesn't match "</THINK>", so the first case completes
    // unchanged, while the second loses its fences.
    const Case cases[] = {
        {"closing think tag in capitals turns on cleaning",
         {line("<think>plan"), line("</THINK>```html\n<b>x</b>"), line("\n```", true)},
         false,
         {"<think>plan", "<think>plan</THINK>```html\n<b>x</b>", "<think>plan</THINK>```html\n<b>x</b>\n```"},
         {"<think>plan", "<think>plan</THINK>```html\n<b>x</b>", "<think>plan</THINK>```html\n<b>x</b>\n```"},
         {"<think>plan</THINK>```html\n<b>x</b>\n```"},
         0},
        {"no think tag: raw partials, cleaned completion",
         {line("```html\n"), line("<i>y</i>\n```"), line("", true)},
         false,
         {"```html\n", "```html\n<i>y</i>\n```"},
         {"```html\n", "```html\n<i>y</i>\n```"},
         {"<i>y</i>"},
         0},
        {"blank, foreign and empty lines change nothing",
         {"\n", "  \r\n", "not json\n", "{\"other\":1}\n", "{\"response\":\"\",\"done\":false}\n", "{\"response\":5}\n", line("a", true),
          line("after done")},
         false,
         {"a"},
         {"a"},
         {"a"},
         0},
        {"CR and CRLF end lines too", {"{\"response\":\"a\"}\r{\"response\":\"b\"}\r\n{\"done\":true}"}, false, {"a", "ab"}, {"a", "ab"}, {"ab"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each iteration replaces the handler, so a reply belongs to only one case.
        server.on("/api/generate", [&](const auto&) { return Response::chunks(c.pieces, 0, c.cut); });
        Recorder r;
        generate(r);
        ASSERT_TRUE(waitUntil([&] { return r.ended(); }));
        // The predicate is never true, so this just waits 50 ms, long enough for any late callback
        // to show up in r and fail the checks below.
        waitUntil([] { return false; }, 50); // nothing may follow the end
        EXPECT_TRUE(reportsSomeInOrder(r.partials, c.partials));
        EXPECT_TRUE(reportsSomeInOrder(r.raw, c.raw));
        // Exactly one completion, compared exactly rather than as a subsequence.
        EXPECT_EQ(r.completed, c.completed);
        EXPECT_EQ(r.errors.size(), c.errors);
    }
}

// A read that holds many lines costs one update of the caller, with the whole text so far.
TEST_F(OllamaServiceTest, ManyLinesThatArriveTogetherAreReportedTogether)
{
    std::string all;
    QString expected;
    // 2000 lines are sent as a single chunk, so they arrive in few reads.
    for (int i = 0; i < 2000; ++i) {
        const std::string piece = "<i>" + std::to_string(i) + "</i>";
        all += line(piece.c_str());
        expected += QString::fromStdString(piece);
    }
    all += line("", true);
    server.on("/api/generate", [&](const auto&) { return Response::chunks({all}); });
    Recorder r;
    generate(r);
    ASSERT_TRUE(waitUntil([&] { return r.ended(); }));
    ASSERT_FALSE(r.partials.isEmpty());
    // Fewer than 50 updates for 2000 lines shows that updates are batched per read.
    EXPECT_LT(r.partials.size(), 50) << "one update per line, not per read";
    EXPECT_EQ(r.partials.last(), expected);
    // The raw callback fires once for each partial update.
    EXPECT_EQ(r.raw.size(), r.partials.size());
    EXPECT_EQ(r.completed, QStringList{expected});
}

TEST_F(OllamaServiceTest, ConnectionLostMidStreamIsAnErrorWithoutCompletion)
{
    const std::string first = line("a");
    server.on("/api/generate", [&](const auto&) {
        Response res;
        // The declared length is far beyond what is written, so closing early is a transport
        // failure.
        res.contentLength = 10000; // promises more than it sends
        // The && false always makes the producer return false and close the connection once the
        // line is written.
        res.producer = [&](HttpTestServer::Sink& sink) { return sink.write(first) && false; };
        return res;
    });
    Recorder r;
    generate(r);
    ASSERT_TRUE(waitUntil([&] { return r.ended(); }));
    waitUntil([] { return false; }, 50);
    EXPECT_EQ(r.partials, QStringList{"a"});
    EXPECT_TRUE(r.completed.isEmpty());
    ASSERT_EQ(r.errors.size(), 1);
    // The lost connection is a URL error. The "a" already shown stays, and no completion follows
    // it.
    EXPECT_EQ(r.errors[0].domain, Http::URLErrorDomain);
}

// A reply completes only when it says it is done: one that ends first, or a server that falls
// silent, fails and keeps the pieces already shown. The silence allowed is between reads, not for
// the whole generation.
TEST_F(OllamaServiceTest, RepliesThatNeverSayDoneFail)
{
    // The first request of a session sets the network up, which may take a while on a busy machine.
    server.on("/api/generate", [](const auto&) { return Response::chunks({line("", true)}); });
    // Warms up with the default timeout, before the 1 s limit applies.
    Recorder warm;
    generate(warm);
    ASSERT_TRUE(waitUntil([&] { return warm.ended(); }));
    // 1 s of silence is allowed between reads, as the last case shows.
    service.setRequestTimeoutMs(1000);
    // first is copied into the producer, because the response outlives this call. The producer
    // writes first, then sleeps until the server stops.
    const auto stallAfter = [](std::string first) {
        Response res;
        res.chunked = true;
        res.producer = [first](HttpTestServer::Sink& sink) {
            sink.write(first);
            sink.sleep(60000); // woken when the server stops
            return false;
        };
        return res;
    };
    // The expected descriptions come from the code's own error builders, so changed wording
    // doesn't break the test.
    const QString endedEarly = OllamaStreamParser::endedEarly().description;
    const QString timedOut = Http::URLError::make(Http::URLError::timedOut).description;
    const struct {
        const char* name;
        Response response;
        QStringList partials;
        QString error; // empty: completes
    } cases[] = {
        {"body ends after text", Response::chunks({line("<b>half"), line("</b>")}), {"<b>half", "<b>half</b>"}, endedEarly},
        {"last line unterminated, not done", Response::chunks({line("<b>"), "{\"response\":\"x\",\"done\":false}"}), {"<b>", "<b>x"}, endedEarly},
        {"empty body", Response::json(""), {}, endedEarly},
        {"stall after the first piece", stallAfter(line("<b>half")), {"<b>half"}, timedOut},
        {"stall before any byte", Response::stalled(), {}, timedOut},
        {"pauses shorter than the silence allowed, longer in sum", Response::chunks({line("a"), line("b"), line("c"), line("", true)}, 400), {"a", "ab", "abc"}, ""},
    };
    // Stall cases fail after about 1 s, well within the 5 s wait. The 400 ms pauses add up to more
    // than 1 s, yet they complete.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.on("/api/generate", [&](const auto&) { return c.response; });
        Recorder r;
        generate(r);
        ASSERT_TRUE(waitUntil([&] { return r.ended(); }, 5000));
        waitUntil([] { return false; }, 50);
        EXPECT_TRUE(reportsSomeInOrder(r.partials, c.partials));
        if (c.error.isEmpty()) {
            // The successful case sends "a", "b" and "c", so its completion is their
            // concatenation.
            EXPECT_EQ(r.completed, QStringList{"abc"});
            EXPECT_TRUE(r.errors.isEmpty());
        } else {
            EXPECT_TRUE(r.completed.isEmpty());
            ASSERT_EQ(r.errors.size(), 1);
            EXPECT_EQ(r.errors[0].description, c.error);
        }
    }
}

// An unsuccessful reply is never parsed as text; the reason Ollama gives in its body is kept.
TEST_F(OllamaServiceTest, UnsuccessfulStatusIsHttpErrorWithTheServersReason)
{
    // A 500 whose body is a valid done line must still fail without text. Only a JSON "error"
    // field is appended after "HTTP error: ". HTML bodies give the bare "HTTP error".
    const struct {
        int status;
        std::string body;
        const char* description;
    } cases[] = {
        {500, line("never shown", true), "HTTP error"},
        {404, R"({"error":"model \"m\" not found, try pulling it first"})", "HTTP error: model \"m\" not found, try pulling it first"},
        {400, "<html>bad request</html>", "HTTP error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        server.on("/api/generate", [&](const auto&) { return Response::text(c.body, c.status); });
        Recorder r;
        generate(r);
        ASSERT_TRUE(waitUntil([&] { return r.ended(); }));
        ASSERT_EQ(r.errors.size(), 1);
        EXPECT_EQ(r.errors[0].description, QString::fromUtf8(c.description));
        // No body of a failed reply reaches the partial callback.
        EXPECT_TRUE(r.partials.isEmpty());
        EXPECT_TRUE(r.completed.isEmpty());
    }
}

TEST_F(OllamaServiceTest, EndlessGenerationStopsWithBoundedText)
{
    // Each line carries 16 KiB of text, so the limit is crossed after a bounded number of writes.
    const std::string big = line(std::string(16 * 1024, 'x').c_str());
    // The server may still be writing when the test's locals are gone: the text is copied in.
    server.on("/api/generate", [big](const auto&) {
        Response res;
        res.chunked = true;
        res.producer = [big](HttpTestServer::Sink& sink) {
            // Writes until a write or a sleep fails, that is, until the client drops the
            // connection or the server stops.
            while (sink.write(big) && sink.sleep(1)) {
            }
            return false;
        };
        return res;
    });
    Recorder r;
    // Only each partial's length is recorded, so that holding the reports takes little memory.
    service.generateHTMLSnippetStreaming("p", "m", std::nullopt, std::nullopt, [&](const QString& t) { r.partials << QString::number(t.size()); },
                                         [&](const QString& t) { r.completed << t; }, [&](const Error& e) { r.errors << e; });
    ASSERT_TRUE(waitUntil([&] { return r.ended(); }, 20000));
    ASSERT_EQ(r.errors.size(), 1);
    EXPECT_TRUE(r.completed.isEmpty());
    // The text shown before the error never passed the limit. For 'x' characters, UTF-16 length
    // equals byte count.
    EXPECT_LE(r.partials.last().toLongLong(), OllamaService::maxGeneratedBytes);
}

TEST(OllamaCleanHTML, RemovesFencesThinkBlocksAndWrappers)
{
    // Fences are removed only when the trimmed text starts with them, and only as "```html",
    // "```HTML" or bare "```". Lowercase think blocks go, and so do html and body tags with their
    // attributes. Uppercase think blocks, head and doctype stay.
    const std::pair<const char*, const char*> cases[] = {
        {"  ```html\n<div>a</div>\n```  ", "<div>a</div>"},
        {"```HTML\n<div>a</div>\n```", "<div>a</div>"},
        {"<p>x</p>\n```\n<p>y</p>", "<p>x</p>\n```\n<p>y</p>"},
        {"<think>\nplan\n</think><div/><think>b</think>", "<div/>"},
        {"<THINK>keep</THINK><div/>", "<THINK>keep</THINK><div/>"},
        {"<!DOCTYPE html>\n<html lang=\"en\"><head><title>t</title></head><body class=\"b\"><div/></body></html>",
         "<!DOCTYPE html>\n<head><title>t</title></head><div/>"},
        {"", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(OllamaService::cleanHTML(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}

// Cleaning as the regular expressions define it.
QString cleanByExpressions(const QString& text)
{
    // The lazy match ends each think block at its first close, so
    // "<think>a</think>X<think>b</think>" keeps X.
    static const QRegularExpression think(QStringLiteral("<think>[\\s\\S]*?</think>"));
    static const QRegularExpression html(QStringLiteral("</?html[^>]*>"));
    static const QRegularExpression body(QStringLiteral("</?body[^>]*>"));
    QString out = text.trimmed();
    // Fence removal depends on the trimmed start, as in the third fixed case, where a fence in the
    // middle stays.
    if (out.startsWith(QLatin1String("```"))) {
        // The tagged fences go before the bare one. Removing "```" first would leave a stray
        // "html".
        out.remove(QStringLiteral("```html"));
        out.remove(QStringLiteral("```HTML"));
        out.remove(QStringLiteral("```"));
    }
    out.remove(think);
    out.remove(html);
    out.remove(body);
    // Trims again, because removed tags can leave whitespace at the ends.
    return out.trimmed();
}

// Random replies cut into random pieces: the cleaned text kept up to date piece by piece is at
// every step what cleaning the whole text so far gives.
TEST(OllamaCleanHTML, PieceByPieceEqualsWholeOnRandomReplies)
{
    // Fragments such as "<think", "</", "<bo" and "dy>" split tags across pieces, so the cleaner
    // must hold back unfinished tags until they resolve.
    const QStringList pieces = {"```", "``", "`", "html", "HTML", "<think>", "</think>", "<think", "</", "<", ">",
                                "<html", "</html>", "<body", " class=\"b\">", "</body>", "<bo", "dy>", "x", "div",
                                " ", "\n", "\t", "é", "<div>", "</div>"};
    // A fixed seed makes every failure reproducible.
    std::mt19937 random(31);
    for (int sample = 0; sample < 3000; ++sample) {
        OllamaTextCleaner cleaner;
        QString whole;
        // 0 to 29 pieces, so the empty text is covered too.
        const int count = int(random() % 30);
        for (int i = 0; i < count; ++i) {
            QString piece;
            // Each piece joins one to three fragments.
            for (int parts = int(random() % 3) + 1; parts > 0; --parts)
                piece += pieces[int(random() % pieces.size())];
            whole += piece;
            cleaner.append(piece);
            // Checks at random steps and always after the last piece.
            if (random() % 2 == 0 || i + 1 == count) {
                ASSERT_EQ(cleaner.text(), cleanByExpressions(whole)) << whole.toStdString();
            }
        }
        // The one-shot cleanHTML must agree with the same reference.
        ASSERT_EQ(OllamaService::cleanHTML(whole), cleanByExpressions(whole)) << whole.toStdString();
    }
}

// Long replies whose think blocks and tags stay open over many pieces, nested in each other, so
// that the text held back runs long before it ends or closes.
TEST(OllamaCleanHTML, PieceByPieceEqualsWholeBehindLongOpenBlocks)
{
    // About 84 characters of filler, listed three times below to weight long stretches inside open
    // blocks.
    const QString filler = QStringLiteral("some words and more of them ").repeated(3);
    const QStringList pieces = {"<think>", "</think>", "<html", " lang=\"en\"", "<body", "</body>", ">", "```", "`",
                                "<", " ", "\n", "x", filler, filler, filler, "</think", "<thi", "nk>", "</html>"};
    std::mt19937 random(7);
    for (int sample = 0; sample < 400; ++sample) {
        OllamaTextCleaner cleaner;
        QString whole;
        // 20 to 139 pieces per sample, so open blocks can span many appends.
        const int count = int(random() % 120) + 20;
        for (int i = 0; i < count; ++i) {
            const QString piece = pieces[int(random() % pieces.size())];
            whole += piece;
            cleaner.append(piece);
            if (random() % 3 == 0 || i + 1 == count) {
                ASSERT_EQ(cleaner.text(), cleanByExpressions(whole)) << whole.toStdString();
            }
        }
    }
}

TEST(OllamaVision, RecognisesVisionModelsByName)
{
    // Matching ignores case ("LLaVA"). A family name matters by version: gemma3 counts, gemma2
    // doesn't.
    const std::pair<const char*, bool> cases[] = {
        {"LLaVA:13b", true}, {"bakllava", true}, {"llama3.2-vision:11b", true}, {"minicpm-v", true}, {"moondream2", true},
        {"gemma3:4b", true}, {"some-vision-model", true}, {"llama3", false}, {"qwen2.5-coder", false}, {"gemma2", false},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(OllamaService::modelSupportsVision(QString::fromUtf8(name)), expected) << name;
}

TEST(OllamaBaseURL, TakenFromSettingsOnlyWhenValid)
{
    TempHome home;
    OllamaService service;
    // With no valid setting, the default local address is used.
    EXPECT_EQ(service.baseURL(), QUrl("http://localhost:11434"));
    // Only well-formed http or https URLs are taken. Other schemes, text that isn't a URL, and the
    // empty string are refused.
    const std::pair<const char*, bool> cases[] = {{"http://10.0.0.5:11434", true}, {"not a url", false}, {"ftp://host:1", false}, {"httpx://host:1", false}, {"https://host", true}, {"", false}};
    for (const auto& [text, taken] : cases) {
        UserDefaults::standard().set(SettingsStore::Keys::ollamaBaseURL.key, QString::fromUtf8(text));
        // A refused value must leave the previous URL in place, so it is read before the update.
        const QUrl before = service.baseURL();
        EXPECT_EQ(service.updateBaseURLFromSettings(), taken) << text;
        EXPECT_EQ(service.baseURL(), taken ? QUrl(QString::fromUtf8(text)) : before) << text;
    }
}
}
