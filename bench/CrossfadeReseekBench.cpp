// The perfect loop's second player on a 1080p30 file made by ffmpeg, beside the mpv command line
// on the same file:
// - a reseek: the second player waits on its first frame and BlendableVideoView sends it to a
//   place inside the crossfade (an exact seek, then play); the time until its picture there is
//   ready for the canvas, and where it landed against its target, which moved on meanwhile (the
//   view aims ahead by what its last reseek took). mpv (--hwdec=no, a 960 x 540 window, driven
//   over its IPC socket) makes the same exact seek and plays: the time until it reports that
//   playback restarted. Aim: within one crossfade tick (50 ms). Targets 0.15 s (just past the
//   0.1 s drift), 1.0 s and 1.9 s (after a pause, farther from the key frame);
// - one pass through the crossfade as the ticks play it (from 0.15 s in, where the fade is bright
//   enough to read the bar): the second player's new pictures, the longest wait for one and the
//   worst lag behind its target;
// - the main player paused 0.8 s inside the crossfade and resumed: the time until the second
//   player is in step again (within two frames).
// The file: 6 s of testsrc2 (x264, one key frame at the start, as short wallpaper clips have),
// with a bar at the top whose length tells the frame number (frames 0-87); the bench reads it
// from the view's picture, where it shows at the crossfade's opacity. Three runs each, min / median / max, with the 1-minute
// load average of each run. Run under scripts/headless.sh.
#include "Platform/Video/MpvPlayer.h"
#include "UI/Editor/VideoPreview.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

namespace {

constexpr double kDuration = 6.0;
constexpr double kCrossfade = 2.0;
constexpr double kFps = 30.0;
const QSize kDisplay(960, 540);

double loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? f.readAll().split(' ').value(0).toDouble() : 0.0;
}

bool makeVideo(const QString& path)
{
    const QString seconds = QString::number(kDuration);
    // A white bar over a black strip at the top: (frame + 2) x 10 pixels long for frames 0-87.
    return QProcess::execute(QStringLiteral("ffmpeg"),
                             {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=" + seconds, "-f", "lavfi",
                              "-i", "color=c=white:size=1000x100:rate=30:duration=" + seconds, "-filter_complex",
                              "[0]drawbox=x=0:y=0:w=1000:h=100:color=black:t=fill[bg];"
                              "[bg][1]overlay=x='if(lt(n\\,90)\\,(n+1)*10-1000\\,-1000)':y=0:shortest=1,format=yuv420p",
                              "-c:v", "libx264", "-preset", "veryfast", "-b:v", "6M", path})
           == 0;
}

// The second player's frame number in the view's picture, read from the bar, which shows at the
// crossfade's opacity (the main player is past frame 87 inside the window: no bar of its own);
// -1 when no bar shows.
int frameNumber(const QImage& picture)
{
    if (picture.isNull())
        return -1;
    const int y = picture.height() * 25 / 540;
    const int width = picture.width() * 500 / 960;
    int brightest = 0;
    for (int x = 0; x < width; ++x)
        brightest = std::max(brightest, qGray(picture.pixel(x, y)));
    if (brightest < 6)
        return -1;
    int last = -1;
    for (int x = 0; x < width; ++x)
        if (qGray(picture.pixel(x, y)) > brightest / 2)
            last = x;
    return int(std::lround((last + 1) * 960.0 / picture.width() / 5)) - 2;
}

// Runs the event loop, sleeping until the next event, until `done` holds or the time is up.
bool waitFor(const std::function<bool()>& done, int ms)
{
    QElapsedTimer t;
    t.start();
    QTimer wake; // so that the time limit is seen without events
    wake.start(10);
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void settle(int ms) { waitFor([] { return false; }, ms); }

struct Figures {
    std::vector<double> ms;
    std::vector<double> load;
    int stale = 0; // pictures shown between the seek and the one at the target
    std::vector<double> offsets; // where the picture landed against its moving target, ms
    void print(const char* who) const
    {
        std::vector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        if (sorted.empty()) {
            std::printf("    %-22s no figure\n", who);
            return;
        }
        std::printf("    %-22s min %6.1f  median %6.1f  max %6.1f ms   load", who, sorted.front(), sorted[sorted.size() / 2], sorted.back());
        for (double l : load)
            std::printf(" %.1f", l);
        if (stale >= 0)
            std::printf("   other pictures before it %d", stale);
        if (!offsets.empty()) {
            std::printf("   landed vs target");
            for (double o : offsets)
                std::printf(" %+.0f", o);
            std::printf(" ms");
        }
        std::printf("\n");
    }
};

// Our side: the view on the file with the perfect loop on, the main player paused inside the
// crossfade window so that only the reseeks asked for here happen.
class Ours {
public:
    bool start(const QString& file)
    {
        view.setDisplaySize(kDisplay);
        VideoPreview preview;
        preview.url = QUrl::fromLocalFile(file);
        preview.perfectLoopEnabled = true;
        preview.perfectLoopDuration = kCrossfade;
        preview.isPlaying = true;
        view.apply(preview);
        if (!waitFor([&] { return view.loopPlayer() && view.loopPlayer()->hasShownFirstFrame() && view.player()->hasShownFirstFrame(); },
                     20000))
            return false;
        view.setPlaying(false);
        view.player()->seek(kDuration - kCrossfade + 0.5);
        settle(300);
        QObject::connect(&view, &BlendableVideoView::frameChanged, &view, [this] { onPicture(); });
        return true;
    }

    // One reseek to `target` seconds of the second player, which waits on its first frame; adds
    // pictures shown before the one at the target to `stale` and where it landed to `offsets`.
    std::optional<double> reseek(double target, int& stale, std::vector<double>& offsets)
    {
        view.updateCrossfadeForTime(0); // before the window: hidden, paused, rewound
        settle(300);
        if (view.loopPlayer()->position() > 0.05)
            return std::nullopt;
        m_expected = int(std::lround(target * kFps));
        m_arrived = false;
        m_others = 0;
        m_clock.start();
        view.updateCrossfadeForTime(kDuration - kCrossfade + target);
        if (!waitFor([&] { return m_arrived; }, 5000))
            return std::nullopt;
        stale += m_others;
        offsets.push_back(m_offsetMs);
        return m_shownMs;
    }

    // One pass as the canvas plays it: the main player runs through the crossfade window and the
    // ticks reseek the second player as they see fit. Pictures of the second player shown inside
    // the window, the longest time without a new one, and how far the last one lags its target.
    struct Pass {
        int pictures = 0;
        double longestGapMs = 0;
        double worstLagMs = 0;
    };
    std::optional<Pass> naturalPass()
    {
        view.updateCrossfadeForTime(0);
        view.player()->seek(kDuration - kCrossfade - 0.3);
        settle(300);
        Pass pass;
        int last = -2;
        QElapsedTimer sinceNew;
        bool inWindow = false;
        m_expected = -1;
        const auto connection = QObject::connect(&view, &BlendableVideoView::frameChanged, &view, [&] {
            // From 0.15 s into the window: before, the bar is too faint to read at the fade's opacity.
            const double t = view.player()->position();
            if (t < kDuration - kCrossfade + 0.15 || t > kDuration - 0.05)
                return;
            const int shown = frameNumber(view.frame());
            if (shown < 0 || shown == last)
                return;
            if (!inWindow) {
                inWindow = true;
            } else {
                pass.longestGapMs = std::max(pass.longestGapMs, sinceNew.nsecsElapsed() / 1e6);
            }
            sinceNew.start();
            last = shown;
            ++pass.pictures;
            const double target = t - (kDuration - kCrossfade);
            if (shown >= 0)
                pass.worstLagMs = std::max(pass.worstLagMs, (target - shown / kFps) * 1000);
        });
        view.setPlaying(true);
        const bool passed = waitFor([&] { return view.player()->position() > kDuration - 0.05 || view.player()->position() < 1; }, 10000);
        view.setPlaying(false);
        QObject::disconnect(connection);
        if (!passed)
            return std::nullopt;
        return pass;
    }

    // The main player paused inside the window while the second one plays on, then resumed: the
    // first tick reseeks the second player far from the key frame. Time from the resume until the
    // second player's picture is within two frames of its target (none: never in this pass).
    std::optional<double> resumeInWindow()
    {
        view.updateCrossfadeForTime(0);
        view.player()->seek(kDuration - kCrossfade + 0.2);
        settle(300);
        view.setPlaying(true);
        settle(200);
        view.setPlaying(false);
        settle(800);
        std::optional<double> inStep;
        QElapsedTimer clock;
        const auto connection = QObject::connect(&view, &BlendableVideoView::frameChanged, &view, [&] {
            const double target = view.player()->position() - (kDuration - kCrossfade);
            const int shown = frameNumber(view.frame());
            if (!inStep && shown >= 0 && std::abs(shown / kFps - target) <= 2 / kFps + 1e-9)
                inStep = clock.nsecsElapsed() / 1e6;
        });
        clock.start();
        view.setPlaying(true);
        waitFor([&] { return inStep.has_value() || view.player()->position() > kDuration - 0.05 || view.player()->position() < 1; }, 10000);
        view.setPlaying(false);
        QObject::disconnect(connection);
        return inStep;
    }

    BlendableVideoView view;

private:
    // The view has a new picture for the canvas.
    void onPicture()
    {
        if (m_arrived || m_expected < 0)
            return;
        const double ms = m_clock.nsecsElapsed() / 1e6;
        // The view may aim ahead of the target by the time its last reseek took.
        const int shown = frameNumber(view.frame());
        if (shown >= m_expected - 1) {
            m_shownMs = ms;
            m_offsetMs = shown / kFps * 1000 - (m_expected / kFps * 1000 + ms);
            m_arrived = true;
        } else if (shown > 0) {
            ++m_others;
        }
    }

    QElapsedTimer m_clock;
    int m_expected = -1;
    bool m_arrived = false;
    int m_others = 0;
    double m_shownMs = 0;
    double m_offsetMs = 0; // where the picture landed against the target at that moment
};

// The mpv command line over its JSON IPC socket.
class Peer {
public:
    ~Peer()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(3000))
                m_process.kill();
        }
    }
    bool start(const QString& file, const QString& socketPath)
    {
        m_process.start(QStringLiteral("mpv"), {"--no-config", "--hwdec=no", "--ao=null", "--pause", "--keep-open=yes", "--loop-file=no",
                                                 "--geometry=960x540", "--really-quiet", "--input-ipc-server=" + socketPath, file});
        if (!m_process.waitForStarted(5000))
            return false;
        if (!waitFor(
                [&] {
                    if (m_socket.state() != QLocalSocket::ConnectedState)
                        m_socket.connectToServer(socketPath);
                    return m_socket.waitForConnected(50);
                },
                10000))
            return false;
        QObject::connect(&m_socket, &QLocalSocket::readyRead, [this] { read(); });
        // The file is open and its first frame decoded once a seek to 0 has restarted playback.
        return seekAndWait(0, false).has_value();
    }

    std::optional<double> reseek(double target)
    {
        if (!seekAndWait(0, false))
            return std::nullopt;
        settle(300);
        return seekAndWait(target, true);
    }

private:
    void send(const QJsonArray& command)
    {
        m_socket.write(QJsonDocument(QJsonObject{{QStringLiteral("command"), command}}).toJson(QJsonDocument::Compact) + '\n');
        m_socket.flush();
    }
    std::optional<double> seekAndWait(double target, bool play)
    {
        m_restarted = false;
        m_clock.start();
        send({QStringLiteral("seek"), target, QStringLiteral("absolute+exact")});
        if (play)
            send({QStringLiteral("set_property"), QStringLiteral("pause"), false});
        if (!waitFor([&] { return m_restarted; }, 5000))
            return std::nullopt;
        if (play)
            send({QStringLiteral("set_property"), QStringLiteral("pause"), true});
        return m_restartedMs;
    }
    void read()
    {
        while (m_socket.canReadLine()) {
            const QJsonObject o = QJsonDocument::fromJson(m_socket.readLine()).object();
            if (!m_restarted && o.value(QStringLiteral("event")).toString() == QLatin1String("playback-restart")) {
                m_restartedMs = m_clock.nsecsElapsed() / 1e6;
                m_restarted = true;
            }
        }
    }

    QProcess m_process;
    QLocalSocket m_socket;
    QElapsedTimer m_clock;
    bool m_restarted = false;
    double m_restartedMs = 0;
};

}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const QString file = dir.path() + QStringLiteral("/crossfade.mp4");
    if (!makeVideo(file)) {
        std::fprintf(stderr, "ffmpeg could not make the video\n");
        return 1;
    }
    Ours ours;
    if (!ours.start(file)) {
        std::fprintf(stderr, "the view did not show the video\n");
        return 1;
    }
    Peer peer;
    if (!peer.start(file, dir.path() + QStringLiteral("/mpv.sock"))) {
        std::fprintf(stderr, "mpv did not start\n");
        return 1;
    }
    std::printf("Crossfade reseek, 1080p30 x264 (one key frame), picture %dx%d, exact seeks; aim: within one %d ms tick\n",
                kDisplay.width(), kDisplay.height(), BlendableVideoView::crossfadeTickMs);
    for (const double target : {0.15, 1.0, 1.9}) {
        Figures mine, theirs;
        for (int run = 0; run < 3; ++run) {
            mine.load.push_back(loadAverage());
            if (const auto ms = ours.reseek(target, mine.stale, mine.offsets))
                mine.ms.push_back(*ms);
            theirs.load.push_back(loadAverage());
            if (const auto ms = peer.reseek(target))
                theirs.ms.push_back(*ms);
        }
        theirs.stale = -1;
        std::printf("  to %.2f s (frame %d):\n", target, int(std::lround(target * kFps)));
        mine.print("BlendableVideoView");
        theirs.print("mpv hr-seek (CLI)");
    }
    std::printf("  one pass through the %.0f s crossfade as played, from 0.15 s in (second player's pictures, expected about %.0f):\n",
                kCrossfade, (kCrossfade - 0.2) * kFps);
    for (int run = 0; run < 3; ++run) {
        const double load = loadAverage();
        if (const auto pass = ours.naturalPass())
            std::printf("    pictures %3d   longest gap %6.1f ms   worst lag %6.1f ms   load %.1f\n", pass->pictures, pass->longestGapMs,
                        pass->worstLagMs, load);
        else
            std::printf("    the pass did not complete\n");
    }
    std::printf("  main player paused 0.8 s inside the window, then resumed: until the second player is in step again\n");
    for (int run = 0; run < 3; ++run) {
        const double load = loadAverage();
        if (const auto ms = ours.resumeInWindow())
            std::printf("    %6.1f ms   load %.1f\n", *ms, load);
        else
            std::printf("    never in step before the window ended   load %.1f\n", load);
    }
    return 0;
}
