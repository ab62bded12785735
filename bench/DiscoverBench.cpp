// The Discover tab's work next to the usual tools, on a loopback server: the first marketplace
// page until the tab has its items (and the re-entry, answered without a request) beside curl
// fetching the same JSON; a large video import beside curl -o plus ffprobe; a 110 MB upload beside
// curl -F, with the peak memory of each. Prints figures and ratios.
#include "Models/WallpaperData.h"
#include "Models/WallpaperFields.h"
#include "Platform/Store/ModelContainer.h"
#include "Services/MarketplaceService.h"
#include "Services/WallpaperManager.h"
#include "UI/Discover/DiscoverViewModel.h"
#include "support/HttpTestServer.h"
#include "BenchSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <sys/resource.h>

namespace {
// Milliseconds a program took (-1 on failure); its peak memory in KiB.
double run(const QString& program, const QStringList& args, long* rssKiB = nullptr)
{
    QElapsedTimer t;
    t.start();
    QProcess p;
    p.start(program, args);
    p.waitForFinished(600000);
    const double ms = t.nsecsElapsed() / 1e6;
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    if (rssKiB)
        *rssKiB = usage.ru_maxrss;
    return p.exitCode() == 0 ? ms : -1;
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
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    for (const char* name : {"XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"})
        qputenv(name, home.filePath(name).toUtf8());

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

    // 1. First content, then the re-entry.
    QElapsedTimer t;
    t.start();
    auto first = std::make_unique<DiscoverViewModel>();
    first->appear();
    waitUntil([&] { return !first->isLoading(); }, 60000);
    const double firstMs = t.nsecsElapsed() / 1e6;
    const int requestsBefore = server.requestCount("/api/wallpapers");
    DiscoverViewModel again;
    again.appear();
    waitUntil([&] { return !again.isLoading(); }, 60000);
    const int reentryRequests = server.requestCount("/api/wallpapers") - requestsBefore;
    const double curlMs = run("curl", {"-s", "-o", "/dev/null", server.baseUrl() + "/api/wallpapers?page=1&limit=50"});
    std::printf("first content: %.1f ms (%lld items), curl %.1f ms, ratio %.2f; re-entry requests: %d\n", firstMs,
                static_cast<long long>(first->marketplaceItems().size()), curlMs, curlMs > 0 ? firstMs / curlMs : 0.0,
                reentryRequests);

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
        waitUntil([&] { return !first->isImporting(); }, 600000);
        importRuns.push_back(t.nsecsElapsed() / 1e6);
        importPeak = std::max(importPeak, BenchSupport::peakKiB());
        if (!imported)
            std::printf("import %d failed\n", i);
        const QString copy = home.filePath("curl.mp4");
        const double curlDownload = run("curl", {"-s", "-o", copy, server.baseUrl() + "/api/media/big.mp4"});
        const double probe = run("ffprobe", {"-v", "error", "-show_entries", "stream=width,height", copy});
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
    const QString preview = home.filePath("p.png");
    run("ffmpeg", {"-v", "error", "-y", "-ss", "1", "-i", video, "-frames:v", "1", preview});
    std::vector<double> uploadRuns, curlUploadRuns;
    long uploadPeak = 0, curlRss = 0;
    for (int i = 0; i < runs; ++i) {
        first->chooseUploadWallpaper(record); // a success empties the form after a while
        BenchSupport::resetPeak();
        t.restart();
        bool uploaded = false;
        first->performUpload([&] { uploaded = true; });
        waitUntil([&] { return uploaded; }, 600000);
        uploadRuns.push_back(t.nsecsElapsed() / 1e6);
        uploadPeak = std::max(uploadPeak, BenchSupport::peakKiB());
        if (first->uploadError())
            std::printf("upload %d failed: %s\n", i, qPrintable(*first->uploadError()));
        curlUploadRuns.push_back(run("curl", {"-s", "-o", "/dev/null", "-F", "asset=@" + upload, "-F", "preview=@" + preview,
                                              server.baseUrl() + "/api/wallpapers/upload"},
                                     &curlRss));
    }
    const QString uploadLabel = QStringLiteral("upload of 110 MB (peak %1 KiB, curl's %2 KiB)").arg(uploadPeak).arg(curlRss);
    BenchSupport::printRuns(qPrintable(uploadLabel), uploadRuns, curlUploadRuns, "curl -F", 1.2);
    WallpaperManager::shared().setModelContext(nullptr);
    return 0;
}
