// The editor canvas at work, beside the peer tools on the same files:
// - a layer dragged for 8 s over three 1080p30 videos (one in multiply), a web layer and rain:
//   the canvas's pictures composed and shown per second and this process's CPU, against the videos' 30 fps and
//   the CPU of `mpv --hwdec=no` playing the same three files at the same time (scaled to a window
//   like the canvas's); the web page's loads and the layers' content builds during the drag;
// - a cold natural-size probe of a 1080p video against ffprobe reading the same size.
// Run under scripts/headless.sh (the canvas needs a display).
#include "Models/EditorLayer.h"
#include "Models/WallpaperData.h"
#include "Platform/Store/ModelContainer.h"
#include "Platform/Video/MpvPlayer.h"
#include "Services/WallpaperManager.h"
#include "UI/Editor/CanvasSpace.h"
#include "UI/Editor/CanvasView.h"
#include "UI/Editor/HTMLPreview.h"
#include "UI/Editor/VideoPreview.h"
#include "UI/Editor/WallpaperEditorViewModel.h"
#include "BenchSupport.h"

#include <QApplication>
#include <mpv/client.h>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <sys/resource.h>

namespace {

// Adds user and system CPU time from getrusage for `who` (RUSAGE_SELF here) into seconds,
// microseconds divided by 1e6: 1 s and 200000 µs of user time with 300000 µs of system time gives
// 1.5 s.
double cpuSeconds(int who)
{
    rusage u{};
    getrusage(who, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Runs ffmpeg to the end, making a 10 s 1920x1080 30 fps H.264 clip at 6 Mbit/s from the lavfi
// source named by `pattern`; true only when ffmpeg exits with status 0.
bool makeVideo(const QString& path, const QString& pattern)
{
    return QProcess::execute(QStringLiteral("ffmpeg"),
                             {"-v", "error", "-y", "-f", "lavfi", "-i", pattern + "=size=1920x1080:rate=30:duration=10", "-c:v",
                              "libx264", "-preset", "veryfast", "-b:v", "6M", "-pix_fmt", "yuv420p", path})
           == 0;
}

// A video layer with a fresh id, the file as a local URL and the given name; every other media
// setting keeps its default.
EditorLayer mediaLayer(const QString& path, const QString& name)
{
    EditorLayer::Media m;
    m.id = QUuid::createUuid();
    m.url = QUrl::fromLocalFile(path);
    m.properties.name = name;
    return EditorLayer(EditorLayer::Video{m});
}

}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Everything the run writes lives under this directory, which QTemporaryDir removes when
    // `home` goes out of scope at the end of main.
    QTemporaryDir home;
    BenchSupport::useHome(home.path());
    const auto container = BenchSupport::openStore();
    if (!container)
        return 1;
    WallpaperManager::shared().setModelContext(&container->mainContext());

    QStringList files;
    // Three different patterns give three different files, v0.mp4 to v2.mp4; the run stops with
    // status 1 if any ffmpeg call fails.
    const QStringList patterns{"testsrc2", "testsrc", "smptehdbars"};
    for (int i = 0; i < 3; ++i) {
        files << home.path() + QStringLiteral("/v%1.mp4").arg(i);
        if (!makeVideo(files.last(), patterns[i]))
            return 1;
    }

    // Cold natural size against ffprobe.
    {
        const int rounds = 10;
        QElapsedTimer t;
        double ours = 0;
        for (int i = 0; i < rounds; ++i) {
            // Clearing the cache before each round makes every probe cold; `i % 3` cycles the
            // files, so ten rounds probe v0, v1, v2, v0 and so on.
            CanvasSpace::clearNaturalSizeCache();
            t.start();
            CanvasSpace::mediaNaturalSize(EditorLayer::Kind::video, QUrl::fromLocalFile(files[i % 3]));
            ours += t.nsecsElapsed() / 1e6;
        }
        double peer = 0;
        for (int i = 0; i < rounds; ++i) {
            t.start();
            // Each ffprobe is a new process, so its time includes starting that process as well as
            // reading the size.
            QProcess::execute(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                          "stream=width,height", "-of", "csv=p=0", files[i % 3]});
            peer += t.nsecsElapsed() / 1e6;
        }
        std::printf("natural size, cold probe      ours %8.2f ms   ffprobe %8.2f ms   ratio %.2f (aim <= 1.0)\n", ours / rounds,
                    peer / rounds, ours / peer);
    }

    WallpaperProject project;
    project.id = QUuid::createUuid();
    project.title = QStringLiteral("Bench");
    for (int i = 0; i < 3; ++i)
        project.addLayer(mediaLayer(files[i], QStringLiteral("Video %1").arg(i)));
    project.layers[1].properties().blendMode = BlendMode::multiply;
    EditorLayer::Web web;
    web.id = QUuid::createUuid();
    web.html = QStringLiteral("<div style=\"font:64px sans-serif;color:white\">12:00</div>");
    web.properties.name = QStringLiteral("Web");
    project.addLayer(EditorLayer(web));
    EditorLayer::Particle rain;
    rain.id = QUuid::createUuid();
    rain.config.kind = EffectKind::rain;
    rain.properties.name = QStringLiteral("Rain");
    project.addLayer(EditorLayer(rain));

    auto vm = WallpaperEditorViewModel::create(std::nullopt, project, &container->mainContext());
    // Canvas coordinates come from CanvasSpace, not from the window size set below.
    const QSizeF canvasSize = QSizeF(CanvasSpace::canvasSize());
    for (int i = 0; i < 3; ++i) {
        vm->editLayer(project.layers[i].id(), [&](EditorLayer& l) {
            LayerTransform t;
            // Layer 0's scale maps the 1920x1080 video onto the whole canvas; layers 1 and 2 are
            // half that size. On a 1920x1080 canvas they sit at (480, 270) and (960, 540), each a
            // quarter step further along.
            t.scale = QSizeF(canvasSize.width() / 1920 * (i == 0 ? 1 : 0.5), canvasSize.height() / 1080 * (i == 0 ? 1 : 0.5));
            t.position = QPointF(i * canvasSize.width() / 4, i * canvasSize.height() / 4);
            l.setTransform(t);
        });
    }
    CanvasView canvas(vm);
    canvas.resize(1064, 664);
    canvas.show();
    const QUuid webId = web.id;
    // Wait for every video's first picture.
    QElapsedTimer wait;
    wait.start();
    // Events are processed in 50 ms slices until the web view exists and each video view has shown
    // its first frame; after 20 s the loop ends whether or not that happened.
    while (wait.elapsed() < 20000) {
        app.processEvents(QEventLoop::AllEvents, 50);
        bool ready = canvas.webView(webId) != nullptr;
        for (int i = 0; i < 3; ++i)
            ready = ready && canvas.videoView(project.layers[i].id()) && canvas.videoView(project.layers[i].id())->player()->hasShownFirstFrame();
        if (ready)
            break;
    }
    int videoFrames = 0;
    // The frame counters are connected only once the videos are ready, so first frames are not
    // counted.
    for (int i = 0; i < 3; ++i)
        QObject::connect(canvas.videoView(project.layers[i].id()), &BlendableVideoView::frameChanged, [&] { ++videoFrames; });
    const int loadsBefore = canvas.webView(webId)->loadCount();

    // mpv playing the same three files beside us, in windows the canvas's size.
    QList<QProcess*> peers;
    for (const QString& f : files) {
        // Each mpv is parented to the application and loops its file, so it keeps playing for the
        // whole drag; 1000x562 is close to the canvas window's size.
        auto* p = new QProcess(&app);
        p->start(QStringLiteral("mpv"), {"--hwdec=no", "--no-config", "--ao=null", "--loop-file=inf", "--geometry=1000x562",
                                         "--really-quiet", f});
        peers << p;
    }
    const double seconds = 8;
    // Baselines are taken after mpv starts; the figures below are differences from them.
    const double cpuStart = cpuSeconds(RUSAGE_SELF);
    const int picturesBefore = canvas.composedPictures();
    // Frames mpv itself dropped (decoded too late, or never drawn), summed over the three videos.
    const auto dropped = [&] {
        int64_t sum = 0;
        for (int i = 0; i < 3; ++i)
            for (const char* name : {"frame-drop-count", "decoder-frame-drop-count"}) {
                int64_t n = 0;
                if (mpv_get_property(canvas.videoView(project.layers[i].id())->player()->handle(), name, MPV_FORMAT_INT64, &n) >= 0)
                    sum += n;
            }
        return sum;
    };
    const int64_t droppedBefore = dropped();
    QElapsedTimer t;
    t.start();
    QTimer drag;
    // 16 ms gives about 62 moves of the web layer per second.
    drag.setInterval(16);
    int step = 0;
    QObject::connect(&drag, &QTimer::timeout, [&] {
        ++step;
        vm->editLayer(webId, [&](EditorLayer& l) {
            LayerTransform tr = l.transform();
            // At step 0 the layer sits at (200, 500). x swings between -400 and 800 with a period
            // of about 188 steps (about 3 s); y swings between -100 and 500 with a period of about
            // 251 steps (about 4 s).
            tr.position = QPointF(200 + 600 * std::sin(step / 30.0), 200 + 300 * std::cos(step / 40.0));
            l.setTransform(tr);
        });
    });
    drag.start();
    // The drag timer fires from inside these 20 ms event slices; painting and video updates are
    // handled here as well.
    while (t.elapsed() < seconds * 1000)
        app.processEvents(QEventLoop::AllEvents, 20);
    drag.stop();
    const double cpuOurs = cpuSeconds(RUSAGE_SELF) - cpuStart;
    const int pictures = canvas.composedPictures() - picturesBefore;
    const int64_t droppedByMpv = dropped() - droppedBefore;
    double cpuPeers = 0;
    for (QProcess* p : peers) {
        // In /proc/PID/stat, fields 13 and 14 (counted from 0) are user and system time in clock
        // ticks; dividing by _SC_CLK_TCK gives seconds for mpv's whole life so far.
        QFile stat(QStringLiteral("/proc/%1/stat").arg(p->processId()));
        if (stat.open(QIODevice::ReadOnly)) {
            const QList<QByteArray> fields = stat.readAll().split(' ');
            if (fields.size() > 15)
                cpuPeers += (fields[13].toDouble() + fields[14].toDouble()) / sysconf(_SC_CLK_TCK);
        }
        // Each mpv is asked to stop and given up to 3 s to exit.
        p->terminate();
        p->waitForFinished(3000);
    }
    std::printf("drag, canvas pictures shown   %8.1f fps (videos 30 fps, aim >= 27)\n", pictures / seconds);
    // Both counts are summed over the three videos, so they are divided by 3 for a per-video rate.
    std::printf("drag, video pictures          %8.1f per video per s (mpv dropped %.1f per video per s)\n", videoFrames / seconds / 3,
                droppedByMpv / seconds / 3);
    // The ratio falls back to 0 when no mpv CPU could be read, rather than dividing by zero.
    std::printf("drag, CPU                     ours %6.2f s   mpv x3 %6.2f s (whole run of mpv)   ratio %.2f (aim <= 1.5)\n",
                cpuOurs, cpuPeers, cpuPeers > 0 ? cpuOurs / cpuPeers : 0.0);
    // Loads are counted from the baseline taken before the drag; content builds are reported for
    // the web layer and for video layer 0.
    std::printf("drag, page loads %d, content builds web %d video %d\n", canvas.webView(webId)->loadCount() - loadsBefore,
                canvas.contentBuilds(webId), canvas.contentBuilds(project.layers[0].id()));
    return 0;
}
