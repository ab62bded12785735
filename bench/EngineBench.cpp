// Desktop engine figures against mpv on the same clip under the same X server, in one run:
//   1. CPU (share of one core, this process plus the X server) and memory (resident set) per
//      display while a 1080p30 H.264 loop plays, on one and on two displays, against
//      `mpv --no-config --vo=gpu --fs --loop-file=inf --mute=yes` (one mpv per display);
//   2. the engine paused: CPU and redraws (video frames drawn, window paints);
//   3. apply to first frame: from start() until every display has drawn its first frame.
// mpv gets --gpu-sw=yes as well: without it mpv refuses the software OpenGL renderer of a machine
// without a GPU.
// Run under scripts/headless.sh (it needs the X display): bench_EngineBench [seconds=10] [--apply-only]
// (--apply-only measures only the third figure).
#include "Media/VideoProcessing/VideoWallpaperManager.h"
#include "Media/VideoProcessing/WallpaperPlayerView.h"
#include "Platform/Video/MpvVideoWidget.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace {
bool run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(program, args);
    return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Runs the event loop for `ms` (sleeping while there is nothing to do, so the wait itself costs
// no CPU).
void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool waitUntil(const std::function<bool()>& done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        spin(5);
    }
    return true;
}

// utime + stime of a process, in seconds.
double cpuSeconds(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = f.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    return (fields[11].toDouble() + fields[12].toDouble()) / double(sysconf(_SC_CLK_TCK));
}

double rssMiB(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

// The X server of this headless session: the Xvfb that shares its work folder.
qint64 xServerPid()
{
    const QByteArray work = qgetenv("CORVANA_HEADLESS_WORK");
    if (work.isEmpty())
        return 0;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number)
            continue;
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != "Xvfb")
            continue;
        QFile env(QStringLiteral("/proc/%1/environ").arg(pid));
        if (env.open(QIODevice::ReadOnly) && env.readAll().split('\0').contains("CORVANA_HEADLESS_WORK=" + work))
            return pid;
    }
    return 0;
}

struct Load {
    double cpu = 0;  // share of one core, the measured processes
    double xCpu = 0; // share of one core, the X server
    double rss = 0;  // MiB
};

Load measure(const QList<qint64>& pids, qint64 xPid, int ms)
{
    const auto total = [&] {
        double s = 0;
        for (qint64 p : pids)
            s += cpuSeconds(p);
        return s;
    };
    const double c0 = total(), x0 = xPid ? cpuSeconds(xPid) : 0;
    QElapsedTimer t;
    t.start();
    spin(ms);
    const double wall = t.elapsed() / 1000.0;
    Load load;
    load.cpu = (total() - c0) / wall;
    load.xCpu = xPid ? (cpuSeconds(xPid) - x0) / wall : 0;
    for (qint64 p : pids)
        load.rss += rssMiB(p);
    return load;
}

bool setMonitors(int count)
{
    QProcess::execute(QStringLiteral("xrandr"), {QStringLiteral("--delmonitor"), QStringLiteral("LEFT")});
    QProcess::execute(QStringLiteral("xrandr"), {QStringLiteral("--delmonitor"), QStringLiteral("RIGHT")});
    if (count == 2) {
        QProcess::execute(QStringLiteral("xrandr"), {QStringLiteral("--setmonitor"), QStringLiteral("LEFT"),
                                                     QStringLiteral("960/254x1080/286+0+0"), QStringLiteral("screen")});
        QProcess::execute(QStringLiteral("xrandr"), {QStringLiteral("--setmonitor"), QStringLiteral("RIGHT"),
                                                     QStringLiteral("960/254x1080/286+960+0"), QStringLiteral("none")});
    }
    return waitUntil([count] { return QGuiApplication::screens().size() == count; }, 5000);
}

qint64 paintedFrames()
{
    qint64 n = 0;
    VideoWallpaperManager& engine = VideoWallpaperManager::shared();
    for (const QString& id : engine.runningDisplays())
        if (WallpaperPlayerView* p = engine.player(id))
            if (auto* video = p->findChild<MpvVideoWidget*>())
                n += video->paintedFrames();
    return n;
}

// Counts paint events of every widget.
class PaintCounter : public QObject {
public:
    qint64 paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return QObject::eventFilter(watched, event);
    }
};

struct EngineRun {
    Load playing;
    Load paused;
    double idleRss = 0;
    qint64 pausedFrames = 0;
    qint64 pausedPaints = 0;
    qint64 playingFrames = 0;
};

bool allReady()
{
    VideoWallpaperManager& engine = VideoWallpaperManager::shared();
    const QList<QString> ids = engine.runningDisplays();
    return !ids.isEmpty() && std::all_of(ids.begin(), ids.end(), [&](const QString& id) {
        return engine.player(id) && engine.player(id)->isReadyToPlay();
    });
}

EngineRun runEngine(const QString& clip, qint64 xPid, int ms, PaintCounter& paints)
{
    VideoWallpaperManager& engine = VideoWallpaperManager::shared();
    EngineRun r;
    r.idleRss = rssMiB(getpid());
    engine.start(QUrl::fromLocalFile(clip), QString(), false);
    waitUntil(allReady, 30000);
    spin(2000);
    const qint64 f0 = paintedFrames();
    r.playing = measure({getpid()}, xPid, ms);
    r.playingFrames = paintedFrames() - f0;
    engine.pause();
    spin(1000);
    const qint64 frames = paintedFrames();
    const qint64 p0 = paints.paints;
    r.paused = measure({getpid()}, xPid, std::min(ms, 5000));
    r.pausedFrames = paintedFrames() - frames;
    r.pausedPaints = paints.paints - p0;
    engine.resume();
    engine.stopAll(true);
    spin(1000);
    return r;
}

Load runMpv(const QString& clip, int displays, qint64 xPid, int ms)
{
    QList<QProcess*> players;
    QList<qint64> pids;
    for (int i = 0; i < displays; ++i) {
        auto* p = new QProcess;
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->setStandardOutputFile(QProcess::nullDevice());
        p->start(QStringLiteral("mpv"), {QStringLiteral("--no-config"), QStringLiteral("--vo=gpu"),
                                         // mpv refuses a software OpenGL renderer unless told otherwise
                                         QStringLiteral("--gpu-sw=yes"), QStringLiteral("--fs"),
                                         QStringLiteral("--fs-screen=%1").arg(i), QStringLiteral("--loop-file=inf"),
                                         QStringLiteral("--mute=yes"), clip});
        if (!p->waitForStarted(10000)) {
            std::fprintf(stderr, "mpv did not start\n");
            return {};
        }
        players.append(p);
        pids.append(p->processId());
    }
    spin(4000);
    const Load load = measure(pids, xPid, ms);
    for (QProcess* p : players) {
        p->terminate();
        if (!p->waitForFinished(5000))
            p->kill();
        p->waitForFinished(5000);
        delete p;
    }
    spin(500);
    return load;
}

double median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0 : v[v.size() / 2];
}
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments().mid(1);
    const bool applyOnly = args.contains(QStringLiteral("--apply-only"));
    const int seconds = !args.isEmpty() && args.first() != QStringLiteral("--apply-only") ? std::max(2, args.first().toInt()) : 10;
    const int ms = seconds * 1000;
    QTemporaryDir dir;
    const QString clip = dir.path() + QStringLiteral("/loop1080p30.mp4");
    std::printf("making a 10 s 1920x1080 30 fps H.264 clip (about 8 Mbit/s)...\n");
    std::fflush(stdout);
    if (!run(QStringLiteral("ffmpeg"),
             {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y"),
              QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
              QStringLiteral("testsrc2=size=1920x1080:rate=30:duration=10,noise=alls=12:allf=t"), QStringLiteral("-c:v"),
              QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("veryfast"), QStringLiteral("-b:v"),
              QStringLiteral("8M"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-movflags"),
              QStringLiteral("+faststart"), clip})) {
        std::fprintf(stderr, "ffmpeg failed\n");
        return 1;
    }
    const double startRss = rssMiB(getpid());
    const qint64 xPid = xServerPid();
    if (!xPid)
        std::printf("note: the X server was not found (run under scripts/headless.sh); its CPU is left out\n");
    PaintCounter paints;
    app.installEventFilter(&paints);
    VideoWallpaperManager& engine = VideoWallpaperManager::shared();

    // Apply to first frame, one display: the first start (cold) and the median of five more.
    setMonitors(1);
    QList<double> warm;
    double cold = 0;
    for (int i = 0; i < 6; ++i) {
        QElapsedTimer t;
        t.start();
        engine.start(QUrl::fromLocalFile(clip), QString(), false);
        const bool ready = waitUntil(allReady, 30000);
        const double s = ready ? t.nsecsElapsed() / 1e9 : -1;
        if (i == 0)
            cold = s;
        else
            warm.append(s);
        engine.stopAll(true);
        spin(300);
    }

    const auto printApply = [&] {
        std::printf("\napply to first frame, one display (aim: at most 0.5 s): cold %.3f s, warm median %.3f s\n", cold,
                    median(warm));
    };
    if (applyOnly) {
        printApply();
        return 0;
    }

    struct Row {
        int displays;
        EngineRun engine;
        Load mpv;
    };
    QList<Row> rows;
    for (int displays : {1, 2}) {
        if (!setMonitors(displays)) {
            std::fprintf(stderr, "could not make %d monitors\n", displays);
            return 1;
        }
        Row row{displays, runEngine(clip, xPid, ms, paints), runMpv(clip, displays, xPid, ms)};
        rows.append(row);
    }
    setMonitors(1);

    std::printf("\nEngine against mpv, 1920x1080 30 fps H.264 loop, %d s per figure, software OpenGL\n", seconds);
    std::printf("CPU in shares of one core; \"+X\" adds the X server's CPU; memory is the resident set.\n\n");
    std::printf("%-9s %-7s %10s %10s %12s %12s %14s\n", "displays", "who", "cpu", "cpu+X", "cpu/display", "rss MiB",
                "frames drawn/s");
    for (const Row& r : rows) {
        const double fps = r.engine.playingFrames / double(seconds);
        std::printf("%-9d %-7s %10.3f %10.3f %12.3f %12.1f %14.1f\n", r.displays, "engine", r.engine.playing.cpu,
                    r.engine.playing.cpu + r.engine.playing.xCpu, (r.engine.playing.cpu + r.engine.playing.xCpu) / r.displays,
                    r.engine.playing.rss, fps);
        std::printf("%-9d %-7s %10.3f %10.3f %12.3f %12.1f %14s\n", r.displays, "mpv", r.mpv.cpu, r.mpv.cpu + r.mpv.xCpu,
                    (r.mpv.cpu + r.mpv.xCpu) / r.displays, r.mpv.rss, "-");
    }
    std::printf("\nratios engine/mpv\n");
    for (const Row& r : rows) {
        const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
        std::printf("  %d display(s): cpu %.2fx, cpu+X %.2fx, memory %.2fx (engine memory over its idle %.1f MiB: +%.1f MiB)\n",
                    r.displays, ratio(r.engine.playing.cpu, r.mpv.cpu),
                    ratio(r.engine.playing.cpu + r.engine.playing.xCpu, r.mpv.cpu + r.mpv.xCpu),
                    ratio(r.engine.playing.rss, r.mpv.rss), r.engine.idleRss, r.engine.playing.rss - r.engine.idleRss);
    }
    std::printf("  (the engine process held %.1f MiB before its first start)\n", startRss);
    std::printf("\npaused (aim: at most 0.01 of a core, no redraws)\n");
    for (const Row& r : rows)
        std::printf("  %d display(s): cpu %.4f, cpu+X %.4f, video frames drawn %lld, widget paints %lld\n", r.displays,
                    r.engine.paused.cpu, r.engine.paused.cpu + r.engine.paused.xCpu, (long long)r.engine.pausedFrames,
                    (long long)r.engine.pausedPaints);
    printApply();
    return 0;
}
