// The settings screen with a 10,000-wallpaper library: About's counts and a Displays row's lookup
// beside the same queries run by `sqlite3`, the settings window from show to first paint, and the
// model-list requests sent while a 30-character Base URL is typed.
// Run under the headless wrapper: scripts/headless.sh build/bench/bench_PreferencesBench
#include "Models/Wallpaper.h"
#include "Models/WallpaperData.h"
#include "Platform/Store/ModelContainer.h"
#include "Services/WallpaperManager.h"
#include "UI/Components/Theme.h"
#include "UI/Preferences/DisplaysPreferencesView.h"
#include "UI/Preferences/PreferencesView.h"
#include "UI/Preferences/PreferencesWindow.h"
#include "support/HttpTestServer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
// Number of wallpapers inserted before anything is measured.
constexpr int kWallpapers = 10000;

double ms(const QElapsedTimer& t) { return t.nsecsElapsed() / 1e6; }

// Runs `work` the given number of times and returns the middle time; with 9 runs that is index 4,
// the fifth fastest. Callers pass 5 or 9.
template <typename F>
double medianMs(int runs, F&& work)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        work();
        times.push_back(ms(t));
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Each of the five runs starts a new sqlite3 process, so the peer figure includes process start-up
// and opening the database; waitForFinished(-1) waits without a time limit.
double sqliteMs(const QString& db, const QString& sql)
{
    return medianMs(5, [&] {
        QProcess p;
        p.start(QStringLiteral("sqlite3"), {db, sql});
        p.waitForFinished(-1);
    });
}

// Ratio is ours divided by sqlite3's, so 2.0 means twice as slow and values at or below 2 meet the
// aim.
void report(const char* what, double ours, double theirs)
{
    std::printf("%-40s %9.3f ms   sqlite3 %9.3f ms   ratio %.3f (aim <= 2)\n", what, ours, theirs, ours / theirs);
}
}

int main(int argc, char** argv)
{
    // HOME and the XDG directories point into the temporary directory before the application and
    // the store exist, so library, settings and cache go to throwaway paths; the database path
    // below is built from XDG_DATA_HOME.
    QTemporaryDir home;
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
        qputenv(name, (home.path() + QLatin1Char('/') + QString::fromLatin1(name)).toLocal8Bit());
    // The fake server answers the model-list path with one model and is counted later for requests
    // sent while typing.
    HttpTestServer ollama;
    ollama.on("/api/tags", [](const auto&) { return HttpTestServer::Response::json(R"({"models":[{"name":"llama3.2"}]})"); });
    QApplication app(argc, argv);
    AppTheme::applyDarkAppearance(app);

    auto container = WallpaperData::makeContainer();
    if (!container.ok()) {
        std::fprintf(stderr, "store: %s\n", qPrintable(container.error().description));
        return 1;
    }
    ModelContext& context = container.value()->mainContext();
    QUuid probe;
    // Every seventh wallpaper is a favourite (0, 7, …, 9996), giving 1429 favourites out of
    // 10,000.
    for (int i = 0; i < kWallpapers; ++i) {
        const QUrl url = QUrl::fromLocalFile(QStringLiteral("/nowhere/picture-%1.jpg").arg(i));
        auto* w = new Wallpaper(QStringLiteral("Picture %1").arg(i), url, QStringLiteral("Static"), {QStringLiteral("imported")}, url, url,
                                QStringLiteral("640x360"), 640, 360, std::nullopt, 1000, QStringLiteral("jpg"), std::nullopt, std::nullopt,
                                std::nullopt, url, std::nullopt, std::nullopt, {}, std::nullopt);
        w->setIsFavorite(i % 7 == 0);
        // The middle wallpaper, number 5000, is the one later looked up by id.
        if (i == kWallpapers / 2)
            probe = w->id();
        context.insert(w);
    }
    // Saved before the queries, so both our counts and sqlite3 read the same rows from disk.
    if (!context.save().ok())
        return 1;
    WallpaperManager::shared().setModelContext(&context);
    const QString db = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) + QStringLiteral("/Corvana/WallpaperData.sqlite");
    std::printf("Settings benchmark, %d wallpapers\n", kWallpapers);

    PreferencesViewModel model;
    PreferencesViewModel::Statistics stats;
    // The last run's result is kept in `stats` so the counts can be printed below.
    const double counts = medianMs(9, [&] { stats = model.statistics(); });
    report("About: total and favourites counts", counts,
           sqliteMs(db, QStringLiteral("select count(*) from Wallpaper; select count(*) from Wallpaper where isFavorite = 1;")));
    std::printf("  (counted %lld wallpapers, %lld favourites)\n", (long long)stats.total, (long long)stats.favorites);
    // The id is written without braces and in upper case for the SQL literal.
    const QString idText = probe.toString(QUuid::WithoutBraces).toUpper();
    const double lookup = medianMs(9, [&] { DisplaysPreferencesView::fetchWallpaper(probe); });
    report("Displays: one wallpaper by id", lookup, sqliteMs(db, QStringLiteral("select * from Wallpaper where id = '%1';").arg(idText)));

    // The window, from show to its first paint.
    QElapsedTimer firstPaint;
    // repaint() paints at once rather than queueing, so the timing ends at an actual first paint.
    firstPaint.start();
    PreferencesWindow::shared().show();
    QWidget* window = PreferencesWindow::shared().window();
    window->repaint();
    std::printf("%-40s %9.1f ms   (aim <= 300 ms)\n", "settings window to first paint", ms(firstPaint));
    // Again, with the program's first-use costs (fonts, styles, the keyring's session) paid.
    delete window;
    // Lets events still pending for the deleted window run before the window is shown again.
    QCoreApplication::processEvents();
    firstPaint.restart();
    PreferencesWindow::shared().show();
    // The pointer is fetched again because the previous window was deleted.
    window = PreferencesWindow::shared().window();
    window->repaint();
    std::printf("%-40s %9.1f ms   (aim <= 300 ms)\n", "  opened a second time", ms(firstPaint));

    // Typing a Base URL one character every 80 ms, below the refresh's 300 ms wait.
    auto* view = window->findChild<PreferencesView*>();
    // Opening the integrations tab can start a model-list load; the loop below waits up to 3 s for
    // it so that request is counted before typing begins.
    view->sidebarButton(PreferencesViewModel::Tab::integrations)->click();
    auto* field = view->findChild<QLineEdit*>(QStringLiteral("ollamaBaseURLField"));
    QElapsedTimer settle;
    settle.start();
    while (view->model()->isLoadingOllamaModels() && settle.elapsed() < 3000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // A short pause and one more event pass let any late reply settle before the request count is
    // taken.
    QThread::msleep(200);
    QCoreApplication::processEvents();
    // Pads the server address with '/' up to 30 characters; if the address is already 30 or
    // longer, max() makes the padding zero. A 22-character address gets 8 slashes.
    const QString address = ollama.baseUrl() + QStringLiteral("/").repeated(std::max<qsizetype>(0, 30 - ollama.baseUrl().size()));
    const std::size_t before = ollama.requests().size();
    field->clear();
    for (int i = 1; i <= address.size(); ++i) {
        // setText() does not emit textEdited, so the signal is sent by hand to look like typing.
        field->setText(address.left(i));
        Q_EMIT field->textEdited(address.left(i));
        QElapsedTimer gap;
        gap.start();
        // 80 ms between keys, shorter than the refresh's 300 ms wait, so each key should restart
        // that wait rather than fire it.
        while (gap.elapsed() < 80)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    // Waits 1.5 s after the last key, well past the 300 ms wait, so the request for the finished
    // address is sent before counting.
    QElapsedTimer after;
    after.start();
    while (after.elapsed() < 1500)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Requests counted from `before`, so only those sent while typing and just after appear; the
    // aim is a single one.
    std::printf("%-40s %9zu      (aim 1; %lld characters typed)\n", "model-list requests while typing", ollama.requests().size() - before,
                (long long)address.size());
    // The window is deleted and the manager's context cleared before the store goes out of scope.
    delete window;
    WallpaperManager::shared().setModelContext(nullptr);
    return 0;
}
