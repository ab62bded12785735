#pragma once
// Helpers shared by the benchmarks: this process's peak memory.
#include <QFile>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace BenchSupport {
// The process's peak resident memory in KiB (VmHWM), -1 when unknown.
inline long peakKiB()
{
    QFile f("/proc/self/status");
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}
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
}
