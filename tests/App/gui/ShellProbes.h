#pragma once
// What a person (or the window manager) sees of the running program, read from the X server with
// the usual command-line tools.
#include "../../Services/EngineFixtures.h"
#include "../../Utilities/PlaybackFixtures.h"
#include "support/MediaFixtures.h"
#include "support/TestEnvironment.h"

#include <QImage>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QStringList>
#include <QThread>

#include <functional>
#include <optional>

namespace shell {

struct WindowGeometry {
    QString id;
    QRect rect;
};

inline QStringList xdotoolSearch(const QStringList& args)
{
    const ProcessResult found = runProcess(QStringLiteral("xdotool"), QStringList{QStringLiteral("search")} + args);
    return QString::fromUtf8(found.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

inline QRect windowRect(const QString& id)
{
    const ProcessResult geo =
        runProcess(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id});
    QRect r;
    for (const QString& line : QString::fromUtf8(geo.out).split(QLatin1Char('\n'))) {
        const QString value = line.section(QLatin1Char('='), 1);
        if (line.startsWith(QLatin1String("X=")))
            r.moveLeft(value.toInt());
        else if (line.startsWith(QLatin1String("Y=")))
            r.moveTop(value.toInt());
        else if (line.startsWith(QLatin1String("WIDTH=")))
            r.setWidth(value.toInt());
        else if (line.startsWith(QLatin1String("HEIGHT=")))
            r.setHeight(value.toInt());
    }
    return r;
}

// Polls `probe` every 100 ms until it gives a value or the time is up.
template <typename T>
std::optional<T> pollFor(int timeoutMs, const std::function<std::optional<T>()>& probe)
{
    for (int waited = 0;; waited += 100) {
        if (auto value = probe())
            return value;
        if (waited >= timeoutMs)
            return std::nullopt;
        QThread::msleep(100);
    }
}

// Polls `condition` every 100 ms until it holds or the time is up; whether it held.
inline bool pollUntil(int timeoutMs, const std::function<bool()>& condition)
{
    return pollFor<bool>(timeoutMs, [&]() -> std::optional<bool> {
        return condition() ? std::optional<bool>(true) : std::nullopt;
    }).has_value();
}

// The mapped X window titled exactly "Corvana".
inline std::optional<WindowGeometry> findMainWindow(int timeoutMs)
{
    return pollFor<WindowGeometry>(timeoutMs, []() -> std::optional<WindowGeometry> {
        const QStringList ids = xdotoolSearch({QStringLiteral("--onlyvisible"), QStringLiteral("--name"), QStringLiteral("^Corvana$")});
        if (ids.isEmpty())
            return std::nullopt;
        return WindowGeometry{ids.first(), windowRect(ids.first())};
    });
}

// A mapped window of the program of exactly this size.
inline std::optional<WindowGeometry> findProgramWindowOfSize(QSize size, int timeoutMs)
{
    return pollFor<WindowGeometry>(timeoutMs, [size]() -> std::optional<WindowGeometry> {
        for (const QString& id : xdotoolSearch({QStringLiteral("--onlyvisible"), QStringLiteral("--class"), QStringLiteral("corvana")})) {
            const QRect r = windowRect(id);
            if (r.size() == size)
                return WindowGeometry{id, r};
        }
        return std::nullopt;
    });
}

inline QImage screenshot(const QString& dir, const QString& name = QStringLiteral("screen"))
{
    const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    runProcess(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), path});
    return QImage(path);
}

// The "step …" lines a run of the program wrote to its "Lifecycle" log.
inline QStringList recordedSteps(const QByteArray& stderrBytes)
{
    QStringList steps;
    static const QRegularExpression line(QStringLiteral("Lifecycle: step (\\S+)"));
    for (const QString& l : QString::fromUtf8(stderrBytes).split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m = line.match(l);
        if (m.hasMatch())
            steps.append(m.captured(1));
    }
    return steps;
}

// Ends a started program with SIGTERM, as a session does, and waits for it.
inline bool terminate(QProcess& app)
{
    app.terminate();
    if (app.waitForFinished(15000))
        return true;
    app.kill();
    app.waitForFinished(5000);
    return false;
}

// How many pixels differ between two screenshots inside `area`.
inline int differingPixels(const QImage& a, const QImage& b, const QRect& area)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); y += 4)
        for (int x = area.left(); x <= area.right(); x += 4)
            if (a.pixel(x, y) != b.pixel(x, y))
                ++count;
    return count;
}

// True when a later screenshot of the desktop (below the tray's strip) differs from a first
// one, within a few seconds: the video there is playing. A busy machine may draw slowly, never
// not at all.
inline bool desktopMoves(const QString& dir)
{
    const QImage first = screenshot(dir, QStringLiteral("first"));
    if (first.isNull())
        return false;
    const QRect desktop(0, 100, first.width(), first.height() - 100);
    return pollFor<bool>(6000, [&]() -> std::optional<bool> {
        const QImage later = screenshot(dir, QStringLiteral("later"));
        return !later.isNull() && differingPixels(first, later, desktop) > 500 ? std::optional<bool>(true) : std::nullopt;
    }).has_value();
}

// A wallpaper with a moving test video assigned to every display (with `overlay`, a page over it,
// when given), so the program plays it at start.
inline void assignMovingVideo(const TempHome& home, const std::optional<QString>& overlay = std::nullopt)
{
    const QString clip = home.path() + QStringLiteral("/moving.mp4");
    ASSERT_TRUE(MediaFixtures::makeTestVideo(clip, 320, 240, 30, 2.0));
    engine::LibraryStore store;
    ScreenManager::shared().refresh();
    Wallpaper* w = store.insert(playback::newWallpaper({.imageURL = QUrl::fromLocalFile(clip)}));
    for (const ScreenManager::ScreenInfo& screen : ScreenManager::shared().screens())
        store.context().insert(
            new ScreenAssignment(screen.id, screen.name, w->id(), QStringLiteral("video"), overlay, false));
    ASSERT_TRUE(store.context().save().ok());
}

inline bool desktopWindowMapped()
{
    return !xdotoolSearch({QStringLiteral("--onlyvisible"), QStringLiteral("--class"), QStringLiteral("CorvanaWallpaperWindow")}).isEmpty();
}

// The window manager's view of a window: "Normal", "Iconic", or empty once it is withdrawn.
inline QString wmState(const QString& windowId)
{
    const ProcessResult prop =
        runProcess(QStringLiteral("xprop"), {QStringLiteral("-id"), windowId, QStringLiteral("WM_STATE")});
    const QString text = QString::fromUtf8(prop.out);
    if (text.contains(QLatin1String("Iconic")))
        return QStringLiteral("Iconic");
    if (text.contains(QLatin1String("Normal")))
        return QStringLiteral("Normal");
    return QString();
}

// A tray host on the test's display, ended by its own process id.
class TrayHost {
public:
    TrayHost()
    {
        m_process.start(QStringLiteral("trayer"),
                        {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"), QStringLiteral("right"),
                         QStringLiteral("--widthtype"), QStringLiteral("request"), QStringLiteral("--height"),
                         QStringLiteral("32"), QStringLiteral("--SetDockType"), QStringLiteral("true")});
        m_process.waitForStarted(5000);
    }
    ~TrayHost() { stop(); }
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(2000);
        }
    }
    bool running() const { return m_process.state() == QProcess::Running; }
    std::optional<WindowGeometry> window() const
    {
        const QStringList ids = xdotoolSearch({QStringLiteral("--onlyvisible"), QStringLiteral("--class"), QStringLiteral("^trayer$")});
        if (ids.isEmpty())
            return std::nullopt;
        return WindowGeometry{ids.first(), windowRect(ids.first())};
    }
    // How many windows of the program are docked inside the tray.
    int programIcons() const
    {
        const auto tray = window();
        if (!tray)
            return 0;
        const ProcessResult tree =
            runProcess(QStringLiteral("xwininfo"), {QStringLiteral("-tree"), QStringLiteral("-id"), tray->id});
        return int(QString::fromUtf8(tree.out).count(QLatin1String("(\"corvana\""), Qt::CaseInsensitive));
    }
    // Exactly one icon of the program: both launch steps and every rebuild leave one item.
    bool holdsProgramIcon() const { return programIcons() == 1; }

private:
    QProcess m_process;
};
}
