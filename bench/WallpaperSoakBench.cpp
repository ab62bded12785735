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
// What a person sees is read off the screen for any build: the clip carries its frame numbers (and
// a black patch under the overlay's block), so that the benchmark counts, per monitor, the video's
// own frames shown (of 30 a second) and how often the overlay's pulsing block changed.
#include "EngineBenchSupport.h"
#include "Utilities/SettingsStore.h"

#include <QApplication>
#include <QHash>
#include <QUuid>
#include <array>
#include <cstdlib>
#include <vector>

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
    // What the screen showed so far, per monitor: the video's own frames and the block's changes.
    std::array<double, 2> videoFrames{}, blockChanges{};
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

// The clip with what the screen samples read: the soak's clip, a black patch in the clip under the
// overlay's pulsing block (so that the block's pixels change only with the block), and the number
// of each frame, 0 to 299, as nine black or white squares of 24 pixels at the bottom left
// (the lowest bit first).
constexpr int codeBits = 9, codeSquare = 24, codeX = 40, codeY = 1016;
bool makeCodedClip(const QString& path)
{
    const QString code = QStringLiteral("color=c=black:s=%1x%2:r=30:d=10,format=gray,"
                                        "geq=lum='255*mod(floor(N/pow(2,floor(X/%2))),2)'[code];")
                             .arg(codeBits * codeSquare)
                             .arg(codeSquare);
    const QString graph = code
        + QStringLiteral("testsrc2=size=1920x1080:rate=30:duration=10,noise=alls=12:allf=t,"
                         "drawbox=x=480:y=30:w=400:h=230:color=black:t=fill[clip];"
                         "[clip][code]overlay=x=%1:y=%2:format=auto,format=yuv420p")
              .arg(codeX)
              .arg(codeY);
    return run(QStringLiteral("ffmpeg"),
               {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y"),
                QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("nullsrc=s=16x16:d=10"),
                QStringLiteral("-filter_complex"), graph, QStringLiteral("-an"), QStringLiteral("-c:v"),
                QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("veryfast"), QStringLiteral("-b:v"),
                QStringLiteral("8M"), QStringLiteral("-movflags"), QStringLiteral("+faststart"), path});
}

// What a person sees change on each monitor, read off the screen about 80 times a second: the
// video's own frames (a new frame number in the clip's code) and the overlay's pulsing block (a new
// colour at its middle: the middle of nine points, so that a raindrop over one of them changes
// nothing).
class ScreenSamples {
public:
    static constexpr int monitors = 2;
    ScreenSamples()
    {
        m_connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_connection))
            return;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        m_ok = true;
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { sample(); });
        m_timer.start(12);
    }
    ~ScreenSamples() { xcb_disconnect(m_connection); }
    bool ok() const { return m_ok; }
    // Video frames and block changes seen so far on monitor `m`.
    quint64 videoFrames(int m) const { return m_frames[m]; }
    quint64 blockChanges(int m) const { return m_changes[m]; }

private:
    using Row = std::vector<quint32>;
    static constexpr int blockLeft = 580, blockWidth = 181;
    static constexpr std::array<int, 3> blockRows{100, 140, 180};

    xcb_get_image_cookie_t ask(int x, int y, int width)
    {
        return xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, m_root, int16_t(x), int16_t(y), uint16_t(width), 1, ~0u);
    }
    Row take(xcb_get_image_cookie_t cookie)
    {
        xcb_get_image_reply_t* reply = xcb_get_image_reply(m_connection, cookie, nullptr);
        Row row;
        if (reply) {
            const auto* data = reinterpret_cast<const quint32*>(xcb_get_image_data(reply));
            row.assign(data, data + xcb_get_image_data_length(reply) / 4);
            free(reply);
        }
        return row;
    }
    static int luma(quint32 p) { return (int((p >> 16) & 0xff) * 3 + int((p >> 8) & 0xff) * 6 + int(p & 0xff)) / 10; }

    void sample()
    {
        std::array<xcb_get_image_cookie_t, monitors> code;
        std::array<std::array<xcb_get_image_cookie_t, 3>, monitors> block;
        for (int m = 0; m < monitors; ++m) {
            code[m] = ask(m * 1920 + codeX, codeY + codeSquare / 2, codeBits * codeSquare);
            for (size_t r = 0; r < blockRows.size(); ++r)
                block[m][r] = ask(m * 1920 + blockLeft, blockRows[r], blockWidth);
        }
        for (int m = 0; m < monitors; ++m) {
            const Row bits = take(code[m]);
            // Each square read at three points, the majority taken: a raindrop over one point
            // does not change the number.
            int frame = -1;
            if (bits.size() == size_t(codeBits * codeSquare)) {
                frame = 0;
                for (int b = 0; b < codeBits; ++b) {
                    int ones = 0;
                    for (int at : {6, 12, 18})
                        ones += luma(bits[size_t(b * codeSquare + at)]) > 128;
                    if (ones >= 2)
                        frame |= 1 << b;
                }
            }
            // A new number a few frames on from the last one counts as one frame shown (a misread
            // number far from it counts as none).
            if (frame >= 0 && frame < 300 && frame != m_lastFrame[m]) {
                const int ahead = (frame - m_lastFrame[m] + 300) % 300;
                if (m_lastFrame[m] < 0 || ahead <= 15)
                    ++m_frames[m];
                m_lastFrame[m] = frame;
            }
            std::vector<quint32> points;
            for (size_t r = 0; r < blockRows.size(); ++r) {
                const Row row = take(block[m][r]);
                for (int at : {0, 90, 180})
                    if (size_t(at) < row.size())
                        points.push_back(row[size_t(at)] & 0xffffffu);
            }
            if (points.size() != 9)
                continue;
            std::nth_element(points.begin(), points.begin() + 4, points.end(),
                             [](quint32 a, quint32 b) { return luma(a) < luma(b) || (luma(a) == luma(b) && a < b); });
            const quint32 middle = points[4];
            if (m_haveBlock[m] && middle != m_lastBlock[m])
                ++m_changes[m];
            m_lastBlock[m] = middle;
            m_haveBlock[m] = true;
        }
    }

    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = 0;
    bool m_ok = false;
    QTimer m_timer;
    std::array<quint64, monitors> m_frames{}, m_changes{};
    std::array<int, monitors> m_lastFrame{-1, -1};
    std::array<quint32, monitors> m_lastBlock{};
    std::array<bool, monitors> m_haveBlock{};
};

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
    if (!makeCodedClip(clip) || !seedLibrary(editedWallpaper(clip, clockAndPulseOverlay(), QStringLiteral("Edited loop")))) {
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
    std::printf("  %6s  %9s  %9s  %12s  %10s  %9s  %8s  %10s  %9s  %9s  %10s  %10s  %11s  %11s  %s\n", "time", "rss MiB",
                "anon MiB", "helpers MiB", "pictures/s", "faults/s", "cpu %", "all cpu %", "ms/pict", "frames/s",
                "drawings/s", "captures/s", "video/s L R", "block/s L R", "load");
    std::fflush(stdout);
    ScreenFrames screen;
    if (!screen.ok())
        std::printf("note: the X server has no damage extension; pictures on screen are not counted\n");
    ScreenSamples seen;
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
        for (int m = 0; m < ScreenSamples::monitors; ++m) {
            s.videoFrames[size_t(m)] = double(seen.videoFrames(m));
            s.blockChanges[size_t(m)] = double(seen.blockChanges(m));
        }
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
        std::printf("  %5.0fs  %9.1f  %9.1f  %12.1f  %10.1f  %9.0f  %8.0f  %10.0f  %9.1f  %9s  %10s  %10s  %5.1f %5.1f  %5.1f %5.1f  %s\n",
                    s.seconds, s.rss, s.anon, s.helpers, pictures, rate(s.faults, b.faults), 100 * rate(s.cpu, b.cpu),
                    100 * rate(s.allCpu, b.allCpu), pictures > 0 ? 1000 * rate(s.allCpu, b.allCpu) / pictures : 0.0,
                    counted(s.frames, b.frames).constData(), counted(s.drawings, b.drawings).constData(),
                    counted(s.captures, b.captures).constData(), rate(s.videoFrames[0], b.videoFrames[0]),
                    rate(s.videoFrames[1], b.videoFrames[1]), rate(s.blockChanges[0], b.blockChanges[0]),
                    rate(s.blockChanges[1], b.blockChanges[1]), qPrintable(loadAverage()));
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
        std::printf("the screen showed the video's own frames %.1f and %.1f times a second (of 30) and the overlay's"
                    " block change %.1f and %.1f times a second (left and right monitor)\n",
                    (z.videoFrames[0] - a.videoFrames[0]) / span, (z.videoFrames[1] - a.videoFrames[1]) / span,
                    (z.blockChanges[0] - a.blockChanges[0]) / span, (z.blockChanges[1] - a.blockChanges[1]) / span);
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
