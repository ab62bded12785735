// Home's import of 200 pictures from files (checked, copied into the library and recorded) beside
// cp of the same files plus ImageMagick's thumbnails of them (mogrify -thumbnail), in turns, with the longest pause of
// the main thread during ours. Usage: bench_PictureImportBench [runs, default 3]
#include "BenchSupport.h"
#include "Models/Wallpaper.h"
#include "Models/WallpaperData.h"
#include "Platform/Store/ModelContainer.h"
#include "Services/WallpaperManager.h"
#include "UI/Home/HomeFileImporter.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

namespace {
constexpr int pictures = 200;

double run(const QString& program, const QStringList& args)
{
    QElapsedTimer t;
    t.start();
    QProcess p;
    p.start(program, args);
    p.waitForFinished(600000);
    return p.exitCode() == 0 ? t.nsecsElapsed() / 1e6 : -1;
}
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    QTemporaryDir home;
    for (const char* name : {"XDG_CACHE_HOME", "XDG_CONFIG_HOME"})
        qputenv(name, home.filePath(name).toUtf8());

    // 200 photographs of 1920 x 1080 (one picture under 200 names).
    const QString sources = home.filePath("src");
    QDir().mkpath(sources);
    const QString first = sources + "/p000.jpg";
    run("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1920x1080", "-frames:v", "1", "-q:v", "3", first});
    QList<QUrl> urls{QUrl::fromLocalFile(first)};
    QStringList files{first};
    for (int i = 1; i < pictures; ++i) {
        const QString path = QStringLiteral("%1/p%2.jpg").arg(sources).arg(i, 3, 10, QLatin1Char('0'));
        QFile::copy(first, path);
        urls << QUrl::fromLocalFile(path);
        files << path;
    }

    std::vector<double> ours, peer;
    qint64 longestPause = 0;
    for (int r = 0; r < runs; ++r) {
        // Ours, into a new library each time.
        qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data%1").arg(r)).toUtf8());
        auto container = WallpaperData::makeContainer();
        if (!container.ok())
            return 1;
        WallpaperManager::shared().setModelContext(&container.value()->mainContext());
        HomeFileImporter importer;
        int imported = 0, failed = 0;
        QObject::connect(&importer, &HomeFileImporter::wallpaperImported, [&] { ++imported; });
        QObject::connect(&importer, &HomeFileImporter::importFailed, [&] { ++failed; });
        QElapsedTimer beat;
        beat.start();
        QTimer heartbeat;
        QObject::connect(&heartbeat, &QTimer::timeout, [&] { longestPause = std::max(longestPause, beat.restart()); });
        heartbeat.start(5);
        QElapsedTimer t;
        t.start();
        importer.handleImageImportFromPanel(urls);
        while (importer.isBusy())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        ours.push_back(t.nsecsElapsed() / 1e6);
        heartbeat.stop();
        if (imported != pictures)
            std::printf("run %d: %d imported, %d failed\n", r, imported, failed);
        WallpaperManager::shared().setModelContext(nullptr);

        // The peer: the same files copied, then thumbnails made of them.
        const QString target = home.filePath(QStringLiteral("peer%1").arg(r));
        QDir().mkpath(target);
        const double copy = run("cp", QStringList{"-t", target} + files);
        // mogrify is convert's batch form: one picture at a time (convert would hold all 200 at once).
        const double thumbs = run("mogrify", QStringList{"-path", target, "-thumbnail", "512x512", "-format", "png"} + files);
        peer.push_back(copy < 0 || thumbs < 0 ? -1 : copy + thumbs);
    }
    BenchSupport::printRuns("200 pictures from files", ours, peer, "cp + mogrify -thumbnail", 1.5);
    std::printf("longest main-thread pause during ours: %lld ms\n", longestPause);
    return 0;
}
