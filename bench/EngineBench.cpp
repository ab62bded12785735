// Desktop engine figures against mpv on the same clip under the same X server, in one run. CPU is a
// share of one core for the measured processes plus the X server; memory is the resident set.
//   1. video only on one and on two 1920x1080 monitors (software path), against one
//      `mpv --no-config --vo=gpu --gpu-sw=yes --loop-file=inf --mute=yes` and one `mpv --vo=x11` per
//      monitor (--geometry puts each on its monitor), with the cost per shown frame;
//   2. the OpenGL path forced on one monitor, against mpv --vo=gpu;
//   3. with an overlay, and with rain: what each adds to video only;
//   4. paused with video and rain: CPU from a second after pausing (and every overlay page standing
//      still), frames drawn meanwhile;
//   5. start() to the first picture on every display (the video's first picture, kept from an
//      earlier start or decoded apart, or the player's first frame if that came sooner) and to the
//      first played frame on every display (two monitors), with the steps between (start()
//      returned, file opened, first picture shown, first frame decoded, drawn): cold (the
//      process's first start, no picture kept: the headless wrapper gives a fresh cache folder),
//      warm (later starts of the same file, its picture kept by the first) and warm with the kept
//      picture removed before each start (decoded as on a first start); the clip and the kept
//      picture are in the page cache for every start (just written and read);
//   6. a wallpaper saved by the editor with rain and a web overlay (its project and overlay read
//      back through the resolver), playing and paused, beside video only on the same monitors; then
//      the same with a block whose text pulses (a CSS animation), as the language-model sheet
//      writes them, playing and paused, with the pages' drawings while paused.
// Frames are counted on both sides: ours as the windows draw them, mpv's from its own properties
// over its IPC socket (frames it advanced less the frames it dropped).
// mpv gets --gpu-sw=yes: without it mpv refuses the software OpenGL renderer of a machine without a
// GPU. Run under the headless wrapper with a screen wide enough for two monitors:
//   CORVANA_SCREEN=3840x1080x24 scripts/headless.sh build/bench/bench_EngineBench [seconds=10] [--only=parts]
// --only takes a comma-separated choice of: start, video1, video2, opengl, additions, paused, saved,
// animated
// (--apply-only is --only=start). CORVANA_BENCH_ANNOUNCE=FILE appends "PID WHAT" to FILE
// when a measurement of the engine begins (to attach a profiler).
#include "Media/VideoProcessing/FirstPictureCache.h"
#include "Media/VideoProcessing/VideoWallpaperManager.h"
#include "Media/VideoProcessing/WallpaperPlayerView.h"
#include "Media/VideoProcessing/WallpaperWindow.h"
#include "Models/HTMLElement.h"
#include "Models/Wallpaper.h"
#include "Models/WallpaperProject.h"
#include "Models/WallpaperVersion.h"
#include "Platform/System/ProcessMemory.h"
#include "Platform/Web/GuardedWebView.h"
#include "Platform/Web/OffscreenWebPicture.h"
#include "Platform/Video/MpvPlayer.h"
#include "UI/Editor/LayersPanelView.h"
#include "UI/Editor/OverlayHTML.h"
#include "Utilities/WallpaperPlaybackResolver.h"
#include "EngineBenchSupport.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QMap>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>
#include <algorithm>
#include <ctime>
#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {
using namespace EngineBenchSupport;

quint64 pageDrawings()
{
    quint64 n = 0;
    VideoWallpaperManager& engine = VideoWallpaperManager::shared();
    for (const QString& id : engine.runningDisplays())
        if (WallpaperWindow* w = engine.window(id); w && w->scene()->overlay())
            n += w->scene()->overlay()->drawingsSeen();
    return n;
}

quint64 framesDrawn()
{
    quint64 n = 0;
    VideoWallpaperManager& engine = VideoWallpaperManager::shared();
    for (const QString& id : engine.runningDisplays())
        if (WallpaperWindow* w = engine.window(id))
            n += w->scene()->framesDrawn();
    return n;
}


bool allReady()
{
    VideoWallpaperManager& engine = VideoWallpaperManager::shared();
    const QList<QString> ids = engine.runningDisplays();
    return !ids.isEmpty() && std::all_of(ids.begin(), ids.end(), [&](const QString& id) {
        return engine.player(id) && engine.player(id)->isReadyToPlay();
    });
}

// With CORVANA_BENCH_ANNOUNCE=FILE, a line "PID WHAT" is appended to FILE as each measurement of
// the engine begins (to attach a profiler at the right time).
void announce(const char* what)
{
    const QString path = qEnvironmentVariable("CORVANA_BENCH_ANNOUNCE");
    QFile file(path);
    if (!path.isEmpty() && file.open(QIODevice::Append))
        file.write(QByteArray::number(getpid()) + ' ' + what + '\n');
}

// Every measurement begins this long after its start: an overlay's page has its first picture
// drawn well before, and every run measures the same stretch of the clip (a loop of the clip
// costs the decoder a burst of work, so windows that hold a loop and windows that do not would
// not compare).
constexpr int settleMs = 6000;

struct EngineSetup {
    QString overlay;
    std::optional<WallpaperProject> project;
};

Load runEngine(const QString& clip, const EngineSetup& setup, qint64 xPid, int ms)
{
    VideoWallpaperManager& engine = VideoWallpaperManager::shared();
    engine.start(QUrl::fromLocalFile(clip), setup.overlay, false, setup.project);
    waitUntil(allReady, 30000);
    spin(settleMs);
    announce("engine");
    const Load load = measure([] { return processTree(getpid()); }, xPid, ms, framesDrawn);
    engine.stopAll(true);
    spin(1000);
    return load;
}

// A small /proc file's text (plain system calls: this is read while a process sits idle, and
// reading it must cost next to nothing itself).
QByteArray procText(const QByteArray& path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    char buffer[256];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    return n > 0 ? QByteArray(buffer, int(n)).trimmed() : QByteArray();
}

// CPU seconds of each thread of a process, by "name/id", to the nanosecond (the scheduler's own
// count; /proc/PID/stat counts in 10 ms ticks, too coarse for an idle process).
QMap<QString, double> threadSeconds(qint64 pid)
{
    QMap<QString, double> threads;
    const QByteArray tasks = "/proc/" + QByteArray::number(pid) + "/task";
    DIR* dir = ::opendir(tasks.constData());
    if (!dir)
        return threads;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        const QByteArray task = tasks + '/' + entry->d_name;
        const QByteArray schedstat = procText(task + "/schedstat");
        const QByteArray name = procText(task + "/comm");
        if (!schedstat.isEmpty() && name != "bench-counter")
            threads.insert(QString::fromUtf8(name + '/' + entry->d_name), schedstat.split(' ').value(0).toDouble() / 1e9);
    }
    ::closedir(dir);
    return threads;
}

// Reads threadSeconds() on a thread of its own ("bench-counter"), which threadSeconds leaves out,
// so that the reading neither wakes nor costs the threads it measures.
class ThreadCounter {
public:
    ThreadCounter()
        : m_thread([this] {
              pthread_setname_np(pthread_self(), "bench-counter");
              std::unique_lock lock(m_mutex);
              for (;;) {
                  m_wake.wait(lock, [this] { return m_pid != 0 || m_quit; });
                  if (m_quit)
                      return;
                  m_result = threadSeconds(m_pid);
                  m_pid = 0;
                  m_done.notify_all();
              }
          })
    {
    }
    ~ThreadCounter()
    {
        {
            std::lock_guard lock(m_mutex);
            m_quit = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    QMap<QString, double> count(qint64 pid)
    {
        std::unique_lock lock(m_mutex);
        m_pid = pid;
        m_wake.notify_all();
        m_done.wait(lock, [this] { return m_pid == 0; });
        return m_result;
    }
    // The threads of every process of the list (thread ids are unique across processes).
    QMap<QString, double> count(const QList<qint64>& pids)
    {
        QMap<QString, double> all;
        for (qint64 pid : pids)
            all.insert(count(pid));
        return all;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_wake, m_done;
    qint64 m_pid = 0;
    bool m_quit = false;
    QMap<QString, double> m_result;
    std::thread m_thread;
};

struct PausedRun {
    quint64 frames = 0;
    quint64 pageDrawings = 0; // the overlay pages' drawings
    double threadsCpu = 0; // the process and its children (the web engine's), share of one core
    double xThreadsCpu = 0;
    double rss = 0; // MiB, the process and its children
    // The threads that still ran, busiest first (share of one core).
    QList<QPair<double, QString>> busiest;
};

PausedRun runPaused(const QString& clip, const EngineSetup& setup, qint64 xPid, int ms)
{
    VideoWallpaperManager& engine = VideoWallpaperManager::shared();
    engine.start(QUrl::fromLocalFile(clip), setup.overlay, false, setup.project);
    waitUntil(allReady, 30000);
    spin(2000);
    engine.pause();
    // A page asked to stand still goes on until it has drawn what it holds (up to a few seconds):
    // the window starts a second after every page stands still, so it counts none of that.
    const bool still = waitUntil([&engine] {
        const QList<QString> ids = engine.runningDisplays();
        return std::all_of(ids.begin(), ids.end(), [&](const QString& id) {
            const auto* view = qobject_cast<GuardedWebView*>(engine.overlay(id));
            return !view || view->isStandingStill();
        });
    }, 15000);
    if (!still)
        std::printf("note: a page did not stand still within 15 s of the pause\n");
    spin(1000);
    announce("paused");
    // Counted by a thread of its own, left out of the figures: the counting's CPU is not the engine's.
    ThreadCounter counter;
    const auto count = [&counter](qint64 pid) { return counter.count(pid); };
    const QList<qint64> tree = processTree(getpid());
    const quint64 f0 = framesDrawn(), d0 = pageDrawings();
    const QMap<QString, double> t0 = counter.count(tree), x0 = xPid ? count(xPid) : QMap<QString, double>();
    QElapsedTimer wall;
    wall.start();
    PausedRun r;
    // One wait: any wake-up of the engine's threads meanwhile is theirs, not the benchmark's.
    spin(ms);
    r.frames = framesDrawn() - f0;
    r.pageDrawings = pageDrawings() - d0;
    const double seconds = wall.nsecsElapsed() / 1e9;
    const QMap<QString, double> t1 = counter.count(tree), x1 = xPid ? count(xPid) : QMap<QString, double>();
    for (qint64 pid : tree)
        r.rss += rssMiB(pid);
    for (auto it = t1.cbegin(); it != t1.cend(); ++it)
        if (const double used = it.value() - t0.value(it.key(), it.value()); used > 0)
            r.busiest.append({used / seconds, it.key()});
    std::sort(r.busiest.begin(), r.busiest.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    double used = 0;
    for (auto it = t1.cbegin(); it != t1.cend(); ++it)
        used += it.value() - t0.value(it.key(), it.value());
    r.threadsCpu = used / seconds;
    for (auto it = x1.cbegin(); it != x1.cend(); ++it)
        r.xThreadsCpu += (it.value() - x0.value(it.key(), it.value())) / seconds;
    engine.resume();
    engine.stopAll(true);
    spin(1000);
    return r;
}


double median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0 : v[v.size() / 2];
}

WallpaperProject rainProject()
{
    EditorLayer::Particle p;
    p.id = QUuid::createUuid();
    p.config.kind = EffectKind::rain;
    p.config.intensity = 0.6;
    WallpaperProject project;
    project.id = QUuid::createUuid();
    project.layers = {EditorLayer(p)};
    return project;
}

// A wallpaper as the editor saves it after Add Rain and Add Web Overlay (the editor's own new
// layers, the overlay text its elements make), read back through the resolver as a start from
// the library would: the project comes from the version's saved JSON.
struct SavedWallpaper {
    QString video;
    EngineSetup setup;
};

// A block whose text pulses, as the language-model sheet writes them.
const QString pulsingBlock = QStringLiteral(
    "<style>@keyframes pulse { 0%, 100% { opacity: 1; transform: scale(1) } 50% { opacity: 0.4; transform: scale(1.08) } }</style>"
    "<div style=\"padding:20px;color:#fff;font:bold 36px system-ui;animation:pulse 2s ease-in-out infinite\">Stay curious</div>");

std::optional<SavedWallpaper> savedRainAndOverlay(const QString& clip, bool pulsing = false)
{
    QList<HTMLElement> elements{OverlayHTML::newElement(LayersPanelView::newWebLayerHTML())};
    if (pulsing) {
        elements.append(OverlayHTML::newElement(pulsingBlock));
        elements.last().y = 200;
        elements.last().width = 420;
    }
    const std::unique_ptr<Wallpaper> wallpaper = editedWallpaper(
        clip, OverlayHTML::buildOverlayHTML(elements),
        pulsing ? QStringLiteral("Rain and pulsing overlay") : QStringLiteral("Rain and overlay"));
    if (!wallpaper)
        return std::nullopt;
    const ResolvedWallpaperPlayback resolved = WallpaperPlaybackResolver::resolve(*wallpaper, nullptr, std::nullopt);
    if (!resolved.desktopVideoURL || !resolved.project)
        return std::nullopt;
    return SavedWallpaper{resolved.desktopVideoURL->toLocalFile(), {resolved.overlayHTML.value_or(QString()), resolved.project}};
}

double ratio(double a, double b) { return b > 0 ? a / b : 0.0; }

void printRow(const char* label, const Load& l, int displays)
{
    std::printf("  %-26s cpu %6.3f  +X %6.3f  per display %6.3f  rss %7.1f MiB", label, l.cpu, l.total(),
                l.total() / displays, l.rss);
    if (l.fps > 0)
        std::printf("  %5.1f frames/s  %5.2f ms/frame", l.fps, l.perFrameMs());
    std::printf("\n");
}

// The threads that still ran while paused, the five busiest.
void printBusiest(const char* label, const PausedRun& paused)
{
    for (qsizetype i = 0; i < std::min<qsizetype>(5, paused.busiest.size()); ++i)
        std::printf("    %s %-24s %.4f\n", label, qPrintable(paused.busiest[i].second), paused.busiest[i].first);
}
}

int main(int argc, char** argv)
{
    // As the application does, before any thread exists.
    ProcessMemory::limitAllocatorArenas();
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments().mid(1);
    QStringList only;
    int seconds = 10;
    for (const QString& arg : args) {
        if (arg == QLatin1String("--apply-only"))
            only << QStringLiteral("start");
        else if (arg.startsWith(QLatin1String("--only=")))
            only << arg.mid(7).split(QLatin1Char(','), Qt::SkipEmptyParts);
        else if (arg.toInt() > 0)
            seconds = std::max(2, arg.toInt());
    }
    const auto wanted = [&only](const char* part) { return only.isEmpty() || only.contains(QLatin1String(part)); };
    const int ms = seconds * 1000;
    QTemporaryDir dir;
    const QString clip = dir.path() + QStringLiteral("/loop1080p30.mp4");
    std::printf("making a 10 s 1920x1080 30 fps H.264 clip (about 8 Mbit/s)...\n");
    std::fflush(stdout);
    if (!makeClip(clip)) {
        std::fprintf(stderr, "ffmpeg failed\n");
        return 1;
    }
    const qint64 xPid = xServerPid();
    if (!xPid)
        std::printf("note: the X server was not found (run under scripts/headless.sh); its CPU is left out\n");
    VideoWallpaperManager& engine = VideoWallpaperManager::shared();
    const bool twoMonitors = setMonitors(2) && QGuiApplication::screens().size() == 2
        && QGuiApplication::screens().last()->geometry().width() == 1920;
    if (!twoMonitors)
        std::printf("note: two 1920x1080 monitors need CORVANA_SCREEN=3840x1080x24; two-display figures are left out\n");

    if (wanted("start")) {
        // start() to the first frame on every display: the first start (cold), the median of five
        // more (warm: the first picture kept by the first start is read), and of five more with
        // the kept picture removed before each (warm, decoded). The time is taken when the last
        // display's player reports its first frame drawn (not when this loop next looks), beside
        // mpv's own start on the same monitors.
        setMonitors(twoMonitors ? 2 : 1);
        const int applyDisplays = int(QGuiApplication::screens().size());
        QList<double> warm;
        double cold = 0;
        // Where the time goes, for the last display to reach each step: start() returned (windows
        // made, players set up, files asked for), the player opened its file, the video's first
        // picture (decoded apart) was shown, the player decoded its first frame, and the frame was
        // drawn into the window. Each is when this thread heard of it.
        enum Step { Returned, Opened, Picture, Decoded, Shown, Steps };
        static const char* const stepNames[Steps] = {"start() returned", "file opened", "first picture shown",
                                                     "first frame decoded", "drawn"};
        QList<double> stepTimes[Steps];
        QList<double> coldSteps;
        // Something of the video on every display: its first picture, or the player's first frame
        // where that came first.
        QList<double> warmPicture, decodedPicture;
        double coldPicture = 0;
        constexpr int warmStarts = 5;
        const auto keptFile = [&clip] {
            const auto key = FirstPictureCache::keyOf(clip);
            return key ? FirstPictureCache::folder() + QLatin1Char('/') + key->fileName : QString();
        };
        bool keptAfterCold = false;
        for (int i = 0; i < 1 + 2 * warmStarts; ++i) {
            const bool decodedWarm = i > warmStarts;
            if (i == 1)
                keptAfterCold = waitUntil([&] { return QFile::exists(keptFile()); }, 5000);
            if (decodedWarm)
                QFile::remove(keptFile());
            QElapsedTimer t;
            t.start();
            engine.start(QUrl::fromLocalFile(clip), QString(), false);
            qint64 lastNs[Steps] = {t.nsecsElapsed(), 0, 0, 0, 0};
            QHash<QString, qint64> pictureNs;
            const auto reached = [&lastNs, &t](Step step) { lastNs[step] = std::max(lastNs[step], t.nsecsElapsed()); };
            const auto seen = [&pictureNs, &t](const QString& id) {
                if (!pictureNs.contains(id))
                    pictureNs.insert(id, t.nsecsElapsed());
            };
            for (const QString& id : engine.runningDisplays())
                if (WallpaperPlayerView* player = engine.player(id)) {
                    QObject::connect(player, &WallpaperPlayerView::readyToPlay, player, [reached, seen, id] {
                        reached(Shown);
                        seen(id);
                    });
                    QObject::connect(engine.window(id), &WallpaperWindow::firstPictureShown, player, [reached, seen, id] {
                        reached(Picture);
                        seen(id);
                    });
                    QObject::connect(player->mpvPlayer(), &MpvPlayer::fileLoaded, player, [reached] { reached(Opened); });
                    QObject::connect(player->mpvPlayer(), &MpvPlayer::playbackRestarted, player, [reached] { reached(Decoded); });
                }
            const bool ready = waitUntil(allReady, 30000);
            const qint64 lastReadyNs = lastNs[Shown];
            const double s = ready ? double(lastReadyNs > 0 ? lastReadyNs : t.nsecsElapsed()) / 1e9 : -1;
            const double picture = ready && pictureNs.size() == engine.runningDisplays().size()
                ? double(*std::max_element(pictureNs.cbegin(), pictureNs.cend())) / 1e9
                : -1;
            if (i == 0) {
                for (int step = 0; step < Steps; ++step)
                    coldSteps.append(double(lastNs[step]) / 1e9);
                cold = s;
                coldPicture = picture;
            } else if (!decodedWarm) {
                for (int step = 0; step < Steps; ++step)
                    stepTimes[step].append(double(lastNs[step]) / 1e9);
                warm.append(s);
                warmPicture.append(picture);
            } else {
                decodedPicture.append(picture);
            }
            engine.stopAll(true);
            spin(300);
        }
        // mpv from its start to its first frame shown on every monitor (one mpv per monitor, read
        // from the time stamps of its own log, so that quitting afterwards does not count).
        QList<double> mpvStarts;
        for (int i = 0; i < 5; ++i) {
            QList<QProcess*> players;
            QStringList logs;
            for (int d = 0; d < applyDisplays; ++d) {
                auto* p = new QProcess;
                p->setStandardOutputFile(QProcess::nullDevice());
                p->setStandardErrorFile(QProcess::nullDevice());
                logs.append(dir.path() + QStringLiteral("/mpv-start-%1.log").arg(d));
                QFile::remove(logs.last());
                p->start(QStringLiteral("mpv"),
                         {QStringLiteral("--no-config"), QStringLiteral("--vo=x11"), QStringLiteral("--no-border"),
                          QStringLiteral("--geometry=1920x1080+%1+0").arg(d * 1920), QStringLiteral("--frames=1"),
                          QStringLiteral("--mute=yes"), QStringLiteral("--log-file=") + logs.last(), clip});
                players.append(p);
            }
            double slowest = 0;
            for (int d = 0; d < players.size(); ++d) {
                players[d]->waitForFinished(30000);
                delete players[d];
                QFile log(logs[d]);
                double shown = -1;
                if (log.open(QIODevice::ReadOnly))
                    for (const QByteArray& line : log.readAll().split('\n'))
                        if (line.contains("first video frame after restart shown")) {
                            shown = line.mid(1, line.indexOf(']') - 1).trimmed().toDouble();
                            break;
                        }
                slowest = shown < 0 || slowest < 0 ? -1 : std::max(slowest, shown);
            }
            if (slowest > 0)
                mpvStarts.append(slowest);
        }
        const auto spread = [](const QList<double>& times) {
            const auto [least, most] = std::minmax_element(times.begin(), times.end());
            return QStringLiteral("median %1 s (min %2, max %3)")
                .arg(median(times), 0, 'f', 3)
                .arg(times.isEmpty() ? 0.0 : *least, 0, 'f', 3)
                .arg(times.isEmpty() ? 0.0 : *most, 0, 'f', 3);
        };
        const auto printStart = [&](const char* what, double coldTime, const QList<double>& warmTimes) {
            std::printf("  %s: cold %.3f s, warm %s\n", what, coldTime, qPrintable(spread(warmTimes)));
        };
        std::printf("\nstart() to the video on every display (%d), aim 0.5 s cold, 0.2 s warm\n", applyDisplays);
        std::printf("  cold: the first start, no picture kept; warm: the same file again, its first picture kept by the"
                    " first start%s; the clip and the kept picture are in the page cache\n",
                    keptAfterCold ? "" : " (NOT kept: warm decoded as well)");
        printStart("first picture (kept or decoded apart, or the first frame where sooner)", coldPicture, warmPicture);
        std::printf("  first picture, warm with the kept picture removed before each start (decoded): %s\n",
                    qPrintable(spread(decodedPicture)));
        printStart("first played frame", cold, warm);
        std::printf("  mpv --vo=x11, one per monitor, from its start to its first frame shown on every monitor: median %.3f s\n",
                    median(mpvStarts));
        std::printf("  steps, last display to reach each (cold; warm median):");
        for (int step = 0; step < Steps; ++step)
            std::printf("%s %s %.3f; %.3f s", step ? "," : "", stepNames[step], coldSteps.value(step), median(stepTimes[step]));
        std::printf("\n");
    }

    std::printf("\nEngine against mpv, 1920x1080 30 fps H.264 loop, %d s per figure, drawing path %s\n", seconds,
                WallpaperWindow::drawingPath() == WallpaperDrawingPath::Software ? "software" : "opengl");
    std::printf("CPU in shares of one core; \"+X\" adds the X server's CPU; memory is the resident set.\n");
    for (int displays : {1, 2}) {
        if (!wanted(displays == 1 ? "video1" : "video2") || (displays == 2 && !twoMonitors))
            continue;
        setMonitors(displays);
        const Load ours = runEngine(clip, {}, xPid, ms);
        const Load gpu = runMpv(clip, QStringLiteral("gpu"), displays, xPid, ms, settleMs);
        const Load x11 = runMpv(clip, QStringLiteral("x11"), displays, xPid, ms, settleMs);
        std::printf("\n%d display(s), video only (aim: at most 0.35x mpv --vo=gpu, memory at most 1.0x)\n", displays);
        printRow("engine", ours, displays);
        printRow("mpv --vo=gpu --gpu-sw=yes", gpu, displays);
        printRow("mpv --vo=x11", x11, displays);
        std::printf("  ratios: cpu+X %.2fx mpv gpu, %.2fx mpv x11; per frame shown %.2fx mpv gpu, %.2fx mpv x11;"
                    " memory %.2fx mpv gpu, %.2fx mpv x11\n",
                    ratio(ours.total(), gpu.total()), ratio(ours.total(), x11.total()), ratio(ours.perFrameMs(), gpu.perFrameMs()),
                    ratio(ours.perFrameMs(), x11.perFrameMs()), ratio(ours.rss, gpu.rss), ratio(ours.rss, x11.rss));
        std::fflush(stdout);
    }

    setMonitors(1);
    if (wanted("opengl")) {
        WallpaperWindow::forceDrawingPath(WallpaperDrawingPath::OpenGL);
        const Load glPath = runEngine(clip, {}, xPid, ms);
        WallpaperWindow::forceDrawingPath(std::nullopt);
        const Load gpuAgain = runMpv(clip, QStringLiteral("gpu"), 1, xPid, ms, settleMs);
        std::printf("\nOpenGL path forced, 1 display (aim: at most 1.1x mpv --vo=gpu)\n");
        printRow("engine, OpenGL path", glPath, 1);
        printRow("mpv --vo=gpu --gpu-sw=yes", gpuAgain, 1);
        std::printf("  ratio: cpu+X %.2fx, per frame shown %.2fx, memory %.2fx\n", ratio(glPath.total(), gpuAgain.total()),
                    ratio(glPath.perFrameMs(), gpuAgain.perFrameMs()), ratio(glPath.rss, gpuAgain.rss));
        std::fflush(stdout);
    }

    if (wanted("additions")) {
        // Video only again, right before, so that the differences come from one stretch of the
        // (shared, noisy) machine's time.
        const QString overlay = QStringLiteral(
            "<div style=\"position:absolute;left:60px;top:60px;padding:20px;font:48px sans-serif;color:white;"
            "background:rgba(0,0,0,0.45)\">12:00</div>");
        const Load videoOnly = runEngine(clip, {}, xPid, ms);
        const Load withOverlay = runEngine(clip, {overlay, std::nullopt}, xPid, ms);
        const Load withRain = runEngine(clip, {QString(), rainProject()}, xPid, ms);
        std::printf("\nadditions to video only, 1 display (aim: at most 0.15 of a core more)\n");
        printRow("video only", videoOnly, 1);
        printRow("with an overlay", withOverlay, 1);
        printRow("with rain", withRain, 1);
        std::printf("  overlay adds %+.3f of a core (cpu+X, web engine helpers included), rain adds %+.3f\n",
                    withOverlay.total() - videoOnly.total(), withRain.total() - videoOnly.total());
        std::fflush(stdout);
    }

    if (wanted("paused")) {
        const PausedRun paused = runPaused(clip, {QString(), rainProject()}, xPid, ms);
        std::printf("\npaused, video and rain, from a second after pausing (aim: under 0.005 of a core, no frame drawn)\n");
        std::printf("  cpu %.4f, cpu+X %.4f, frames drawn %llu\n", paused.threadsCpu, paused.threadsCpu + paused.xThreadsCpu,
                    (unsigned long long)paused.frames);
        printBusiest("thread", paused);
        std::fflush(stdout);
    }

    // The saved wallpaper with rain and a web overlay (its text pulsing or not) on every monitor:
    // video only again on the same monitors, then the wallpaper playing and paused.
    struct SavedRuns {
        Load videoOnly;
        Load playing;
        PausedRun paused;
    };
    const int displays = twoMonitors ? 2 : 1;
    const auto runSaved = [&](bool pulsing) -> std::optional<SavedRuns> {
        setMonitors(displays);
        const std::optional<SavedWallpaper> saved = savedRainAndOverlay(clip, pulsing);
        if (!saved) {
            std::printf("\nthe saved wallpaper did not resolve to a video with a project\n");
            return std::nullopt;
        }
        return SavedRuns{runEngine(clip, {}, xPid, ms), runEngine(saved->video, saved->setup, xPid, ms),
                         runPaused(saved->video, saved->setup, xPid, ms)};
    };

    if (wanted("saved")) {
        const std::optional<SavedRuns> runs = runSaved(false);
        if (!runs)
            return 1;
        const auto& [videoOnly, playing, paused] = *runs;
        std::printf("\nsaved wallpaper with rain and a web overlay, %d display(s) (aim: playing at most 0.3 of a core over video"
                    " only; paused under 0.01 of a core, no frame drawn)\n", displays);
        printRow("video only", videoOnly, displays);
        printRow("rain + overlay, playing", playing, displays);
        std::printf("  %-26s cpu %6.3f  +X %6.3f  per display %6.3f  rss %7.1f MiB  frames drawn %llu\n", "rain + overlay, paused",
                    paused.threadsCpu, paused.threadsCpu + paused.xThreadsCpu, (paused.threadsCpu + paused.xThreadsCpu) / displays,
                    paused.rss, (unsigned long long)paused.frames);
        std::printf("  playing adds %+.3f of a core to video only (cpu+X, web engine helpers included)\n",
                    playing.total() - videoOnly.total());
        printBusiest("paused, thread", paused);
        std::fflush(stdout);
    }

    if (wanted("animated")) {
        // The saved wallpaper again with a block whose text pulses: the page animates on every display.
        const std::optional<SavedRuns> runs = runSaved(true);
        if (!runs)
            return 1;
        const auto& [videoOnly, playing, paused] = *runs;
        double load[3] = {0, 0, 0};
        getloadavg(load, 3);
        std::printf("\nsaved wallpaper with rain and a pulsing web overlay, %d display(s) (aim: paused under 0.01 of a core,"
                    " no frame and no page drawing; machine load %.2f %.2f %.2f on %ld cores)\n",
                    displays, load[0], load[1], load[2], sysconf(_SC_NPROCESSORS_ONLN));
        printRow("video only", videoOnly, displays);
        printRow("rain + pulsing page, playing", playing, displays);
        std::printf("  %-26s cpu %6.3f  +X %6.3f  per display %6.3f  rss %7.1f MiB  frames drawn %llu  page drawings %llu\n",
                    "rain + pulsing page, paused", paused.threadsCpu, paused.threadsCpu + paused.xThreadsCpu,
                    (paused.threadsCpu + paused.xThreadsCpu) / displays, paused.rss, (unsigned long long)paused.frames,
                    (unsigned long long)paused.pageDrawings);
        printBusiest("paused, thread", paused);
        std::fflush(stdout);
    }

    return 0;
}
