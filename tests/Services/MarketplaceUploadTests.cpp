/*
 * Tests MarketplaceService's upload path: the multipart body builder, the requests sent before an
 * upload, how rejected uploads become Error values, retries, and the size limit. The fixture adds
 * handlers for the account, the account's own uploads and the upload endpoint, writes test files
 * into a temporary directory and builds an UploadRequest with fixed text fields. upload waits up
 * to 30 seconds because some bodies are large. boundaryOf reads the boundary from the sent
 * Content-Type header, so a test can rebuild the exact body the service should have produced and
 * compare bytes.
 */
#include "MarketplaceTestSupport.h"

#include <QFile>
#include <QTemporaryDir>

namespace {
using HTTPError = MarketplaceService::HTTPError;

class MarketplaceUploadTest : public MarketplaceTest {
protected:
    MarketplaceUploadTest()
    {
        // Account id 2, "someone", is not treated as exempt, so the own-uploads count request is
        // made before uploading.
        server.on("/api/me", [](const auto&) { return Response::json(R"({"id": 2, "username": "someone"})"); });
        server.on("/api/me/wallpapers", [](const auto&) { return Response::json(pageJson(1)); });
        // uploadStatus is atomic because the handler reads it while the test may change it.
        server.on("/api/wallpapers/upload", [this](const auto&) { return Response::json(R"({"id": 99})", uploadStatus); });
    }
    QString file(const QString& name, const QByteArray& content)
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(content);
        return path;
    }
    MarketplaceService::UploadRequest request(const QString& asset, std::optional<QString> preview = {})
    {
        MarketplaceService::UploadRequest r;
        r.title = "Aurora";
        r.description = "Green lights";
        r.tags = {"night", "sky"};
        r.htmlOverlay = "<div/>";
        r.cssOverlay = "";
        r.threeJSConfigJSON = "{}";
        r.assetFile = QUrl::fromLocalFile(asset);
        r.assetMimeType = "video/mp4";
        if (preview)
            r.previewImage = QUrl::fromLocalFile(*preview);
        return r;
    }
    Result<void> upload(const MarketplaceService::UploadRequest& r)
    {
        return await<void>([&](auto done) { service->uploadWallpaper(r, done); }, 30000);
    }
    static QString boundaryOf(const HttpTestServer::Request& req)
    {
        const std::string type = req.header("content-type");
        const std::string prefix = "multipart/form-data; boundary=";
        // rfind(prefix, 0) == 0 is a starts-with test; "multipart/form-data; boundary=Boundary-AB"
        // gives "Boundary-AB", any other form gives an empty string.
        return type.rfind(prefix, 0) == 0 ? QString::fromStdString(type.substr(prefix.size())) : QString();
    }

    QTemporaryDir dir;
    std::atomic<int> uploadStatus{200};
};

TEST_F(MarketplaceUploadTest, MultipartBodyMatchesTheFixtureByteForByte)
{
    // The explicit length 7 keeps the leading zero bytes that a C-string constructor would cut
    // off.
    const QString asset = file("clip.mp4", QByteArray("\x00\x01video", 7));
    const QString preview = file("p.png", "PNG");
    // Field values go out as they are, quotes and CRLF included, while names and filenames have
    // the double quote, CR and LF written as %22, %0D and %0A, so they cannot end the quoted value
    // or start a new header line.
    auto body = MarketplaceService::createCompressedMultipartBody(
        "Boundary-XYZ", {{"title", "A \"quoted\"\r\ntitle"}, {"tags", "night,sky"}, {"empty", ""}, {"na\"me\r\n", "v"}},
        {{"asset", "clip\".mp4\r\nX-Evil: 1", "video/mp4", QUrl::fromLocalFile(asset)}, {"preview", "p.png", "image/png", QUrl::fromLocalFile(preview)}});
    ASSERT_TRUE(body.ok());
    const QByteArray expected = QByteArray(
        "--Boundary-XYZ\r\n"
        "Content-Disposition: form-data; name=\"title\"\r\n"
        "\r\n"
        "A \"quoted\"\r\ntitle\r\n"
        "--Boundary-XYZ\r\n"
        "Content-Disposition: form-data; name=\"tags\"\r\n"
        "\r\n"
        "night,sky\r\n"
        "--Boundary-XYZ\r\n"
        "Content-Disposition: form-data; name=\"empty\"\r\n"
        "\r\n"
        "\r\n"
        "--Boundary-XYZ\r\n"
        "Content-Disposition: form-data; name=\"na%22me%0D%0A\"\r\n"
        "\r\n"
        "v\r\n"
        "--Boundary-XYZ\r\n"
        "Content-Disposition: form-data; name=\"asset\"; filename=\"clip%22.mp4%0D%0AX-Evil: 1\"\r\n"
        "Content-Type: video/mp4\r\n"
        "\r\n") + QByteArray("\x00\x01video", 7) + QByteArray("\r\n"
        "--Boundary-XYZ\r\n"
        "Content-Disposition: form-data; name=\"preview\"; filename=\"p.png\"\r\n"
        "Content-Type: image/png\r\n"
        "\r\n"
        "PNG\r\n"
        "--Boundary-XYZ--\r\n");
    // The body is a seekable device: its size is the full length up front, and a read after
    // seek(5) must give the same ten bytes as the whole buffer.
    QIODevice& device = *body.value();
    EXPECT_EQ(device.size(), expected.size());
    EXPECT_EQ(device.readAll(), expected);
    ASSERT_TRUE(device.seek(5));
    EXPECT_EQ(device.read(10), expected.mid(5, 10));

    // A file part whose file does not exist makes building fail instead of giving a device.
    const auto missing = MarketplaceService::createCompressedMultipartBody("B", {}, {{"asset", "x", "video/mp4", QUrl::fromLocalFile(dir.filePath("none"))}});
    EXPECT_FALSE(missing.ok());
}

TEST_F(MarketplaceUploadTest, UploadSendsAllPartsAfterTheLimitCheck)
{
    setToken("secret");
    // Listing one own upload fills the cached count that the upload's limit check can use;
    // waitUntil waits for that cache to read 1.
    service->listMyWallpapers(1, 1, [](auto) {});
    ASSERT_TRUE(waitUntil([&] { return service->cachedMyUploadsCount() == 1; }));
    server.clearRequests();

    const QString asset = file("clip.mp4", QByteArray(5000, 'v'));
    ASSERT_TRUE(upload(request(asset)).ok());

    const auto requests = server.requests();
    std::vector<std::string> paths;
    for (const auto& r : requests)
        if (r.path != "/api/health")
            paths.push_back(r.path);
    // The account check comes first, then the own-uploads count with page=1&limit=1, and only then
    // the upload.
    EXPECT_EQ(paths, (std::vector<std::string>{"/api/me", "/api/me/wallpapers", "/api/wallpapers/upload"}));
    EXPECT_EQ(server.lastRequest("/api/me/wallpapers").rawQuery, "page=1&limit=1");
    const auto sent = server.lastRequest("/api/wallpapers/upload");
    EXPECT_EQ(sent.header("authorization"), "Bearer secret");
    EXPECT_EQ(sent.header("accept"), "application/json");
    const QString boundary = boundaryOf(sent);
    ASSERT_TRUE(boundary.startsWith("Boundary-"));
    // The boundary is "Boundary-" (9 characters) plus a 36-character UUID in upper case.
    EXPECT_EQ(boundary.size(), 9 + 36);
    EXPECT_EQ(boundary.mid(9), boundary.mid(9).toUpper());
    // Rebuilt with the sent boundary: tags are joined with commas, threeJSConfigJSON goes out as
    // the field threeJSConfig, and no preview part is added when previewImage is unset.
    auto expected = MarketplaceService::createCompressedMultipartBody(
        boundary,
        {{"title", "Aurora"}, {"description", "Green lights"}, {"tags", "night,sky"}, {"htmlOverlay", "<div/>"}, {"cssOverlay", ""}, {"threeJSConfig", "{}"}},
        {{"asset", "clip.mp4", "video/mp4", QUrl::fromLocalFile(asset)}});
    EXPECT_EQ(QByteArray::fromStdString(sent.body), expected.value()->readAll());
    EXPECT_EQ(service->cachedMyUploadsCount(), 0);
}

TEST_F(MarketplaceUploadTest, ExemptAccountSkipsTheOwnUploadsRequestAndFailuresThereDoNotStopIt)
{
    // Account id 1 named "Corvana" is exempt: the own-uploads request is skipped and the optional
    // preview part is sent.
    server.on("/api/me", [](const auto&) { return Response::json(R"({"id": 1, "username": "Corvana"})"); });
    const QString asset = file("a.mp4", "x");
    ASSERT_TRUE(upload(request(asset, file("p.png", "png"))).ok());
    EXPECT_EQ(server.requestCount("/api/me/wallpapers"), 0);
    EXPECT_NE(server.lastRequest("/api/wallpapers/upload").body.find("name=\"preview\"; filename=\"p.png\""), std::string::npos);

    service->clearMemoryCache();
    // Both lookups now fail with 404, yet the upload still goes out; the own-uploads request is
    // tried once.
    server.on("/api/me", [](const auto&) { return Response::json("{}", 404); });
    server.on("/api/me/wallpapers", [](const auto&) { return Response::json("{}", 404); });
    service->recordSuccess();
    ASSERT_TRUE(upload(request(asset)).ok());
    EXPECT_EQ(server.requestCount("/api/me/wallpapers"), 1);
    EXPECT_EQ(server.requestCount("/api/wallpapers/upload"), 2);
}

TEST_F(MarketplaceUploadTest, RejectionsCarryTheServersMessage)
{
    const QString asset = file("a.mp4", "x");
    struct Case {
        int status;
        std::string body;
        Error expected;
    };
    // A string message wins; a non-string message falls back to a string detail; a body that is
    // not a JSON object gives a bare status; 401 always maps to unauthorized; a 422 detail list
    // joins each entry's msg with "; " and skips entries without one.
    const Case cases[] = {
        {403, R"({"message": "Quota reached"})", HTTPError::makeBadStatusDetail(403, "Quota reached")},
        {403, R"({"message": 5, "detail": "Banned"})", HTTPError::makeBadStatusDetail(403, "Banned")},
        {403, "plain words", HTTPError::makeBadStatus(403)},
        {413, R"(["message"])", HTTPError::makeBadStatus(413)},
        {401, R"({"message": "x"})", HTTPError::make(HTTPError::unauthorized)},
        {422, R"({"detail": [{"loc": ["body", "title"], "msg": "Title is required"}, {"msg": "Tags must be words"}, {"loc": []}]})",
         HTTPError::makeBadStatusDetail(422, "Title is required; Tags must be words")},
    };
    for (const Case& c : cases) {
        // Re-registered each pass; the handler holds c by reference, which stays valid for that
        // pass.
        server.on("/api/wallpapers/upload", [&](const auto&) { return Response::json(c.body, c.status); });
        const auto result = upload(request(asset));
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), c.expected);
        service->recordSuccess();
    }
}

TEST_F(MarketplaceUploadTest, AnAnswerLostAfterTheBodyWentOutIsNeverSentAgain)
{
    // The server takes the whole upload and drops the connection instead of answering: it may
    // have stored it, so a second copy must not be sent.
    std::atomic<int> calls{0};
    server.on("/api/wallpapers/upload", [&](const auto&) {
        ++calls;
        Response lost;
        lost.resetConnection = true;
        return lost;
    });
    // 200000 bytes make the request large enough that the whole body is sent before the connection
    // is reset.
    const auto result = upload(request(file("a.mp4", QByteArray(200000, 'v'))));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().description, "The upload may have reached the server; check your uploads before trying again.");
    EXPECT_EQ(calls.load(), 1);
    // No recorded sleep means no retry was even scheduled.
    EXPECT_TRUE(sleeps.isEmpty());
}

TEST_F(MarketplaceUploadTest, EachAttemptUsesANewBoundary)
{
    std::atomic<int> calls{0};
    // The first attempt gets 500 and the second 200, so exactly one retry happens.
    server.on("/api/wallpapers/upload", [&](const auto&) { return Response::json("{}", calls++ == 0 ? 500 : 200); });
    ASSERT_TRUE(upload(request(file("a.mp4", "x"))).ok());
    std::vector<QString> boundaries;
    for (const auto& r : server.requests())
        if (r.path == "/api/wallpapers/upload")
            boundaries.push_back(boundaryOf(r));
    ASSERT_EQ(boundaries.size(), 2u);
    EXPECT_NE(boundaries[0], boundaries[1]);
    // The retry follows a single 0.2 second sleep, and its body is built again with a fresh
    // boundary.
    EXPECT_EQ(sleeps, QList<double>{0.2});
}

TEST_F(MarketplaceUploadTest, SizeLimitAndMissingFileFailBeforeAnyRequest)
{
    const QString big = dir.filePath("big.mp4");
    {
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // One byte over the limit.
        ASSERT_TRUE(f.resize(MarketplaceService::uploadSizeLimit + 1)); // sparse: no disk used
    }
    const auto tooLarge = upload(request(big));
    EXPECT_EQ(tooLarge.error(), HTTPError::makeBadStatusDetail(413, "File too large (max 110 MB)"));
    EXPECT_EQ(tooLarge.error().description, "HTTP 413: File too large (max 110 MB)");
    const auto missing = upload(request(dir.filePath("nothing.mp4")));
    ASSERT_FALSE(missing.ok());
    // A missing asset file gives an error in domain "NSCocoaErrorDomain".
    EXPECT_EQ(missing.error().domain, "NSCocoaErrorDomain");
    // Neither failure sends any request, not even the account check or a health probe.
    EXPECT_TRUE(server.requests().empty());

    {
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // Shrinking to exactly the limit makes the file acceptable.
        ASSERT_TRUE(f.resize(MarketplaceService::uploadSizeLimit));
    }
    ASSERT_TRUE(upload(request(big)).ok());
    // The sent body is larger than the file because the multipart headers and text fields add
    // bytes.
    EXPECT_GT(server.lastRequest("/api/wallpapers/upload").bodySize, MarketplaceService::uploadSizeLimit);
}
}
