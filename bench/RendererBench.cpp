// Renderer figures against ffmpeg doing the same work on the same input, side by side in one run
// (each measure `runs` times, ours and ffmpeg's interleaved; min / median / max):
//   1. a three-layer project at 1920 × 1080, 30 fps, 10 s (still base; video in Multiply with keyframed
//      position, scale and opacity; picture in Screen with a Gaussian blur of radius 10), frames per
//      second of TimelineRenderer against an ffmpeg -filter_complex graph with x264 at the same preset,
//      on a quiet machine and again with four busy threads that this program starts;
//   2. the base loop of a still picture (1920 × 1080, 12 fps, 25 frames) against ffmpeg's zoompan;
//   3. the same project at 3840 × 2160, 60 frames: wall time, CPU time and peak memory of a child
//      run of this program against ffmpeg's graph at that size.
// Usage: bench_RendererBench [seconds=10] [runs=3]
#include "Media/VideoProcessing/LocalVideoGenerator.h"
#include "Media/VideoProcessing/TimelineRenderer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

// Passed to posix_spawnp so the measured child gets this process's environment.
extern char** environ;

namespace {
// Counts as success only when the program finished, exited normally and returned 0; standard error
// is forwarded to this console and there is no time limit.
bool run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(program, args);
    return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Every ffmpeg call gets these options: no banner, errors only, and -y so existing outputs are
// overwritten without asking.
bool ffmpeg(const QStringList& args)
{
    return run(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                                                     QStringLiteral("error"), QStringLiteral("-y")} + args);
}

// Each keyframe gets a fresh id and ease-in-out timing.
Keyframe key(Keyframe::Property p, double t, double v)
{
    return Keyframe{QUuid::createUuid(), t, p, v, Keyframe::Easing::easeInOut};
}

// Base still at the default z-index, the video at 1 in Multiply, the picture at 2 in Screen with a
// radius-10 blur. At 1920 × 1080 the video moves x from 960 to 768 and y from 540 to 594, grows
// from 1.0 to 1.2 and fades from 1.0 to 0.6 over `seconds`.
WallpaperProject threeLayers(const QString& base, const QString& video, const QString& overlay, double seconds,
                             const QSizeF& canvas)
{
    using P = Keyframe::Property;
    WallpaperProject project;
    project.id = QUuid::createUuid();
    project.duration = seconds;
    EditorLayer::Image still;
    still.id = QUuid::createUuid();
    still.url = QUrl::fromLocalFile(base);
    EditorLayer::Video clip;
    clip.id = QUuid::createUuid();
    clip.url = QUrl::fromLocalFile(video);
    clip.properties.zIndex = 1;
    clip.properties.blendMode = BlendMode::multiply;
    const double w = canvas.width(), h = canvas.height();
    clip.keyframes = {key(P::positionX, 0, w / 2), key(P::positionX, seconds, w / 2 - w / 10),
                      key(P::positionY, 0, h / 2), key(P::positionY, seconds, h / 2 + h / 20),
                      key(P::scaleX, 0, 1.0),      key(P::scaleX, seconds, 1.2),
                      key(P::scaleY, 0, 1.0),      key(P::scaleY, seconds, 1.2),
                      key(P::opacity, 0, 1.0),     key(P::opacity, seconds, 0.6)};
    EditorLayer::Image top;
    top.id = QUuid::createUuid();
    top.url = QUrl::fromLocalFile(overlay);
    top.properties.zIndex = 2;
    top.properties.blendMode = BlendMode::screen;
    LayerEffect blur = LayerEffect::make(LayerEffect::EffectType::gaussianBlur);
    blur.parameters[QStringLiteral("radius")] = 10;
    top.properties.effects = {blur};
    project.layers = {EditorLayer(still), EditorLayer(clip), EditorLayer(top)};
    return project;
}

// ru_maxrss is in kilobytes on Linux, so dividing by 1024 gives megabytes of this process's peak.
long peakRssMb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024;
}

// Collects one figure per run; median() returns the upper middle like the other medians here, and
// text() prints "min / median / max", or "-" when no run was added.
struct Stats {
    std::vector<double> values;
    void add(double v) { values.push_back(v); }
    double median() const
    {
        std::vector<double> v = values;
        std::sort(v.begin(), v.end());
        return v.empty() ? 0 : v[v.size() / 2];
    }
    QString text(const char* format = "%.2f") const
    {
        std::vector<double> v = values;
        std::sort(v.begin(), v.end());
        if (v.empty())
            return QStringLiteral("-");
        return QString::asprintf(format, v.front()) + QStringLiteral(" / ") + QString::asprintf(format, median())
            + QStringLiteral(" / ") + QString::asprintf(format, v.back());
    }
};

// A child process's wall time, CPU time (user + system) and peak memory.
struct Usage {
    // ok is true only for a child that exited normally with status 0.
    bool ok = false;
    double wall = 0, cpu = 0;
    long peakMb = 0;
    // The child's standard output; the `--4k` child prints its peak memory there.
    QByteArray out;
};
// Runs a program through posix_spawnp and returns its wall time, the CPU time and peak memory
// reported by wait4, and its standard output. The child's argv points into the QByteArrays in
// `bytes`, which stay alive until the spawn is done. On a pipe or spawn failure it returns with ok
// false.
Usage measure(const QString& program, const QStringList& args)
{
    Usage u;
    QList<QByteArray> bytes{program.toLocal8Bit()};
    for (const QString& a : args)
        bytes.append(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& b : bytes)
        argv.push_back(b.data());
    argv.push_back(nullptr);
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return u;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, the pipe's write end becomes standard output and the read end is closed.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    QElapsedTimer t;
    t.start();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write end, so read() returns 0 once the child's output closes instead
    // of blocking forever.
    close(pipeFds[1]);
    if (spawned != 0) {
        close(pipeFds[0]);
        return u;
    }
    char buffer[4096];
    // All output is drained before wait4, so a child writing more than the pipe holds does not
    // block waiting for a reader.
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        u.out.append(buffer, n);
    close(pipeFds[0]);
    int status = 0;
    rusage r{};
    // wait4 returns the resources of this child alone, so the parent's own memory and CPU are not
    // included.
    wait4(pid, &status, 0, &r);
    u.wall = t.nsecsElapsed() / 1e9;
    u.cpu = r.ru_utime.tv_sec + r.ru_utime.tv_usec / 1e6 + r.ru_stime.tv_sec + r.ru_stime.tv_usec / 1e6;
    u.peakMb = r.ru_maxrss / 1024;
    u.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return u;
}

// Threads that keep cores busy while they live, as other programs on a loaded machine would.
class BusyThreads {
public:
    // Each thread spins on floating-point arithmetic until stopped; `volatile` keeps the compiler
    // from removing the loop, and the stop flag is checked once every 10,000 steps.
    explicit BusyThreads(int count)
    {
        for (int i = 0; i < count; ++i)
            m_threads.emplace_back([this] {
                volatile double x = 1;
                while (!m_stop.load(std::memory_order_relaxed))
                    for (int k = 0; k < 10000; ++k)
                        x = x * 1.0000001 + 1e-9;
            });
    }
    // Sets the flag and joins every thread, so the load ends when the owning unique_ptr is
    // destroyed at the end of its loop iteration.
    ~BusyThreads()
    {
        m_stop = true;
        for (std::thread& t : m_threads)
            t.join();
    }

private:
    // Declared before m_threads so the flag is constructed before any thread starts reading it.
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

// The three-layer graph for ffmpeg at a size, for `seconds` of video.
QString peerGraph(double seconds, int w, int h)
{
    // %1 is seconds, %2 and %3 the canvas size, %4 and %5 the pad size, %6 to %9 the crop's start
    // and drift. At 1920 × 1080 the video grows over the run to 1.2 times (trunc(…/2)*2 keeps each
    // side even), is padded to 2400 × 1400, and is cropped back to 1920 × 1080 from (240, 160),
    // moving by 192 in x and 54 in y. It is multiplied over the base at a constant opacity of 0.8,
    // then the blurred picture is screened over the result.
    return QStringLiteral(
               "[1:v]format=rgba,scale=w='trunc(%2*(1+0.2*t/%1)/2)*2':h='trunc(%3*(1+0.2*t/%1)/2)*2':eval=frame,"
               "pad=w=%4:h=%5:x=(ow-iw)/2:y=(oh-ih)/2,"
               "crop=%2:%3:x='%6+%7*t/%1':y='%8-%9*t/%1'[v];"
               "[0:v]format=rgba[b];[b][v]blend=all_mode=multiply:all_opacity=0.8[m];"
               "[2:v]format=rgba,gblur=sigma=10[o];[m][o]blend=all_mode=screen,format=yuv420p[out]")
        .arg(seconds)
        .arg(w)
        .arg(h)
        .arg(w * 5 / 4)
        .arg(h * 35 / 27)
        .arg(w / 8)
        .arg(w / 10)
        .arg(h * 4 / 27)
        .arg(h / 20);
}
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QTemporaryDir dir;
    const auto file = [&](const char* name) { return dir.filePath(QString::fromLatin1(name)); };

    // Child run: the 4K render alone, reporting its peak memory.
    if (args.size() > 2 && args[1] == QLatin1String("--4k")) {
        // Child mode: renders the project at 3840 × 2160 for 2 s from the 4K inputs in the given
        // directory, deletes the output and prints its peak memory; on a failed render it exits 1,
        // so the parent's measure() reports ok false.
        const QString in = args[2];
        TimelineRenderer::RenderConfig c;
        c.width = 3840;
        c.height = 2160;
        const auto r = TimelineRenderer::renderPreviewWithProgress(
            threeLayers(in + QStringLiteral("/base4k.png"), in + QStringLiteral("/clip4k.mp4"),
                        in + QStringLiteral("/overlay4k.png"), 2, QSizeF(3840, 2160)),
            c, {});
        if (!r.ok())
            return 1;
        QFile::remove(r.value().toLocalFile());
        std::printf("%ld\n", peakRssMb());
        return 0;
    }

    // Defaults are 10 s and 3 runs, with at least one run; at 30 fps, 10 s gives 300 frames.
    const double seconds = args.size() > 1 ? args[1].toDouble() : 10.0;
    const int runs = args.size() > 2 ? std::max(1, args[2].toInt()) : 3;
    const int frames = int(seconds * 30);
    std::printf("preparing inputs...\n");
    std::fflush(stdout);
    const QString base = file("base.png"), clip = file("clip.mp4"), overlay = file("overlay.png");
    // The 1080p clip lasts one second longer than the project so the video layer has frames to the
    // end; the 3 s 4K clip covers the child's 2 s render.
    if (!ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=1920x1080", "-frames:v", "1", base})
        || !ffmpeg({"-f", "lavfi", "-i", QStringLiteral("testsrc2=size=1920x1080:rate=30:duration=%1").arg(seconds + 1),
                    "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", clip})
        || !ffmpeg({"-f", "lavfi", "-i", "mandelbrot=size=1920x1080", "-frames:v", "1", overlay})
        || !ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=3840x2160", "-frames:v", "1", file("base4k.png")})
        || !ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=3840x2160:rate=30:duration=3", "-c:v", "libx264", "-preset",
                    "ultrafast", "-pix_fmt", "yuv420p", file("clip4k.mp4")})
        || !ffmpeg({"-f", "lavfi", "-i", "mandelbrot=size=3840x2160", "-frames:v", "1", file("overlay4k.png")})) {
        std::fprintf(stderr, "ffmpeg could not make the inputs\n");
        return 1;
    }

    // 1. Three-layer project, quiet and then with four busy threads; ours and ffmpeg's interleaved.
    const QString graph = peerGraph(seconds, 1920, 1080);
    const auto project = threeLayers(base, clip, overlay, seconds, QSizeF(1920, 1080));
    // The same measurement runs quiet and then under four busy threads; `load` is reset at the end
    // of each iteration, which stops the threads.
    for (int busy : {0, 4}) {
        Stats oursFps, peerFps, ratio;
        std::unique_ptr<BusyThreads> load;
        if (busy)
            load = std::make_unique<BusyThreads>(busy);
        for (int r = 0; r < runs; ++r) {
            QElapsedTimer t;
            t.start();
            // Each render's output file is deleted right away so repeated runs do not fill the
            // temporary directory.
            const auto rendered = TimelineRenderer::renderPreviewWithProgress(project, TimelineRenderer::RenderConfig::hd1080(), {});
            const double ours = t.elapsed() / 1000.0;
            if (!rendered.ok()) {
                std::fprintf(stderr, "render failed: %s\n", qPrintable(rendered.error().description));
                return 1;
            }
            QFile::remove(rendered.value().toLocalFile());
            // The same graph in ffmpeg: scale and move the video with expressions, multiply it over the
            // base with its opacity, screen the blurred picture over that, encode with x264 veryfast.
            t.restart();
            // -loop 1 with -framerate 30 turns each still into an endless 30 fps stream, and
            // -frames:v stops the encode at the same frame count as ours.
            const bool peerOk = ffmpeg({"-loop", "1", "-framerate", "30", "-i", base, "-i", clip, "-loop", "1", "-framerate",
                                        "30", "-i", overlay, "-filter_complex", graph, "-map", "[out]", "-frames:v",
                                        QString::number(frames), "-c:v", "libx264", "-preset", "veryfast", "-crf", "23",
                                        file("peer.mp4")});
            const double peer = t.elapsed() / 1000.0;
            // A failed ffmpeg run is reported, but its time still goes into the figures.
            if (!peerOk)
                std::fprintf(stderr, "ffmpeg FAILED\n");
            // Rates are frames per second, and the ratio is ffmpeg's time over ours, which equals
            // our rate over ffmpeg's: 300 frames in 10 s against 15 s gives 30 and 20 fps and a
            // ratio of 1.5.
            oursFps.add(frames / ours);
            peerFps.add(frames / peer);
            ratio.add(peer / ours);
        }
        std::printf("three-layer project 1920x1080, %d frames, %s: fps min/median/max TimelineRenderer %s, ffmpeg %s; "
                    "ratio (ours/ffmpeg rate) %s\n",
                    frames, busy ? "4 busy threads" : "quiet", qPrintable(oursFps.text("%.1f")),
                    qPrintable(peerFps.text("%.1f")), qPrintable(ratio.text()));
        std::fflush(stdout);
    }

    // 2. Base loop.
    const QImage still(base);
    QElapsedTimer t;
    t.start();
    const auto loop = LocalVideoGenerator::generate(still, QSizeF(1920, 1080), 12, 25, true,
                                                    QUrl::fromLocalFile(file("loop.mp4")));
    const double loopTime = t.elapsed() / 1000.0;
    t.restart();
    // on/25 completes one sine period over the 25 frames, so the last frame returns to the first
    // frame's zoom (between 1.01 and 1.05) and position.
    const bool zoomOk = ffmpeg(
        {"-loop", "1", "-i", base, "-vf",
         "zoompan=z='1.03+0.02*sin(2*PI*on/25)':x='iw/2-(iw/zoom/2)+20*sin(2*PI*on/25)':"
         "y='ih/2-(ih/zoom/2)+12*cos(2*PI*on/25)':d=1:s=1920x1080:fps=12",
         "-frames:v", "25", "-c:v", "libx264", "-b:v", "5M", "-profile:v", "high", "-pix_fmt", "yuv420p",
         file("zoompan.mp4")});
    const double zoomTime = t.elapsed() / 1000.0;
    // The ratio is our time over ffmpeg's, so values below 1 mean ours finished first.
    std::printf("base loop 1920x1080 12 fps 25 frames: LocalVideoGenerator %.2f s%s, ffmpeg zoompan %.2f s%s, "
                "ratio %.2fx ffmpeg's time\n",
                loopTime, loop.ok() ? "" : " [FAILED]", zoomTime, zoomOk ? "" : " [FAILED]", loopTime / zoomTime);
    std::fflush(stdout);

    // 3. The project at 4K, 60 frames: each side in a child process of its own.
    Stats wallRatio, cpuRatio, memRatio, oursWall, oursCpu, oursMem, peerWall, peerCpu, peerMem;
    // The 4K graph covers 2 s, matching the child's project; 60 frames at 30 fps.
    const QString graph4k = peerGraph(2, 3840, 2160);
    for (int r = 0; r < runs; ++r) {
        // Ours runs as a child of this same executable, so its peak memory excludes what this
        // process used for the earlier measures.
        const Usage ours = measure(app.applicationFilePath(), {QStringLiteral("--4k"), dir.path()});
        const Usage peer = measure(QStringLiteral("ffmpeg"),
                                   {"-hide_banner", "-loglevel", "error", "-y", "-loop", "1", "-framerate", "30", "-i",
                                    file("base4k.png"), "-i", file("clip4k.mp4"), "-loop", "1", "-framerate", "30", "-i",
                                    file("overlay4k.png"), "-filter_complex", graph4k, "-map", "[out]", "-frames:v", "60",
                                    "-c:v", "libx264", "-preset", "veryfast", "-crf", "23", file("peer4k.mp4")});
        // A run where either side failed is skipped whole, so all nine series keep the same number
        // of entries.
        if (!ours.ok || !peer.ok) {
            std::fprintf(stderr, "4K run failed (ours %d, ffmpeg %d)\n", ours.ok, peer.ok);
            continue;
        }
        oursWall.add(ours.wall);
        oursCpu.add(ours.cpu);
        oursMem.add(ours.peakMb);
        peerWall.add(peer.wall);
        peerCpu.add(peer.cpu);
        peerMem.add(peer.peakMb);
        wallRatio.add(ours.wall / peer.wall);
        cpuRatio.add(ours.cpu / peer.cpu);
        // Memory is converted to double so the ratio is not cut to a whole number.
        memRatio.add(double(ours.peakMb) / double(peer.peakMb));
    }
    std::printf("4K render, 60 frames (min / median / max):\n"
                "  wall s  ours %s   ffmpeg %s   ratio %s\n"
                "  CPU s   ours %s   ffmpeg %s   ratio %s\n"
                "  peak MB ours %s   ffmpeg %s   ratio %s\n",
                qPrintable(oursWall.text()), qPrintable(peerWall.text()), qPrintable(wallRatio.text()),
                qPrintable(oursCpu.text()), qPrintable(peerCpu.text()), qPrintable(cpuRatio.text()),
                qPrintable(oursMem.text("%.0f")), qPrintable(peerMem.text("%.0f")), qPrintable(memRatio.text()));
    return 0;
}
