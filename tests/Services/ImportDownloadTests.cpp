/*
 * Runs FileDownload against a local HTTP test server. It checks where the body lands, how progress
 * is reported, and which error code each failure gives. Each test gets a fresh home, its own
 * server, and the managed wallpapers folder as the target. run() starts one download and spins the
 * event loop until the completion callback fires, collecting progress fractions in call order.
 * Failure cases first write "old copy" at the destination, then require it unchanged and no other
 * file left in the folder.
 */
#include "ImportSupport.h"

#include "Services/FileDownload.h"
#include "Services/LibraryFiles.h"
#include "support/HttpTestServer.h"
#include "support/HttpWireAnswers.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QTest>
#include <gtest/gtest.h>

namespace {
class DownloadTest : public ::testing::Test {
protected:
    // SetUp runs after the members are built, so the directory is resolved inside this test's
    // fresh home.
    void SetUp() override { folder = LibraryFiles::managedWallpapersDirectory().value(); }

    // result stays empty until the completion callback runs. progress keeps every reported
    // fraction in the order it arrived.
    struct Outcome {
        std::optional<Result<QString>> result;
        std::vector<double> progress;
    };
    // Runs one download to the end.
    Outcome run(const QUrl& url, const QString& destination, int idleMs = 5000)
    {
        Outcome out;
        FileDownload::start(
            url, destination, [&out](double f) { out.progress.push_back(f); },
            [&out](Result<QString> r) { out.result = std::move(r); }, idleMs);
        EXPECT_TRUE(QTest::qWaitFor([&out] { return out.result.has_value(); }, 20000)) << "the download never finished";
        return out;
    }
    QString readAll(const QString& path)
    {
        QFile f(path);
        // An unopenable file reads as an empty string, which never equals "old copy".
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    TempHome home;
    HttpTestServer server;
    QString folder;
};

TEST_F(DownloadTest, BodyLandsAtTheDestinationWithRisingProgress)
{
    // 300000 bytes are sent in six writes of 50000, with a 100 ms sleep after each. The client
    // therefore sees the body arrive in parts: at least two progress values, the first strictly
    // between 0 and 1.
    const std::string body(300000, 'w');
    server.on("/wall.jpg", [&](const HttpTestServer::Request&) {
        HttpTestServer::Response r;
        r.contentType = "image/jpeg";
        r.contentLength = static_cast<long long>(body.size());
        r.producer = [&body](HttpTestServer::Sink& sink) {
            for (size_t at = 0; at < body.size(); at += 50000) {
                // The producer gives up as soon as a write or a sleep fails.
                if (!sink.write(std::string_view(body).substr(at, 50000)) || !sink.sleep(100))
                    return false;
            }
            return true;
        };
        return r;
    });
    const QString dest = folder + QStringLiteral("/copy.jpg");
    const Outcome out = run(server.url(QStringLiteral("/wall.jpg")), dest);
    ASSERT_TRUE(out.result && out.result->ok()) << (out.result ? out.result->error().description.toStdString() : "no result");
    EXPECT_EQ(out.result->value(), dest);
    EXPECT_EQ(QFileInfo(dest).size(), qint64(body.size()));
    ASSERT_GE(out.progress.size(), 2u);
    EXPECT_TRUE(std::is_sorted(out.progress.begin(), out.progress.end()));
    EXPECT_GT(out.progress.front(), 0.0);
    EXPECT_LT(out.progress.front(), 1.0);
    EXPECT_DOUBLE_EQ(out.progress.back(), 1.0);
    // Only the finished file is left in the folder.
    EXPECT_EQ(ImportSupport::entries(folder), QStringList{QStringLiteral("copy.jpg")});
}

TEST_F(DownloadTest, WithoutALengthOnlyTheFinalProgressIsReported)
{
    // A chunked answer has no Content-Length, so no fraction can be computed until the end.
    server.on("/chunked", [](const HttpTestServer::Request&) {
        return HttpTestServer::Response::chunks({"abc", "def", "ghi"}, 10);
    });
    const Outcome out = run(server.url(QStringLiteral("/chunked")), folder + QStringLiteral("/c.bin"));
    ASSERT_TRUE(out.result && out.result->ok());
    // The single 1.0 is the only progress value reported.
    EXPECT_EQ(out.progress, std::vector<double>{1.0});
    EXPECT_EQ(readAll(folder + QStringLiteral("/c.bin")), QStringLiteral("abcdefghi"));
}

TEST_F(DownloadTest, FailuresLeaveNoFileAndKeepAnExistingCopy)
{
    server.on("/missing.png", [](const HttpTestServer::Request&) {
        auto r = HttpTestServer::Response::text("<html>Not Found</html>", 404);
        r.contentType = "text/html";
        return r;
    });
    // A redirect to a file URL must end as UnsupportedURL rather than be followed.
    server.on("/to-file", [](const HttpTestServer::Request&) { return HttpTestServer::Response::redirect("file:///etc/passwd"); });
    server.on("/stalled", [](const HttpTestServer::Request&) { return HttpTestServer::Response::stalled(5000); });
    server.on("/cut", [](const HttpTestServer::Request&) { return HttpTestServer::Response::chunks({"part"}, 0, true); });
    server.on("/reset", [](const HttpTestServer::Request&) {
        HttpTestServer::Response r;
        r.resetConnection = true;
        return r;
    });
    struct Case {
        const char* name;
        QUrl url;
        int code;
    };
    // Each case names the code expected in NSURLErrorDomain. Two of them never reach the server: a
    // file URL and an ftp URL.
    const Case cases[] = {
        {"404 with an HTML page", server.url(QStringLiteral("/missing.png")), FileDownload::BadServerResponse},
        {"redirect to a local file", server.url(QStringLiteral("/to-file")), FileDownload::UnsupportedURL},
        {"stalled body", server.url(QStringLiteral("/stalled")), FileDownload::TimedOut},
        {"body cut short", server.url(QStringLiteral("/cut")), FileDownload::NetworkFailure},
        {"connection reset", server.url(QStringLiteral("/reset")), FileDownload::NetworkFailure},
        {"a file URL", QUrl::fromLocalFile(QStringLiteral("/etc/hostname")), FileDownload::UnsupportedURL},
        {"an ftp URL", QUrl(QStringLiteral("ftp://127.0.0.1/x.jpg")), FileDownload::UnsupportedURL},
    };
    // The same destination is rewritten before every case, so each one starts with the old copy in
    // place.
    const QString dest = folder + QStringLiteral("/existing.jpg");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            QFile f(dest);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("old copy");
        }
        // A short idle limit only where the stall is the point: a busy machine can be slow to answer the rest.
        const Outcome out = run(c.url, dest, c.code == FileDownload::TimedOut ? 800 : 15000);
        ASSERT_TRUE(out.result.has_value());
        ASSERT_FALSE(out.result->ok());
        EXPECT_EQ(out.result->error().domain, QStringLiteral("NSURLErrorDomain"));
        EXPECT_EQ(out.result->error().code, c.code) << out.result->error().description.toStdString();
        EXPECT_EQ(readAll(dest), QStringLiteral("old copy"));
        EXPECT_EQ(ImportSupport::entries(folder), QStringList{QStringLiteral("existing.jpg")});
        // A failed download never reports 1.0, whether or not it reported any progress.
        EXPECT_TRUE(out.progress.empty() || out.progress.back() < 1.0);
    }
}

// A body whose connection ends before its end fails the download and leaves the copy in place,
// asked for many times (a reader may tell the cut only by the order of the last bytes and the end
// of the connection); whole chunked bodies, compressed or not, land as sent.
TEST_F(DownloadTest, BodiesCutBeforeTheirEndFail)
{
    const QString dest = folder + QStringLiteral("/existing.jpg");
    // Whole chunked answers come first, written raw to the wire; each must succeed and leave
    // exactly its body at the destination.
    for (const WireAnswer& whole : wholeChunkedAnswers()) {
        SCOPED_TRACE(whole.name);
        server.on("/answer", [&](const HttpTestServer::Request&) { return HttpTestServer::Response::raw(whole.wire); });
        const Outcome out = run(server.url(QStringLiteral("/answer")), dest, 15000);
        ASSERT_TRUE(out.result && out.result->ok()) << (out.result ? out.result->error().description.toStdString() : "");
        EXPECT_EQ(readAll(dest).toStdString(), whole.body);
    }
    for (const WireAnswer& cut : cutAnswers()) {
        for (const bool reset : {false, true}) {
            SCOPED_TRACE(std::string(cut.name) + (reset ? ", then a reset" : ", then a close"));
            // Each cut answer is tried twice: once ending with a plain close and once with a
            // connection reset.
            server.on("/answer", [&](const HttpTestServer::Request&) { return HttpTestServer::Response::raw(cut.wire, reset); });
            // The destination is reseeded before each of the 20 runs, so a single wrongly accepted
            // run would show up as a changed file.
            for (int i = 0; i < 20; ++i) {
                {
                    QFile f(dest);
                    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                    f.write("old copy");
                }
                const Outcome out = run(server.url(QStringLiteral("/answer")), dest, 15000);
                ASSERT_TRUE(out.result.has_value());
                ASSERT_FALSE(out.result->ok()) << "run " << i;
                // A cut body must fail as NetworkFailure, the same code as the cut and reset cases
                // in the previous test.
                EXPECT_EQ(out.result->error().code, FileDownload::NetworkFailure) << out.result->error().description.toStdString();
                EXPECT_EQ(readAll(dest), QStringLiteral("old copy"));
                EXPECT_TRUE(out.progress.empty() || out.progress.back() < 1.0);
            }
        }
    }
    // After all runs, no partial or temporary file is left beside the old copy.
    EXPECT_EQ(ImportSupport::entries(folder), QStringList{QStringLiteral("existing.jpg")});
}

TEST_F(DownloadTest, RedirectsBetweenHttpServersAreFollowed)
{
    // A 301 pointing at another path on the same server must be followed, and the destination
    // holds the second answer's body.
    server.on("/old", [this](const HttpTestServer::Request&) {
        return HttpTestServer::Response::redirect(server.url(QStringLiteral("/new.jpg")).toString().toStdString(), 301);
    });
    server.on("/new.jpg", [](const HttpTestServer::Request&) { return HttpTestServer::Response::text("picture"); });
    const Outcome out = run(server.url(QStringLiteral("/old")), folder + QStringLiteral("/r.jpg"));
    ASSERT_TRUE(out.result && out.result->ok());
    EXPECT_EQ(readAll(folder + QStringLiteral("/r.jpg")), QStringLiteral("picture"));
}
}
