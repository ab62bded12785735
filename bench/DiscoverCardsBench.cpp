// The Discover tab with 50 animated items on a loopback marketplace, in a real window (run it
// under scripts/headless.sh): the time of one rebuild of the grid (a search in a Discover tab just
// opened: the grid and its 50 cards made from nothing) beside the time of typing a 10-letter search
// letter by letter (each letter changes the arrangement), and the resident memory once every card
// near the view plays its GIF. Each run opens the tab afresh. Three interleaved runs;
// min/median/max.
//
// The featured item's hero plays its video (1280 x 720) with mpv, as the application does. With
// --hero-gif the items have no video, so the hero plays its GIF instead and no player is made:
// the difference is what the hero's player costs.
#include "Models/WallpaperData.h"
#include "Platform/Store/ModelContainer.h"
#include "Platform/Web/SharedGLContext.h"
#include "Services/MarketplaceService.h"
#include "Services/WallpaperManager.h"
#include "UI/Components/Theme.h"
#include "UI/Discover/DiscoverView.h"
#include "UI/Discover/DiscoverViewModel.h"
#include "UI/Discover/GIFPreviewContainer.h"
#include "UI/Discover/MarketplaceCard.h"
#include "UI/NewWallpaperView.h"
#include "UI/Components/NewWallpaperViewModel.h"
#include "support/HttpTestServer.h"
#include "BenchSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <vector>

namespace {
// A line of /proc/self/status in KiB: VmRSS (all resident), RssFile (pages of mapped files: the
// libraries' code and data, shared with other processes), RssAnon (this process's own).
long statusKiB(const char* field)
{
    QFile f("/proc/self/status");
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray key = QByteArray(field) + ':';
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').first().toLong();
    return -1;
}
long residentKiB() { return statusKiB("VmRSS"); }

std::string pageJson(bool heroGIF)
{
    QJsonArray items;
    for (int id = 1; id <= 50; ++id)
        items.append(QJsonObject{{"id", id},
                                 {"title", QStringLiteral("Animated %1").arg(id)},
                                 {"description", "d"},
                                 {"tags", QJsonArray{"anime-art", "loop"}},
                                 {"preview_url", QStringLiteral("/media/%1.png").arg(id)},
                                 {"poster_url", QStringLiteral("/media/poster%1.png").arg(id)},
                                 {"gif_preview_url", QStringLiteral("/media/anim%1.gif").arg(id)},
                                 {"asset_url", QString(heroGIF ? "/media/%1.zip" : "/media/%1.mp4").arg(id)}});
    return QJsonDocument(QJsonObject{{"items", items}, {"page", 1}, {"limit", 50}}).toJson(QJsonDocument::Compact).toStdString();
}

void settle(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// The work's wall time and the main thread's processor time (without the waits for the X
// server, which draws on its own), in ms.
struct Cost {
    double wall = 0;
    double cpu = 0;
};

Cost timed(const std::function<void()>& work)
{
    QElapsedTimer t;
    t.start();
    const double cpu = threadCpuMs();
    work();
    return {t.nsecsElapsed() / 1e6, threadCpuMs() - cpu};
}

void print(const char* name, std::vector<double> values, const char* unit)
{
    std::sort(values.begin(), values.end());
    std::printf("%s: min %.1f / median %.1f / max %.1f %s\n", name, values.front(), values[values.size() / 2], values.back(),
                unit);
}
}

int main(int argc, char** argv)
{
    // As the application starts: the OpenGL driver loads with the first view that draws with it.
    SharedGLContext::deferUntilNeeded();
    QApplication app(argc, argv);
    const bool heroGIF = app.arguments().contains(QStringLiteral("--hero-gif"));
    AppTheme::applyDarkAppearance(app);
    QTemporaryDir home;
    for (const char* name : {"XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"})
        qputenv(name, home.filePath(name).toUtf8());

    // One GIF of 640 x 360, 40 frames, served under 50 addresses (each address is decoded apart).
    const QString gifPath = home.filePath("anim.gif");
    QProcess::execute("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=640x360:rate=10", "-frames:v", "40",
                                 "-f", "gif", gifPath});
    QFile gifFile(gifPath);
    gifFile.open(QIODevice::ReadOnly);
    const std::string gif = gifFile.readAll().toStdString();
    // The featured item's video, 1280 x 720 over 4 s, which the hero plays in a loop.
    const QString videoPath = home.filePath("asset.mp4");
    QProcess::execute("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30", "-t", "4",
                                 "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-movflags", "+faststart",
                                 videoPath});
    QFile videoFile(videoPath);
    videoFile.open(QIODevice::ReadOnly);
    const std::string video = videoFile.readAll().toStdString();

    // The marketplace client keeps at most six connections to a host, each holding one of the
    // server's threads; more threads would only add their stacks to the memory measured.
    HttpTestServer server(8);
    const std::string page = pageJson(heroGIF);
    server.on("/api/health", [](const auto&) { return HttpTestServer::Response::json("{}"); });
    server.on("/api/wallpapers", [&](const auto&) { return HttpTestServer::Response::json(page); });
    server.onDefault([&](const HttpTestServer::Request& r) {
        const bool isGIF = r.path.ends_with(".gif"), isVideo = r.path.ends_with(".mp4");
        if (!isGIF && !isVideo)
            return HttpTestServer::Response::text("", 404);
        HttpTestServer::Response response = HttpTestServer::Response::text(isGIF ? gif : video);
        response.contentType = isGIF ? "image/gif" : "video/mp4";
        return response;
    });
    qputenv("MARKET_API_BASE", (server.baseUrl() + "/api").toUtf8());
    auto container = WallpaperData::makeContainer();
    if (!container.ok())
        return 1;
    WallpaperManager::shared().setModelContext(&container.value()->mainContext());

    QWidget window;
    window.resize(1400, 900);
    auto* view = new NewWallpaperView(&window);
    view->setGeometry(window.rect());
    window.show();
    // The Discover tab, opened afresh: its content shown.
    const auto openDiscover = [&]() -> DiscoverView* {
        view->model()->setSelectedTab(Tab::home);
        QApplication::processEvents();
        view->model()->setSelectedTab(Tab::discover);
        auto* discover = qobject_cast<DiscoverView*>(view->currentTabContent());
        QElapsedTimer wait;
        wait.start();
        while (discover && discover->currentView() != discover->contentView() && wait.elapsed() < 30000)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        return discover && discover->currentView() == discover->contentView() ? discover : nullptr;
    };

    std::vector<double> rebuild, typing, ratio, rebuildCpu, typingCpu, ratioCpu, resident;
    long before = 0, libraries = 0, own = 0;
    int holding = 0;
    qint64 frameBytes = 0;
    const QString word = QStringLiteral("Animated 1");
    for (int run = 0; run < 3; ++run) {
        DiscoverView* discover = openDiscover();
        if (!discover) {
            std::printf("Discover did not load\n");
            return 1;
        }
        DiscoverViewModel* model = discover->model();
        settle(2000);
        if (run == 0)
            before = residentKiB();
        // One rebuild: the default rows to a search every item matches, in a grid made from nothing.
        const Cost one = timed([&] {
            model->setSearchText(QStringLiteral("a"));
            QApplication::processEvents();
        });
        model->setSearchText(QString());
        settle(300);
        // A search typed letter by letter.
        const Cost typed = timed([&] {
            for (int i = 1; i <= word.size(); ++i) {
                model->setSearchText(word.left(i));
                QApplication::processEvents();
            }
        });
        model->setSearchText(QStringLiteral("Animated"));
        settle(4000);
        rebuild.push_back(one.wall);
        typing.push_back(typed.wall);
        ratio.push_back(typed.wall / one.wall);
        rebuildCpu.push_back(one.cpu);
        typingCpu.push_back(typed.cpu);
        ratioCpu.push_back(typed.cpu / one.cpu);
        resident.push_back(residentKiB() / 1024.0);
        libraries = statusKiB("RssFile");
        holding = 0;
        frameBytes = 0;
        for (const MarketplaceCard* card : discover->cards())
            if (card->isVisible() && card->gifPreview() && card->gifPreview()->hasAnimation()) {
                ++holding;
                frameBytes += card->gifPreview()->frameBytes();
            }
        own = statusKiB("RssAnon") + statusKiB("RssShmem");
    }
    print("one rebuild, processor", rebuildCpu, "ms");
    print("typing a 10-letter search, processor", typingCpu, "ms");
    print("typing / one rebuild, processor", ratioCpu, "x (aim <= 2)");
    print("one rebuild, wall", rebuild, "ms");
    print("typing a 10-letter search, wall", typing, "ms");
    print("typing / one rebuild, wall", ratio, "x");
    print("resident with 50 GIF items", resident, "MiB (aim <= 300)");
    std::printf("of the last: %.0f MiB pages of libraries and files, %.0f MiB the process's own; %d cards near the view hold "
                "%.1f MB of frames\n",
                libraries / 1024.0, own / 1024.0, holding, frameBytes / 1e6);
    std::printf("resident with the default rows before the first search: %.0f MiB; GIF decodes: %d; load: ", before / 1024.0,
                GIFPreviewContainer::decodeCount());
    QFile loadavg("/proc/loadavg");
    if (loadavg.open(QIODevice::ReadOnly))
        std::printf("%s", loadavg.readAll().constData());
    WallpaperManager::shared().setModelContext(nullptr);
    return 0;
}
