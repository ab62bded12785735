/*
 * Drives the Home tab's import path end to end. Each test hands local file URLs to one of
 * HomeViewModel's panel handlers, which pass them to a HomeFileImporter. The importer is still
 * busy when the call returns, so the test spins the event loop until it is idle. It then checks
 * the saved rows, the files in the managed folder, the wallpapersChanged posts and the
 * importIssues list. The last test compares each file's verdict and wording on Home with
 * Library::shared()'s web, marketplace and converting imports.
 */
#include "HomeFixtures.h"

#include "Platform/Log.h"
#include "Services/Library.h"
#include "UI/Home/HomeFileImporter.h"
#include "Utilities/NotificationNames.h"
#include "support/HttpTestServer.h"
#include "support/MediaFixtures.h"
#include "support/TestEnvironment.h"

#include <QImage>
#include <QImageWriter>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTimer>

class HomeImportTest : public HomeTest {
protected:
    void SetUp() override
    {
        HomeTest::SetUp();
        // The model is built after the base SetUp and anew for each test, so import issues and
        // busy state never carry over between cases.
        model = std::make_unique<HomeViewModel>(&tabs);
    }
    bool waitForImports(int timeoutMs = 60000)
    {
        // qWaitFor keeps processing events, which lets the importer's work finish and be delivered
        // on the main thread. It returns false if the importer is still busy after timeoutMs, and
        // callers assert on that.
        return QTest::qWaitFor([this] { return !model->importer()->isBusy(); }, timeoutMs);
    }
    QList<Wallpaper*> library()
    {
        auto rows = context().fetch<Wallpaper>();
        // A failed fetch yields an empty list, so the later size checks fail instead of reading an
        // error value.
        return rows.ok() ? rows.value() : QList<Wallpaper*>();
    }

    NewWallpaperViewModel tabs;
    std::unique_ptr<HomeViewModel> model;
};

TEST_F(HomeImportTest, VideosBecomeRecordsWithProjectPreviewAndNotificationInOrder)
{
    // The upper-case extension on the third name checks that the copy keeps the extension exactly
    // as written.
    const QStringList names{"First Clip.mp4", "second.mov", "third.MKV"};
    QList<QUrl> urls;
    for (const QString& name : names) {
        ASSERT_TRUE(MediaFixtures::makeTestVideo(src(name), 160, 120, 10, 0.4)) << name.toStdString();
        urls.append(QUrl::fromLocalFile(src(name)));
    }
    PostCounter changes(NotificationNames::wallpapersChanged);
    QSignalSpy imported(model->importer(), &HomeFileImporter::wallpaperImported);
    // All three URLs go in one call. The checks below expect one row, one post and one signal per
    // file, with rows in the same order as this list.
    model->handleVideoImportFromPanel(urls);
    // This is checked right after the call returns: the handler queues the work rather than
    // finishing it before returning.
    EXPECT_TRUE(model->importer()->isBusy()) << "the copies run on a worker";
    ASSERT_TRUE(waitForImports());
    // There is one wallpapersChanged post per file, not one for the whole batch.
    EXPECT_EQ(changes.count, 3);
    EXPECT_EQ(imported.count(), 3);
    EXPECT_TRUE(model->importIssues().isEmpty());

    // Fetch order is taken as insertion order, so rows[i] matches names[i] and titles[i].
    const QList<Wallpaper*> rows = library();
    ASSERT_EQ(rows.size(), 3);
    const QStringList titles{"First Clip", "second", "third"};
    const QStringList extensions{".mp4", ".mov", ".MKV"};
    QSet<QString> files;
    for (int i = 0; i < 3; ++i) {
        Wallpaper* w = rows[i];
        SCOPED_TRACE(titles[i].toStdString());
        EXPECT_EQ(w->title(), titles[i]);
        EXPECT_EQ(w->category(), QStringLiteral("Video"));
        EXPECT_EQ(w->tagsCSV(), QStringLiteral("imported"));
        const QString copy = w->imageURL().toLocalFile();
        // The copy gets a generated name that starts with video_ but keeps the original extension.
        // It lands in the fixture's folder, and sourceURL points at that copy rather than at the
        // original.
        EXPECT_TRUE(QFileInfo(copy).fileName().startsWith("video_"));
        EXPECT_TRUE(copy.endsWith(extensions[i]));
        EXPECT_EQ(QFileInfo(copy).absolutePath(), folder);
        EXPECT_TRUE(QFileInfo::exists(copy));
        EXPECT_EQ(w->sourceURL(), std::optional<QUrl>(w->imageURL()));
        files.insert(copy);
        ASSERT_TRUE(w->projectData());
        // A video import stores a project with a single layer named Video, the duration 10 and the
        // title taken from the file name without its extension.
        auto project = WallpaperProject::decode(*w->projectData());
        ASSERT_TRUE(project.ok());
        ASSERT_EQ(project->layers.size(), 1);
        EXPECT_EQ(project->layers[0].properties().name, QStringLiteral("Video"));
        EXPECT_EQ(project->duration, 10);
        EXPECT_EQ(project->title, titles[i]);
        // The library recorded the preview made beside the copy.
        ASSERT_TRUE(w->previewURL());
        EXPECT_TRUE(w->previewURL()->toLocalFile().endsWith("_preview.png"));
        EXPECT_TRUE(QFileInfo::exists(w->previewURL()->toLocalFile()));
        EXPECT_TRUE(QFileInfo::exists(src(names[i]))) << "the source stays";
    }
    // Three distinct paths show that no import overwrote another's copy.
    EXPECT_EQ(files.size(), 3);
    // On the Home tab: all are marketplace items; the mkv one counts as static.
    EXPECT_EQ(model->marketplaceItems().size(), 3);
    EXPECT_EQ(model->staticWallpapers().size(), 1);
    // wallpapers() lists every record, whatever its kind.
    EXPECT_EQ(model->wallpapers().size(), 3);
}

TEST_F(HomeImportTest, ImagesKeepTheirNameWithoutReplacingAnotherFileOrTheSource)
{
    // Two different images share the name sky.png. The second must not replace the first in the
    // flat managed folder.
    ASSERT_TRUE(MediaFixtures::makeSolidImage(src("sky.png"), Qt::blue, 64, 48));
    QDir().mkpath(src("other"));
    ASSERT_TRUE(MediaFixtures::makeSolidImage(src("other/sky.png"), Qt::red, 64, 48));
    model->handleImageImportFromPanel({QUrl::fromLocalFile(src("sky.png"))});
    model->handleImageImportFromPanel({QUrl::fromLocalFile(src("other/sky.png"))});
    ASSERT_TRUE(waitForImports());
    QList<Wallpaper*> rows = library();
    ASSERT_EQ(rows.size(), 2);
    // A name clash is settled by a -2 suffix before the extension. The blue and red pixel checks
    // prove which bytes each file holds.
    EXPECT_EQ(rows[0]->imageURL(), QUrl::fromLocalFile(folder + "/sky.png"));
    EXPECT_EQ(rows[1]->imageURL(), QUrl::fromLocalFile(folder + "/sky-2.png"));
    EXPECT_GT(QImage(folder + "/sky.png").pixelColor(1, 1).blue(), 200) << "the first import's file is kept";
    EXPECT_GT(QImage(folder + "/sky-2.png").pixelColor(1, 1).red(), 200);
    for (Wallpaper* w : rows) {
        EXPECT_EQ(w->title(), QStringLiteral("sky"));
        EXPECT_EQ(w->category(), QStringLiteral("Static"));
        // For a static image the preview is the image itself, and no project data is stored.
        EXPECT_EQ(w->previewURL(), std::optional<QUrl>(w->imageURL()));
        EXPECT_FALSE(w->projectData());
    }

    // A file chosen from inside the managed folder itself is copied beside it, never removed.
    model->handleImageImportFromPanel({QUrl::fromLocalFile(folder + "/sky.png")});
    ASSERT_TRUE(waitForImports());
    EXPECT_TRUE(QFileInfo::exists(folder + "/sky.png"));
    // The suffix count continues past the existing names, so this copy becomes sky-3 while sky.png
    // stays in place.
    EXPECT_TRUE(QFileInfo::exists(folder + "/sky-3.png"));
    EXPECT_EQ(library().size(), 3);
}

TEST_F(HomeImportTest, BadFilesGetOneClearErrorEachAndTheRestIsImported)
{
    // The bad inputs are unreadable video bytes, a path that is never created (vanished.mp4), text
    // under an image extension and an image too large to open. Good files are mixed into the same
    // batches.
    writeFile(src("broken.mp4"), QByteArray(4096, '\x5a'));
    writeFile(src("notes.png"), "this is text, not a picture");
    ASSERT_TRUE(MediaFixtures::makeTestVideo(src("good.mp4"), 160, 120, 10, 0.3));
    ASSERT_TRUE(MediaFixtures::makeSolidImage(src("good.jpg"), Qt::green));
    {
        // A 20,000 x 20,000 picture: a one-bit PNG keeps the file small.
        QImage huge(20000, 20000, QImage::Format_Mono);
        huge.fill(0);
        ASSERT_TRUE(huge.save(src("huge.png"), "PNG"));
    }
    PostCounter changes(NotificationNames::wallpapersChanged);
    // Videos are queued before images, and the issues come back in that same order across both
    // handlers.
    model->handleVideoImportFromPanel({QUrl::fromLocalFile(src("broken.mp4")), QUrl::fromLocalFile(src("vanished.mp4")),
                                       QUrl::fromLocalFile(src("good.mp4"))});
    model->handleImageImportFromPanel({QUrl::fromLocalFile(src("notes.png")), QUrl::fromLocalFile(src("huge.png")),
                                       QUrl::fromLocalFile(src("good.jpg"))});
    ASSERT_TRUE(waitForImports(120000));

    const auto& issues = model->importIssues();
    // Exactly one issue per bad file and none for the good ones. The broken video is matched by
    // prefix only, so the rest of its message can vary.
    ASSERT_EQ(issues.size(), 4);
    EXPECT_EQ(issues[0].fileName, QStringLiteral("broken.mp4"));
    EXPECT_TRUE(issues[0].message.startsWith("The video could not be read")) << issues[0].message.toStdString();
    EXPECT_EQ(issues[1].fileName, QStringLiteral("vanished.mp4"));
    EXPECT_EQ(issues[1].message, QStringLiteral("The file is no longer there."));
    EXPECT_EQ(issues[2].fileName, QStringLiteral("notes.png"));
    EXPECT_EQ(issues[2].message, QStringLiteral("The file is not an image this app can read."));
    EXPECT_EQ(issues[3].fileName, QStringLiteral("huge.png"));
    // The size message gives the pixel dimensions read from the file.
    EXPECT_EQ(issues[3].message, QStringLiteral("The image is too large to open (20000 × 20000 pixels)."));

    QStringList titles;
    for (Wallpaper* w : library())
        titles.append(w->title());
    EXPECT_EQ(titles, QStringList({"good", "good"}));
    // Posts count only the two successful imports.
    EXPECT_EQ(changes.count, 2);
    // Nothing of a failed file is left in the folder: two copies and one video preview.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 3) << QDir(folder).entryList(QDir::Files).join(",").toStdString();

    // Dismissing empties the list that the Home tab shows.
    model->dismissImportIssues();
    EXPECT_TRUE(model->importIssues().isEmpty());
}

TEST_F(HomeImportTest, FiveHundredFilesAtOnceLeaveTheEventLoopResponsive)
{
    QList<QUrl> urls;
    // 500 small PNGs, each given a hue from i % 360 so that neighbouring files differ.
    for (int i = 0; i < 500; ++i) {
        const QString path = src(QStringLiteral("tile-%1.png").arg(i));
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(QColor::fromHsv(i % 360, 200, 200));
        ASSERT_TRUE(image.save(path));
        urls.append(QUrl::fromLocalFile(path));
    }
    // A timer on the main thread keeps firing while the imports run.
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    // Each 20 ms tick can only fire while the main event loop is free.
    ticker.start(20);
    QElapsedTimer clock;
    clock.start();
    model->handleImageImportFromPanel(urls);
    ASSERT_TRUE(waitForImports(180000));
    const qint64 elapsed = clock.elapsed();
    EXPECT_EQ(library().size(), 500);
    EXPECT_EQ(model->wallpapers().size(), 500);
    // Worked example: if the import took 10 s, 500 ticks were possible at 20 ms, and more than 50
    // are required. The loop must therefore have run for at least about a tenth of the time it
    // could have.
    EXPECT_GT(ticks, elapsed / 20 / 10) << "the main thread was held up for long stretches";
}

TEST_F(HomeImportTest, AFailedImportIsLoggedAtErrorLevel)
{
    // The log goes to a file inside the fixture's home so the test can read it back afterwards.
    const QString log = home.path() + QStringLiteral("/corvana.log");
    LogSink::setFilePath(log);
    QFile broken(src(QStringLiteral("broken.png")));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a picture");
    broken.close();
    QSignalSpy failed(model->importer(), &HomeFileImporter::importFailed);
    model->handleImageImportFromPanel({QUrl::fromLocalFile(broken.fileName())});
    ASSERT_TRUE(waitForImports());
    // The sink is reset before any ASSERT, because a failing ASSERT returns from the test and
    // would skip the reset.
    LogSink::setFilePath(QString());
    ASSERT_EQ(failed.count(), 1);
    QFile file(log);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    // The expected line has the level in brackets, the Wallpaper category, the message and a file=
    // field that holds only the file name.
    EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral(
        "\\[error\\] Wallpaper: Failed to import image: .* file=broken\\.png"))))
        << qPrintable(text);
}

// Whether a file is usable media has one answer, whichever way it comes in: chosen on Home,
// fetched from the web or the marketplace, or through the converting import. Where the reason is
// told in words, the words are the same too.
TEST_F(HomeImportTest, EveryWayIntoTheLibraryGivesAFileTheSameAnswer)
{
    ASSERT_TRUE(MediaFixtures::makeSolidImage(src("good.png"), Qt::green, 640, 360));
    writeFile(src("notes.png"), "this is text, not a picture");
    {
        QFile whole(src("good.png"));
        ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
        writeFile(src("cut.png"), whole.read(whole.size() / 3)); // a whole header, a third of the rows
        QImage huge(20000, 20000, QImage::Format_Mono);
        huge.fill(0);
        ASSERT_TRUE(huge.save(src("huge.png"), "PNG"));
    }
    // Zero-byte files of both kinds test the empty case on every path.
    writeFile(src("empty.png"), QByteArray());
    ASSERT_TRUE(MediaFixtures::makeTestVideo(src("good.mp4"), 160, 120, 10, 0.4));
    writeFile(src("broken.mp4"), QByteArray(4096, '\x5a'));
    writeFile(src("empty.mp4"), QByteArray());
    // One local HTTP server serves every case's bytes, and MARKET_API_BASE points at it for as
    // long as marketHere lives.
    HttpTestServer server;
    ScopedEnv marketHere("MARKET_API_BASE", (server.baseUrl() + "/api").toUtf8()); // its media may come from here
    // Each case names a fixture file, says whether it goes down the video paths and says whether
    // every path should accept it.
    const struct {
        const char* name;
        bool video;
        bool usable;
    } cases[] = {
        {"good.png", false, true},  {"notes.png", false, false}, {"cut.png", false, false},  {"huge.png", false, false},
        {"empty.png", false, false}, {"good.mp4", true, true},    {"broken.mp4", true, false}, {"empty.mp4", true, false},
    };
    qint64 itemId = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromUtf8(c.name);
        QFile file(src(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const std::string bytes = file.readAll().toStdString();
        // Every body is served as octet-stream, so the verdict has to come from the bytes rather
        // than from a media content type.
        server.on("/files/" + std::string(c.name), [bytes](const auto&) {
            HttpTestServer::Response r = HttpTestServer::Response::text(bytes);
            r.contentType = "application/octet-stream";
            return r;
        });
        const QUrl address = server.url(QStringLiteral("/files/") + name);

        // Chosen on Home.
        const qsizetype issuesBefore = model->importIssues().size();
        if (c.video)
            model->handleVideoImportFromPanel({QUrl::fromLocalFile(src(name))});
        else
            model->handleImageImportFromPanel({QUrl::fromLocalFile(src(name))});
        ASSERT_TRUE(waitForImports());
        const bool homeOk = model->importIssues().size() == issuesBefore;
        const QString homeWords = homeOk ? QString() : model->importIssues().last().message;

        // From the web (a picture) or the marketplace (a video).
        std::optional<bool> webOk;
        QString webWords;
        // Destroying guard at the end of the iteration disconnects the lambda, so a later
        // importFinished never writes into this iteration's webWords.
        QObject guard;
        QObject::connect(&Library::shared(), &Library::importFinished, &guard,
                         [&](const QUuid&, bool, const QString& error) { webWords = error; });
        if (c.video) {
            MarketplaceModels::Wallpaper item;
            // Each case gets its own marketplace id.
            item.id = ++itemId;
            item.title = name;
            item.assetURL = address;
            Library::shared().importMarketplaceItem(item, Library::MarketScreen::browser, {}, [&](bool ok) { webOk = ok; });
        } else {
            // The test server is on this machine: every hop of it is allowed.
            Library::shared().importRemote(address, {}, [](const QUrl&) { return true; }, [&](bool ok, const QString& error) {
                webOk = ok;
                webWords = error;
            });
        }
        // webOk stays empty until the path's callback has run.
        ASSERT_TRUE(QTest::qWaitFor([&] { return webOk.has_value(); }, 60000));

        // Through the converting import.
        std::optional<Result<Wallpaper*>> converted;
        // The flag is set for pictures and cleared for videos.
        Library::shared().importMediaFile(QUrl::fromLocalFile(src(name)), !c.video, [&](Result<Wallpaper*> r) { converted = r; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return converted.has_value(); }, 60000));

        EXPECT_EQ(homeOk, c.usable) << homeWords.toStdString();
        EXPECT_EQ(*webOk, c.usable) << webWords.toStdString();
        EXPECT_EQ(converted->ok(), c.usable);
        // For usable files both texts are empty. For the rest, the web or marketplace error must
        // match the Home issue word for word.
        EXPECT_EQ(webWords.toStdString(), homeWords.toStdString()) << "one rule, one reason";
    }
}
