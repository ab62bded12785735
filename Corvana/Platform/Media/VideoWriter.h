#pragma once
#include "Platform/Error.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <sys/types.h>

struct VideoWriterSettings {
    int width = 0;   // odd sizes are rounded down to even (4:2:0 needs even sizes)
    int height = 0;
    int fps = 30;    // also the time base: frame i is shown at i / fps
    QString codec = QStringLiteral("h264");  // the only codec written
    // 0: constant quality (crf); otherwise the average bit rate in bits per second.
    int64_t averageBitRate = 0;
    int crf = 23;
    QString profile = QStringLiteral("high");
    QString preset = QStringLiteral("veryfast");
    // The encoder's threads; 0 lets libx264 choose (about 1.5 per core).
    int threads = 0;
    // The most frames from one key frame to the next; 0 for two seconds' worth.
    int keyFrameInterval = 0;
    // Off: no B-frames, every frame is stored in the order it is shown.
    bool frameReordering = true;
    // The file's permission bits, from the creation of its temporary file on (whatever the umask);
    // none: the default, 0666 less the umask. A private video's copy is never readable by others.
    std::optional<mode_t> permissions = std::nullopt;
};

// Writes H.264 (libx264) in an MP4 file with the index at the front (+faststart), tagged BT.709.
// Frames go to a hidden temporary file beside the destination, which becomes the destination only
// when finish() succeeds; a writer destroyed or cancelled before that removes its temporary file.
// Errors have the domain "VideoWriter", FFmpeg's error code and its message.
class VideoWriter {
public:
    using PlaneFiller = std::function<void(uint8_t* y, int yStride, uint8_t* u, int uStride, uint8_t* v, int vStride)>;

    static Result<std::unique_ptr<VideoWriter>> create(const QString& path, const VideoWriterSettings& settings);
    ~VideoWriter();
    VideoWriter(const VideoWriter&) = delete;
    VideoWriter& operator=(const VideoWriter&) = delete;

    int width() const;
    int height() const;
    // A frame of 8-bit BGRA (alpha ignored), top row first, width() × height() pixels at least.
    Result<void> appendBGRA(const uint8_t* data, std::ptrdiff_t stride, int64_t frameIndex);
    // A frame whose 4:2:0 planes the caller fills directly (BT.709 limited range).
    Result<void> appendPlanes(const PlaneFiller& fill, int64_t frameIndex);
    // Flushes the encoder, completes the file and moves it to its destination.
    Result<void> finish();
    // Stops and removes the temporary file; the destination is left as it was.
    void cancel();

    int64_t framesWritten() const;
    QString temporaryPath() const;

private:
    struct State;
    explicit VideoWriter(std::unique_ptr<State> state);
    std::unique_ptr<State> d;
};
