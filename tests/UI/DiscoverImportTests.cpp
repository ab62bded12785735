// The Discover import against a loopback server: the record, the project, the files in the
// managed folder and what the store holds afterwards, read with sqlite3.
#include "DiscoverFixtures.h"

#include "Platform/NotificationCenter.h"
#include "Services/MarketImportDone.h"
#include "Utilities/NotificationNames.h"
#include "support/MediaFixtures.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace {
// Gives an empty array when the file cannot be opened, so a missing fixture ends up as an empty
// served body.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Adds helpers that list items, serve files, run an import to its end and read back the store and
// the managed folder that the library fixture provides.
class DiscoverImport : public DiscoverTest {
protected:
    // Lists `items` and waits for the model to have them.
    void list(DiscoverViewModel& model, const QJsonArray& items)
    {
        // The page body is built once, when the handler is registered, and captured by value, so
        // every request for the listing gets the same items.
        server.on("/api/wallpapers", [body = page(items)](const auto&) { return Response::json(body); });
        model.appear();
        // An ASSERT inside a void helper returns only from the helper, so the calling test goes on
        // even when the listing failed.
        ASSERT_TRUE(waitUntil([&] { return !model.isLoading(); }, 15000));
        // Every entry must survive decoding; this helper is only given listings the model keeps
        // whole.
        ASSERT_EQ(model.marketplaceItems().size(), items.size());
    }
    void serveFile(const std::string& path, QByteArray bytes, std::string type = "video/mp4")
    {
        server.on(path, [bytes, type](const auto&) {
            Response response;
            response.contentType = type;
            response.body = bytes.toStdString();
            return response;
        });
    }
    // Imports and waits for the outcome; records the "marketImportDone" user info.
    bool import(DiscoverViewModel& model, const MarketplaceModels::Wallpaper& item)
    {
        // Stays empty until the completion runs. value_or(false) turns a timeout into a reported
        // failure, after the EXPECT has already marked the test failed.
        std::optional<bool> outcome;
        model.importWallpaper(item, [&](bool success) { outcome = success; });
        EXPECT_TRUE(waitUntil([&] { return outcome.has_value(); }, 30000));
        return outcome.value_or(false);
    }
    QString sql(const QString& query)
    {
        // Reads the store through the sqlite3 command line rather than the app's data layer.
        // Columns come back joined by '|', and each row comes back on its own line.
        const ProcessResult r = runProcess(QStringLiteral("sqlite3"), {home.supportFolder() + "/WallpaperData.sqlite", query});
        return QString::fromUtf8(r.out).trimmed();
    }
    // Lists only plain files, sorted by name, so a video sorts before its _preview.png companion.
    QStringList managedFiles() const { return QDir(folder).entryList(QDir::Files, QDir::Name); }
    QList<QVariantMap> donePosts;
    QObject observer;
    void watchDone()
    {
        // Each post's user info is kept in arrival order, so tests can match the posts to the
        // listed items with outcomeFor.
        NotificationCenter::defaultCenter().addObserver(NotificationNames::marketImportDone, &observer,
                                                        [this](const Notification& n) { donePosts.append(n.userInfo); });
    }
};

TEST_F(DiscoverImport, ARotatedVideoWithTagsAndOverlayBecomesALibraryRecord)
{
    // A 1920 x 1080 recording marked as turned a quarter: it shows 1080 wide and 1920 high.
    const QString plain = home.path() + "/plain.mp4";
    const QString clip = home.path() + "/clip.mp4";
    // The first run encodes a one-second solid red clip. The second run copies the stream without
    // re-encoding and only adds the rotate=90 tag, so the stream itself stays 1920 x 1080.
    ASSERT_EQ(runProcess("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "color=c=red:s=1920x1080:r=5", "-t", "1",
                                    "-c:v", "libx264", "-pix_fmt", "yuv420p", plain})
                  .exitCode,
              0);
    ASSERT_EQ(runProcess("ffmpeg", {"-v", "error", "-y", "-i", plain, "-c", "copy", "-metadata:s:v:0", "rotate=90", clip}).exitCode, 0);
    serveFile("/api/f/clip.mp4", readAll(clip));
    QJsonObject entry = item(42, "Portrait", {"a", "b"}, "/f/clip.mp4");
    // The leading spaces and trailing newline must reach the overlay layer unchanged, as the last
    // check below expects.
    entry["html_overlay"] = "  <b>hi</b>\n";
    DiscoverViewModel model;
    list(model, {entry});
    watchDone();
    const auto listed = model.marketplaceItems().first();
    ASSERT_TRUE(import(model, listed));
    EXPECT_FALSE(model.isImporting());
    ASSERT_EQ(donePosts.size(), 1);
    EXPECT_EQ(MarketImportDone::outcomeFor(donePosts.first(), 42), true);

    const QStringList files = managedFiles();
    ASSERT_EQ(files.size(), 2) << files.join(",").toStdString();
    // Both managed files are named after the new record's id, which is the part before the first
    // dot.
    const QString uuid = files.first().section('.', 0, 0);
    EXPECT_EQ(files, (QStringList{uuid + ".mp4", uuid + "_preview.png"}));
    // The resolution reads 1080x1920 because the rotation swaps the shown width and height. The
    // stored size must equal the copied file's size on disk.
    EXPECT_EQ(sql("SELECT category, tagsCSV, resolution, width, height, fileSizeBytes FROM Wallpaper"),
              QStringLiteral("Video|a,b|1080x1920|1080|1920|%1").arg(QFileInfo(folder + "/" + uuid + ".mp4").size()));
    // The id is compared in upper case without hyphens, so the record and the file name need only
    // agree in their hex digits.
    EXPECT_EQ(sql("SELECT upper(id) FROM Wallpaper").remove('-'), uuid.toUpper().remove('-'));

    const QByteArray json = sql("SELECT projectData FROM Wallpaper").toUtf8();
    const QJsonObject project = QJsonDocument::fromJson(json).object();
    // The duration is 10 even though the clip itself lasts one second.
    EXPECT_EQ(project["duration"].toDouble(), 10.0);
    EXPECT_EQ(project["perfectLoop"].toObject(), (QJsonObject{{"enabled", false}, {"crossfadeDuration", 1}}));
    const QJsonArray layers = project["layers"].toArray();
    ASSERT_EQ(layers.size(), 2) << json.toStdString();
    // The first layer points at the video by its file URL inside the managed folder; the second
    // layer carries the overlay HTML.
    EXPECT_TRUE(QJsonDocument(layers[0].toObject()).toJson().contains(QUrl::fromLocalFile(folder + "/" + uuid + ".mp4").toEncoded()))
        << json.toStdString();
    EXPECT_TRUE(QJsonDocument(layers[1].toObject()).toJson(QJsonDocument::Compact).contains("\"  <b>hi</b>\\n\""))
        << json.toStdString();
}

TEST_F(DiscoverImport, FailedOrUnusableDownloadsLeaveNoFileAndReportFailure)
{
    const QString png = home.path() + "/p.png";
    ASSERT_TRUE(MediaFixtures::makeSolidImage(png, Qt::blue, 8, 8));
    const QByteArray image = readAll(png);
    server.on("/api/f/missing.mp4", [](const auto&) { return Response::text("gone", 404); });
    // The server answers 200 with an HTML body: the request succeeds, but the bytes are not a
    // video, so the import must still fail.
    server.on("/api/f/broken.mp4", [](const auto&) { return Response::text("<html>not a video</html>", 200); });
    // An empty body, and on the next line half a PNG: both must be refused as pictures.
    serveFile("/api/f/empty.png", {}, "image/png");
    serveFile("/api/f/cut.png", image.left(image.size() / 2), "image/png");
    // Every other path gets a 404, except one whose path contains escape.png, which gets the good
    // picture. Item 5's asset address holds percent-encoded ../ segments that resolve to such a
    // path.
    server.onDefault([image](const HttpTestServer::Request& r) {
        Response response = Response::text("", 404);
        if (r.path.find("escape.png") != std::string::npos) {
            response = Response::text(image.toStdString());
            response.contentType = "image/png";
        }
        return response;
    });
    DiscoverViewModel model;
    list(model, {item(1, {}, {}, "/f/missing.mp4"), item(2, {}, {}, "/f/broken.mp4"), item(3, {}, {}, "/f/empty.png"),
                 item(4, {}, {}, "/f/cut.png"), item(5, {}, {}, "/f/..%2F..%2Fescape.png")});
    watchDone();
    for (const auto& listed : model.marketplaceItems()) {
        const bool success = import(model, listed);
        // Only item 5 succeeds, and the code below checks that its picture lands inside the
        // managed folder despite its address.
        EXPECT_EQ(success, listed.id == 5) << listed.id;
    }
    ASSERT_EQ(donePosts.size(), 5);
    // The first four posts follow listing order, each naming its own id with a false outcome.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(MarketImportDone::outcomeFor(donePosts[i], i + 1), false);
    // Only the good picture stays, named by its record, inside the managed folder; so small, it
    // is its own preview.
    const QStringList files = managedFiles();
    ASSERT_EQ(files.size(), 1) << files.join(",").toStdString();
    EXPECT_TRUE(files[0].endsWith(".png")) << files.join(",").toStdString();
    // The 8 x 8 picture gets no separate preview: the record's preview URL equals its local file
    // URL.
    EXPECT_EQ(sql("SELECT previewURL = localFileURL FROM Wallpaper"), "1");
    // Nothing was written two levels above the managed folder, where the encoded segments point.
    EXPECT_FALSE(QFile::exists(QDir(folder).absoluteFilePath("../../escape.png")));
    EXPECT_EQ(sql("SELECT count(*) FROM Wallpaper WHERE localFileURL IS NOT NULL"), "1");
}

TEST_F(DiscoverImport, ABatchImportsTheListedSelectionInOrderThenEmptiesIt)
{
    const QString png = home.path() + "/p.png";
    ASSERT_TRUE(MediaFixtures::makeSolidImage(png, Qt::green, 16, 8));
    for (const char* name : {"/api/f/a.png", "/api/f/b.png", "/api/f/c.png"})
        serveFile(name, readAll(png), "image/png");
    DiscoverViewModel model;
    list(model, {item(1, "One", {}, "/f/a.png"), item(2, "Two", {}, "/f/b.png"), item(3, "Three", {}, "/f/c.png")});
    // Items are selected out of listing order, 3 before 1, yet the rows below come back as One
    // then Three, the listing order.
    model.toggleSelection(3);
    model.toggleSelection(1);
    model.toggleSelection(99); // no longer listed: skipped
    bool finished = false;
    model.importSelectedItems([&] { finished = true; });
    // The model reports importing at once, before any download has ended.
    EXPECT_TRUE(model.isImporting());
    ASSERT_TRUE(waitUntil([&] { return finished; }, 30000));
    // Finishing empties the whole selection, including id 99, which was never imported.
    EXPECT_TRUE(model.selectedItems().isEmpty());
    EXPECT_FALSE(model.isImporting());
    // Each imported picture is stored with resolution 16x8 and category Marketplace. The '|'-free
    // text is built by concatenation, so each row is one line.
    EXPECT_EQ(sql("SELECT title || ':' || resolution || ':' || category FROM Wallpaper ORDER BY dateAdded"),
              "One:16x8:Marketplace\nThree:16x8:Marketplace");
}

// A failed import is told in the same words for one item as for a selection, once the last
// import running together has ended; a success says nothing more than its card does, and a new
// import takes the old words away.
TEST_F(DiscoverImport, AFailedImportSaysSoForOneItemAsForASelection)
{
    const QString png = home.path() + "/p.png";
    ASSERT_TRUE(MediaFixtures::makeSolidImage(png, Qt::green, 16, 8));
    for (const char* name : {"/api/f/good.png", "/api/f/fine.png"})
        serveFile(name, readAll(png), "image/png");
    for (const char* name : {"/api/f/bad.png", "/api/f/worse.png"})
        server.on(name, [](const auto&) { return Response::text("server error", 500); });
    DiscoverViewModel model;
    list(model, {item(1, "Bad", {}, "/f/bad.png"), item(2, "Worse", {}, "/f/worse.png"), item(3, "Good", {}, "/f/good.png"),
                 item(4, "Fine", {}, "/f/fine.png")});
    QStringList told; // every summary shown, in order
    const auto toldText = [&] { return told.join(" | ").toStdString(); };
    const auto shown = [&] { return model.importSummary().value_or("(none)").toStdString(); };
    // A change that leaves no summary adds nothing, so the list holds only the words actually
    // shown.
    QObject::connect(&model, &DiscoverViewModel::importSummaryChanged, &model, [&] {
        if (model.importSummary())
            told.append(*model.importSummary());
    });
    const auto& items = model.marketplaceItems();

    // One failed item alone already gets the "N imported, M failed" form that a selection gets.
    EXPECT_FALSE(import(model, items[0]));
    EXPECT_EQ(toldText(), "0 imported, 1 failed");
    EXPECT_EQ(shown(), "0 imported, 1 failed");

    const struct {
        QList<qint64> selected;
        std::string said;
    } selections[] = {{{1, 2}, "0 imported, 2 failed"}, {{1, 2, 3}, "1 imported, 2 failed"}};
    for (const auto& c : selections) {
        told.clear();
        for (qint64 id : c.selected)
            model.toggleSelection(id);
        bool finished = false;
        model.importSelectedItems([&] { finished = true; });
        // This is checked right after starting, before any download has ended.
        EXPECT_EQ(shown(), "(none)") << "a new import takes the old words away";
        ASSERT_TRUE(waitUntil([&] { return finished; }, 30000));
        // The list must hold exactly one summary, so no partial counts appear while the items
        // finish.
        EXPECT_EQ(toldText(), c.said) << "one summary, after the last item";
    }

    told.clear();
    // A lone success shows no summary, and it emits no change that carries one.
    EXPECT_TRUE(import(model, items[3]));
    EXPECT_EQ(shown(), "(none)");
    EXPECT_EQ(toldText(), "");
}
}
