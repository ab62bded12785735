/*
 * Captures the default audio input on a dedicated thread. start creates a thread and a TapWorker
 * moved onto it, then opens the device there with a blocking call. From then on, the worker's
 * readyRead handler turns raw bytes into floats and hands out fixed-size buffers. stop closes the
 * source on the worker thread, then quits and joins the thread, whose finished signal schedules
 * the worker's deletion.
 */
#include "AudioInputTap.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QIODevice>
#include <QMediaDevices>
#include <algorithm>
#include <cstring>
#include <vector>

namespace {
// Lives on the tap thread: owns the audio source and cuts what it reads into whole buffers.
class TapWorker : public QObject {
public:
    TapWorker(int bufferFrames, AudioInputTap::Handler handler)
        : m_bufferFrames(bufferFrames), m_handler(std::move(handler)) {}

    Result<void> open(const QAudioDevice& device)
    {
        // The float variant of the preferred format is taken when the device supports it;
        // otherwise samples are normalised on each read.
        QAudioFormat format = device.preferredFormat();
        QAudioFormat floatFormat = format;
        floatFormat.setSampleFormat(QAudioFormat::Float);
        if (device.isFormatSupported(floatFormat))
            format = floatFormat;
        m_format = format;
        // The source is a child of the worker, so it lives on the tap thread.
        m_source = new QAudioSource(device, format, this);
        m_io = m_source->start();
        if (!m_io || m_source->error() != QAudio::NoError) {
            const int code = int(m_source->error());
            delete m_source;
            m_source = nullptr;
            return Error{QStringLiteral("AudioInput"), 2,
                         QStringLiteral("The audio input did not start (error %1)").arg(code)};
        }
        // The worker is the context, so the lambda runs on the tap thread.
        QObject::connect(m_io, &QIODevice::readyRead, this, [this] { readAvailable(); });
        return {};
    }

    void close()
    {
        if (m_source)
            m_source->stop();
        // m_io came from the source's start(), so it is cleared along with the source.
        delete m_source;
        m_source = nullptr;
        m_io = nullptr;
    }

private:
    void readAvailable()
    {
        const QByteArray bytes = m_io->readAll();
        // A format reporting zero channels is treated as mono.
        const int channels = std::max(1, m_format.channelCount());
        const int sampleBytes = m_format.bytesPerSample();
        if (sampleBytes <= 0)
            return;
        const int samples = int(bytes.size()) / sampleBytes;
        const char* data = bytes.constData();
        for (int i = 0; i < samples; ++i) {
            const char* sample = data + qsizetype(i) * sampleBytes;
            if (m_format.sampleFormat() == QAudioFormat::Float) {
                float v;
                std::memcpy(&v, sample, sizeof v);
                m_pending.push_back(v);
            } else {
                // Non-float formats go through normalizedSampleValue, which maps the sample to a
                // float.
                m_pending.push_back(m_format.normalizedSampleValue(sample));
            }
        }
        // For example, 512 frames of 2 channels make 1024 samples per buffer. With 2500 samples
        // pending, two buffers are delivered and 452 samples wait for the next read.
        const size_t bufferSamples = size_t(m_bufferFrames) * size_t(channels);
        size_t offset = 0;
        while (m_pending.size() - offset >= bufferSamples) {
            m_handler(m_pending.data() + offset, m_bufferFrames, channels);
            offset += bufferSamples;
        }
        // The delivered prefix is erased in one step after the loop, not per buffer.
        m_pending.erase(m_pending.begin(), m_pending.begin() + qsizetype(offset));
    }

    int m_bufferFrames;
    AudioInputTap::Handler m_handler;
    QAudioFormat m_format;
    QAudioSource* m_source = nullptr;
    QIODevice* m_io = nullptr;
    std::vector<float> m_pending;
};
}

AudioInputTap::AudioInputTap() = default;

AudioInputTap::~AudioInputTap()
{
    // The destructor stops the tap, so a running tap is not left with a live thread.
    stop();
}

Result<void> AudioInputTap::start(int bufferFrames, Handler handler)
{
    if (isRunning())
        return Error{QStringLiteral("AudioInput"), 3, QStringLiteral("The audio input is already running")};
    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    if (device.isNull())
        return Error{QStringLiteral("AudioInput"), 1, QStringLiteral("No audio input device")};

    auto thread = std::make_unique<QThread>();
    thread->setObjectName(QStringLiteral("audio.input.tap"));
    auto* worker = new TapWorker(bufferFrames, std::move(handler));
    worker->moveToThread(thread.get());
    // The worker is deleted once the thread ends, not by stop itself.
    QObject::connect(thread.get(), &QThread::finished, worker, &QObject::deleteLater);
    thread->start();

    Result<void> opened;
    // The call blocks until open has run on the tap thread. This is why capturing `opened` by
    // reference is sound.
    QMetaObject::invokeMethod(worker, [&] { opened = worker->open(device); }, Qt::BlockingQueuedConnection);
    // The thread and worker are stored before the check, so stop() tears down a failed open the
    // same way as a running one.
    m_thread = std::move(thread);
    m_worker = worker;
    if (!opened.ok())
        stop();
    return opened;
}

void AudioInputTap::stop()
{
    if (!m_thread)
        return;
    auto* worker = static_cast<TapWorker*>(m_worker);
    // close must run on the tap thread, where the source lives, and it finishes before the thread
    // is asked to quit.
    QMetaObject::invokeMethod(worker, [worker] { worker->close(); }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    // wait() joins the thread, so the handler is not running once stop returns.
    m_thread->wait();
    m_thread.reset();
    m_worker = nullptr;
}
