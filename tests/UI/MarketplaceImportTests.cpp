/*
 * Runs marketplace imports end to end against a loopback HttpTestServer and a LibraryFixture
 * library, then reads the outcome from the store with the sqlite3 tool and from each saved project
 * with jq. The fixture's handlers can pace, fail or hold back an asset's answer; serveSlowly
 * counts overlapping downloads in inFlight and maxInFlight, which a test reads once the imports
 * end. Browser-driven tests build a MarketplaceBrowserModel on a MarketplaceService whose base
 * comes from MARKET_API_BASE, list items through serveListing and import ticked items or a card's
 * own. Other tests call Library::shared() directly, and the last builds projects without any
 * download.
 */
#include "Models/Wallpaper.h"
#include "Platform/NotificationCenter.h"
#include "UI/Marketplace/MarketplaceBrowserModel.h"
#include "Services/Library.h"
#include "Services/MarketImportDone.h"
#include "support/HttpTestServer.h"
#include "support/LibraryFixture.h"
#include "support/MediaFixtures.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include "Services/MarketplaceService.h"
#include <QTest>
#include <atomic>

namespace {
using Item = MarketplaceModels::Wallpaper;
using Response = HttpTestServer::Response;

class MarketplaceImportTest : public LibraryFixture {
protected:
    MarketplaceImportTest() : LibraryFixture(true) {}

    void SetUp() override
    {
        LibraryFixture::SetUp();
        // The clip's 10 reappears as the duration the video's project records.
        ASSERT_TRUE(MediaFixtures::makeTestVideo(src("clip.mp4"), 320, 240, 10, 1.0));
        // Large enough to get a preview of its own (a small picture is its own preview).
        ASSERT_TRUE(MediaFixtures::makeSolidImage(src("still.png"), Qt::red, 1600, 900));
    }
    // An unreadable file yields an empty body rather than a failure.
    static std::string read(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
    }
    // Serves a file after a pause, counting the answers in progress at once.
    void serveSlowly(const std::string& path, const QString& file, const std::string& type)
    {
        server.on(path, [this, body = read(file), type](const HttpTestServer::Request& r) {
            Response out;
            out.contentType = type;
            // HEAD requests, ranged requests and clients whose user agent names Lavf get the whole
            // body at once and are not counted; only plain downloads are paced and counted.
            if (r.method == "HEAD" || !r.header("range").empty() || r.header("user-agent").find("Lavf") != std::string::npos) {
                out.body = body;
                return out;
            }
            // now is this answer's place among those running; the loop raises maxInFlight to it
            // only if it is higher, since a failed compare_exchange_weak reloads seen with the
            // current maximum and the loop stops once now is not above it. Two overlapping
            // downloads give now 2 and a maximum of 2.
            const int now = ++inFlight;
            int seen = maxInFlight.load();
            while (now > seen && !maxInFlight.compare_exchange_weak(seen, now)) {
            }
            out.contentLength = static_cast<long long>(body.size());
            out.producer = [this, body](HttpTestServer::Sink& sink) {
                // The 300 pause gives a second download time to start while the first still runs;
                // a failed pause skips the write, and inFlight drops whatever either returns.
                const bool ok = sink.sleep(300) && sink.write(body);
                --inFlight;
                return ok;
            };
            return out;
        });
    }
    QString sqlite(const QString& sql) const
    {
        // Its default output puts one row per line, with columns joined by |, as the tests split
        // them.
        const ProcessResult r = runProcess(QStringLiteral("sqlite3"), {home.supportFolder() + "/WallpaperData.sqlite", sql});
        EXPECT_EQ(r.exitCode, 0) << r.err.constData();
        return QString::fromUtf8(r.out).trimmed();
    }
    QString jq(const QString& json, const QString& filter) const
    {
        QFile f(home.path() + "/project.json");
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(json.toUtf8());
        f.close();
        // -S sorts object keys and -c prints on one line, so results compare as plain strings, as
        // with the perfectLoop object below.
        const ProcessResult r = runProcess(QStringLiteral("jq"), {"-cS", filter, f.fileName()});
        EXPECT_EQ(r.exitCode, 0) << r.err.constData();
        return QString::fromUtf8(r.out).trimmed();
    }
    static Item item(qint64 id, const QUrl& asset, const QString& overlay = {})
    {
        Item i;
        i.id = id;
        i.title = QStringLiteral("Item %1").arg(id);
        i.assetURL = asset;
        // The preview lies under .invalid, a reserved name that never resolves.
        i.previewURL = QUrl(QStringLiteral("https://cdn.invalid/p%1.png").arg(id));
        i.tags = {"sea", "sky"};
        i.htmlOverlay = overlay;
        return i;
    }
    // Serves `items` as the browser's listing, one page of them.
    void serveListing(const QList<Item>& items)
    {
        QJsonArray listed;
        for (const Item& i : items)
            listed.append(i.encode());
        // The body is built once and captured; every listing request, whatever its page, gets this
        // one page.
        server.on("/api/wallpapers", [body = QJsonDocument(QJsonObject{{"items", listed}, {"page", 1}, {"limit", 24}}).toJson()](const auto&) {
            return Response::json(body.toStdString());
        });
    }

    HttpTestServer server;
    std::atomic<int> inFlight{0};
    std::atomic<int> maxInFlight{0};
};

TEST_F(MarketplaceImportTest, TwoItemsDownloadSideBySideIntoRecordsWithProjects)
{
    serveSlowly("/assets/clip.mp4", src("clip.mp4"), "video/mp4");
    serveSlowly("/assets/still.png", src("still.png"), "image/png");
    const QUrl videoAsset = server.url("/assets/clip.mp4");
    const QUrl imageAsset = server.url("/assets/still.png");

    QList<qint64> done;
    QList<QVariantMap> progress;
    auto& center = NotificationCenter::defaultCenter();
    QObject guard;
    // The observers live as long as guard; done collects each finished id in order, and progress
    // collects every progress payload.
    center.addObserver("marketImportDone", &guard, [&](const Notification& n) { done.append(n.userInfo["id"].toLongLong()); });
    center.addObserver("marketDownloadProgress", &guard, [&](const Notification& n) { progress.append(n.userInfo); });

    // The browser lists the two items, then imports what is ticked (and ignores an unknown id).
    serveListing({item(1, videoAsset, QStringLiteral(" <b>x</b>")), item(2, imageAsset)});
    ScopedEnv base("MARKET_API_BASE", (server.baseUrl() + "/api").toUtf8());
    MarketplaceService service;
    MarketplaceBrowserModel model(service, &context());
    bool loaded = false;
    model.appear(); // follows the imports' notifications, and loads
    model.load(true, [&] { loaded = true; });
    ASSERT_TRUE(waitUntil([&] { return loaded; }));
    ASSERT_EQ(model.items().size(), 2);
    model.toggleSelection(1);
    model.toggleSelection(2);
    // 99 is not a listed item; ticking it imports nothing, so only 1 and 2 are on their way.
    model.toggleSelection(99);
    model.importSelected();
    EXPECT_EQ(model.bulkImportingIds(), (QSet<qint64>{1, 2}));
    ASSERT_TRUE(waitUntil([&] { return done.size() == 2; }, 60000));
    // Each download is held by the 300 pause before its body, so a maximum of two in flight shows
    // that they ran together.
    EXPECT_GE(maxInFlight.load(), 2) << "the two downloads overlap";
    EXPECT_TRUE(model.selection().isEmpty()) << "the selection is done with";
    EXPECT_EQ(model.importedItemIds(), (QSet<qint64>{1, 2}));
    EXPECT_EQ(model.batchSummary(), QStringLiteral("2 imported"));
    for (const QVariantMap& p : progress)
        EXPECT_TRUE(p["id"].typeId() == QMetaType::QUuid && p["progress"].typeId() == QMetaType::Double);

    // Ordered by source, the clip's address comes before the still's, which sets the order of the
    // expected sources and suffixes.
    const QStringList rows = sqlite("select hex(id), sourceURL, localFileURL, previewURL, category from Wallpaper "
                                    "order by sourceURL").split('\n');
    ASSERT_EQ(rows.size(), 2) << rows.join('\n').toStdString();
    const QStringList expectedSources{videoAsset.toString(), imageAsset.toString()};
    const QStringList extensions{"mp4", "png"};
    for (int i = 0; i < 2; ++i) {
        const QStringList cols = rows[i].split('|');
        ASSERT_EQ(cols.size(), 5);
        EXPECT_EQ(cols[4], QStringLiteral("Marketplace"));
        EXPECT_EQ(cols[1], expectedSources[i]);
        const QString local = QUrl(cols[2]).toLocalFile();
        const QString stem = QFileInfo(local).completeBaseName();
        EXPECT_EQ(QFileInfo(local).dir().path(), folder);
        EXPECT_TRUE(QFileInfo(local).isFile());
        // Parsing the stem as a UUID and printing it back upper case without braces must give the
        // stem again, so the file is named exactly by the record's id in that form.
        EXPECT_EQ(QUuid::fromString(stem).toString(QUuid::WithoutBraces).toUpper(), stem) << "named by the record's id";
        EXPECT_EQ(QFileInfo(local).suffix(), extensions[i]);
        // The preview sits beside the file, named by its stem with _preview.png.
        EXPECT_EQ(QUrl(cols[3]).toLocalFile(), folder + "/" + stem + "_preview.png");
        EXPECT_TRUE(QFileInfo(QUrl(cols[3]).toLocalFile()).isFile());
    }

    const QString project = sqlite("select cast(projectData as text) from Wallpaper where sourceURL = '" + videoAsset.toString() + "'");
    // Keys come sorted: the clip's duration of 10, no mappings, and a perfect loop switched off
    // with a crossfade of 1.
    EXPECT_EQ(jq(project, "[.duration, .mappings, .perfectLoop]"), QStringLiteral("[10,[],{\"crossfadeDuration\":1,\"enabled\":false}]"));
    // The video comes first and the overlay second, both at zIndex 0; the video layer points at
    // the record's local file, and the overlay keeps its leading space.
    EXPECT_EQ(jq(project, "[.layers[] | .type]"), QStringLiteral("[\"video\",\"web\"]"));
    EXPECT_EQ(jq(project, ".layers[0].properties.name"), QStringLiteral("\"Video\""));
    const QString localVideo = sqlite("select localFileURL from Wallpaper where sourceURL = '" + videoAsset.toString() + "'");
    // The sqlite output is bare text while jq prints a JSON string, so quotes are added around it.
    EXPECT_EQ(jq(project, ".layers[0].url"), '"' + localVideo + '"');
    EXPECT_EQ(jq(project, ".layers[1].html"), QStringLiteral("\" <b>x</b>\""));
    EXPECT_EQ(jq(project, "[.layers[] | .properties.zIndex]"), QStringLiteral("[0,0]"));
    const QString imageProject = sqlite("select cast(projectData as text) from Wallpaper where sourceURL = '" + imageAsset.toString() + "'");
    // The still had no overlay, so its project holds only the image layer.
    EXPECT_EQ(jq(imageProject, "[.layers[] | .type]"), QStringLiteral("[\"image\"]"));
}

TEST_F(MarketplaceImportTest, FailedOrUnusableDownloadsEndAsFailuresAndLeaveNothing)
{
    server.on("/assets/missing.mp4", [](const auto&) { return Response::text("no", 404); });
    server.on("/assets/empty.mp4", [](const auto&) { return Response::text("", 200); });
    server.on("/assets/page.mp4", [](const auto&) { return Response::text("<html>not here</html>", 200); });
    // 4096 bytes of one repeated character, served where a picture is expected.
    server.on("/assets/noise.png", [](const auto&) { return Response::text(std::string(4096, '\x5a'), 200); });
    server.on("/assets/huge.mp4", [](const auto&) {
        Response out;
        out.contentType = "video/mp4";
        // The declared length is one over the library's limit; the producer sends 65536 bytes and
        // then pauses, so most of the declared body never arrives.
        out.contentLength = Library::marketplaceFileLimit + 1;
        out.producer = [](HttpTestServer::Sink& sink) { return sink.write(std::string(65536, '\0')) && sink.sleep(2000); };
        return out;
    });
    const struct {
        const char* name;
        QUrl asset;
    } cases[] = {
        {"404", server.url("/assets/missing.mp4")},
        {"empty", server.url("/assets/empty.mp4")},
        {"a page stored as a video", server.url("/assets/page.mp4")},
        {"noise stored as a picture", server.url("/assets/noise.png")},
        {"larger than the limit", server.url("/assets/huge.mp4")},
        {"file scheme", QUrl::fromLocalFile(src("clip.mp4"))},
        {"blank", QUrl()},
    };
    // Each case gets its own id from 11 on, so outcomeFor picks out the notification of that item
    // alone.
    qint64 id = 10;
    for (const auto& c : cases) {
        std::optional<bool> outcome;
        std::optional<bool> posted;
        QObject guard;
        const qint64 itemId = ++id;
        NotificationCenter::defaultCenter().addObserver("marketImportDone", &guard, [&](const Notification& n) {
            posted = MarketImportDone::outcomeFor(n.userInfo, itemId);
        });
        Library::shared().importMarketplaceItem(item(itemId, c.asset), Library::MarketScreen::browser, {},
                                                [&](bool ok) { outcome = ok; });
        // Every case must end false through the callback and as a failure in the posted
        // notification.
        ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }, 30000)) << c.name;
        EXPECT_FALSE(*outcome) << c.name;
        EXPECT_EQ(posted, std::optional<bool>(false)) << c.name << ": every view learns of the failure";
    }
    // No entry without a file, and nothing of what arrived stays in the library's folder.
    EXPECT_EQ(sqlite("select count(*) from Wallpaper"), QStringLiteral("0"));
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files).isEmpty()) << QDir(folder).entryList(QDir::Files).join(",").toStdString();
}

TEST_F(MarketplaceImportTest, TheBrowserCountsFailuresAndImportsAnAddressOnce)
{
    serveSlowly("/assets/still.png", src("still.png"), "image/png");
    server.on("/assets/gone.png", [](const auto&) { return Response::text("no", 404); });
    const QUrl good = server.url("/assets/still.png");
    // The same item twice, one that fails, and addresses that can't be fetched or are refused
    // (never listed: a refused preview is left empty, like an address that is not http).
    Item refusedPreview = item(6, server.url("/assets/still.png?other"));
    refusedPreview.previewURL = QUrl("file:///etc/passwd");
    // Listed: item 1 twice, item 2 failing with 404, item 3 on ftp, item 5 as a local file, and
    // item 6; only 1 and 2 are expected to show.
    serveListing({item(1, good), item(1, good), item(2, server.url("/assets/gone.png")), item(3, QUrl("ftp://h/x.png")),
                  item(5, QUrl::fromLocalFile(src("still.png"))), refusedPreview});
    ScopedEnv base("MARKET_API_BASE", (server.baseUrl() + "/api").toUtf8());
    MarketplaceService service;
    MarketplaceBrowserModel model(service, &context());
    model.appear();
    // appear alone loads the listing; no load call is made.
    ASSERT_TRUE(waitUntil([&] { return !model.isLoading(); }));
    ASSERT_FALSE(model.error().has_value()) << model.error()->toStdString();
    QList<qint64> ids;
    for (const Item& i : model.items())
        ids.append(i.id);
    EXPECT_EQ(ids, (QList<qint64>{1, 2}));

    model.toggleSelection(1);
    model.toggleSelection(2);
    model.importSelected();
    EXPECT_TRUE(model.selection().isEmpty());
    // Pressed again while the first is on its way: nothing new starts.
    model.toggleSelection(1);
    model.importSelected();
    ASSERT_TRUE(waitUntil([&] { return model.batchSummary().has_value(); }, 30000));
    EXPECT_EQ(*model.batchSummary(), QStringLiteral("1 imported, 1 failed"));
    EXPECT_EQ(model.importedItemIds(), QSet<qint64>{1}) << "the failed item offers Import again";
    EXPECT_TRUE(model.globalProgress().isEmpty()) << "the progress box ends";
    EXPECT_EQ(sqlite("select count(*) from Wallpaper"), QStringLiteral("1"));

    // Already in the library: a later import ends at once as imported, with no second copy.
    std::optional<bool> again;
    // Another id whose address is already in the library ends true at once, and the record count
    // stays 1.
    Library::shared().importMarketplaceItem(item(7, good), Library::MarketScreen::discover, {}, [&](bool ok) { again = ok; });
    ASSERT_TRUE(waitUntil([&] { return again.has_value(); }));
    EXPECT_TRUE(*again);
    EXPECT_EQ(sqlite("select count(*) from Wallpaper"), QStringLiteral("1"));
    EXPECT_TRUE(Library::shared().holdsAddress(good));
}

// A card's own Import ends in the same words as "Import Selected": a failure is told, for one
// item as for many; imports that run together are told once, when the last has ended; a success
// of a card's own shows on its card only, and a new press takes the old words away.
TEST_F(MarketplaceImportTest, ACardsOwnImportThatFailsSaysSoAsASelectionDoes)
{
    ASSERT_TRUE(MediaFixtures::makeSolidImage(src("blue.png"), Qt::blue, 1600, 900));
    // While broken is set, still.png answers 500.
    std::atomic<bool> broken{true};
    server.on("/assets/still.png", [&broken, body = read(src("still.png"))](const auto&) {
        if (broken)
            return Response::text("server error", 500);
        Response out;
        out.contentType = "image/png";
        out.body = body;
        return out;
    });
    server.on("/assets/gone.png", [](const auto&) { return Response::text("server error", 500); });
    // Held back until the test lets it go, so that other imports end while it is on its way.
    std::atomic<bool> released{false};
    // The body waits in a loop of short pauses until released is set; HEAD and ranged requests are
    // answered at once, so only the body download waits.
    server.on("/assets/blue.png", [&released, body = read(src("blue.png"))](const HttpTestServer::Request& r) {
        Response out;
        out.contentType = "image/png";
        if (r.method == "HEAD" || !r.header("range").empty()) {
            out.body = body;
            return out;
        }
        out.contentLength = static_cast<long long>(body.size());
        out.producer = [&released, body](HttpTestServer::Sink& sink) {
            while (!released)
                if (!sink.sleep(20))
                    return false;
            return sink.write(body);
        };
        return out;
    });
    serveListing({item(1, server.url("/assets/still.png")), item(2, server.url("/assets/gone.png")),
                  item(3, server.url("/assets/blue.png"))});
    ScopedEnv base("MARKET_API_BASE", (server.baseUrl() + "/api").toUtf8());
    MarketplaceService service;
    MarketplaceBrowserModel model(service, &context());
    model.appear();
    ASSERT_TRUE(waitUntil([&] { return !model.isLoading(); }));
    ASSERT_EQ(model.items().size(), 3);
    const Item first = model.items()[0];
    const Item second = model.items()[1];
    QStringList told; // every summary shown, in order
    const auto toldText = [&] { return told.join(" | ").toStdString(); };
    const auto shown = [&] { return model.batchSummary().value_or("(none)").toStdString(); };
    // Records each summary as it appears and skips the change that clears it, so told is the order
    // of what was shown.
    QObject::connect(&model, &MarketplaceBrowserModel::batchSummaryChanged, &model, [&] {
        if (model.batchSummary())
            told.append(*model.batchSummary());
    });
    const auto importOne = [&](const Item& i) {
        bool ended = false;
        model.importItemAsync(i, {}, [&] { ended = true; });
        EXPECT_TRUE(waitUntil([&] { return ended; }, 30000)) << i.id;
    };

    // The card's own import of item 1 fails on the 500 and is told just as a selection's failure
    // would be.
    importOne(first);
    EXPECT_EQ(toldText(), "0 imported, 1 failed");
    EXPECT_EQ(shown(), "0 imported, 1 failed");
    EXPECT_FALSE(model.importedItemIds().contains(1));

    told.clear();
    model.toggleSelection(1);
    model.toggleSelection(2);
    model.importSelected();
    // The press clears the last summary at once, before either of the two imports fails.
    EXPECT_EQ(shown(), "(none)") << "a new import takes the old words away";
    ASSERT_TRUE(waitUntil([&] { return model.batchSummary().has_value(); }, 30000));
    EXPECT_EQ(toldText(), "0 imported, 2 failed");

    // A card's Import while a selection is on its way: one summary for both, at the end.
    told.clear();
    model.toggleSelection(3);
    model.importSelected();
    // Item 3's body is held back, so the card's import of item 2 fails and ends first, and its
    // summary waits for the selection.
    importOne(second);
    EXPECT_EQ(shown(), "(none)") << "the selection is still on its way";
    released = true;
    ASSERT_TRUE(waitUntil([&] { return model.batchSummary().has_value(); }, 30000));
    // One summary for both: item 3 imported and item 2 failed.
    EXPECT_EQ(toldText(), "1 imported, 1 failed");

    // Repaired: the card's Import succeeds; the press took the old words away and none follow.
    told.clear();
    broken = false;
    bool ended = false;
    // With broken now false, item 1 imports; the press clears the summary, and a success of a
    // card's own adds none.
    model.importItemAsync(first, {}, [&] { ended = true; });
    EXPECT_EQ(shown(), "(none)");
    ASSERT_TRUE(waitUntil([&] { return ended; }, 30000));
    EXPECT_EQ(toldText(), "");
    // Item 1 comes from this import and item 3 from the selection, two records in all.
    EXPECT_EQ(model.importedItemIds(), (QSet<qint64>{1, 3}));
    EXPECT_EQ(sqlite("select count(*) from Wallpaper"), QStringLiteral("2"));
}

// An asset address that answers with a redirect to this machine is followed only when the
// marketplace itself is here; otherwise the import fails before the target is asked anything.
TEST_F(MarketplaceImportTest, AnAssetRedirectToThisMachineIsFollowedOnlyForAMarketplaceHere)
{
    HttpTestServer local; // another port of this machine
    local.on("/still.png", [body = read(src("still.png"))](const auto&) {
        Response out;
        out.contentType = "image/png";
        out.body = body;
        return out;
    });
    // The asset address on the main server answers only with a redirect to the other port.
    server.on("/assets/moved.png", [&](const auto&) { return Response::redirect(local.url("/still.png").toString().toStdString()); });
    const struct {
        const char* name;
        QByteArray base;
        bool imported;
    } cases[] = {
        {"a public marketplace", "https://market.example/api", false},
        {"a marketplace on this machine", (server.baseUrl() + "/api").toUtf8(), true},
    };
    qint64 id = 40;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv base("MARKET_API_BASE", c.base);
        std::optional<bool> outcome;
        // The item's own address stands for a public one: the list's check is not the point here.
        Library::shared().importMarketplaceItem(item(++id, server.url("/assets/moved.png")), Library::MarketScreen::browser, {},
                                                [&](bool ok) { outcome = ok; });
        ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }, 30000));
        // Against a public base the redirect's target is never asked and nothing is stored; with
        // the marketplace on the main server the redirect is followed once, and one record
        // results.
        EXPECT_EQ(*outcome, c.imported);
        EXPECT_EQ(local.requestCount("/still.png"), c.imported ? 1 : 0);
        EXPECT_EQ(sqlite("select count(*) from Wallpaper"), c.imported ? QStringLiteral("1") : QStringLiteral("0"));
    }
}

// Builds projects directly, without a download; the asset ends in .MP4 in every case, yet the
// media kind follows the isVideo flag alone.
TEST(MarketplaceImportProject, MediaLayerFollowsTheAssetKindAndTheOverlayItsTrimmedText)
{
    Item i;
    i.title = "T";
    i.assetURL = QUrl("https://x/a.MP4");
    LayerTransform t;
    t.position = QPointF(-10, 0);
    t.scale = QSizeF(2, 2);
    const struct {
        const char* overlay;
        bool isVideo;
        int layers;
    } cases[] = {{"", true, 1}, {" \n\t", true, 1}, {"  <i>y</i>", true, 2}, {"<p/>", false, 2}};
    for (const auto& c : cases) {
        i.htmlOverlay = QString::fromUtf8(c.overlay);
        const WallpaperProject p = Library::marketProject(i, c.isVideo, t);
        ASSERT_EQ(p.layers.size(), c.layers) << c.overlay;
        EXPECT_EQ(p.layers[0].kind(), c.isVideo ? EditorLayer::Kind::video : EditorLayer::Kind::image);
        // Only a video layer takes the given transform; an image layer gets the identity.
        EXPECT_EQ(p.layers[0].transform(), c.isVideo ? t : LayerTransform::identity());
        if (c.layers == 2) {
            EXPECT_EQ(p.layers[1].as<EditorLayer::Web>()->html, i.htmlOverlay);
        }

        const QUrl local = QUrl::fromLocalFile("/lib/x.mp4");
        // Pointing at the local copy gives a new project id but keeps the first layer's id and
        // transform, replacing only the media address.
        const WallpaperProject moved = Library::pointedAtLocalCopy(p, c.isVideo, local);
        EXPECT_NE(moved.id, p.id);
        EXPECT_EQ(moved.layers[0].id(), p.layers[0].id());
        EXPECT_EQ(moved.layers[0].transform(), p.layers[0].transform());
        // Both kinds are reached as Media, their shared base, so one check covers the address.
        const auto* media = c.isVideo ? static_cast<const EditorLayer::Media*>(moved.layers[0].as<EditorLayer::Video>())
                                      : moved.layers[0].as<EditorLayer::Image>();
        EXPECT_EQ(media->url, local);
    }
}
}
