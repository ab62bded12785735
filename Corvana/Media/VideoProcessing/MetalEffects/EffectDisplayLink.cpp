/*
 * Drives a handler from a single-shot precise timer, restarted after each tick toward the next
 * deadline on a fixed grid measured by a monotonic clock. Pausing stops the timer, resuming
 * restarts the grid from the present, and invalidating drops the handler for good.
 */
#include "EffectDisplayLink.h"

#include <algorithm>
#include <cmath>

EffectDisplayLink::EffectDisplayLink(std::function<void()> handler, QObject* parent)
    : QObject(parent), m_handler(std::move(handler))
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
    m_clock.start();
    m_nextDeadlineMs = 0;
    schedule();
}

void EffectDisplayLink::setPreferredFrameRateRange(MetalEffectsRenderConfig::FrameRateRange range)
{
    // The preferred rate is clamped into the range, with bounds of at least 1 so the interval
    // stays finite; {30, 60, 60} gives 16.67 ms.
    const int fps = std::clamp(range.preferred, std::max(1, range.minimum), std::max(1, range.maximum));
    m_intervalMs = 1000.0 / fps;
}

void EffectDisplayLink::setPaused(bool paused)
{
    if (m_paused == paused)
        return;
    m_paused = paused;
    if (paused) {
        m_timer.stop();
    } else {
        m_nextDeadlineMs = double(m_clock.elapsed());
        schedule();
    }
}

void EffectDisplayLink::invalidate()
{
    m_valid = false;
    m_timer.stop();
    m_handler = nullptr;
}

void EffectDisplayLink::schedule()
{
    if (!m_valid || m_paused)
        return;
    const double now = double(m_clock.elapsed());
    // Rounded up so the timer never fires before the deadline.
    m_timer.start(int(std::max(0.0, std::ceil(m_nextDeadlineMs - now))));
}

void EffectDisplayLink::tick()
{
    if (!m_valid || m_paused)
        return;
    const double now = double(m_clock.elapsed());
    // Stepping from the previous deadline rather than from now keeps the grid: at 60 fps,
    // deadlines fall at 16.67, 33.33 and 50 ms even though the timer waits whole milliseconds.
    m_nextDeadlineMs += m_intervalMs;
    if (m_nextDeadlineMs < now) // fell behind: drop the missed frames rather than bunch them
        m_nextDeadlineMs = now + m_intervalMs;
    if (m_handler)
        m_handler();
    schedule();
}
