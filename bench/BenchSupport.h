#pragma once
// Helpers shared by the benchmarks: this process's peak memory.
#include <QFile>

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
}
