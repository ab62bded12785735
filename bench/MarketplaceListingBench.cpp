// Lists 50 pages of 24 items from a loopback server, cold and warm, and uploads 100 MB, next to
// curl making the same requests. Prints times and peak memory.
#include "Services/MarketplaceService.h"
#include "support/HttpTestServer.h"
#include "BenchSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <sys/resource.h>

namespace {
constexpr int pages = 50;
constexpr int perPage = 24;
// 100 × 2^20 = 104,857,600 bytes.
constexpr qint64 uploadBytes = 100ll << 20;

std::string pageJson(int page)
{
    QJsonArray items;
    for (int i = 0; i < perPage; ++i) {
        // Pages are 1-based and ids start at page × 24: page 1 holds ids 24 to 47.
        const int id = page * perPage + i;
        items.append(QJsonObject{{"id", id}, {"title", QStringLiteral("Wallpaper %1").arg(id)}, {"description", "A moving wallpaper"},
                                 {"tags", QJsonArray{"nature", "loop"}}, {"preview_url", QStringLiteral("/img/%1.jpg").arg(id)},
                                 {"asset_url", QStringLiteral("/media/%1.mp4").arg(id)}, {"author_id", 7},
                                 {"moderation_status", "approved"}, {"threeJSConfig", QJsonObject{{"speed", 1.5}}}});
    }
    return QJsonDocument(QJsonObject{{"items", items}, {"page", page}, {"limit", perPage}, {"total", pages * perPage}})
        .toJson(QJsonDocument::Compact)
        .toStdString();
}


// RUSAGE_CHILDREN reports the largest resident size among all children waited for so far, in KiB
// on Linux, not only this curl; the upload's figure is therefore the larger of the two curl runs.
// The call returns -1 when curl exits with a non-zero code.
double runCurl(const QStringList& args, long* maxRssKiB)
{
    QElapsedTimer t;
    t.start();
    QProcess p;
    p.start("curl", args);
    p.waitForFinished(600000);
    const double ms = t.nsecsElapsed() / 1e6;
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    if (maxRssKiB)
        *maxRssKiB = usage.ru_maxrss;
    return p.exitCode() == 0 ? ms : -1;
}

// Runs an asynchronous call whose completion stores the result, then spins until it arrives, with
// 600000 ms as the limit; with no answer it returns a "bench" error instead, so callers always get
// a Result.
template <typename T>
Result<T> wait(const std::function<void(MarketplaceService::Completion<T>)>& start)
{
    std::optional<Result<T>> result;
    start([&](Result<T> r) { result = std::move(r); });
    waitUntil([&] { return result.has_value(); }, 600000);
    return result ? std::move(*result) : Result<T>(Error{"bench", 0, "no answer"});
}
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    // The cache and config locations point into the temporary directory before the service is
    // made, so the cold pass starts without anything kept from an earlier run.
    qputenv("XDG_CACHE_HOME", home.filePath("cache").toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toUtf8());

    HttpTestServer server;
    server.setBodyKeepLimit(0);
    std::vector<std::string> bodies;
    // The page bodies are built once, beforehand, so building the JSON is not part of any timing;
    // page p is served bodies[p - 1].
    for (int p = 1; p <= pages; ++p)
        bodies.push_back(pageJson(p));
    server.on("/api/health", [](const auto&) { return HttpTestServer::Response::json("{}"); });
    server.on("/api/wallpapers", [&](const HttpTestServer::Request& r) {
        // A missing or out-of-range page (atoi gives 0 when absent) is answered with "[]".
        const int p = std::atoi(r.queryValue("page").c_str());
        return HttpTestServer::Response::json(p >= 1 && p <= pages ? bodies[p - 1] : "[]");
    });
    server.on("/api/wallpapers/upload", [](const auto&) { return HttpTestServer::Response::json("{\"id\":1}"); });
    server.on("/api/me", [](const auto&) { return HttpTestServer::Response::json("{\"id\":1,\"username\":\"bench\"}"); });
    server.on("/api/me/wallpapers", [](const auto&) { return HttpTestServer::Response::json("[]"); });
    server.onDefault([](const auto&) { return HttpTestServer::Response::text("", 404); });
    const QString base = server.baseUrl() + "/api";
    qputenv("MARKET_API_BASE", base.toUtf8());

    MarketplaceService::Environment env;
    env.warmUp = false;
    env.keychainService = QStringLiteral("Corvana-Marketplace-bench");
    MarketplaceService service(env);

    // Cold: every page from the server.
    BenchSupport::resetPeak();
    const long before = BenchSupport::peakKiB();
    QElapsedTimer t;
    t.start();
    // Each page is awaited before the next is asked for, so the total is 50 sequential round
    // trips.
    for (int p = 1; p <= pages; ++p)
        if (!wait<MarketplaceModels::WallpaperPage>([&](auto d) { service.listWallpapers(p, perPage, false, d); }).ok())
            std::printf("page %d failed\n", p);
    const double coldMs = t.nsecsElapsed() / 1e6;
    const long coldPeak = BenchSupport::peakKiB();

    // Warm: the same pages again, from the page cache.
    t.restart();
    // This uses the same service object as the cold pass, so whatever it kept from those answers
    // is reused here.
    for (int p = 1; p <= pages; ++p)
        if (!wait<MarketplaceModels::WallpaperPage>([&](auto d) { service.listWallpapers(p, perPage, false, d); }).ok())
            std::printf("cached page %d failed\n", p);
    const double warmMs = t.nsecsElapsed() / 1e6;

    QStringList urls;
    for (int p = 1; p <= pages; ++p)
        urls << QStringLiteral("%1/wallpapers?page=%2&limit=%3").arg(base).arg(p).arg(perPage);
    // curl pairs "-o /dev/null" with the first URL only; the other 49 bodies go to its standard
    // output, which the QProcess takes in and never reads.
    QStringList curlArgs{"-s", "-o", "/dev/null"};
    for (const QString& u : urls)
        curlArgs << u;
    long curlListRss = 0;
    const double curlMs = runCurl(curlArgs, &curlListRss);

    std::printf("listing %d pages x %d items\n", pages, perPage);
    // The ratio is 0 rather than negative when curl failed and gave -1.
    std::printf("  cold   %8.1f ms total  %6.2f ms/page   (curl, one process, same URLs: %8.1f ms; ratio %.2f)\n", coldMs,
                coldMs / pages, curlMs, curlMs > 0 ? coldMs / curlMs : 0.0);
    std::printf("  warm   %8.3f ms total  %6.3f ms/page\n", warmMs, warmMs / pages);
    std::printf("  peak memory growth while listing: %ld KiB\n", coldPeak - before);

    // Upload: 100 MB streamed from disk.
    const QString asset = home.filePath("asset.mp4");
    {
        QFile f(asset);
        f.open(QIODevice::WriteOnly);
        const QByteArray block(1 << 20, 'v');
        // 100 MiB written in 1 MiB blocks, which makes 100 writes.
        for (qint64 i = 0; i < uploadBytes / block.size(); ++i)
            f.write(block);
    }
    MarketplaceService::UploadRequest upload;
    upload.title = "Bench";
    upload.assetFile = QUrl::fromLocalFile(asset);
    upload.assetMimeType = "video/mp4";
    // The peak is reset again so the upload's growth excludes what the listing reached.
    BenchSupport::resetPeak();
    const long uploadBefore = BenchSupport::peakKiB();
    t.restart();
    const auto uploaded = wait<void>([&](auto d) { service.uploadWallpaper(upload, d); });
    const double uploadMs = t.nsecsElapsed() / 1e6;
    const long uploadPeak = BenchSupport::peakKiB();
    long curlUploadRss = 0;
    // -F sends the file as the multipart field "asset" with the given type; curl reads it from
    // disk just as the client does.
    const double curlUploadMs = runCurl({"-s", "-o", "/dev/null", "-F", "asset=@" + asset + ";type=video/mp4", base + "/wallpapers/upload"}, &curlUploadRss);
    std::printf("upload of %lld MiB: %s\n", uploadBytes >> 20, uploaded.ok() ? "ok" : uploaded.error().description.toUtf8().constData());
    // uploadBytes >> 10 is 102,400 KiB, the file's size to compare the client's peak growth
    // against.
    std::printf("  client %8.1f ms, peak memory growth %ld KiB (file %lld KiB)\n", uploadMs, uploadPeak - uploadBefore, uploadBytes >> 10);
    std::printf("  curl   %8.1f ms, curl's peak resident size %ld KiB\n", curlUploadMs, curlUploadRss);
    server.stop();
    return 0;
}
