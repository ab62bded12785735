/*
 * Exercises the home screen's wallpaper card model, the editor window's opening size and the
 * editor project built for a wallpaper, on top of the HomeTest fixture's folder, src, writeFile,
 * add and makeWallpaper helpers. Pure decisions such as the preview source, the rename rule, the
 * reveal target and the window size are checked through static calls over tables of cases.
 * Asynchronous behaviour, meaning preview generation, remote fetching and the D-Bus reveal
 * request, is checked by polling with QTest::qWaitFor under generous timeouts. A local HTTP server
 * and a fake session-bus file manager stand in for the outside services.
 */
#include "HomeFixtures.h"

#include "Platform/UserDefaults.h"
#include "Services/WallpaperProjects.h"
#include "UI/Editor/EditorWindowOpening.h"
#include "UI/Home/WallpaperCardModel.h"
#include "support/HttpTestServer.h"
#include "support/MediaFixtures.h"

#include <QBuffer>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>

using Card = WallpaperCardModel;

class HomeCardTest : public HomeTest {
protected:
    // Builds the file URL of a name inside the fixture's folder, where the card looks for preview
    // files such as video_1A2B_preview.png.
    QUrl inFolder(const QString& name) const { return QUrl::fromLocalFile(folder + QLatin1Char('/') + name); }
};

TEST_F(HomeCardTest, PreviewSourceAndRegenerationDecisions)
{
    writeFile(src("shot.MOV"));
    writeFile(folder + "/video_1A2B.mp4");
    writeFile(folder + "/video_1A2B_preview.png");
    writeFile(folder + "/still.jpg");
    writeFile(folder + "/still_preview.png");
    writeFile(folder + "/poster.png");
    const QUrl remote(QStringLiteral("https://market.example/p.jpg"));
    struct Case {
        const char* name;
        WallpaperSpec spec;
        QUrl effective;
        bool due;
    };
    // The first case falls back to the image URL even though missing.png does not exist, because a
    // video preview is ignored. The still case stays due because still_preview.png exists beside
    // it. The last case derives poster.png in the folder from the base name of poster.gif, so only
    // the PNG needs to exist.
    const Case cases[] = {
        {"a preview that is a video counts for nothing",
         {.imageURL = QUrl::fromLocalFile(src("missing.png")), .previewURL = QUrl::fromLocalFile(src("shot.MOV"))},
         QUrl::fromLocalFile(src("missing.png")), true},
        {"a remote preview is loaded as it is and asked for again",
         {.imageURL = remote, .previewURL = remote}, remote, true},
        {"an unrecorded preview file beside the video is used and recorded",
         {.imageURL = inFolder("video_1A2B.mp4")}, inFolder("video_1A2B_preview.png"), true},
        {"a recorded preview file that exists is final",
         {.imageURL = inFolder("video_1A2B.mp4"), .previewURL = inFolder("video_1A2B_preview.png")},
         inFolder("video_1A2B_preview.png"), false},
        {"a still used as its own preview while its preview file exists",
         {.imageURL = inFolder("still.jpg"), .previewURL = inFolder("still.jpg")}, inFolder("still.jpg"), true},
        {"the PNG of the base name when there is no preview file",
         {.imageURL = QUrl::fromLocalFile(src("poster.gif"))}, inFolder("poster.png"), true},
    };
    // Each case gets a fresh wallpaper, and its name is streamed so a failure shows which case
    // broke.
    for (const Case& c : cases) {
        std::unique_ptr<Wallpaper> w(makeWallpaper(c.spec));
        EXPECT_EQ(Card::effectivePreviewURL(*w), c.effective) << c.name;
        EXPECT_EQ(Card::regenerationDue(*w), c.due) << c.name;
    }
}

TEST_F(HomeCardTest, AppearingRepairsTheLocalFileAndMakesTheMissingPreview)
{
    const QString clip = src("clip.mp4");
    // The clip is 160 x 120, so the 280 x 160 thumbnail checked below comes from the card's own
    // sizing, not from the video's shape.
    ASSERT_TRUE(MediaFixtures::makeTestVideo(clip, 160, 120, 10, 0.5));
    // The copy is named video_ABCD so the expected preview file name video_ABCD_preview.png
    // follows from it.
    ASSERT_TRUE(QFile::copy(clip, folder + "/video_ABCD.mp4"));
    Wallpaper* w = add({.title = "Clip", .imageURL = inFolder("video_ABCD.mp4")});
    Card card(w);
    card.appear();
    EXPECT_EQ(w->localFileURL(), std::optional<QUrl>(inFolder("video_ABCD.mp4"))) << "repaired at once";
    // Waits for exactly one refresh and for thumbnail loading to finish, which means generation
    // wrote the PNG and recorded it before the checks below run.
    ASSERT_TRUE(QTest::qWaitFor([&] { return card.refreshCount() == 1 && !card.isLoadingThumbnail(); }, 20000));
    EXPECT_EQ(w->previewURL(), std::optional<QUrl>(inFolder("video_ABCD_preview.png")));
    EXPECT_TRUE(QFileInfo::exists(folder + "/video_ABCD_preview.png"));
    EXPECT_EQ(card.cachedThumbnail().size(), QSize(280, 160));

    // Shown again: nothing is due any more.
    Card again(w);
    // With a recorded preview file that exists, nothing is due, matching the "final" case of the
    // table above.
    again.regeneratePreviewIfNeeded();
    EXPECT_FALSE(again.hasPendingPreviewTask());

    // A card that leaves the screen drops its pending job.
    w->setPreviewURL(std::nullopt);
    Card leaving(w);
    leaving.regeneratePreviewIfNeeded();
    ASSERT_TRUE(leaving.hasPendingPreviewTask());
    leaving.disappear();
    EXPECT_FALSE(leaving.hasPendingPreviewTask());
    // The job was queued for the event loop: once what was queued after it ran, it ran too.
    bool queuedAfterRan = false;
    // A zero-delay timer is posted after the dropped job, so by the time it fires the job has had
    // its turn; a refresh count of 0 then shows it did nothing.
    QTimer::singleShot(0, [&] { queuedAfterRan = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return queuedAfterRan; }, 30000));
    EXPECT_EQ(leaving.refreshCount(), 0);
}

TEST_F(HomeCardTest, RenameRuleAndRevealTarget)
{
    std::unique_ptr<Wallpaper> w(makeWallpaper({.title = "Sky"}));
    // An empty name or the unchanged title is rejected. Any other text is accepted verbatim,
    // untrimmed, even when it is only spaces.
    EXPECT_EQ(Card::acceptedRename(*w, QString()), std::nullopt);
    EXPECT_EQ(Card::acceptedRename(*w, QStringLiteral("Sky")), std::nullopt);
    EXPECT_EQ(Card::acceptedRename(*w, QStringLiteral("  Sea  ")), std::optional<QString>(QStringLiteral("  Sea  ")));
    EXPECT_EQ(Card::acceptedRename(*w, QStringLiteral("   ")), std::optional<QString>(QStringLiteral("   ")));

    writeFile(src("local.png"));
    writeFile(src("gen.mp4"));
    const QUrl remote(QStringLiteral("https://market.example/r.jpg"));
    struct Case {
        WallpaperSpec spec;
        std::optional<QString> target;
    };
    // The recorded local file wins over a remote image URL. A local image is its own target. A
    // remote-only item has no target unless it has a generated video. A local path that does not
    // exist gives no target.
    const Case cases[] = {
        {{.imageURL = remote, .localFileURL = QUrl::fromLocalFile(src("local.png"))}, src("local.png")},
        {{.imageURL = QUrl::fromLocalFile(src("local.png"))}, src("local.png")},
        {{.imageURL = remote}, std::nullopt},
        {{.imageURL = remote, .generatedVideoURL = QUrl::fromLocalFile(src("gen.mp4"))}, src("gen.mp4")},
        {{.imageURL = QUrl::fromLocalFile(src("gone.png"))}, std::nullopt},
    };
    for (const Case& c : cases) {
        std::unique_ptr<Wallpaper> item(makeWallpaper(c.spec));
        EXPECT_EQ(Card::showInFinderTarget(*item), c.target) << c.spec.imageURL.toString().toStdString();
    }
}

TEST_F(HomeCardTest, EditorWindowSizeComesFromTheStoredSizeWithinItsMinimum)
{
    struct Case {
        QVariant width, height;
        QSize expected;
    };
    // No stored size gives the 1200 x 800 default. Values below the minimum, negative ones
    // included, are raised to 1100 x 720. 1500 x 1000 is kept. A non-numeric width falls back to
    // the default rather than the minimum.
    const Case cases[] = {
        {QVariant(), QVariant(), {1200, 800}},
        {900.0, 600.0, {1100, 720}},
        {1500.0, 1000.0, {1500, 1000}},
        {-20.0, -1.0, {1100, 720}},
        {QStringLiteral("wide"), 0.0, {1200, 800}},
    };
    for (const Case& c : cases) {
        // UserDefaults is shared state, so each case overwrites both keys to avoid reading an
        // earlier case's values.
        UserDefaults::standard().set(QStringLiteral("editor.lastWidth"), c.width);
        UserDefaults::standard().set(QStringLiteral("editor.lastHeight"), c.height);
        EXPECT_EQ(EditorWindowOpening::contentSize(), c.expected) << c.width.toString().toStdString();
    }
}

TEST_F(HomeCardTest, EditorProjectIsTheStoredOneOrOneLayerOfTheMedia)
{
    // a.png is never written; the project is built from the URL alone, with a 10-second default
    // duration.
    std::unique_ptr<Wallpaper> still(makeWallpaper({.title = "Still", .imageURL = QUrl::fromLocalFile(src("a.png"))}));
    WallpaperProject p = WallpaperProjects::projectFor(*still);
    ASSERT_EQ(p.layers.size(), 1);
    EXPECT_EQ(p.layers[0].kind(), EditorLayer::Kind::image);
    EXPECT_EQ(p.layers[0].properties().name, QStringLiteral("Image"));
    EXPECT_EQ(p.layers[0].transform(), LayerTransform::identity());
    EXPECT_EQ(p.duration, 10);
    EXPECT_EQ(p.title, QStringLiteral("Still"));

    // A generated video wins over a still image URL; it fills the canvas.
    const QString clip = src("wide.mp4");
    // A 320 x 120 clip is wider than 16:9, so covering the canvas is decided by its height.
    ASSERT_TRUE(MediaFixtures::makeTestVideo(clip, 320, 120, 10, 0.3));
    std::unique_ptr<Wallpaper> animated(makeWallpaper(
        {.title = "Animated", .imageURL = QUrl::fromLocalFile(src("a.png")), .generatedVideoURL = QUrl::fromLocalFile(clip)}));
    p = WallpaperProjects::projectFor(*animated);
    ASSERT_EQ(p.layers.size(), 1);
    ASSERT_NE(p.layers[0].as<EditorLayer::Video>(), nullptr);
    EXPECT_EQ(p.layers[0].as<EditorLayer::Video>()->url, QUrl::fromLocalFile(clip));
    EXPECT_EQ(p.layers[0].properties().name, QStringLiteral("Video"));
    // Scale 1080 / 120 = 9 makes the clip 2880 wide, so centring puts x at (1920 - 2880) / 2 =
    // -480.
    EXPECT_DOUBLE_EQ(p.layers[0].transform().scale.width(), 1080.0 / 120.0) << "scaled to cover 1920 x 1080";
    EXPECT_DOUBLE_EQ(p.layers[0].transform().position.x(), (1920 - 320 * 9.0) / 2);

    // A stored project is used as it is; unreadable data falls back.
    WallpaperProject stored = WallpaperProjects::oneLayerProject("Stored", QUrl::fromLocalFile(clip), true, {});
    stored.duration = 42;
    // The encoded project is stored on the wallpaper, and its duration of 42 proves projectFor
    // used it instead of deriving one.
    animated->setProjectData(stored.encode().value());
    EXPECT_EQ(WallpaperProjects::projectFor(*animated).duration, 42);
    // Data that does not parse makes projectFor fall back to the derived project with its default
    // duration of 10.
    animated->setProjectData(QByteArray("{ not json"));
    EXPECT_EQ(WallpaperProjects::projectFor(*animated).duration, 10);
}

// A preview that only exists on the web is fetched for the card (the cache reads local files only).
TEST_F(HomeCardTest, ARemotePreviewIsFetchedWhenTheCacheHasNothing)
{
    // A 400 x 200 solid red PNG is encoded in memory and served by the test server.
    QImage picture(400, 200, QImage::Format_RGB32);
    picture.fill(QColor(200, 30, 30));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    HttpTestServer server;
    server.on("/preview.png", [&](const HttpTestServer::Request&) {
        HttpTestServer::Response r;
        r.contentType = "image/png";
        r.body = png.toStdString();
        return r;
    });
    // The broken preview answers 404 with a JSON body, so no image can be decoded from it.
    server.on("/broken.png", [](const HttpTestServer::Request&) { return HttpTestServer::Response::json("{}", 404); });
    // A library item's preview comes from where the marketplace is: this machine, here.
    ScopedEnv marketHere("MARKET_API_BASE", (server.baseUrl() + "/api").toUtf8());

    Wallpaper* w = add({.title = "Remote", .imageURL = server.url("/full.jpg"), .previewURL = server.url("/preview.png")});
    Card card(w);
    card.loadCachedThumbnail();
    // The card shows the fetched image once it arrives, without putting it into the local cache.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !card.shownImage().isNull(); }, 10000));
    EXPECT_TRUE(card.cachedThumbnail().isNull()) << "nothing remote enters the cache";
    EXPECT_EQ(card.shownImage().size(), QSize(280, 160));
    // The centre pixel of the 280 x 160 shown image is checked to be strongly red, so the served
    // picture was really drawn.
    EXPECT_GT(card.shownImage().pixelColor(140, 80).red(), 180);

    Wallpaper* broken = add({.title = "Broken", .imageURL = server.url("/x.jpg"), .previewURL = server.url("/broken.png")});
    Card placeholder(broken);
    placeholder.loadCachedThumbnail();
    // Waits until both the main load and the fallback load have settled before checking that
    // nothing replaced the placeholder.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !placeholder.isLoadingThumbnail() && !placeholder.isLoadingFallback(); }, 10000));
    EXPECT_TRUE(placeholder.shownImage().isNull()) << "the placeholder stays";
}

namespace {
// A file manager on the session bus that notes what it was asked to show.
class FakeFileManager : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    // The adaptor is attached to owner, which is the object registered on the bus and which also
    // deletes the adaptor.
    explicit FakeFileManager(QObject* owner) : QDBusAbstractAdaptor(owner) {}
    QStringList shown;
    QString startupId;
public Q_SLOTS:
    // Exported over D-Bus as the interface's ShowItems method; it keeps the last URIs and startup
    // id for the test to read.
    void ShowItems(const QStringList& uris, const QString& id)
    {
        shown = uris;
        startupId = id;
    }
};
}

TEST_F(HomeCardTest, ShowInFinderAsksTheFileManagerToSelectTheFile)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Skipped rather than failed when no session bus is reachable.
    if (!bus.isConnected())
        GTEST_SKIP() << "no session bus (run under the headless wrapper)";
    QObject root;
    auto* manager = new FakeFileManager(&root);
    // The object path and the well-known name must both be registered for calls to FileManager1 to
    // reach the fake.
    ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &root));
    ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.FileManager1")));
    // The name has a space and a '#', so the URI sent over the bus must be percent-encoded.
    writeFile(src("my picture #1.png"));

    std::unique_ptr<Wallpaper> w(makeWallpaper({.imageURL = QUrl::fromLocalFile(src("my picture #1.png"))}));
    const std::optional<QString> target = Card::showInFinderTarget(*w);
    ASSERT_TRUE(target);
    EXPECT_TRUE(Card::showInFinder(*target));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !manager->shown.isEmpty(); }, 5000));
    // The fully encoded form turns the space into %20 and '#' into %23, so the '#' is not read as
    // a fragment.
    EXPECT_EQ(manager->shown, QStringList{QUrl::fromLocalFile(src("my picture #1.png")).toString(QUrl::FullyEncoded)});
    EXPECT_TRUE(manager->shown.first().contains("my%20picture%20%231.png"));
    // Unregistering releases the name and path so later tests do not reach this fake after root is
    // destroyed.
    bus.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
    bus.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
}

#include "HomeCardAndEditorTests.moc"
