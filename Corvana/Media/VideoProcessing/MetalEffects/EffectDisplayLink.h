#pragma once
// On Linux: a precise QTimer on the main thread stands in for the screen's display link.
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <functional>

// The frame rates a particle view asks for.
namespace MetalEffectsRenderConfig {
struct FrameRateRange {
    int minimum;
    int maximum;
    int preferred;
};
inline constexpr FrameRateRange frameRateRange{30, 60, 60};
}

// Ticks on the main thread at the preferred rate of its range until paused or invalidated.
// Deadlines are kept on a fixed grid, so 60 frames a second stays 60 and not 62.5.
class EffectDisplayLink : public QObject {
public:
    explicit EffectDisplayLink(std::function<void()> handler, QObject* parent = nullptr);

    void setPreferredFrameRateRange(MetalEffectsRenderConfig::FrameRateRange range);
    void setPaused(bool paused);
    bool isPaused() const { return m_paused; }
    // Stops for good; the handler is never called again.
    void invalidate();
    bool isValid() const { return m_valid; }

private:
    void schedule();
    void tick();

    std::function<void()> m_handler;
    QTimer m_timer;
    QElapsedTimer m_clock;
    double m_intervalMs = 1000.0 / 60.0;
    double m_nextDeadlineMs = 0;
    bool m_paused = false;
    bool m_valid = true;
};
