#pragma once
#include <optional>
#include <vector>

// How long each GIF frame is shown when a GIF becomes video, and the frame rates derived from it.
namespace GifTiming {
// A frame's delay in whole milliseconds: none given counts as 1/30 s; 0.011 s or less (the "as
// fast as possible" values browsers slow down) counts as 0.011 s; never below 1 ms.
int frameDelayMs(std::optional<double> delaySeconds);

struct Rates {
    long long totalMs = 0; // sum of the delays, at least 1
    int averageFps = 1;    // frames per second over the whole animation, 1 to 60
    int hintFps = 1;       // the rate of the shortest frame, 1 to 60: what the encoder is told to expect
};
Rates rates(const std::vector<int>& delaysMs);
}
