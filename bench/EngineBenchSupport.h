#pragma once
// What the benchmarks of the desktop engine and of the whole application share: the test clip, the
// monitors, CPU and memory of a process tree and the X server, and mpv as the peer (its frames
// counted from its own properties).
#include "Models/EditorLayer.h"
#include "Models/HTMLElement.h"
#include "Models/ScreenAssignment.h"
#include "Models/Wallpaper.h"
#include "Models/WallpaperData.h"
#include "Models/WallpaperProject.h"
#include "Models/WallpaperVersion.h"
#include "Platform/Store/ModelContainer.h"
#include "UI/Editor/LayersPanelView.h"
#include "UI/Editor/OverlayHTML.h"
#include "Utilities/ScreenManager.h"
#include "support/EditedProject.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QScreen>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <unistd.h>
#include <optional>
#include <xcb/damage.h>

namespace EngineBenchSupport {
inline bool run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(program, args);
    return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Runs the event loop for `ms` (sleeping while there is nothing to do, so the wait itself costs
// no CPU).
inline void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

inline bool waitUntil(const std::function<bool()>& done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        spin(2);
    }
    return true;
}

inline QStringList xdotool(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The program's main window, once shown (empty when it has not shown within `ms`).
inline QStringList shownMainWindow(int ms)
{
    QStringList mainWindow;
    waitUntil([&mainWindow] {
        mainWindow = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), QStringLiteral("^Corvana$")});
        return !mainWindow.isEmpty();
    }, ms);
    return mainWindow;
}

// Whether `count` wallpaper windows are shown within `ms`.
inline bool wallpaperWindowsShown(int count, int ms)
{
    return waitUntil([count] {
        return xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--classname"),
                        QStringLiteral("^CorvanaWallpaperWindow$")}).size() == count;
    }, ms);
}

// Minimises the windows, asking again until the window manager has them iconic (a request sent
// before it manages a window is lost); false when one is still shown after 15 s.
inline bool minimise(const QStringList& windows)
{
    return !windows.isEmpty() && waitUntil([&windows] {
        bool all = true;
        for (const QString& id : windows) {
            QProcess xprop;
            xprop.start(QStringLiteral("xprop"), {QStringLiteral("-id"), id, QStringLiteral("WM_STATE")});
            xprop.waitForFinished(5000);
            if (xprop.readAllStandardOutput().contains("Normal")) {
                xdotool({QStringLiteral("windowminimize"), id});
                all = false;
            }
        }
        if (!all)
            spin(1000);
        return all;
    }, 15000);
}

// The fields of /proc/PID/stat after the command's name (the state first); empty when unread.
inline QList<QByteArray> statFields(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray line = f.readAll();
    return line.mid(line.lastIndexOf(')') + 2).split(' ');
}

// utime + stime of a process, in seconds.
inline double cpuSeconds(qint64 pid)
{
    const QList<QByteArray> fields = statFields(pid);
    if (fields.size() < 13)
        return 0;
    return (fields[11].toDouble() + fields[12].toDouble()) / double(sysconf(_SC_CLK_TCK));
}

// Minor page faults of a process so far (pages it touched that the kernel had to give it).
inline double minorFaults(qint64 pid)
{
    const QList<QByteArray> fields = statFields(pid);
    return fields.size() < 8 ? 0 : fields[7].toDouble();
}

// The machine's load averages over 1, 5 and 15 minutes.
inline QString loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()).section(QLatin1Char(' '), 0, 2) : QString();
}

// A figure of /proc/PID/status in MiB ("VmRSS", "RssAnon").
inline double statusMiB(qint64 pid, const QByteArray& field)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

inline double rssMiB(qint64 pid) { return statusMiB(pid, "VmRSS"); }

// The process and its children (the overlay's web engine helpers).
inline QList<qint64> processTree(qint64 root)
{
    QList<qint64> tree{root};
    for (int i = 0; i < tree.size(); ++i) {
        QFile f(QStringLiteral("/proc/%1/task/%1/children").arg(tree[i]));
        if (f.open(QIODevice::ReadOnly))
            for (const QByteArray& child : f.readAll().split(' '))
                if (!child.trimmed().isEmpty())
                    tree.append(child.trimmed().toLongLong());
    }
    return tree;
}

// The X server of this headless session: the Xvfb that shares its work folder.
inline qint64 xServerPid()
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

// A connection of its own to the X server for damage reports (Qt's does not hand out damage
// events): the damage extension's first event code, or nothing without the extension. The caller
// disconnects `connection` either way. Benchmarks that use it link xcb-damage.
inline std::optional<uint8_t> connectForDamage(xcb_connection_t*& connection)
{
    connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection))
        return std::nullopt;
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_damage_id);
    if (!extension || !extension->present)
        return std::nullopt;
    free(xcb_damage_query_version_reply(connection, xcb_damage_query_version(connection, 1, 1), nullptr));
    return extension->first_event;
}

// Every picture the X server draws on the screen, summed as pixels (X damage on the root window,
// one report per rectangle drawn).
class ScreenFrames {
public:
    ScreenFrames()
    {
        const std::optional<uint8_t> firstEvent = connectForDamage(m_connection);
        if (!firstEvent)
            return;
        m_firstEvent = *firstEvent;
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        m_damage = xcb_generate_id(m_connection);
        xcb_damage_create(m_connection, m_damage, root, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
        xcb_flush(m_connection);
        m_notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(m_connection), QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { drain(); });
        m_ok = true;
    }
    ~ScreenFrames()
    {
        m_notifier.reset();
        if (m_ok)
            xcb_damage_destroy(m_connection, m_damage);
        xcb_disconnect(m_connection);
    }
    bool ok() const { return m_ok; }
    // Pictures drawn so far, in full 1920x1080 monitors' worth, up to this moment (a round trip
    // first, so that every drawing the server did before it is counted).
    quint64 frames()
    {
        if (!m_ok)
            return 0;
        free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
        drain();
        return quint64(m_pixels / (1920.0 * 1080.0));
    }

private:
    void drain()
    {
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
            if ((event->response_type & 0x7f) == m_firstEvent + XCB_DAMAGE_NOTIFY) {
                const auto* damage = reinterpret_cast<xcb_damage_notify_event_t*>(event);
                m_pixels += double(damage->area.width) * double(damage->area.height);
            }
            free(event);
        }
    }

    xcb_connection_t* m_connection = nullptr;
    xcb_damage_damage_t m_damage = 0;
    uint8_t m_firstEvent = 0;
    double m_pixels = 0;
    bool m_ok = false;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

struct Load {
    double cpu = 0;  // share of one core, the measured processes
    double xCpu = 0; // share of one core, the X server
    double rss = 0;  // MiB
    double fps = 0;  // frames shown per second, all displays together
    double screenFps = 0; // the same, as a second count saw them (the screen's, where one was given)
    double total() const { return cpu + xCpu; }
    // CPU (with the X server) per frame shown, in milliseconds of one core.
    double perFrameMs() const { return fps > 0 ? total() / fps * 1000 : 0; }
};

// Frames one mpv showed, from its own properties over its IPC socket: the frames its position
// advanced (a loop of the clip adds the clip's remaining frames) less the frames it dropped, in
// the video output or in the decoder. Asked four times a second, so that no loop goes unseen.
class MpvFrames : public QObject {
public:
    explicit MpvFrames(const QString& socketPath) : m_path(socketPath)
    {
        connect(&m_socket, &QLocalSocket::readyRead, this, &MpvFrames::read);
        m_poll.setInterval(250);
        connect(&m_poll, &QTimer::timeout, this, &MpvFrames::ask);
    }
    bool connectToPlayer()
    {
        const bool connected = waitUntil([this] {
            if (m_socket.state() != QLocalSocket::ConnectedState) {
                m_socket.abort();
                m_socket.connectToServer(m_path);
                m_socket.waitForConnected(200);
            }
            return m_socket.state() == QLocalSocket::ConnectedState;
        }, 10000);
        if (connected)
            m_poll.start();
        return connected;
    }
    // Asks now and waits for the answers.
    quint64 shown()
    {
        const int asked = ask();
        waitUntil([this, asked] { return m_answered >= asked; }, 2000);
        return m_advanced > m_dropped ? m_advanced - m_dropped : 0;
    }

private:
    int ask()
    {
        for (const char* name : {"estimated-frame-count", "frame-drop-count", "decoder-frame-drop-count", "estimated-frame-number"})
            m_socket.write(QJsonDocument(QJsonObject{{QStringLiteral("command"), QJsonArray{QStringLiteral("get_property"), QLatin1String(name)}},
                                                     {QStringLiteral("request_id"), ++m_asked}})
                               .toJson(QJsonDocument::Compact)
                           + '\n');
        m_socket.flush();
        return m_asked;
    }
    void read()
    {
        while (m_socket.canReadLine()) {
            const QJsonObject answer = QJsonDocument::fromJson(m_socket.readLine()).object();
            if (!answer.contains(QStringLiteral("request_id")))
                continue; // an event
            const int id = answer.value(QStringLiteral("request_id")).toInt();
            m_answered = std::max(m_answered, id);
            if (answer.value(QStringLiteral("error")).toString() != QLatin1String("success"))
                continue;
            const qint64 value = answer.value(QStringLiteral("data")).toInteger();
            switch ((id - 1) % 4) {
            case 0:
                m_clipFrames = value;
                break;
            case 1:
                m_voDropped = value;
                break;
            case 2:
                m_decoderDropped = value;
                m_dropped = quint64(m_voDropped + m_decoderDropped);
                break;
            case 3:
                if (m_lastFrame >= 0)
                    m_advanced += quint64(value >= m_lastFrame ? value - m_lastFrame : std::max<qint64>(0, m_clipFrames - m_lastFrame) + value);
                m_lastFrame = value;
                break;
            }
        }
    }

    QString m_path;
    QLocalSocket m_socket;
    QTimer m_poll;
    int m_asked = 0, m_answered = 0;
    qint64 m_clipFrames = 0, m_lastFrame = -1, m_voDropped = 0, m_decoderDropped = 0;
    quint64 m_advanced = 0, m_dropped = 0;
};

inline Load measure(const std::function<QList<qint64>()>& pids, qint64 xPid, int ms, const std::function<quint64()>& frames,
                    const std::function<quint64()>& screenFrames = {})
{
    const auto total = [&] {
        double s = 0;
        for (qint64 p : pids())
            s += cpuSeconds(p);
        return s;
    };
    const quint64 f0 = frames ? frames() : 0;
    const quint64 s0 = screenFrames ? screenFrames() : 0;
    const double c0 = total(), x0 = xPid ? cpuSeconds(xPid) : 0;
    QElapsedTimer t;
    t.start();
    spin(ms);
    const double wall = t.elapsed() / 1000.0;
    Load load;
    load.cpu = (total() - c0) / wall;
    load.xCpu = xPid ? (cpuSeconds(xPid) - x0) / wall : 0;
    load.fps = frames ? (frames() - f0) / wall : 0;
    load.screenFps = screenFrames ? (screenFrames() - s0) / wall : 0;
    for (qint64 p : pids())
        load.rss += rssMiB(p);
    return load;
}

// The test clip: 10 s of 1920x1080 at 30 frames/s, H.264 at about 8 Mbit/s, with moving noise
// so that every frame costs the decoder alike.
inline bool makeClip(const QString& path)
{
    return run(QStringLiteral("ffmpeg"),
               {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y"),
                QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                QStringLiteral("testsrc2=size=1920x1080:rate=30:duration=10,noise=alls=12:allf=t"), QStringLiteral("-c:v"),
                QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("veryfast"), QStringLiteral("-b:v"),
                QStringLiteral("8M"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-movflags"),
                QStringLiteral("+faststart"), path});
}

// Two 1920x1080 monitors side by side on a 3840x1080 screen, or the left one alone.
inline bool setMonitors(int count)
{
    QProcess::execute(QStringLiteral("xrandr"), {QStringLiteral("--delmonitor"), QStringLiteral("LEFT")});
    QProcess::execute(QStringLiteral("xrandr"), {QStringLiteral("--delmonitor"), QStringLiteral("RIGHT")});
    QProcess::execute(QStringLiteral("xrandr"), {QStringLiteral("--setmonitor"), QStringLiteral("LEFT"),
                                                 QStringLiteral("1920/508x1080/286+0+0"), QStringLiteral("screen")});
    if (count == 2)
        QProcess::execute(QStringLiteral("xrandr"), {QStringLiteral("--setmonitor"), QStringLiteral("RIGHT"),
                                                     QStringLiteral("1920/508x1080/286+1920+0"), QStringLiteral("none")});
    return waitUntil([count] { return QGuiApplication::screens().size() == count; }, 5000);
}

// The overlay a user makes in the editor: a clock that ticks every second and, beside it, a block
// whose opacity pulses for ever (a CSS animation).
inline QString clockAndPulseOverlay()
{
    HTMLElement clock = OverlayHTML::newElement(QStringLiteral(
        "<div id=\"clock\" style=\"padding:20px;color:#fff;font:bold 64px system-ui\">00:00:00</div>"
        "<script>(function(){var c=document.getElementById('clock');function t(){c.textContent=new Date()"
        ".toLocaleTimeString();}t();setInterval(t,1000);})();</script>"));
    clock.x = 60;
    clock.y = 60;
    clock.width = 420;
    HTMLElement block = OverlayHTML::newElement(QStringLiteral(
        "<style>@keyframes pulse{from{opacity:.5}to{opacity:1}}</style>"
        "<div style=\"width:300px;height:160px;background:#3a7bd5;border-radius:16px;animation:pulse 2s infinite alternate\">"
        "</div>"));
    block.x = 520;
    block.y = 60;
    block.width = 320;
    return OverlayHTML::buildOverlayHTML({clock, block});
}

// The video a user set on All Displays, as the library keeps it: a plain clip, no project.
inline std::unique_ptr<Wallpaper> plainVideo(const QString& clip)
{
    return std::make_unique<Wallpaper>(QStringLiteral("Test pattern"), QUrl::fromLocalFile(clip), QStringLiteral("General"),
                                       QStringList{}, std::nullopt, std::nullopt, std::nullopt, 1920, 1080, std::nullopt,
                                       std::nullopt, QStringLiteral("mp4"), std::nullopt, std::nullopt, std::nullopt,
                                       QUrl::fromLocalFile(clip), std::nullopt, QByteArray(), QList<WallpaperVersion*>{},
                                       std::nullopt);
}

// A wallpaper as the editor saves it after Add Rain and Add Web Overlay on `clip`: its project (the
// video, the editor's own new rain layer, a web layer holding `overlay`) is the version's saved
// JSON. Null when the project does not encode.
inline std::unique_ptr<Wallpaper> editedWallpaper(const QString& clip, const QString& overlay, const QString& title)
{
    const WallpaperProject project = editedProject(clip, overlay, title);
    const Result<QByteArray> json = project.encode();
    if (!json.ok())
        return nullptr;
    auto* version = new WallpaperVersion(*json, overlay, std::nullopt, std::nullopt, std::nullopt);
    return std::make_unique<Wallpaper>(project.title, QUrl::fromLocalFile(clip), QStringLiteral("Custom"), QStringList{},
                                       std::nullopt, std::nullopt, std::nullopt, 1920, 1080, std::nullopt, std::nullopt,
                                       QStringLiteral("mp4"), std::nullopt, std::nullopt, std::nullopt,
                                       QUrl::fromLocalFile(clip), std::nullopt, *json, QList<WallpaperVersion*>{version},
                                       version->id());
}

// The library of a user who set `wallpaper` on All Displays of two monitors: the program restores
// it at launch. False when the library cannot be saved or there are not two monitors.
inline bool seedLibrary(std::unique_ptr<Wallpaper> wallpaper)
{
    Result<std::unique_ptr<ModelContainer>> made = WallpaperData::makeContainer();
    if (!made.ok() || !wallpaper)
        return false;
    ModelContext& context = (*made)->mainContext();
    const QUuid id = wallpaper->id();
    context.insert(wallpaper.release());
    ScreenManager::shared().refresh();
    for (const ScreenManager::ScreenInfo& screen : ScreenManager::shared().screens())
        context.insert(new ScreenAssignment(screen.id, screen.name, id, QStringLiteral("video"), std::nullopt, false));
    return context.save().ok() && ScreenManager::shared().screens().size() == 2;
}

// The corvana program beside the benchmark (or the one in another build's bin folder `bin`), with
// the X server's two 1920x1080 monitors set up for it; empty (and why printed) when either is missing.
inline QString corvanaOnTwoMonitors(const QString& bin = QString())
{
    const QString program = bin.isEmpty()
        ? QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../bin/corvana"))
        : QDir(bin).absoluteFilePath(QStringLiteral("corvana"));
    if (!QFile::exists(program)) {
        std::fprintf(stderr, "%s is missing%s\n", qPrintable(program), bin.isEmpty() ? ": build the corvana target" : "");
        return QString();
    }
    if (!setMonitors(2) || QGuiApplication::screens().last()->geometry().width() != 1920) {
        std::fprintf(stderr, "two 1920x1080 monitors need CORVANA_SCREEN=3840x1080x24 under scripts/headless.sh\n");
        return QString();
    }
    return program;
}

// One mpv per monitor (--geometry puts each on its monitor) playing `clip` in a loop, measured for
// `ms` after `settleMs`; `screenFrames` (optional) is a second count of the frames shown.
inline Load runMpv(const QString& clip, const QString& vo, int displays, qint64 xPid, int ms, int settleMs,
                   const std::function<quint64()>& screenFrames = {})
{
    QList<QProcess*> players;
    QList<qint64> pids;
    QList<std::shared_ptr<MpvFrames>> counters;
    QTemporaryDir sockets;
    for (int i = 0; i < displays; ++i) {
        const QString socket = sockets.filePath(QStringLiteral("mpv-%1").arg(i));
        auto* p = new QProcess;
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->setStandardOutputFile(QProcess::nullDevice());
        QStringList args{QStringLiteral("--no-config"), QStringLiteral("--vo=") + vo};
        if (vo == QLatin1String("gpu"))
            args << QStringLiteral("--gpu-sw=yes");
        args << QStringLiteral("--no-border") << QStringLiteral("--geometry=1920x1080+%1+0").arg(i * 1920)
             << QStringLiteral("--loop-file=inf") << QStringLiteral("--mute=yes") << QStringLiteral("--really-quiet")
             << QStringLiteral("--input-ipc-server=") + socket << clip;
        p->start(QStringLiteral("mpv"), args);
        if (!p->waitForStarted(10000)) {
            std::fprintf(stderr, "mpv did not start\n");
            return {};
        }
        players.append(p);
        pids.append(p->processId());
        counters.append(std::make_shared<MpvFrames>(socket));
    }
    for (const auto& counter : counters)
        if (!counter->connectToPlayer())
            std::fprintf(stderr, "mpv's IPC socket did not open: its frames are not counted\n");
    spin(settleMs);
    const Load load = measure([pids] { return pids; }, xPid, ms, [&counters] {
        quint64 n = 0;
        for (const auto& counter : counters)
            n += counter->shown();
        return n;
    }, screenFrames);
    counters.clear();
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
}
