/*
 * Converts GIF frame delays to whole milliseconds and derives the average and shortest-frame rates
 * from them.
 */
#include "GifTiming.h"

#include <algorithm>
#include <cmath>

namespace GifTiming {
int frameDelayMs(std::optional<double> delaySeconds)
{
    double seconds = 1.0 / 30.0;
    if (delaySeconds) {
        seconds = *delaySeconds;
        // Zero, negative, NaN and infinite delays all land here; for example, 0.0 s becomes 11 ms.
        if (!std::isfinite(seconds) || seconds <= 0.011)
            seconds = 0.011;
    }
    const long long ms = std::llround(seconds * 1000.0);
    return int(std::clamp<long long>(ms, 1, 1LL << 30));
}

Rates rates(const std::vector<int>& delaysMs)
{
    Rates r;
    long long total = 0;
    int shortest = 0;
    for (int d : delaysMs) {
        total += d;
        shortest = shortest == 0 ? d : std::min(shortest, d);
    }
    r.totalMs = std::max<long long>(total, 1);
    const double n = double(delaysMs.size());
    // For example, delays of 100, 100 and 50 ms give a total of 250 ms, so 3 frames average 12
    // fps; the shortest, 50 ms, gives a hint of 20.
    r.averageFps = int(std::clamp<long long>(std::llround(n / (double(r.totalMs) / 1000.0)), 1, 60));
    r.hintFps = int(std::clamp<long long>(std::llround(1000.0 / double(std::max(shortest, 1))), 1, 60));
    return r;
}
}
