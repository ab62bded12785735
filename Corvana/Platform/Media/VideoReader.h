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
    // The picture a player shows first, as soon as it can be had, as opaque QImage::Format_RGB32
    // pixels with the colours a player shows (BT.709 for untagged HD pictures, BT.601 below,
    // limited range unless tagged full). When the stream opens on a key frame that is also its
    // first picture (as good as every file), that frame alone is decoded: none of the frames after
    // it that a decoder otherwise reads first to put pictures in display order. Else the first
    // picture in display order is decoded the ordinary way. An error for pictures a player would
    // not show with these colours and proportions (non-square pixels, HDR, transparency).
    static Result<QImage> firstPicture(const QString& path);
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
    // Opens `path`'s first video stream and its decoder into `state` (probing every stream first
    // with `probe`).
    static Result<void> openStream(State& state, const QString& path, int decoderThreads, bool probe);
    std::unique_ptr<State> d;
};
