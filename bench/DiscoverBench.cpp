// The Discover tab's work next to the usual tools, on a loopback server: the first marketplace
// page until the tab has its items (and the re-entry, answered without a request), and until the
// tab, opened for the first time in a new process (a new client), paints its first cards, each
// beside curl fetching the same JSON, with the time this process takes to decode it; a large video import
// beside curl -o plus ffprobe; a 110 MB upload from the form (its preview picture made on the way)
// beside ffmpeg making the preview plus curl -F, and the client's sending of the same two files
// alone beside curl -F alone, with
// the peak memory of each side (the peer's is that of its own processes). Runs are interleaved;
// prints min/median/max, ratios and the machine's load. Run under scripts/headless.sh (the tab
// needs a display); "first-page" as the argument runs the first page alone.
#include "Models/WallpaperData.h"
#include "Models/WallpaperFields.h"
#include "Platform/Store/ModelContainer.h"
#include "Platform/Web/SharedGLContext.h"
#include "Services/MarketplaceModels.h"
#include "Services/MarketplaceService.h"
#include "Services/WallpaperManager.h"
#include "UI/Components/NewWallpaperViewModel.h"
#include "UI/Components/Theme.h"
#include "UI/Discover/DiscoverUploadForm.h"
#include "UI/Discover/DiscoverView.h"
#include "UI/Discover/DiscoverViewModel.h"
#include "UI/Discover/MarketplaceCard.h"
#include "UI/NewWallpaperView.h"
#include "support/HttpTestServer.h"
#include "BenchSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

namespace {
// Runs a program to its end with its output discarded, under GNU time: the milliseconds it took
// (-1 on failure) and the peak resident memory of that program alone. (The rusage of a child of
// this process would count this process's own memory: the child starts as a copy of it.)
struct Run {
    double ms = -1;
    long peakKiB = 0;
};
Run run(const QString& program, const QStringList& args)
{
    QTemporaryDir scratch;
    const QString report = scratch.filePath("peak");
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer t;
    t.start();
    p.start("/usr/bin/time", QStringList{"-f", "%M", "-o", report, program} + args);
    p.waitForFinished(600000);
    Run result;
    if (p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0)
        result.ms = t.nsecsElapsed() / 1e6;
    QFile peak(report);
    if (peak.open(QIODevice::ReadOnly))
        result.peakKiB = peak.readAll().trimmed().split('\n').last().toLong();
    return result;
}
std::string pageJson()
{
    QJsonArray items;
    for (int id = 1; id <= 50; ++id)
        items.append(QJsonObject{{"id", id}, {"title", QStringLiteral("Wallpaper %1").arg(id)}, {"description", "d"},
                                 {"tags", QJsonArray{"nature", "loop"}}, {"preview_url", QStringLiteral("/img/%1.jpg").arg(id)},
                                 {"asset_url", QStringLiteral("/media/big.mp4")}});
    return QJsonDocument(QJsonObject{{"items", items}, {"page", 1}, {"limit", 50}}).toJson(QJsonDocument::Compact).toStdString();
}

constexpr const char* onScreenArgument = "--first-page-on-screen";

// The child of one on-screen run: the main window up on Home with an empty library, then the
// Discover tab opened for the first time in this process, as a user does after the start. Prints
// the milliseconds from the tab's selection until its first card is painted.
int firstPageOnScreen(int argc, char** argv)
{
    SharedGLContext::deferUntilNeeded(); // as the application does
    QApplication app(argc, argv);
    AppTheme::applyDarkAppearance(app);
    auto store = BenchSupport::openStore();
    if (!store)
        return 1;
    WallpaperManager::shared().setModelContext(&store->mainContext());
    QWidget window;
    window.resize(1400, 900);
    auto* view = new NewWallpaperView(&window);
    view->setGeometry(window.rect());
    view->model()->setSelectedTab(Tab::home);
    window.show();
    BenchSupport::waitFor([&] { return window.isVisible(); });
    QElapsedTimer settle; // the window's first paints and Home's start-up work
    settle.start();
    BenchSupport::waitFor([&] { return settle.elapsed() > 500; });

    BenchSupport::FirstPaint<MarketplaceCard> paints;
    QElapsedTimer t;
    t.start();
    view->model()->setSelectedTab(Tab::discover);
    if (!BenchSupport::waitFor([&] { return paints.painted; }))
        return 1;
    std::printf("first cards painted: %.3f\n", t.nsecsElapsed() / 1e6);
    std::fflush(stdout);
    WallpaperManager::shared().setModelContext(nullptr);
    return 0;
}
}

int main(int argc, char** argv)
{
    if (argc > 1 && qstrcmp(argv[1], onScreenArgument) == 0)
        return firstPageOnScreen(argc, argv);
    const bool firstPageAlone = argc > 1 && qstrcmp(argv[1], "first-page") == 0;
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    BenchSupport::useHome(home.path());
    std::printf("load average: %s\n", BenchSupport::loadAverage().constData());

    // A video of about 100 MB, made once.
    const QString video = home.filePath("big.mp4");
    run("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30", "-t", "24", "-c:v", "libx264",
                   "-preset", "ultrafast", "-qp", "0", "-pix_fmt", "yuv420p", video});
    QFile videoFile(video);
    videoFile.open(QIODevice::ReadOnly);
    const std::string videoBytes = videoFile.readAll().toStdString();

    HttpTestServer server;
    server.setBodyKeepLimit(0);
    const std::string page = pageJson();
    server.on("/api/health", [](const auto&) { return HttpTestServer::Response::json("{}"); });
    server.on("/api/wallpapers", [&](const auto&) { return HttpTestServer::Response::json(page); });
    server.on("/api/media/big.mp4", [&](const auto&) {
        HttpTestServer::Response r = HttpTestServer::Response::text(videoBytes);
        r.contentType = "video/mp4";
        return r;
    });
    server.on("/api/wallpapers/upload", [](const auto&) { return HttpTestServer::Response::json("{}"); });
    server.onDefault([](const auto&) { return HttpTestServer::Response::text("", 404); });
    qputenv("MARKET_API_BASE", (server.baseUrl() + "/api").toUtf8());

    // 1. First content, in turns with curl fetching the same page; the test server answers one
    // request before anything is timed. Each of ours empties the client's caches first (as Refresh
    // does) and asks on a new tab; the re-entry after the last is answered without a request.
    run("curl", {"-s", "-o", "/dev/null", server.baseUrl() + "/api/health"});
    constexpr int firstRuns = 5;
    std::vector<double> firstMs, screenMs, curlMs, decodeMs;
    std::unique_ptr<DiscoverViewModel> first;
    for (int i = 0; i < firstRuns; ++i) {
        MarketplaceService::shared().clearMemoryCache();
        MarketplaceService::shared().clearPersistentCache();
        QElapsedTimer t;
        t.start();
        first = std::make_unique<DiscoverViewModel>();
        first->appear();
        BenchSupport::waitFor([&] { return !first->isLoading(); });
        firstMs.push_back(t.nsecsElapsed() / 1e6);
        // The tab on screen, in a process of its own: a new client, its own empty disk cache.
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CACHE_HOME", home.filePath(QStringLiteral("cache-%1").arg(i)));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {onScreenArgument});
        child.waitForFinished(120000);
        bool ok = false;
        const QByteArray out = child.readAllStandardOutput();
        const qsizetype at = out.indexOf("first cards painted: ");
        const double onScreen = at < 0 ? 0 : out.mid(at + 21).split('\n').first().toDouble(&ok);
        if (ok && child.exitCode() == 0)
            screenMs.push_back(onScreen);
        else
            std::printf("the tab on screen failed: %s\n", child.readAllStandardError().right(400).constData());
        QProcess curl;
        curl.start("curl", {"-s", "-o", "/dev/null", "-w", "%{time_total}", server.baseUrl() + "/api/wallpapers?page=1&limit=50"});
        curl.waitForFinished(60000);
        curlMs.push_back(curl.readAllStandardOutput().toDouble() * 1000);
        t.restart();
        (void)MarketplaceModels::decodePageBody(QByteArray::fromStdString(page));
        decodeMs.push_back(t.nsecsElapsed() / 1e6);
    }
    const int requestsBefore = server.requestCount("/api/wallpapers");
    DiscoverViewModel again;
    again.appear();
    BenchSupport::waitFor([&] { return !again.isLoading(); });
    const int reentryRequests = server.requestCount("/api/wallpapers") - requestsBefore;
    const double aim = 2 * BenchSupport::median(curlMs) + BenchSupport::median(decodeMs);
    const double aimRatio = aim / std::max(0.001, BenchSupport::median(curlMs));
    std::printf("load average: %s\n", BenchSupport::loadAverage().constData());
    BenchSupport::printRuns(qPrintable(QStringLiteral("first content (%1 items)").arg(first->marketplaceItems().size())), firstMs,
                            curlMs, "curl", aimRatio);
    BenchSupport::printRuns("first cards painted, a new tab in a new process", screenMs, curlMs, "curl", aimRatio);
    std::printf("  decoding the page here takes %.2f ms (median); aim: ours <= 2 x curl + decode = %.1f ms; re-entry requests: %d\n",
                BenchSupport::median(decodeMs), aim, reentryRequests);
    if (firstPageAlone)
        return 0;

    QElapsedTimer t;
    // 2. A large video import, in turns with curl -o and ffprobe of the same file.
    auto container = WallpaperData::makeContainer();
    if (!container.ok())
        return 1;
    WallpaperManager::shared().setModelContext(&container.value()->mainContext());
    constexpr int runs = 3;
    std::vector<double> importRuns, curlRuns;
    long importPeak = 0;
    for (int i = 0; i < runs; ++i) {
        // A new address each time: the library takes an address it holds only once.
        MarketplaceModels::Wallpaper item = first->marketplaceItems().first();
        item.assetURL.setQuery(QStringLiteral("run=%1").arg(i));
        BenchSupport::resetPeak();
        t.restart();
        bool imported = false;
        first->importWallpaper(item, [&](bool success) { imported = success; });
        BenchSupport::waitFor([&] { return !first->isImporting(); }, 600000);
        importRuns.push_back(t.nsecsElapsed() / 1e6);
        importPeak = std::max(importPeak, BenchSupport::peakKiB());
        if (!imported)
            std::printf("import %d failed\n", i);
        const QString copy = home.filePath("curl.mp4");
        const double curlDownload = run("curl", {"-s", "-o", copy, server.baseUrl() + "/api/media/big.mp4"}).ms;
        const double probe = run("ffprobe", {"-v", "error", "-show_entries", "stream=width,height", copy}).ms;
        curlRuns.push_back(curlDownload + probe);
    }
    const QString label = QStringLiteral("import of %1 MB (peak %2 KiB)").arg(videoBytes.size() / 1048576.0, 0, 'f', 1).arg(importPeak);
    BenchSupport::printRuns(qPrintable(label), importRuns, curlRuns, "curl -o + ffprobe", 1.2);

    // 3. A 110 MB upload of a library wallpaper, in turns with curl -F.
    const QString upload = home.filePath("upload.mp4");
    QFile::copy(video, upload);
    QFile(upload).resize(110ll << 20);
    auto* record = makeWallpaper(WallpaperFields{.title = "Upload", .imageURL = QUrl::fromLocalFile(upload), .category = "Video"});
    container.value()->mainContext().insert(record);
    (void)container.value()->mainContext().save();
    // The form makes the preview picture before it sends, so the peer makes it too (the whole);
    // then the client sends the same asset and preview as curl does (the transfer alone, beside
    // the same curl run). Memory: the most any run rose above where it started (this process
    // holds the test server, the earlier import's video and the store).
    const QString preview = home.filePath("p.png");
    std::vector<double> uploadRuns, peerUploadRuns, transferRuns, curlSendRuns;
    long uploadPeak = 0, transferPeak = 0, ffmpegPeak = 0, curlPeak = 0;
    DiscoverUploadForm& form = *first->uploadForm();
    for (int i = 0; i < runs; ++i) {
        form.chooseUploadWallpaper(record); // a success empties the form after a while
        BenchSupport::resetPeak();
        long start = BenchSupport::statusKiB("VmRSS");
        t.restart();
        bool uploaded = false;
        form.performUpload([&] { uploaded = true; });
        BenchSupport::waitFor([&] { return uploaded; }, 600000);
        uploadRuns.push_back(t.nsecsElapsed() / 1e6);
        uploadPeak = std::max(uploadPeak, BenchSupport::peakKiB() - start);
        if (form.uploadError())
            std::printf("upload %d failed: %s\n", i, qPrintable(*form.uploadError()));

        const Run still = run("ffmpeg", {"-v", "error", "-y", "-ss", "1", "-i", upload, "-frames:v", "1", preview});
        const Run send = run("curl", {"-s", "-o", "/dev/null", "-F", "asset=@" + upload, "-F", "preview=@" + preview,
                                      server.baseUrl() + "/api/wallpapers/upload"});
        peerUploadRuns.push_back(still.ms >= 0 && send.ms >= 0 ? still.ms + send.ms : -1);
        curlSendRuns.push_back(send.ms);
        ffmpegPeak = std::max(ffmpegPeak, still.peakKiB);
        curlPeak = std::max(curlPeak, send.peakKiB);

        MarketplaceService::UploadRequest request;
        request.title = QStringLiteral("Upload");
        request.threeJSConfigJSON = QStringLiteral("{}");
        request.assetFile = QUrl::fromLocalFile(upload);
        request.assetMimeType = QStringLiteral("video/mp4");
        request.previewImage = QUrl::fromLocalFile(preview);
        BenchSupport::resetPeak();
        start = BenchSupport::statusKiB("VmRSS");
        t.restart();
        std::optional<Result<void>> sent;
        MarketplaceService::shared().uploadWallpaper(request, [&](Result<void> result) { sent = result; });
        BenchSupport::waitFor([&] { return sent.has_value(); }, 600000);
        transferRuns.push_back(t.nsecsElapsed() / 1e6);
        transferPeak = std::max(transferPeak, BenchSupport::peakKiB() - start);
        if (!sent->ok())
            std::printf("transfer %d failed: %s\n", i, qPrintable(sent->error().description));
    }
    const QString uploadLabel =
        QStringLiteral("upload of 110 MB from the form, preview included (peak +%1 KiB; the peer's ffmpeg %2 KiB, curl %3 KiB)")
            .arg(uploadPeak)
            .arg(ffmpegPeak)
            .arg(curlPeak);
    BenchSupport::printRuns(qPrintable(uploadLabel), uploadRuns, peerUploadRuns, "ffmpeg preview + curl -F", 1.2);
    const QString transferLabel =
        QStringLiteral("sending the 110 MB asset and its preview alone, the account's upload check included (peak +%1 KiB; curl %2 KiB)")
            .arg(transferPeak)
            .arg(curlPeak);
    BenchSupport::printRuns(qPrintable(transferLabel), transferRuns, curlSendRuns, "curl -F", 1.2);
    WallpaperManager::shared().setModelContext(nullptr);
    return 0;
}
