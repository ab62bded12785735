// The application itself as a user runs it, against mpv: the real corvana program with a video
// wallpaper (a 1920x1080 30 frames/s H.264 clip) on two 1920x1080 monitors and its main window
// minimised, beside one `mpv --vo=gpu --gpu-sw=yes` and one `mpv --vo=x11` per monitor on the same
// clip. For each: CPU of the process tree plus the X server (shares of one core), resident memory
// of the process tree, and the frames shown. Frames are counted alike on both sides, from the X
// server: every picture drawn anywhere on the screen (X damage on the root window), as full
// 1920x1080 pictures (mpv's own count, from its properties, is printed beside it). Three rounds,
// interleaved (the application, then each mpv), each measured for `seconds` after 6 s of settling.
// Pin the whole session alike (X server, application and mpv inherit it):
//   CORVANA_SCREEN=3840x1080x24 taskset -c 4-7 scripts/headless.sh build/bench/bench_AppBench [seconds=20] [rounds=3]
#include "EngineBenchSupport.h"
#include "Models/ScreenAssignment.h"
#include "Models/Wallpaper.h"
#include "Models/WallpaperData.h"
#include "Platform/Store/ModelContainer.h"
#include "Utilities/ScreenManager.h"

#include <QApplication>

namespace {
using namespace EngineBenchSupport;

constexpr int settleMs = 6000;

// The program from its launch: its main window found and minimised, a wallpaper window mapped on
// every monitor, then measured.
Load runApp(const QString& program, qint64 xPid, int ms, ScreenFrames& screen, const QString& log)
{
    QProcess app;
    app.setStandardOutputFile(log);
    app.setStandardErrorFile(log, QIODevice::Append);
    app.start(program, {});
    if (!app.waitForStarted(10000)) {
        std::fprintf(stderr, "corvana did not start\n");
        return {};
    }
    const QStringList mainWindow = shownMainWindow(30000);
    const bool wallpapers = wallpaperWindowsShown(2, 30000);
    if (mainWindow.isEmpty() || !wallpapers)
        std::fprintf(stderr, "the main window (%s) or the two wallpaper windows (%s) did not show; see %s\n",
                     mainWindow.isEmpty() ? "missing" : "shown", wallpapers ? "shown" : "missing", qPrintable(log));
    // The program brings its windows to the front once more shortly after its launch: minimised
    // after that, and again if it came back by the end of the settling.
    spin(3000);
    if (!minimise(mainWindow))
        std::fprintf(stderr, "the main window did not minimise\n");
    spin(settleMs);
    if (!minimise(mainWindow))
        std::fprintf(stderr, "the main window did not stay minimised\n");
    const qint64 pid = app.processId();
    const Load load = measure([pid] { return processTree(pid); }, xPid, ms, {}, [&screen] { return screen.frames(); });
    if (!minimise(mainWindow))
        std::fprintf(stderr, "the main window was shown again while measured\n");
    app.terminate();
    if (!app.waitForFinished(10000)) {
        app.kill();
        app.waitForFinished(5000);
    }
    spin(500);
    return load;
}

struct Figures {
    QList<double> perDisplay, rss, fps, msPerFrame, ownFps;
    void add(const Load& l, int displays)
    {
        perDisplay.append(l.total() / displays);
        rss.append(l.rss);
        fps.append(l.screenFps);
        msPerFrame.append(l.screenFps > 0 ? l.total() / l.screenFps * 1000 : 0);
        ownFps.append(l.fps);
    }
};

double med(QList<double> v)
{
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0 : v[v.size() / 2];
}

QString spread(QList<double> v, const char* format)
{
    std::sort(v.begin(), v.end());
    if (v.isEmpty())
        return QStringLiteral("-");
    return QString::asprintf(format, v.first()) + QLatin1Char('/') + QString::asprintf(format, med(v)) + QLatin1Char('/')
        + QString::asprintf(format, v.last());
}

void printFigures(const char* label, const Figures& f)
{
    std::printf("  %-26s cpu+X per display %s  rss %s MiB  %s frames/s on screen  %s ms/frame", label,
                qPrintable(spread(f.perDisplay, "%.3f")), qPrintable(spread(f.rss, "%.0f")), qPrintable(spread(f.fps, "%.1f")),
                qPrintable(spread(f.msPerFrame, "%.2f")));
    if (med(f.ownFps) > 0)
        std::printf("  (mpv's own count %s frames/s)", qPrintable(spread(f.ownFps, "%.1f")));
    std::printf("\n");
}

double ratio(double a, double b) { return b > 0 ? a / b : 0.0; }
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments().mid(1);
    const int seconds = std::max(2, args.value(0, QStringLiteral("20")).toInt());
    const int rounds = std::max(1, args.value(1, QStringLiteral("3")).toInt());
    const QString program = corvanaOnTwoMonitors();
    if (program.isEmpty())
        return 1;
    const qint64 xPid = xServerPid();
    if (!xPid)
        std::printf("note: the X server was not found (run under scripts/headless.sh); its CPU is left out\n");
    QTemporaryDir dir;
    const QString clip = dir.filePath(QStringLiteral("loop1080p30.mp4"));
    std::printf("making a 10 s 1920x1080 30 fps H.264 clip (about 8 Mbit/s)...\n");
    std::fflush(stdout);
    if (!makeClip(clip) || !seedLibrary(plainVideo(clip))) {
        std::fprintf(stderr, "the clip or the library could not be made\n");
        return 1;
    }
    ScreenFrames screen;
    if (!screen.ok())
        std::printf("note: the X server has no damage extension; frames on screen are not counted\n");

    std::printf("\nThe application on 2 monitors, main window minimised, against mpv; %d s per figure, %d rounds;"
                " load average %s at the start\n", seconds, rounds, qPrintable(loadAverage()));
    std::printf("CPU in shares of one core with the X server's, per display; min/median/max of the rounds\n");
    std::fflush(stdout);
    Figures ours, gpu, x11;
    for (int round = 0; round < rounds; ++round) {
        const Load a = runApp(program, xPid, seconds * 1000, screen, dir.filePath(QStringLiteral("corvana-%1.log").arg(round)));
        const auto screenFrames = [&screen] { return screen.frames(); };
        const Load g = runMpv(clip, QStringLiteral("gpu"), 2, xPid, seconds * 1000, settleMs, screenFrames);
        const Load x = runMpv(clip, QStringLiteral("x11"), 2, xPid, seconds * 1000, settleMs, screenFrames);
        ours.add(a, 2);
        gpu.add(g, 2);
        x11.add(x, 2);
        std::printf("  round %d: corvana %.3f (%.0f MiB, %.1f frames/s), mpv gpu %.3f (%.0f MiB, %.1f), mpv x11 %.3f (%.0f MiB, %.1f);"
                    " load %s\n",
                    round + 1, a.total() / 2, a.rss, a.screenFps, g.total() / 2, g.rss, g.screenFps, x.total() / 2, x.rss,
                    x.screenFps, qPrintable(loadAverage()));
        std::fflush(stdout);
    }
    std::printf("\n2 displays, video wallpaper, main window minimised (aim: at most 0.25x mpv --vo=gpu per display, memory"
                " at most 1.0x two mpv)\n");
    printFigures("corvana", ours);
    printFigures("2x mpv --vo=gpu --gpu-sw=yes", gpu);
    printFigures("2x mpv --vo=x11", x11);
    std::printf("  ratios of medians: cpu+X %.2fx mpv gpu, %.2fx mpv x11; per frame on screen %.2fx mpv gpu, %.2fx mpv x11;"
                " memory %.2fx mpv gpu, %.2fx mpv x11\n",
                ratio(med(ours.perDisplay), med(gpu.perDisplay)), ratio(med(ours.perDisplay), med(x11.perDisplay)),
                ratio(med(ours.msPerFrame), med(gpu.msPerFrame)), ratio(med(ours.msPerFrame), med(x11.msPerFrame)),
                ratio(med(ours.rss), med(gpu.rss)), ratio(med(ours.rss), med(x11.rss)));
    std::printf("load average %s at the end\n", qPrintable(loadAverage()));
    return 0;
}
