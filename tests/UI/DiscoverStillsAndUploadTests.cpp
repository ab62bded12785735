// The Discover tab's Wallhaven stills and the upload of a library wallpaper, against loopback
// servers ("WALLHAVEN_API_BASE", MARKET_API_BASE) with the real store.
#include "DiscoverFixtures.h"

#include "Platform/NotificationCenter.h"
#include "Services/PreviewHelper.h"
#include "UI/Discover/DiscoverStills.h"
#include "UI/Discover/DiscoverUploadForm.h"
#include "Utilities/NotificationNames.h"
#include "support/MediaFixtures.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QRegularExpression>
#include <QTest>
#include <gtest/gtest.h>

namespace {
// Returns an empty array when the file cannot be opened, so a missing fixture file shows up later
// as an empty body rather than as an error here.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Each search result is built by `result`, `answerWith` serves pages of them, `settle` waits for
// loading to end, and `queries` reads back what the stills model actually asked for; `server`
// comes from DiscoverTest.
class DiscoverStillsSearch : public DiscoverTest {
protected:
    // A result whose full image is served at /full/<id>.<ext> (no extension when `ext` is empty).
    QJsonObject result(const QString& id, const QString& ext = QStringLiteral("jpg")) const
    {
        // For id "p1n0" the full image is <base>/full/p1n0.jpg; an empty `ext` gives
        // <base>/full/p1n0, which lets the import test cover a picture URL with no extension.
        const QString path = server.baseUrl() + "/full/" + id + (ext.isEmpty() ? QString() : "." + ext);
        const QString thumb = server.baseUrl() + "/thumb/" + id + ".png";
        // Only the id and the three URLs vary; the size is always 16 × 8 and `file_type` is always
        // image/png, whatever extension the path carries.
        return QJsonObject{{"id", id}, {"url", "https://w.example/w/" + id}, {"short_url", "https://w.example/" + id},
                           {"category", "general"}, {"purity", "sfw"}, {"source", ""}, {"created_at", "2024-01-01 10:00:00"},
                           {"dimension_x", 16}, {"dimension_y", 8}, {"resolution", "16x8"}, {"ratio", "2"},
                           {"file_size", 100}, {"file_type", "image/png"}, {"path", path}, {"views", 5}, {"favorites", 1},
                           {"colors", QJsonArray{"#000000"}},
                           {"thumbs", QJsonObject{{"large", thumb}, {"original", thumb}, {"small", thumb}}}};
    }
    // `count(page)` decides how many results each page holds. Ids encode page and index ("p2n3" is
    // the fourth item of page 2), so items never repeat across pages.
    void answerWith(std::function<int(int page)> count)
    {
        server.on("/wh/search", [this, count](const HttpTestServer::Request& r) {
            // The model must always send a numeric `page`; std::stoi throws on a missing or
            // non-numeric value.
            const int page = std::stoi(r.queryValue("page"));
            QJsonArray data;
            for (int i = 0; i < count(page); ++i)
                data.append(result(QStringLiteral("p%1n%2").arg(page).arg(i)));
            // The meta always claims last_page 9 and total 200, so when the model stops paging
            // after a short page, it has decided from the page size and not from this meta.
            return Response::json(QJsonDocument(QJsonObject{{"data", data}, {"meta", QJsonObject{{"current_page", 1}, {"last_page", 9}, {"per_page", 24}, {"total", 200}}}}).toJson().toStdString());
        });
    }
    // Returns false if loading is still on after 15 s; callers ASSERT on it so a hung load stops
    // the test instead of checking stale state.
    bool settle(DiscoverStills& stills) { return waitUntil([&] { return !stills.isLoadingStatic(); }, 15000); }
    // Collects the full request targets (path plus query string) of /wh/search in arrival order,
    // so index 0 is the first search made.
    std::vector<std::string> queries() const
    {
        std::vector<std::string> list;
        for (const auto& r : server.requests())
            if (r.path == "/wh/search")
                list.push_back(r.target);
        return list;
    }
    // Sends the stills model's Wallhaven calls to /wh on the loopback server, which is where
    // `answerWith` listens.
    ScopedEnv wallhaven{"WALLHAVEN_API_BASE", (server.baseUrl() + "/wh").toUtf8()};
};

// Empty or whitespace-only text with no chip falls back to "landscape"; only the ends of the text
// are trimmed, so "a  b" keeps its inner double space; a chip is appended after the text with one
// space.
TEST(DiscoverStillRules, QueryJoinsTrimmedTextAndChip)
{
    struct Case {
        QString text;
        QSet<QString> chips;
        QString query;
    } cases[] = {
        {"", {}, "landscape"}, {"   \n", {}, "landscape"}, {" night ", {"city"}, "night city"},
        {"", {"ocean"}, "ocean"}, {"a  b", {}, "a  b"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DiscoverStills::staticQuery(c.text, c.chips), c.query);
}

TEST(DiscoverUploadRules, MimeTypesAndTags)
{
    // Matching ignores case ("M4V", "JPG" and "MOV" map like their lowercase forms); unknown and
    // empty extensions both give application/octet-stream.
    const std::pair<const char*, const char*> mimes[] = {
        {"mp4", "video/mp4"}, {"M4V", "video/mp4"}, {"MOV", "video/quicktime"}, {"webm", "video/webm"}, {"png", "image/png"},
        {"JPG", "image/jpeg"}, {"jpeg", "image/jpeg"}, {"heic", "image/heic"}, {"gif", "image/gif"},
        {"tiff", "application/octet-stream"}, {"", "application/octet-stream"}};
    for (const auto& [ext, mime] : mimes)
        EXPECT_EQ(DiscoverUploadForm::mimeType(ext), mime) << ext;
    // Each piece is trimmed and empty pieces (",," and the trailing " ,") are dropped, so five
    // commas yield three tags.
    EXPECT_EQ(DiscoverUploadForm::splitTags(" nature, landscape,, 4k , ,"), (QStringList{"nature", "landscape", "4k"}));
    EXPECT_TRUE(DiscoverUploadForm::splitTags("").isEmpty());
}

// Page 1 is full (24 items), so more may follow; page 2 holds 23, one short of a full page, and
// paging stops there with 24 + 23 = 47 items.
TEST_F(DiscoverStillsSearch, SearchesPagesByTextAndChipAndEndsBelow24)
{
    answerWith([](int page) { return page == 1 ? 24 : 23; });
    DiscoverStills stills;
    stills.loadStaticWallpapers(true);
    ASSERT_TRUE(settle(stills));
    ASSERT_EQ(queries().size(), 1u);
    // With no text and no chip, the first query carries the fixed filter parameters, page 1 and
    // the "landscape" fallback.
    EXPECT_EQ(queries()[0], "/wh/search?categories=111&purity=100&sorting=toplist&order=desc&page=1&q=landscape");
    EXPECT_EQ(stills.premiumStaticWallpapers().size(), 24);
    EXPECT_TRUE(stills.canLoadMoreStatic());
    // Loading more appends page 2 to the existing list instead of replacing it.
    stills.loadMoreStatic();
    ASSERT_TRUE(settle(stills));
    EXPECT_EQ(stills.premiumStaticWallpapers().size(), 47);
    EXPECT_FALSE(stills.canLoadMoreStatic());
    EXPECT_NE(queries()[1].find("page=2"), std::string::npos);

    // Changing the text and toggling a chip start a fresh search without an explicit submit; the
    // settle below waits for it.
    stills.setStaticSearchText(QStringLiteral(" night "));
    stills.toggleStaticCategory(QStringLiteral("city"));
    ASSERT_TRUE(settle(stills));
    // The query restarts at page 1, and the space between text and chip is sent percent-encoded as
    // %20.
    EXPECT_NE(queries().back().find("page=1&q=night%20city"), std::string::npos) << queries().back();
    // A new search replaces the 47 paged items with its own first page of 24.
    EXPECT_EQ(stills.premiumStaticWallpapers().size(), 24);
    stills.toggleStaticCategory(QStringLiteral("city")); // the chosen chip again: no chip
    ASSERT_TRUE(settle(stills));
    EXPECT_NE(queries().back().find("q=night"), std::string::npos);
    EXPECT_EQ(queries().back().find("city"), std::string::npos);
}

TEST_F(DiscoverStillsSearch, ANewerSearchDropsTheOlderAnswerAndFailuresEndPaging)
{
    std::atomic<bool> slowAnswerSent{false};
    // The q value picks the answer: "broken" gets unparsable JSON with status 200, "busy" gets
    // HTTP 429, "slow" gets valid data delayed by 800 ms, anything else gets three results at
    // once.
    server.on("/wh/search", [this, &slowAnswerSent](const HttpTestServer::Request& r) {
        QJsonArray data;
        const bool slow = r.queryValue("q") == "slow";
        for (int i = 0; i < 3; ++i)
            data.append(result(QString::fromStdString(r.queryValue("q")) + QString::number(i)));
        Response response = Response::json(QJsonDocument(QJsonObject{{"data", data}, {"meta", QJsonObject{{"current_page", 1}, {"last_page", 9}, {"per_page", 24}, {"total", 200}}}}).toJson().toStdString());
        if (r.queryValue("q") == "broken")
            response = Response::json("{oops", 200);
        if (r.queryValue("q") == "busy")
            response = Response::json("{}", 429);
        if (slow) {
            // Late, and telling when it has gone out.
            response.producer = [&slowAnswerSent, body = response.body](HttpTestServer::Sink& sink) {
                const bool sent = sink.sleep(800) && sink.write(body);
                slowAnswerSent = true;
                return sent;
            };
            // The length is declared from the prepared body because the producer writes that body
            // later, on its own schedule.
            response.contentLength = (long long)response.body.size();
        }
        return response;
    });
    DiscoverStills stills;
    // Two searches are submitted back to back; "fast" is the newer one and answers at once, while
    // "slow" answers 800 ms later.
    stills.setStaticSearchText("slow");
    stills.submitStaticSearch();
    stills.setStaticSearchText("fast");
    stills.submitStaticSearch();
    ASSERT_TRUE(settle(stills));
    // The slow answer arrives and lands nowhere.
    ASSERT_TRUE(waitUntil([&] { return slowAnswerSent.load(); }, 15000));
    // Extra time for the late response to be received and handled by the event loop before
    // checking that it changed nothing.
    QTest::qWait(300);
    // Exactly the three "fast" items remain; had the slow answer been accepted, the URLs below
    // would contain /full/slow.
    ASSERT_EQ(stills.premiumStaticWallpapers().size(), 3);
    for (const auto& item : stills.premiumStaticWallpapers())
        EXPECT_TRUE(item.imageUrl.contains("/full/fast")) << item.imageUrl.toStdString();
    EXPECT_FALSE(stills.isLoadingStatic());

    // Invalid JSON and a 429 status must end the same way: an empty list, no further paging, and
    // an error carrying the common prefix.
    for (const char* failing : {"broken", "busy"}) {
        stills.setStaticSearchText(failing);
        stills.submitStaticSearch();
        ASSERT_TRUE(settle(stills));
        EXPECT_TRUE(stills.premiumStaticWallpapers().isEmpty()) << failing;
        EXPECT_FALSE(stills.canLoadMoreStatic()) << failing;
        ASSERT_TRUE(stills.staticError().has_value()) << failing;
        EXPECT_TRUE(stills.staticError()->startsWith("Static wallpapers could not be loaded: ")) << stills.staticError()->toStdString();
    }
    stills.setStaticSearchText("fast");
    stills.submitStaticSearch();
    // The error is cleared as soon as the new search is submitted, before its answer arrives.
    EXPECT_FALSE(stills.staticError().has_value()) << "a new load clears it";
    ASSERT_TRUE(settle(stills));
    EXPECT_FALSE(stills.staticError().has_value());
}

TEST_F(DiscoverStillsSearch, ImportsAStillAndReportsTheOutcome)
{
    const QString png = home.path() + "/still.png";
    ASSERT_TRUE(MediaFixtures::makeSolidImage(png, Qt::red, 16, 8));
    const QByteArray image = readAll(png);
    // The "ok" result is built with an empty extension, so its picture is served from /full/ok as
    // PNG bytes with a URL that names no type.
    server.on("/full/ok", [image](const auto&) {
        Response response = Response::text(image.toStdString());
        response.contentType = "image/png";
        return response;
    });
    // The "gone" result uses the default jpg extension and gets a 404.
    server.on("/full/gone.jpg", [](const auto&) { return Response::text("no", 404); });
    int changes = 0;
    QObject observer;
    // Every wallpapersChanged post is counted; only the successful import should add to it.
    NotificationCenter::defaultCenter().addObserver(NotificationNames::wallpapersChanged, &observer,
                                                    [&](const Notification&) { ++changes; });
    DiscoverStills stills;
    auto importOne = [&](const QJsonObject& json) {
        // The scraped item takes only id, url, path, category and resolution from the JSON; the
        // dimensions are always set to 16 × 8.
        const auto item = WallhavenService::ScrapedWallpaper::from([&] {
            WallhavenService::WallpaperData data;
            data.id = json["id"].toString();
            data.url = json["url"].toString();
            data.path = json["path"].toString();
            data.category = json["category"].toString();
            data.resolution = json["resolution"].toString();
            data.dimensionX = 16;
            data.dimensionY = 8;
            return data;
        }());
        std::optional<bool> outcome;
        // `outcome` stays empty until the completion runs; after 15 s a missing outcome has
        // already failed the EXPECT, and value_or turns it into false.
        stills.importStaticWallpaper(item, [&](bool success) { outcome = success; });
        EXPECT_TRUE(waitUntil([&] { return outcome.has_value(); }, 15000));
        return outcome.value_or(false);
    };
    EXPECT_TRUE(importOne(result("ok", "")));
    EXPECT_FALSE(importOne(result("gone")));
    QJsonObject local = result("x");
    local["path"] = QStringLiteral("file:///etc/hostname");
    EXPECT_FALSE(importOne(local));
    // Of the three imports, only the downloaded PNG counts as a change.
    EXPECT_EQ(changes, 1);
    const QStringList files = QDir(folder).entryList(QDir::Files, QDir::Name);
    ASSERT_EQ(files.size(), 1) << files.join(",").toStdString(); // so small, it is its own preview
    EXPECT_TRUE(files[0].endsWith(".jpg")) << files[0].toStdString(); // no extension: saved as jpg
    // Reads the store directly with the sqlite3 tool; ordering by dateAdded keeps the output
    // stable even if more rows were present.
    const ProcessResult rows = runProcess("sqlite3", {home.supportFolder() + "/WallpaperData.sqlite",
                                                      "SELECT title, category, localFileURL IS NOT NULL FROM Wallpaper ORDER BY dateAdded"});
    // The category stored from the result's "general" reads back as "General", and the row has a
    // local file URL.
    EXPECT_EQ(QString::fromUtf8(rows.out).trimmed(), "#wok|General|1") << "a failed download leaves no entry";
}

// A Wallhaven result may name any address for its picture. When Wallhaven itself is elsewhere, a
// picture whose host leads to this machine (by its address or a name of it) is never fetched: the
// import fails before that server is asked anything, and nothing is kept. With Wallhaven on this
// machine, the same picture comes.
TEST_F(DiscoverStillsSearch, AStillFromAWallhavenElsewhereNeverComesFromThisMachine)
{
    const QString png = home.path() + "/still.png";
    ASSERT_TRUE(MediaFixtures::makeSolidImage(png, Qt::red, 16, 8));
    // A second loopback server on another port stands in for a picture host on this machine,
    // separate from the fixture's Wallhaven server.
    HttpTestServer local; // another port of this machine
    local.on("/still.png", [image = readAll(png)](const auto&) {
        Response response = Response::text(image.toStdString());
        response.contentType = "image/png";
        return response;
    });
    DiscoverStills stills;
    auto importFrom = [&](const QString& address) {
        WallhavenService::WallpaperData data;
        data.id = QStringLiteral("w1");
        data.url = QStringLiteral("https://w.example/w/w1");
        data.path = address;
        data.dimensionX = 16;
        data.dimensionY = 8;
        std::optional<bool> outcome;
        stills.importStaticWallpaper(WallhavenService::ScrapedWallpaper::from(data), [&](bool success) { outcome = success; });
        EXPECT_TRUE(waitUntil([&] { return outcome.has_value(); }, 15000));
        return outcome.value_or(false);
    };
    // Naming the host "localhost" checks that names leading to this machine are refused, not only
    // numeric loopback addresses.
    const QString byName = QStringLiteral("http://localhost:%1/still.png").arg(local.port());
    {
        // Inside this block Wallhaven points at an outside host, so both the by-name and the
        // by-address picture must fail without any request reaching `local`.
        ScopedEnv elsewhere{"WALLHAVEN_API_BASE", "https://wallhaven.example/api/v1"};
        EXPECT_FALSE(importFrom(byName));
        EXPECT_FALSE(importFrom(local.url("/still.png").toString()));
        EXPECT_EQ(local.requestCount("/still.png"), 0);
        EXPECT_TRUE(QDir(folder).entryList(QDir::Files).isEmpty());
    }
    // Back under the fixture's loopback Wallhaven, the same by-name address is fetched once and
    // the import succeeds.
    EXPECT_TRUE(importFrom(byName)); // the fixture's Wallhaven is on this machine
    EXPECT_EQ(local.requestCount("/still.png"), 1);
}

class DiscoverUpload : public DiscoverTest {
protected:
    void SetUp() override
    {
        DiscoverTest::SetUp();
        // The upload's scratch folders are counted in a temporary folder of this test's own, since
        // other tests running at the same time make theirs in the system's.
        previousTemp = qgetenv("TMPDIR");
        // QFile::encodeName converts the path to the file system's 8-bit encoding that environment
        // variables hold.
        qputenv("TMPDIR", QFile::encodeName(scratch.path()));
        // Every upload request is kept for inspection and answered with `uploadAnswer`, which a
        // test may change between uploads.
        server.on("/api/wallpapers/upload", [this](const HttpTestServer::Request& r) {
            uploads.push_back(r);
            return uploadAnswer;
        });
    }
    // Inserts and saves a library record with category General; `local` is the record's local copy
    // and `source` its remote origin, both absent unless given.
    Wallpaper* addRecord(const QString& title, const QUrl& image, std::optional<QUrl> local = std::nullopt,
                         std::optional<QUrl> source = std::nullopt, const QStringList& tags = {})
    {
        auto* w = new Wallpaper(title, image, "General", tags, std::nullopt, source, std::nullopt, std::nullopt, std::nullopt,
                                std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, local,
                                std::nullopt, std::nullopt, {}, std::nullopt);
        context().insert(w);
        EXPECT_TRUE(context().save().ok());
        return w;
    }
    // Returns whether the completion ran within 30 s, not whether the upload succeeded; callers
    // read the form's error and success state for that.
    bool upload(DiscoverUploadForm& form)
    {
        bool done = false;
        form.performUpload([&] { done = true; });
        return waitUntil([&] { return done; }, 30000);
    }
    // QDir::tempPath follows TMPDIR on Unix, so this lists only the upload scratch folders under
    // this test's redirected temporary folder.
    static QStringList attemptFolders()
    {
        return QDir(QDir::tempPath()).entryList({"corvana-upload-*"}, QDir::Dirs);
    }
    void TearDown() override
    {
        // TMPDIR is restored before the base teardown so later code sees the previous value.
        qputenv("TMPDIR", previousTemp);
        DiscoverTest::TearDown();
    }
    QTemporaryDir scratch;
    QByteArray previousTemp;
    std::vector<HttpTestServer::Request> uploads;
    // Unless a test changes it, the server accepts uploads with 201 and an empty JSON object.
    Response uploadAnswer = Response::json("{}", 201);
};

TEST_F(DiscoverUpload, SendsTheFormWithAPreviewAndLeavesNothingBehind)
{
    const QStringList before = attemptFolders();
    const QString photo = home.path() + "/photo.png";
    // A 1920 × 1080 image, so the preview below must be scaled down to 1280 × 720 and not just
    // copied.
    ASSERT_TRUE(MediaFixtures::makeSolidImage(photo, Qt::green, 1920, 1080));
    Wallpaper* w = addRecord("Photo", QUrl::fromLocalFile(photo), std::nullopt, QUrl("https://cdn.example/x.png"), {"a"});
    DiscoverViewModel model; // the tab, which owns the form and closes its sheet
    DiscoverUploadForm& form = *model.uploadForm();
    // Choosing a record fills the title and tags from it; the tag list {"a"} shows as "a".
    form.chooseUploadWallpaper(w);
    EXPECT_EQ(form.uploadTitle(), "Photo");
    EXPECT_EQ(form.uploadTags(), "a");
    form.setUploadTitle("My title");
    form.setUploadDescription("About it");
    // The tags are typed with spaces after the commas and sent joined without them, as split by
    // splitTags.
    form.setUploadTags("nature, landscape, 4k");
    model.setShowingUploadSheet(true);
    ASSERT_TRUE(upload(form));
    EXPECT_FALSE(form.uploadError().has_value()) << form.uploadError().value_or("").toStdString();
    EXPECT_TRUE(form.uploadSuccess());
    ASSERT_EQ(uploads.size(), 1u);
    const auto& request = uploads.front();
    EXPECT_EQ(request.method, "POST");
    // The boundary is "Boundary-" followed by 36 hex digits and dashes, the shape of a UUID
    // string.
    EXPECT_TRUE(QRegularExpression("^multipart/form-data; boundary=Boundary-[0-9A-Fa-f-]{36}$")
                    .match(QString::fromStdString(request.header("content-type")))
                    .hasMatch())
        << request.header("content-type");
    const std::string& body = request.body;
    // The overlay fields are sent empty, the three.js config as "{}", and the asset under the
    // local file's own name with the type taken from its extension.
    for (const char* part : {"name=\"title\"\r\n\r\nMy title\r\n", "name=\"description\"\r\n\r\nAbout it\r\n",
                             "name=\"tags\"\r\n\r\nnature,landscape,4k\r\n", "name=\"htmlOverlay\"\r\n\r\n\r\n",
                             "name=\"cssOverlay\"\r\n\r\n\r\n", "name=\"threeJSConfig\"\r\n\r\n{}\r\n",
                             "name=\"asset\"; filename=\"photo.png\"\r\nContent-Type: image/png",
                             "name=\"preview\"; filename=\"preview_"})
        EXPECT_NE(body.find(part), std::string::npos) << part;
    // The preview is a 1280 x 720 PNG.
    const size_t previewStart = body.find("\r\n\r\n", body.find("name=\"preview\"")) + 4;
    // Everything after the preview part's headers is taken, closing boundary included; the image
    // reader only needs the PNG header to report the size.
    QByteArray preview = QByteArray::fromStdString(body.substr(previewStart));
    QBuffer buffer(&preview);
    buffer.open(QIODevice::ReadOnly);
    EXPECT_EQ(QImageReader(&buffer, "png").size(), QSize(1280, 720));
    // The scratch folder made for the upload is gone, and the library's own file stays in place.
    EXPECT_EQ(attemptFolders(), before);
    EXPECT_TRUE(QFile::exists(photo));

    // Two seconds later the sheet closes with an empty form.
    ASSERT_TRUE(waitUntil([&] { return !model.showingUploadSheet(); }, 4000));
    EXPECT_EQ(form.selectedUploadWallpaper(), nullptr);
    EXPECT_TRUE(form.uploadTitle().isEmpty() && form.uploadTags().isEmpty() && form.uploadDescription().isEmpty());
    EXPECT_FALSE(form.uploadSuccess());
}

TEST_F(DiscoverUpload, FailuresShowTheirTextAndSendNothingTooLarge)
{
    const QStringList before = attemptFolders();
    DiscoverUploadForm form;
    // With nothing chosen, the upload still completes, carrying only the error text.
    ASSERT_TRUE(upload(form));
    EXPECT_EQ(form.uploadError(), "Please select a wallpaper from your library");

    // A downloaded item sends its local copy; its remote source is never read.
    const QString clip = home.path() + "/copy.mp4";
    ASSERT_TRUE(MediaFixtures::makeTestVideo(clip, 64, 48, 10, 1.5));
    // The record's image URL and source are remote, but it has a local copy at copy.mp4; only that
    // copy may be sent.
    form.chooseUploadWallpaper(addRecord("Clip", QUrl("https://cdn.example/c.mp4"), QUrl::fromLocalFile(clip), QUrl("https://cdn.example/c.mp4")));
    // A 422 answer with a JSON message is shown as "HTTP <status>: <message>".
    uploadAnswer = Response::json("{\"message\":\"bad\"}", 422);
    ASSERT_TRUE(upload(form));
    EXPECT_EQ(form.uploadError(), "HTTP 422: bad");
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_NE(uploads[0].body.find("filename=\"copy.mp4\"\r\nContent-Type: video/mp4"), std::string::npos);
    EXPECT_NE(uploads[0].body.find("name=\"preview\""), std::string::npos);

    // Over 110 MB: refused before any request.
    const QString big = home.path() + "/big.mov";
    {
        QFile file(big);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // 115343360 bytes is 110 × 1024 × 1024, so one byte more is just over the limit; resize
        // makes the file without writing its content.
        ASSERT_TRUE(file.resize(115343360 + 1));
    }
    form.chooseUploadWallpaper(addRecord("Big", QUrl::fromLocalFile(big)));
    ASSERT_TRUE(upload(form));
    EXPECT_EQ(form.uploadError(), "HTTP 413: File too large (max 110 MB)");
    // The count stays at 1: the oversize file was refused before any request.
    EXPECT_EQ(uploads.size(), 1u);

    // Nothing local at all: the file system's words.
    form.chooseUploadWallpaper(addRecord("Remote", QUrl("https://cdn.example/r.png")));
    ASSERT_TRUE(upload(form));
    EXPECT_EQ(form.uploadError(), "No such file or directory");
    EXPECT_EQ(uploads.size(), 1u);
    EXPECT_FALSE(form.isUploading());
    // None of the failures leave a scratch folder behind, and no upload is left running.
    EXPECT_EQ(attemptFolders(), before);
}

TEST(DiscoverPreviewHelper, StillPreviewsOfImagesAndVideos)
{
    QTemporaryDir dir;
    const QString wide = dir.filePath("wide.png");
    const QString tall = dir.filePath("tall.jpg");
    const QString clip = dir.filePath("clip.mp4");
    ASSERT_TRUE(MediaFixtures::makeSolidImage(wide, Qt::red, 1920, 1080));
    ASSERT_TRUE(MediaFixtures::makeSolidImage(tall, Qt::red, 300, 600));
    ASSERT_TRUE(MediaFixtures::makeTestVideo(clip, 64, 48, 10, 0.5));
    const QUrl out = QUrl::fromLocalFile(dir.filePath("out.png"));
    EXPECT_TRUE(PreviewHelper::writeImagePreview(QUrl::fromLocalFile(wide), out));
    // A 1920 × 1080 image is scaled to fit a 1280 × 720 box, keeping its 16:9 shape.
    EXPECT_EQ(QImageReader(out.toLocalFile()).size(), QSize(1280, 720));
    EXPECT_TRUE(PreviewHelper::writeImagePreview(QUrl::fromLocalFile(tall), out));
    // A 300 × 600 portrait is limited by the height: 720 high makes it 360 wide.
    EXPECT_EQ(QImageReader(out.toLocalFile()).size(), QSize(360, 720));
    EXPECT_TRUE(PreviewHelper::writeVideoSnapshot(QUrl::fromLocalFile(clip), out)); // 0.5 s: the 0.25 s frame
    EXPECT_EQ(QImageReader(out.toLocalFile()).size(), QSize(64, 48));
    // An image preview of a video file fails, and a snapshot of a missing video fails too.
    EXPECT_FALSE(PreviewHelper::writeImagePreview(QUrl::fromLocalFile(clip), out));
    EXPECT_FALSE(PreviewHelper::writeVideoSnapshot(QUrl::fromLocalFile(dir.filePath("missing.mp4")), out));
}
}
