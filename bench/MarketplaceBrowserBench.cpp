// The marketplace browser against a loopback server: the first page (the model alone, and the sheet
// on screen until its first card is painted) and a cached reopen beside curl, the imported check
// over 10,000 library rows beside sqlite3, and 50 imports at once beside curl --parallel, with the
// longest pause of the main thread. Prints each figure and ratio with the machine's load. Run under
// scripts/headless.sh (the sheet needs a display); "first-page" as the argument runs the first page
// alone.
#include "Models/Wallpaper.h"
#include "Models/WallpaperData.h"
#include "Platform/NotificationCenter.h"
#include "Platform/Store/ModelContainer.h"
#include "Services/MarketplaceService.h"
#include "Services/WallpaperManager.h"
#include "UI/Components/Theme.h"
#include "UI/Marketplace/MarketplaceBrowserModel.h"
#include "UI/Marketplace/MarketplaceBrowserView.h"
#include "UI/Marketplace/MarketplaceGridCard.h"
#include "support/HttpTestServer.h"
#include "BenchSupport.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

namespace {
constexpr int perPage = 24;
constexpr int imports = 50;
constexpr int libraryRows = 10000;

std::string pageJson(const QString& base)
{
    QJsonArray items;
    for (int i = 0; i < perPage; ++i)
        items.append(QJsonObject{{"id", i + 1}, {"title", QStringLiteral("Wallpaper %1").arg(i + 1)}, {"description", "d"},
                                 {"tags", QJsonArray{"nature", "loop"}}, {"preview_url", QStringLiteral("/img/%1.png").arg(i)},
                                 {"asset_url", QStringLiteral("%1/asset/%2.png").arg(base).arg(i)}});
    return QJsonDocument(QJsonObject{{"items", items}, {"page", 1}, {"limit", perPage}}).toJson(QJsonDocument::Compact).toStdString();
}

double runMs(const QString& program, const QStringList& args, QByteArray* out = nullptr)
{
    QElapsedTimer t;
    t.start();
    QProcess p;
    p.start(program, args);
    p.waitForFinished(600000);
    if (out)
        *out = p.readAllStandardOutput();
    return p.exitCode() == 0 ? t.nsecsElapsed() / 1e6 : -1;
}

double timeLoad(MarketplaceBrowserModel& model)
{
    QElapsedTimer t;
    t.start();
    bool done = false;
    model.load(true, [&] { done = true; });
    BenchSupport::waitFor([&] { return done; });
    return t.nsecsElapsed() / 1e6;
}

// The sheet opened on screen until a card of its first page is painted.
double timeGridOnScreen(MarketplaceService& service, ModelContext* context)
{
    BenchSupport::FirstPaint<MarketplaceGridCard> paints;
    MarketplaceBrowserModel model(service, context);
    QElapsedTimer t;
    t.start();
    MarketplaceBrowserView view(&model);
    view.show();
    BenchSupport::waitFor([&] { return paints.painted; });
    const double ms = t.nsecsElapsed() / 1e6;
    if (view.cards().size() != perPage)
        std::printf("the sheet shows %lld cards\n", qlonglong(view.cards().size()));
    return ms;
}

// A client as the application has it the first time the browser opens: new connections, an empty
// disk cache of its own, the token not read yet.
std::unique_ptr<MarketplaceService> newClient(const QTemporaryDir& home, int run)
{
    qputenv("XDG_CACHE_HOME", home.filePath(QStringLiteral("cache-%1").arg(run)).toUtf8());
    MarketplaceService::Environment env;
    env.warmUp = false;
    env.keychainService = QStringLiteral("Corvana-Marketplace-bench");
    return std::make_unique<MarketplaceService>(env);
}
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    AppTheme::applyDarkAppearance(app);
    QTemporaryDir home;
    for (const char* var : {"XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"})
        qputenv(var, home.filePath(var).toUtf8());

    // Room for the library's kept-alive connections (up to 48) beside curl's 50.
    HttpTestServer server(128);
    server.setBodyKeepLimit(0);
    const QString base = server.baseUrl() + "/api";
    const std::string page = pageJson(base);
    QImage picture(640, 360, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    server.on("/api/health", [](const auto&) { return HttpTestServer::Response::json("{}"); });
    server.on("/api/wallpapers", [&](const auto&) { return HttpTestServer::Response::json(page); });
    server.onDefault([&](const HttpTestServer::Request& r) {
        if (r.path.rfind("/api/asset/", 0) == 0) {
            HttpTestServer::Response out;
            out.contentType = "image/png";
            out.body = png.toStdString();
            return out;
        }
        return HttpTestServer::Response::text("", 404);
    });
    qputenv("MARKET_API_BASE", base.toUtf8());

    auto container = WallpaperData::makeContainer();
    if (!container.ok()) {
        std::printf("no store: %s\n", qPrintable(container.error().description));
        return 1;
    }
    ModelContext& context = container.value()->mainContext();
    WallpaperManager::shared().setModelContext(&context);

    MarketplaceService::Environment env;
    env.warmUp = false;
    env.keychainService = QStringLiteral("Corvana-Marketplace-bench");
    MarketplaceService service(env);

    // The first page, in turns with curl fetching it: the model alone, then the sheet on screen,
    // each on a new client. The application's main window is up before the browser opens: a window
    // is shown first, and the test server answers one request before anything is timed.
    QWidget mainWindow;
    mainWindow.resize(200, 100);
    mainWindow.show();
    BenchSupport::waitFor([&] { return mainWindow.isVisible(); });
    runMs("curl", {"-s", "-o", "/dev/null", base + "/health"});
    std::vector<double> pageRuns, gridRuns, curlPageRuns;
    for (int run = 0; run < 5; ++run) {
        {
            const auto client = newClient(home, 2 * run);
            MarketplaceBrowserModel model(*client, &context);
            pageRuns.push_back(timeLoad(model));
        }
        gridRuns.push_back(timeGridOnScreen(*newClient(home, 2 * run + 1), &context));
        QByteArray curlOut;
        runMs("curl", {"-s", "-o", "/dev/null", "-w", "%{time_total}", base + "/wallpapers?page=1&limit=24"}, &curlOut);
        curlPageRuns.push_back(curlOut.toDouble() * 1000);
    }
    qputenv("XDG_CACHE_HOME", home.filePath("XDG_CACHE_HOME").toUtf8());
    std::printf("load average: %s\n", BenchSupport::loadAverage().constData());
    BenchSupport::printRunsOver("first page of 24, model", pageRuns, curlPageRuns, "curl", 100);
    BenchSupport::printRunsOver("first page of 24, sheet on screen", gridRuns, curlPageRuns, "curl", 100);
    if (argc > 1 && qstrcmp(argv[1], "first-page") == 0)
        return 0;
    MarketplaceBrowserModel first(service, &context);
    timeLoad(first);
    MarketplaceBrowserModel reopened(service, &context);
    const double reopenMs = timeLoad(reopened);
    std::printf("cached reopen: %.1f ms (aim < 100)\n", reopenMs);

    // The imported check over a large library, beside sqlite3 reading the same column.
    for (int i = 0; i < libraryRows; ++i) {
        const QUrl source(QStringLiteral("%1/asset/lib%2.mp4").arg(base).arg(i));
        context.insert(new Wallpaper(QStringLiteral("Row %1").arg(i), source, "Marketplace", {}, std::nullopt, source,
                                     std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                     std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {},
                                     std::nullopt));
    }
    (void)context.save();
    container.value().reset(); // a cold context, as after a restart
    auto cold = WallpaperData::makeContainer();
    WallpaperManager::shared().setModelContext(&cold.value()->mainContext());
    MarketplaceBrowserModel checker(service, &cold.value()->mainContext());
    timeLoad(checker); // items on screen; this load already ran the check once on a cold context
    MarketplaceBrowserModel checker2(service, &cold.value()->mainContext());
    timeLoad(checker2);
    QElapsedTimer t;
    t.start();
    checker2.refreshImportedStatus();
    const double checkMs = t.nsecsElapsed() / 1e6;
    const double sqliteMs = runMs("sqlite3", {home.filePath("XDG_DATA_HOME") + "/Corvana/WallpaperData.sqlite",
                                              "select sourceURL from Wallpaper"});
    std::printf("imported check over %d rows: %.1f ms; sqlite3 %.1f ms; ratio %.2f (aim <= 2)\n", libraryRows, checkMs, sqliteMs,
                sqliteMs > 0 ? checkMs / sqliteMs : 0.0);

    // 50 imports at once, with the longest pause of the main thread, in turns with curl --parallel
    // fetching the same 50 files. Each run imports new addresses: the library holds an address once.
    constexpr int runs = 3;
    std::vector<double> importRuns, curlRuns;
    qint64 longestGap = 0;
    for (int run = 0; run < runs; ++run) {
        QStringList urls;
        QList<MarketplaceModels::Wallpaper> items;
        for (int i = 0; i < imports; ++i) {
            MarketplaceModels::Wallpaper item;
            item.id = 1000 + run * imports + i;
            item.title = QStringLiteral("Import %1").arg(i);
            item.assetURL = QUrl(QStringLiteral("%1/asset/import%2-%3.png").arg(base).arg(run).arg(i));
            items.append(item);
            urls << item.assetURL.toString();
        }
        int done = 0, failed = 0;
        QObject guard;
        NotificationCenter::defaultCenter().addObserver("marketImportDone", &guard, [&](const Notification& n) {
            ++done;
            failed += n.userInfo.value("success", true).toBool() ? 0 : 1;
        });
        QElapsedTimer beat;
        beat.start();
        QTimer heartbeat;
        QObject::connect(&heartbeat, &QTimer::timeout, [&] { longestGap = std::max(longestGap, beat.restart()); });
        heartbeat.start(5);
        t.restart();
        for (const auto& item : items)
            checker2.importItemAsync(item);
        BenchSupport::waitFor([&] { return done == imports; }, 600000);
        importRuns.push_back(t.nsecsElapsed() / 1e6);
        heartbeat.stop();
        if (failed)
            std::printf("run %d: %d of %d imports failed\n", run, failed, imports);
        // Each of curl's connections is closed after its answer, as each of ours is: a connection
        // kept open would hold one of the test server's threads until its keep-alive time-out.
        QStringList curlArgs{"-s", "--parallel", "--parallel-max", "50", "-H", "Connection: close"};
        for (const QString& u : urls)
            curlArgs << "-o" << "/dev/null" << u;
        curlRuns.push_back(runMs("curl", curlArgs));
    }
    BenchSupport::printRuns("50 imports at once", importRuns, curlRuns, "curl --parallel", 1.5);
    std::printf("longest main-thread pause during the imports: %lld ms (aim <= 50)\n", longestGap);
    WallpaperManager::shared().setModelContext(nullptr);
    return 0;
}
