#pragma once
#include "Platform/Error.h"

#include <QObject>
#include <QThread>
#include <functional>
#include <memory>

// The default audio input (microphone) through Qt Multimedia, cut into buffers of a fixed number
// of frames of 32-bit float samples (interleaved) and handed to a handler on the tap's own thread.
class AudioInputTap {
public:
    using Handler = std::function<void(const float* samples, int frames, int channels)>;

    AudioInputTap();
    ~AudioInputTap();
    AudioInputTap(const AudioInputTap&) = delete;
    AudioInputTap& operator=(const AudioInputTap&) = delete;

    // Opens the default input and starts delivering buffers of `bufferFrames` frames. Fails when
    // there is no input device or the device does not start.
    Result<void> start(int bufferFrames, Handler handler);
    void stop();
    bool isRunning() const { return m_thread != nullptr; }

private:
    std::unique_ptr<QThread> m_thread;
    QObject* m_worker = nullptr;
};
