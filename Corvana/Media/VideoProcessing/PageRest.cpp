/*
 * Adjusts the page's rest from how many video frames arrived against what the rate should bring.
 */
#include "PageRest.h"

#include <algorithm>

void PageRest::setFrameRate(double framesPerSecond)
{
    m_framesPerSecond = std::clamp(framesPerSecond, 1.0, 120.0);
    // Re-clamped because the shortest rest moves with the rate: at 10 frames a second it is 50 ms,
    // so a rest of 16.7 ms is raised to 50.
    m_restMs = std::clamp(m_restMs, shortestMs(), double(restLimitMs));
}

void PageRest::frameCame(qint64 atMs)
{
    const qint64 last = m_lastFrameMs;
    m_lastFrameMs = atMs;
    if (last < 0 || atMs - last >= stoodStillMs) {
        m_fromMs = atMs;
        m_frames = 0;
        return;
    }
    if (++m_frames < framesLookedAt)
        return;
    // At 30 frames a second, ten frames in 500 ms should have been 15: a third were lost, so the
    // rest doubles.
    const double brought = double(atMs - m_fromMs) / frameMs();
    const double lost = brought > 0 ? (brought - m_frames) / brought : 0;
    if (lost > lostToWaitLonger)
        m_restMs = std::min(2 * m_restMs, double(restLimitMs));
    else if (lost < lostToGoSooner)
        m_restMs = std::max(m_restMs / 2, shortestMs());
    m_fromMs = atMs;
    m_frames = 0;
}
