#pragma once
// Helpers shared by the benchmarks: a home of their own with the library store in it, this
// process's peak memory, waiting on the event loop, printing runs beside their peer with the
// machine's load.
#include "Models/WallpaperData.h"
#include "Platform/Store/ModelContainer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QFile>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace BenchSupport {
// Points HOME and the data, settings and cache folders into `home`: a benchmark never touches the
// user's own library, settings or caches.
inline void useHome(const QString& home)
{
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_DATA_HOME", (home + "/data").toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + "/config").toUtf8());
    qputenv("XDG_CACHE_HOME", (home + "/cache").toUtf8());
}
// The library store in that home; null, with the reason printed, when it cannot be opened.
inline std::unique_ptr<ModelContainer> openStore()
{
    auto made = WallpaperData::makeContainer();
    if (!made.ok()) {
        std::fprintf(stderr, "no store: %s\n", qPrintable(made.error().description));
        return nullptr;
    }
    return std::move(made.value());
}
// A figure of /proc/self/status in KiB ("VmRSS", "VmHWM", ...), -1 when unknown.
inline long statusKiB(const QByteArray& key)
{
    QFile f("/proc/self/status");
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key + ':'))
            return line.mid(key.size() + 1).trimmed().split(' ').first().toLong();
    return -1;
}
// The process's peak resident memory in KiB (VmHWM), -1 when unknown.
inline long peakKiB() { return statusKiB("VmHWM"); }
// Starts a new peak measurement.
inline void resetPeak()
{
    QFile f("/proc/self/clear_refs");
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}
// The median of a list of figures (0 for none).
inline double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
// Runs the event loop until done() holds or timeoutMs passed; true when done. The thread sleeps
// between events: a benchmark whose main thread spins takes a core from the threads it measures.
inline bool waitFor(const std::function<bool()>& done, int timeoutMs = 60000)
{
    const QDeadlineTimer deadline(timeoutMs);
    QTimer tick; // wakes the loop to look again when done() turns true without an event here
    tick.start(5);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}
// Notes the first paint of any widget of type W while installed on the application.
template <typename W>
class FirstPaint : public QObject {
public:
    FirstPaint() { qApp->installEventFilter(this); }
    ~FirstPaint() override { qApp->removeEventFilter(this); }
    bool painted = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!painted && event->type() == QEvent::Paint && qobject_cast<W*>(watched))
            painted = true;
        return false;
    }
};
// The load averages of the machine ("0.52 1.10 2.71"), to print beside the figures.
inline QByteArray loadAverage()
{
    QFile f("/proc/loadavg");
    if (!f.open(QIODevice::ReadOnly))
        return "unknown";
    const QList<QByteArray> fields = f.readAll().split(' ');
    return fields.size() >= 3 ? fields[0] + ' ' + fields[1] + ' ' + fields[2] : QByteArray("unknown");
}
// Prints "label: ours min/median/max ms, peer min/median/max ms, ratio of medians x (aim <= a)".
inline void printRuns(const char* label, std::vector<double> ours, std::vector<double> peer, const char* peerName, double aim)
{
    std::sort(ours.begin(), ours.end());
    std::sort(peer.begin(), peer.end());
    if (ours.empty() || peer.empty())
        return;
    const double ratio = median(peer) > 0 ? median(ours) / median(peer) : 0;
    std::printf("%s: %.1f/%.1f/%.1f ms; %s %.1f/%.1f/%.1f ms (min/median/max of %zu); ratio %.2f (aim <= %.1f)\n", label,
                ours.front(), median(ours), ours.back(), peerName, peer.front(), median(peer), peer.back(), ours.size(), ratio, aim);
    std::fflush(stdout);
}
// Prints "label: ours min/median/max ms; peer min/median/max ms; over the peer x ms (aim <= a)":
// for a fixed cost on top of the peer's work, the difference of the medians.
inline void printRunsOver(const char* label, std::vector<double> ours, std::vector<double> peer, const char* peerName,
                          double aimMs)
{
    std::sort(ours.begin(), ours.end());
    std::sort(peer.begin(), peer.end());
    if (ours.empty() || peer.empty())
        return;
    std::printf("%s: %.1f/%.1f/%.1f ms; %s %.1f/%.1f/%.1f ms (min/median/max of %zu); over %s %.1f ms (aim <= %.0f)\n", label,
                ours.front(), median(ours), ours.back(), peerName, peer.front(), median(peer), peer.back(), ours.size(), peerName,
                median(ours) - median(peer), aimMs);
    std::fflush(stdout);
}
}
