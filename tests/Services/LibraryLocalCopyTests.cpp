/*
 * Tests fetching a local copy of a library record's remote media, and fetching pictures through
 * the library, against local HTTP test servers. The fixture's copy and picture helpers start the
 * library's asynchronous calls and spin the event loop until the completion callback fires, up to
 * 30 s. The stored helper re-reads a record through a fresh container, so the checks see what was
 * saved and not only the objects in memory. The tests cover three things in turn: a good copy from
 * download to disk, record and preview, then a repeat that does not reach the server; responses an
 * import would refuse; and media addresses that lead to this machine, which are refused unless the
 * marketplace base is on this machine too.
 */
#include "WallpaperManagerFixture.h"

#include "Services/Library.h"
#include "support/HttpTestServer.h"
#include "support/MediaFixtures.h"

namespace {
using Response = HttpTestServer::Response;

// Returns the whole file as bytes, or an empty string when the file cannot be opened.
std::string readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

class LibraryLocalCopyTest : public WallpaperManagerTest {
protected:
    // When a progress vector is given, each fraction the library reports is appended to it in
    // order.
    Result<QUrl> copy(Wallpaper* w, std::vector<double>* progress = nullptr)
    {
        std::optional<Result<QUrl>> result;
        Library::shared().fetchLocalCopy(
            w, [progress](double f) { if (progress) progress->push_back(f); }, [&result](Result<QUrl> r) { result = r; });
        EXPECT_TRUE(QTest::qWaitFor([&result] { return result.has_value(); }, 30000)) << "the copy never finished";
        // After a timeout there is no result, so an Error with default fields comes back and the
        // caller's ok() check fails instead of dereferencing nothing.
        return result.value_or(Result<QUrl>(Error{}));
    }
    Result<QString> picture(const QUrl& url)
    {
        std::optional<Result<QString>> result;
        Library::shared().fetchPicture(url, [&result](Result<QString> r) { result = r; });
        EXPECT_TRUE(QTest::qWaitFor([&result] { return result.has_value(); }, 30000)) << "the fetch never finished";
        return result.value_or(Result<QString>(Error{}));
    }
    // The record as the store holds it, read through a connection of its own.
    QString stored(const Wallpaper* w, const char* column)
    {
        // A container of its own, so the value is read from the file on disk and not from objects
        // the shared context already holds.
        auto reread = WallpaperData::makeContainer();
        if (!reread.ok())
            return QStringLiteral("?");
        auto rows = reread.value()->mainContext().fetch<Wallpaper>();
        for (const Wallpaper* r : rows.value())
            if (r->id() == w->id()) {
                // Any column name other than "localFileURL" reads generatedVideoURL.
                const auto url = QString::fromLatin1(column) == QLatin1String("localFileURL") ? r->localFileURL() : r->generatedVideoURL();
                // An unset URL gives an empty string. A missing row gives "no row" and a container
                // that cannot be opened gives "?", so neither case can pass as unset.
                return url ? url->toString() : QString();
            }
        return QStringLiteral("no row");
    }
};

TEST_F(LibraryLocalCopyTest, ACopyArrivesOnceIsCheckedAndIsRecorded)
{
    ASSERT_TRUE(MediaFixtures::makeTestVideo(src("clip.mp4"), 320, 240, 10, 1.0));
    const std::string body = readAll(src("clip.mp4"));
    ASSERT_GT(body.size(), 4000u);
    HttpTestServer server;
    ScopedEnv marketHere("MARKET_API_BASE", (server.baseUrl() + "/api").toUtf8()); // its media may come from here
    // The path ends in ".MP4" in capitals, and the expected file name below keeps that spelling,
    // so the copy takes its extension as the address writes it.
    server.on("/media/clip.MP4", [&body](const HttpTestServer::Request&) {
        Response r;
        r.contentType = "video/mp4";
        r.contentLength = static_cast<long long>(body.size());
        r.producer = [&body](HttpTestServer::Sink& sink) {
            // Adding 1 makes four pieces always cover the body. For a 4001-byte body each piece is
            // 1001 bytes, written at offsets 0, 1001, 2002 and 3003, and the last one carries the
            // remaining 998, with 100 ms after each.
            const size_t piece = body.size() / 4 + 1;
            for (size_t at = 0; at < body.size(); at += piece)
                if (!sink.write(std::string_view(body).substr(at, piece)) || !sink.sleep(100))
                    return false;
            return true;
        };
        return r;
    });
    Wallpaper* video = add(QStringLiteral("remote video"), server.url(QStringLiteral("/media/clip.MP4")));

    std::vector<double> progress;
    auto first = copy(video, &progress);
    ASSERT_TRUE(first.ok()) << first.error().description.toStdString();
    // The copy is named after the record's UUID, upper-cased and without braces, followed by the
    // extension from the address.
    const QString expected = folder + QLatin1Char('/') + video->id().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".MP4");
    EXPECT_EQ(first.value().toLocalFile(), expected);
    EXPECT_EQ(QFileInfo(expected).size(), qint64(body.size()));
    EXPECT_EQ(video->localFileURL(), first.value());
    // The copy serves as both the record's local file and its generated video.
    EXPECT_EQ(video->generatedVideoURL(), first.value());
    EXPECT_EQ(stored(video, "localFileURL"), first.value().toString()) << "the library saved it";
    EXPECT_EQ(stored(video, "generatedVideoURL"), first.value().toString());
    ASSERT_TRUE(video->previewURL().has_value());
    EXPECT_TRUE(QFileInfo(video->previewURL()->toLocalFile()).isFile()) << "a video gets its frame as preview";
    // The body arrives in four paced pieces, so at least one fraction below 1 must come before the
    // final 1.0.
    ASSERT_GE(progress.size(), 2u);
    EXPECT_LT(progress.front(), 1.0);
    EXPECT_DOUBLE_EQ(progress.back(), 1.0);

    // The copy on disk is given again without asking the server.
    progress.clear();
    auto second = copy(video, &progress);
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second.value(), first.value());
    // A copy already on disk reports a single 1.0, and the server still counts only the first
    // request.
    EXPECT_EQ(progress, std::vector<double>{1.0});
    EXPECT_EQ(server.requestCount("/media/clip.MP4"), 1);
}

// What an import refuses, a local copy refuses too: the reason comes back, nothing stays in the
// library's folder and the record stays as it was. (A refused address: the next test.)
TEST_F(LibraryLocalCopyTest, WhatAnImportRefusesLeavesNoFileAndNoChange)
{
    HttpTestServer server;
    ScopedEnv marketHere("MARKET_API_BASE", (server.baseUrl() + "/api").toUtf8()); // its media may come from here
    server.on("/huge.mp4", [](const auto&) {
        Response out;
        out.contentType = "video/mp4";
        // The declared length is one byte over the limit, but the producer sends only 64 KiB and
        // then pauses. The bytes received never reach the limit, so the refusal rests on the
        // declared length.
        out.contentLength = Library::marketplaceFileLimit + 1;
        out.producer = [](HttpTestServer::Sink& sink) { return sink.write(std::string(65536, '\0')) && sink.sleep(2000); };
        return out;
    });
    // A real 404 status, then an HTML page served for a .png, then 8 KiB of one repeated byte
    // served for an .mp4: content that does not match its extension.
    server.on("/gone.jpg", [](const auto&) { return Response::text("<html>404</html>", 404); });
    server.on("/page.png", [](const auto&) { return Response::text("<html>not a picture</html>"); });
    server.on("/page.mp4", [](const auto&) { return Response::text(std::string(8192, 'v')); });
    // Each case names a substring that must appear in the refusal's description.
    const struct {
        const char* name;
        const char* path;
        const char* reason;
    } cases[] = {
        {"larger than the limit", "/huge.mp4", "larger than"},
        {"404", "/gone.jpg", "404"},
        {"a page stored as a picture", "/page.png", "image"},
        {"noise stored as a video", "/page.mp4", "video"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case adds a new record. Refused copies do not remove it, so the row count below
        // equals the number of cases.
        Wallpaper* w = add(QString::fromUtf8(c.name), server.url(QString::fromUtf8(c.path)));
        auto result = copy(w);
        ASSERT_FALSE(result.ok());
        EXPECT_TRUE(result.error().description.contains(QString::fromUtf8(c.reason))) << result.error().description.toStdString();
        EXPECT_FALSE(w->localFileURL().has_value());
        EXPECT_FALSE(w->generatedVideoURL().has_value());
        EXPECT_FALSE(w->previewURL().has_value());
        EXPECT_EQ(stored(w, "localFileURL"), QString());
    }
    // Hidden files count too, so a partial download under a dotted name would fail this check.
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files | QDir::Hidden).isEmpty()) << QDir(folder).entryList(QDir::Files).join(',').toStdString();
    EXPECT_EQ(rows(), int(std::size(cases)));
}

// Where a record's address leads is checked by the addresses its host is looked up to, not by how
// it is written: for a public marketplace no name of this machine gives a local copy or a picture,
// at the first hop or after a redirect, and the server there is asked nothing. A marketplace on
// this machine may bring its media from here.
TEST_F(LibraryLocalCopyTest, APublicMarketplacesMediaNeverComesFromThisMachineByAnyName)
{
    ASSERT_TRUE(MediaFixtures::makeSolidImage(src("still.png"), Qt::red, 16, 8));
    // Two servers on this machine. `web` is only a first hop that redirects to `here`.
    HttpTestServer web, here; // `here`: another port of this machine
    here.on("/still.png", [image = readAll(src("still.png"))](const auto&) {
        Response r = Response::text(image);
        r.contentType = "image/png";
        return r;
    });
    // This machine by its own name when it has one that leads here, else by "localhost".
    const QString alias = loopbackAlias();
    // Falls back to "localhost" when the machine has no name of its own that leads here.
    const QString hereByName = QStringLiteral("http://%1:%2/still.png").arg(alias.isEmpty() ? QStringLiteral("localhost") : alias).arg(here.port());
    web.on("/moved.png", [&](const auto&) { return Response::redirect(hereByName.toStdString()); });
    // The same file reached four ways: by the machine's name, by "localhost", by the server's own
    // address, and through a redirect from the other server.
    QList<QUrl> addresses = {QUrl(hereByName), QUrl(QStringLiteral("http://localhost:%1/still.png").arg(here.port())),
                             here.url("/still.png"), web.url("/moved.png")};
    {
        ScopedEnv publicBase("MARKET_API_BASE", "https://market.example/api");
        for (const QUrl& address : addresses) {
            SCOPED_TRACE(address.toString().toStdString());
            // Each address gets a record of its own, and both a copy and a picture fetch must fail
            // for it.
            Wallpaper* w = add(QStringLiteral("remote"), address);
            EXPECT_FALSE(copy(w).ok());
            EXPECT_FALSE(w->localFileURL().has_value());
            EXPECT_FALSE(picture(address).ok());
        }
        // The refusal has to come before any request is made, so both servers' request logs must
        // stay empty.
        EXPECT_TRUE(here.requests().empty()) << "this machine was asked for a public marketplace's media";
        EXPECT_TRUE(web.requests().empty()) << "the first hop leads here too";
        EXPECT_TRUE(QDir(folder).entryList(QDir::Files | QDir::Hidden).isEmpty()) << QDir(folder).entryList(QDir::Files).join(',').toStdString();
    }
    // With the marketplace base on this machine, the same by-name address is now allowed.
    ScopedEnv hereBase("MARKET_API_BASE", (here.baseUrl() + "/api").toUtf8());
    Wallpaper* w = add(QStringLiteral("remote"), QUrl(hereByName));
    const auto copied = copy(w);
    ASSERT_TRUE(copied.ok()) << copied.error().description.toStdString();
    // The redirect from `web` now leads to an allowed host, so the picture arrives.
    const auto fetched = picture(web.url("/moved.png"));
    ASSERT_TRUE(fetched.ok()) << fetched.error().description.toStdString();
    // One request from the copy and one from the picture fetch.
    EXPECT_EQ(here.requestCount("/still.png"), 2);
}
}
