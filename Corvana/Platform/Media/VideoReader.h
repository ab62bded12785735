#pragma once
#include "Platform/Error.h"

#include <QImage>
#include <QString>
#include <memory>

// Reads the first video stream of a local file frame by frame, as upright RGBA pictures (the
// stream's rotation is applied). Only plain files are opened: no network or other protocols, even
// when a file refers to them. Errors have the domain "VideoReader", FFmpeg's code and its message.
class VideoReader {
public:
    // `decoderThreads` 0 lets the decoder use every core; 1 suits a single picture near the start
    // (previews), where starting and filling a pipeline of threads costs more than it saves. The
    // pictures are the same either way.
    static Result<std::unique_ptr<VideoReader>> open(const QString& path, int decoderThreads = 0);
    // One picture of a file at a time, e.g. for previews.
    static Result<QImage> stillFrame(const QString& path, double seconds);
    ~VideoReader();
    VideoReader(const VideoReader&) = delete;
    VideoReader& operator=(const VideoReader&) = delete;

    // Upright display size.
    int width() const;
    int height() const;
    double duration() const;   // seconds, 0 when unknown
    double frameRate() const;  // frames per second, 0 when unknown
    int rotation() const;      // clockwise degrees applied to the coded pictures: 0, 90, 180, 270

    // The frame on screen at `seconds`: the last one whose time is at or before it (the first frame
    // before its time, the last frame after the end). Exact, whatever the keyframe spacing; calls
    // with growing times decode forward without seeking.
    Result<QImage> frameAt(double seconds);
    // The next frame in decoding order and its time; an error with code AVERROR_EOF at the end.
    Result<QImage> nextFrame(double* seconds = nullptr);

private:
    struct State;
    explicit VideoReader(std::unique_ptr<State> state);
    std::unique_ptr<State> d;
};
