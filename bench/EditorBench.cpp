// The editor's save path and panels at size, each beside the peer tool on the same input:
// - lookups of a wallpaper by id among 10,000 against SQLite "WHERE id=?";
// - the version thumbnail of a 4K video against ffmpeg taking one 640 x 360 frame;
// - the base loop of a still picture against ffmpeg's 25-frame loop at 12 fps;
// - the versions strip of a wallpaper with 200 versions, and the layers panel with 200 layers
//   (first paint, and a drop reorder), against SQLite reading the same version rows.
// Both sides of the lookups and of the strip are warm, in this process: the SQLite peer is the
// library on the same file with its statement prepared once (not the difference of two start-ups of
// the sqlite3 program), and the strip is timed after the first window's one-time set-up.
// Run under scripts/headless.sh (the panels need a display).
#include "Models/Wallpaper.h"
#include "Models/WallpaperData.h"
#include "Platform/Store/ModelContainer.h"
#include "Services/WallpaperManager.h"
#include "UI/Editor/LayersPanelView.h"
#include "UI/Editor/VersionsBar.h"
#include "UI/Editor/WallpaperEditorViewModel.h"
#include "BenchSupport.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <sqlite3.h>

namespace {

double ms(const QElapsedTimer& t) { return t.nsecsElapsed() / 1e6; }

double runMs(const QString& program, const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer t;
    t.start();
    p.start(program, args);
    p.waitForFinished(-1);
    return ms(t);
}

void report(const char* what, double ours, double theirs, double aim)
{
    std::printf("%-44s ours %10.3f ms   peer %10.3f ms   ratio %6.2f (aim <= %.1f)\n", what, ours, theirs,
                theirs > 0 ? ours / theirs : 0.0, aim);
}

// SQLite on `file`, in this process: `sql` prepared once (with `bound` as its one parameter when
// given), then run `rounds` times reading every column of every row. Milliseconds per run, the
// first run (which reads the file into the page cache) left out; -1 on failure.
double sqliteWarmMs(const QString& file, const QString& sql, int rounds, const QString& bound = {})
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return -1;
    }
    sqlite3_stmt* statement = nullptr;
    const QByteArray text = sql.toUtf8();
    const QByteArray parameter = bound.toUtf8();
    double ms = -1;
    if (sqlite3_prepare_v2(db, text.constData(), int(text.size()), &statement, nullptr) == SQLITE_OK) {
        qint64 bytes = 0; // what was read, so that no column is skipped
        const auto once = [&] {
            if (!bound.isEmpty())
                sqlite3_bind_text(statement, 1, parameter.constData(), int(parameter.size()), SQLITE_STATIC);
            while (sqlite3_step(statement) == SQLITE_ROW)
                for (int c = 0; c < sqlite3_column_count(statement); ++c)
                    bytes += sqlite3_column_bytes(statement, c);
            sqlite3_reset(statement);
        };
        once();
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < rounds; ++i)
            once();
        ms = bytes > 0 ? t.nsecsElapsed() / 1e6 / rounds : -1;
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return ms;
}

Wallpaper* newWallpaper(const QString& title, const QUrl& url)
{
    return new Wallpaper(title, url, QStringLiteral("General"), {}, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                         std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                         std::nullopt, std::nullopt, std::nullopt, {}, std::nullopt);
}

EditorLayer mediaLayer(bool video, const QUrl& url, const QString& name)
{
    EditorLayer::Media m;
    m.id = QUuid::createUuid();
    m.url = url;
    m.properties.name = name;
    return video ? EditorLayer(EditorLayer::Video{m}) : EditorLayer(EditorLayer::Image{m});
}

}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QTemporaryDir home;
    BenchSupport::useHome(home.path());
    const auto container = BenchSupport::openStore();
    if (!container)
        return 1;
    ModelContext& context = container->mainContext();
    WallpaperManager::shared().setModelContext(&context);
    const QString storeFile = home.path() + "/data/Corvana/WallpaperData.sqlite";

    // 10,000 wallpapers; the last one gets 200 versions.
    Wallpaper* target = nullptr;
    for (int i = 0; i < 10000; ++i) {
        Wallpaper* w = newWallpaper(QStringLiteral("Wallpaper %1").arg(i), QUrl::fromLocalFile(QStringLiteral("/w/%1.png").arg(i)));
        context.insert(w);
        target = w;
    }
    WallpaperProject small;
    small.id = QUuid::createUuid();
    small.title = QStringLiteral("Wallpaper 9999");
    small.addLayer(mediaLayer(false, target->imageURL(), "Image"));
    for (int i = 0; i < 200; ++i) {
        auto* v = new WallpaperVersion(small.encode().value(), QString(), std::nullopt, std::nullopt, std::nullopt);
        v->setCreatedAt(QDateTime::currentDateTimeUtc().addSecs(-i * 60));
        target->appendVersion(v);
    }
    if (!context.save().ok())
        return 1;

    // Lookups by id.
    {
        const int rounds = 200;
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < rounds; ++i)
            WallpaperEditorViewModel::wallpaperWithId(&context, target->id());
        const double ours = ms(t) / rounds;
        const double peer = sqliteWarmMs(storeFile, QStringLiteral("SELECT * FROM Wallpaper WHERE id=?"), rounds,
                                         target->id().toString(QUuid::WithoutBraces).toUpper());
        report("lookup by id among 10,000", ours, peer, 2.0);
    }

    // Versions strip of 200 versions, after the first window of the process is up (as the
    // editor's is when its strip fills): the median of 5 strips shown.
    {
        QWidget firstWindow;
        firstWindow.show();
        BenchSupport::waitFor([&] { return firstWindow.isVisible(); });
        QCoreApplication::processEvents();
        auto model = WallpaperEditorViewModel::create(target->id(), small, &context);
        std::vector<double> strips;
        for (int run = 0; run < 5; ++run) {
            QElapsedTimer t;
            t.start();
            VersionsBar bar(model);
            bar.resize(1280, 140);
            bar.show();
            QCoreApplication::processEvents();
            strips.push_back(ms(t));
        }
        // Only this wallpaper has versions: the table holds its 200 rows.
        const double peer = sqliteWarmMs(storeFile, QStringLiteral("SELECT * FROM WallpaperVersion"), 5);
        report("versions strip, 200 versions", BenchSupport::median(strips), peer, 2.0);
    }

    // Layers panel with 200 layers: first paint and a drop.
    {
        WallpaperProject big = small;
        for (int i = 0; i < 199; ++i)
            big.addLayer(mediaLayer(i % 2, QUrl::fromLocalFile(QStringLiteral("/l/%1.png").arg(i)), QStringLiteral("Layer %1").arg(i)));
        auto model = WallpaperEditorViewModel::create(std::nullopt, big, &context);
        QElapsedTimer t;
        t.start();
        LayersPanelView panel(model);
        panel.resize(260, 900);
        panel.show();
        panel.grab();
        const double paint = ms(t);
        panel.draggedLayerId = model->project().layers.first().id();
        LayerDropDelegate drop(150, &panel);
        t.restart();
        drop.performDrop();
        panel.grab();
        std::printf("%-44s first paint %.2f ms, drop reorder %.2f ms (aim < 16)\n", "layers panel, 200 layers", paint, ms(t));
    }

    // Thumbnail of a 4K video first.
    {
        const QString video = home.path() + "/uhd.mp4";
        runMs("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=3840x2160:rate=30:duration=1", "-pix_fmt",
                         "yuv420p", video});
        WallpaperProject p = small;
        p.layers = {};
        p.addLayer(mediaLayer(true, QUrl::fromLocalFile(video), "Video"));
        auto model = WallpaperEditorViewModel::create(std::nullopt, p, &context);
        QElapsedTimer t;
        t.start();
        model->generateVersionThumbnail();
        const double ours = ms(t);
        const double peer = runMs("ffmpeg", {"-v", "error", "-y", "-ss", "0", "-i", video, "-frames:v", "1", "-s", "640x360",
                                             home.path() + "/thumb.jpg"});
        report("save thumbnail, 4K video first", ours, peer, 1.5);
    }

    // Base loop of a still.
    {
        const QString still = home.path() + "/still.png";
        runMs("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=1920x1080", "-frames:v", "1", still});
        QElapsedTimer t;
        t.start();
        const auto loop = WallpaperEditorViewModel::generateAndPersistBaseLoop(QUrl::fromLocalFile(still));
        const double ours = ms(t);
        const double peer = runMs("ffmpeg", {"-v", "error", "-y", "-loop", "1", "-i", still, "-r", "12", "-frames:v", "25",
                                             "-c:v", "libx264", "-pix_fmt", "yuv420p", home.path() + "/loop.mp4"});
        report(loop.ok() ? "base loop, 25 frames at 12 fps" : "base loop FAILED", ours, peer, 1.0);
    }
    WallpaperManager::shared().setModelContext(nullptr);
    return 0;
}
