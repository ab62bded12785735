// The application left playing for a long time, as a user leaves it: the real corvana program with
// an edited wallpaper (a 1920x1080 30 frames/s H.264 clip, live rain, and an overlay holding a clock
// that ticks every second beside a block whose opacity pulses without end, a CSS animation) on two
// 1920x1080 monitors, its main window minimised. Every 30 s it prints the program's own resident
// memory (and of it the anonymous part), the web engine's helper processes', the pictures put on
// the screen (X damage, in full monitors' worth: 60 a second at most with the clip's 30 on each
// monitor), the program's minor page faults, the CPU of the program, its helpers and the X server
// together, and the machine's load; at the end the growth from the first minute's highest figure
// to the last ones, and the averages.
// The periodic clearing of the video memory (Settings) is on as a new user has it; --no-clear
// switches it off first.
//   CORVANA_SCREEN=3840x1080x24 scripts/headless.sh build/bench/bench_WallpaperSoakBench [seconds=600] [--no-clear]
//       [--every=30] (seconds between figures)
// CORVANA_SOAK_KEEP_LOG=FILE keeps the program's own output there.
// CORVANA_SOAK_WRAPPER="heaptrack -o /tmp/soak" (any command prefix) runs the program under a tool;
// the figures are then those of the process named corvana.
// --bin=FOLDER runs the corvana of another build (its bin folder, e.g. a clone of an older commit
// built with --bench) instead of this build's: run two of these benchmarks at the same time, each
// under its own scripts/headless.sh and pinned to its own cores (taskset), to set two builds side
// by side on the same wallpaper, and swap the cores between rounds (bench/soak-side-by-side.sh
// does that: bench/soak-side-by-side.sh OTHER_BIN [seconds=20] [rounds=3]).
// Beside the pictures on screen it prints the CPU per picture (the program, its helpers and the X
// server, in ms of one core), and, where the program reports them (CORVANA_PICTURE_COUNTS_MS, set
// here), the frames its wallpaper windows drew and how often their overlay pages drew and had a
// picture taken, per second, all windows together ("-" for a build that does not report them).
#include "EngineBenchSupport.h"
#include "Utilities/SettingsStore.h"

#include <QApplication>
#include <QHash>
#include <QUuid>
#include <array>
#include <cstdlib>

namespace {
using namespace EngineBenchSupport;

QString command(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/comm").arg(pid));
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll().trimmed()) : QString();
}

struct Sample {
    double seconds = 0;
    double rss = 0;     // MiB, the program's own process
    double anon = 0;    // MiB, its anonymous part
    double helpers = 0; // MiB, the web engine's helper processes
    double cpu = 0;     // seconds of CPU the program's own process used so far
    double allCpu = 0;  // seconds of CPU of the program, its helpers and the X server so far
    double faults = 0;  // minor page faults of the program so far
    quint64 pictures = 0; // pictures on the screen so far, in full monitors' worth
    // What the program reported last, all windows together (-1 when it reports nothing).
    double frames = -1, drawings = -1, captures = -1;
};

// The program's last report of each window ("picture counts: window=ID frames=N ... page-drawings=D
// page-pictures=P" on its stderr, kept in `log`), summed over the windows.
void readCounts(const QString& log, Sample& s)
{
    QFile f(log);
    if (!f.open(QIODevice::ReadOnly))
        return;
    QHash<QByteArray, std::array<double, 3>> last;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (!line.startsWith("picture counts: "))
            continue;
        QHash<QByteArray, double> fields;
        for (const QByteArray& field : line.mid(16).split(' ')) {
            const qsizetype eq = field.indexOf('=');
            if (eq > 0)
                fields.insert(field.left(eq), field.mid(eq + 1).toDouble());
        }
        const QByteArray window = QByteArray::number(fields.value("window"));
        last.insert(window, {fields.value("frames"), fields.value("page-drawings"), fields.value("page-pictures")});
    }
    if (last.isEmpty())
        return;
    s.frames = s.drawings = s.captures = 0;
    for (const auto& counts : std::as_const(last)) {
        s.frames += counts[0];
        s.drawings += counts[1];
        s.captures += counts[2];
    }
}

// CPU seconds of each process of the tree and of the X server, kept from one figure to the next:
// a helper that ended counts with what it had used when last seen.
class TreeCpu {
public:
    double seconds(qint64 root, qint64 xPid)
    {
        QList<qint64> pids = processTree(root);
        if (xPid)
            pids.append(xPid);
        for (qint64 p : pids)
            m_last.insert(p, std::max(m_last.value(p), cpuSeconds(p)));
        double total = 0;
        for (double s : std::as_const(m_last))
            total += s;
        return total;
    }

private:
    QHash<qint64, double> m_last;
};
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments().mid(1);
    const bool noClear = args.removeAll(QStringLiteral("--no-clear")) > 0;
    int sampleMs = 30000;
    QString bin;
    for (const QString& arg : QStringList(args))
        if (arg.startsWith(QLatin1String("--every="))) {
            sampleMs = std::max(1, arg.mid(8).toInt()) * 1000;
            args.removeAll(arg);
        } else if (arg.startsWith(QLatin1String("--bin="))) {
            bin = arg.mid(6);
            args.removeAll(arg);
        }
    const int seconds = std::max(20, args.value(0, QStringLiteral("600")).toInt());
    const QString program = corvanaOnTwoMonitors(bin);
    if (program.isEmpty())
        return 1;
    std::printf("program: %s\n", qPrintable(program));
    // Every window reports what it and its page drew (a build that knows the setting).
    qputenv("CORVANA_PICTURE_COUNTS_MS", QByteArray::number(std::min(sampleMs, 5000)));
    QTemporaryDir dir;
    const QString clip = dir.filePath(QStringLiteral("loop1080p30.mp4"));
    std::printf("making a 10 s 1920x1080 30 fps H.264 clip (about 8 Mbit/s)...\n");
    std::fflush(stdout);
    if (!makeClip(clip) || !seedLibrary(editedWallpaper(clip, clockAndPulseOverlay(), QStringLiteral("Edited loop")))) {
        std::fprintf(stderr, "the clip or the library could not be made\n");
        return 1;
    }
    if (noClear)
        SettingsStore::setValue(SettingsStore::Keys::memoryClearEnabled, false);

    const QString log = dir.filePath(QStringLiteral("corvana.log"));
    QProcess corvana;
    corvana.setStandardOutputFile(log);
    corvana.setStandardErrorFile(log, QIODevice::Append);
    QStringList wrapper = qEnvironmentVariable("CORVANA_SOAK_WRAPPER").split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (wrapper.isEmpty())
        corvana.start(program, {});
    else
        corvana.start(wrapper.takeFirst(), wrapper << program);
    if (!corvana.waitForStarted(10000)) {
        std::fprintf(stderr, "corvana did not start\n");
        return 1;
    }
    const QStringList mainWindow = shownMainWindow(60000);
    const bool wallpapers = wallpaperWindowsShown(2, 60000);
    if (mainWindow.isEmpty() || !wallpapers) {
        std::fprintf(stderr, "the main window (%s) or the two wallpaper windows (%s) did not show; see %s\n",
                     mainWindow.isEmpty() ? "missing" : "shown", wallpapers ? "shown" : "missing", qPrintable(log));
        std::fflush(stderr);
        QFile text(log);
        if (text.open(QIODevice::ReadOnly))
            std::fprintf(stderr, "%s\n", text.readAll().right(4000).constData());
        return 1;
    }
    spin(3000);
    if (!minimise(mainWindow))
        std::fprintf(stderr, "the main window did not minimise\n");
    // The program itself: the started process, or the one named corvana under a wrapper.
    qint64 pid = corvana.processId();
    for (qint64 p : processTree(corvana.processId()))
        if (command(p) == QLatin1String("corvana")) {
            pid = p;
            break;
        }

    std::printf("\nthe program on 2 monitors, edited wallpaper (video, rain, overlay with a clock and a pulsing block), main"
                " window minimised, periodic memory clearing %s; %d s, a figure every %d s; load average %s\n",
                noClear ? "OFF" : "on (every 5 min)", seconds, sampleMs / 1000, qPrintable(loadAverage()));
    std::printf("  %6s  %9s  %9s  %12s  %10s  %9s  %8s  %10s  %9s  %9s  %10s  %10s  %s\n", "time", "rss MiB", "anon MiB",
                "helpers MiB", "pictures/s", "faults/s", "cpu %", "all cpu %", "ms/pict", "frames/s", "drawings/s",
                "captures/s", "load");
    std::fflush(stdout);
    ScreenFrames screen;
    if (!screen.ok())
        std::printf("note: the X server has no damage extension; pictures on screen are not counted\n");
    const qint64 xPid = xServerPid();
    TreeCpu treeCpu;
    QList<Sample> samples;
    QElapsedTimer clock;
    clock.start();
    for (int at = 0; at <= seconds * 1000; at += sampleMs) {
        if (at > 0)
            spin(int(std::max<qint64>(0, at - clock.elapsed())));
        if (corvana.state() != QProcess::Running) {
            std::fprintf(stderr, "corvana ended; see %s\n", qPrintable(log));
            break;
        }
        Sample s;
        s.seconds = clock.elapsed() / 1000.0;
        s.rss = statusMiB(pid, "VmRSS");
        s.anon = statusMiB(pid, "RssAnon");
        for (qint64 p : processTree(pid))
            if (p != pid)
                s.helpers += statusMiB(p, "VmRSS");
        s.cpu = cpuSeconds(pid);
        s.allCpu = treeCpu.seconds(pid, xPid);
        s.faults = minorFaults(pid);
        s.pictures = screen.frames();
        readCounts(log, s);
        // Per second since the figure before (CPU in % of one core).
        const bool first = samples.isEmpty() || s.seconds <= samples.last().seconds;
        const double span = first ? 1 : s.seconds - samples.last().seconds;
        const auto rate = [&](double now, double before) { return first ? 0.0 : (now - before) / span; };
        const Sample& b = first ? s : samples.last();
        const double pictures = rate(double(s.pictures), double(b.pictures));
        const auto counted = [&](double now, double before) {
            return now < 0 || before < 0 ? QByteArray("-") : QByteArray::number(rate(now, before), 'f', 1);
        };
        std::printf("  %5.0fs  %9.1f  %9.1f  %12.1f  %10.1f  %9.0f  %8.0f  %10.0f  %9.1f  %9s  %10s  %10s  %s\n", s.seconds, s.rss,
                    s.anon, s.helpers, pictures, rate(s.faults, b.faults), 100 * rate(s.cpu, b.cpu),
                    100 * rate(s.allCpu, b.allCpu), pictures > 0 ? 1000 * rate(s.allCpu, b.allCpu) / pictures : 0.0,
                    counted(s.frames, b.frames).constData(), counted(s.drawings, b.drawings).constData(),
                    counted(s.captures, b.captures).constData(), qPrintable(loadAverage()));
        samples.append(s);
        std::fflush(stdout);
    }
    if (!minimise(mainWindow))
        std::fprintf(stderr, "the main window was shown again while measured\n");

    double firstMinute = 0, rest = 0, last = samples.isEmpty() ? 0 : samples.last().rss;
    for (const Sample& s : std::as_const(samples))
        (s.seconds <= 61 ? firstMinute : rest) = std::max(s.seconds <= 61 ? firstMinute : rest, s.rss);
    std::printf("\nresident: highest in the first minute %.1f MiB, highest after it %.1f MiB (%+.1f), last %.1f MiB (%+.1f)\n",
                firstMinute, rest, rest - firstMinute, last, last - firstMinute);
    if (samples.size() > 1) {
        const Sample& a = samples.first();
        const Sample& z = samples.last();
        const double span = z.seconds - a.seconds;
        const double pictures = double(z.pictures - a.pictures) / span;
        std::printf("on average: %.1f pictures on screen a second (of 60), %.0f minor page faults a second; cpu of the"
                    " program %.0f%% of one core, with its helpers and the X server %.0f%%; %.1f ms of cpu per picture\n",
                    pictures, (z.faults - a.faults) / span, 100.0 * (z.cpu - a.cpu) / span, 100.0 * (z.allCpu - a.allCpu) / span,
                    pictures > 0 ? 1000.0 * (z.allCpu - a.allCpu) / span / pictures : 0.0);
        if (a.frames >= 0 && z.frames >= 0)
            std::printf("windows drew %.1f frames a second; their pages drew %.1f times and had %.1f pictures taken a second"
                        " (all windows together)\n",
                        (z.frames - a.frames) / span, (z.drawings - a.drawings) / span, (z.captures - a.captures) / span);
    }
    std::printf("load average %s at the end\n", qPrintable(loadAverage()));

    corvana.terminate();
    if (!corvana.waitForFinished(20000)) {
        corvana.kill();
        corvana.waitForFinished(5000);
    }
    // CORVANA_SOAK_KEEP_LOG=FILE keeps what the program wrote.
    if (const QString keep = qEnvironmentVariable("CORVANA_SOAK_KEEP_LOG"); !keep.isEmpty()) {
        QFile::remove(keep);
        QFile::copy(log, keep);
    }
    return 0;
}
