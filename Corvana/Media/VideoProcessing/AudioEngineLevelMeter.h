#pragma once
#include <QObject>
#include <QThread>
#include <memory>

class AudioInputTap;

// The loudness of the microphone as one smoothed number between 0 and 1, for the editor's audio
// mappings. Buffers are measured on the input's own thread, smoothed on the serial queue
// "audio.level.queue" and published on the main thread.
class AudioEngineLevelMeter : public QObject {
    Q_OBJECT
    Q_PROPERTY(double level READ level NOTIFY levelChanged)
public:
    static constexpr double smoothing = 0.2;
    static constexpr int bufferFrames = 1024;

    explicit AudioEngineLevelMeter(QObject* parent = nullptr);
    ~AudioEngineLevelMeter() override;

    double level() const { return m_level; }

    // Starts measuring the default input. A failure is printed ("Audio engine start failed: ...")
    // and leaves the level where it is; a meter that is already running stays as it is.
    void start();
    bool isRunning() const;

    // One tapped buffer of interleaved float samples; only the first channel is measured.
    // Called on the input thread; safe from any thread.
    void measure(const float* samples, int frames, int channels);

    // Root mean square of `frames` samples taken every `stride` values.
    static float rms(const float* samples, int frames, int stride);
    // rms x 4, limited to 0...1.
    static double target(float rms);

Q_SIGNALS:
    void levelChanged(double level);

private:
    void smooth(double target);
    void publish(double level);

    double m_level = 0.0;
    std::unique_ptr<AudioInputTap> m_tap;
    std::unique_ptr<QThread> m_queue;
    QObject* m_queueContext = nullptr;
    double m_running = 0.0; // touched only on the queue
};
