/*
 * Measures the loudness of the audio input. The tap calls measure on its own thread for each
 * buffer; measure turns it into a target between 0 and 1 and posts it to the private queue thread,
 * where smooth updates a running level that only that thread touches. The result is then posted
 * back to the meter's own thread, where publish stores it and emits levelChanged. Destruction
 * stops the tap before ending the queue.
 */
#include "AudioEngineLevelMeter.h"

#include "Platform/Audio/AudioInputTap.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

AudioEngineLevelMeter::AudioEngineLevelMeter(QObject* parent)
    : QObject(parent), m_tap(std::make_unique<AudioInputTap>()), m_queue(std::make_unique<QThread>())
{
    m_queue->setObjectName(QStringLiteral("audio.level.queue"));
    m_queueContext = new QObject;
    m_queueContext->moveToThread(m_queue.get());
    // The context object lives on the queue thread, so it is deleted there once the thread's loop
    // ends.
    connect(m_queue.get(), &QThread::finished, m_queueContext, &QObject::deleteLater);
    m_queue->start();
}

AudioEngineLevelMeter::~AudioEngineLevelMeter()
{
    // The input first, so no buffer reaches a queue that is going away.
    m_tap->stop();
    m_queue->quit();
    m_queue->wait();
}

void AudioEngineLevelMeter::start()
{
    // Calling start while it is already running does nothing.
    if (m_tap->isRunning())
        return;
    const Result<void> started = m_tap->start(bufferFrames, [this](const float* samples, int frames, int channels) {
        measure(samples, frames, channels);
    });
    if (!started.ok()) {
        // Failure is only printed; the meter stays stopped and start may be called again.
        std::printf("Audio engine start failed: %s\n", started.error().description.toUtf8().constData());
        std::fflush(stdout);
    }
}

bool AudioEngineLevelMeter::isRunning() const
{
    return m_tap->isRunning();
}

float AudioEngineLevelMeter::rms(const float* samples, int frames, int stride)
{
    if (!samples || frames <= 0)
        return 0.0f;
    double sum = 0.0;
    for (int i = 0; i < frames; ++i) {
        // With the channel count as the stride, only the first channel of interleaved frames is
        // read. Example: 0.1 and -0.1 give sqrt(0.02/2) = 0.1.
        const double v = samples[qsizetype(i) * stride];
        sum += v * v;
    }
    return float(std::sqrt(sum / frames));
}

double AudioEngineLevelMeter::target(float rms)
{
    if (std::isnan(rms))
        return 0.0;
    // Scaled by four and clamped: an RMS of 0.1 gives 0.4, and 0.3 gives 1.0. NaN gives 0.
    return std::clamp(double(rms) * 4.0, 0.0, 1.0);
}

void AudioEngineLevelMeter::measure(const float* samples, int frames, int channels)
{
    if (!samples || frames <= 0 || channels <= 0)
        return;
    const double t = target(rms(samples, frames, channels));
    QMetaObject::invokeMethod(m_queueContext, [this, t] { smooth(t); }, Qt::QueuedConnection);
}

void AudioEngineLevelMeter::smooth(double target)
{
    // An exponential moving average: each target moves the level by the smoothing fraction of the
    // distance to it.
    m_running = std::clamp(target * smoothing + m_running * (1.0 - smoothing), 0.0, 1.0);
    const double value = m_running;
    QMetaObject::invokeMethod(this, [this, value] { publish(value); }, Qt::QueuedConnection);
}

void AudioEngineLevelMeter::publish(double level)
{
    m_level = level;
    Q_EMIT levelChanged(level);
}
