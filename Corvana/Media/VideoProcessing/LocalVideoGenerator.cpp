/*
 * Renders a still picture into a looping MP4. For each frame, the picture is scaled to cover the
 * frame with a small breathing zoom, shifted along an ellipse by the frame's progress, cropped to
 * the frame and handed to the video writer as Y, U and V planes. progress and pose are pure
 * functions that feed generate; any writer failure ends the run and returns the writer's error.
 */
#include "LocalVideoGenerator.h"

#include "Platform/Image/Image.h"
#include "Platform/Media/VideoWriter.h"

#include <QDir>
#include <QFile>
#include <QUuid>
#include <cmath>

namespace LocalVideoGenerator {
Error makeError(LocalVideoGeneratorError error)
{
    // Indexed by the enum's case value, so this list must keep the enum's order.
    static const char* const names[] = {"cannotCreateWriter", "cannotCreateInput", "cannotCreateAdaptor",
                                        "cannotCreatePixelBuffer"};
    const int code = int(error);
    return Error{QStringLiteral("LocalVideoGeneratorError"), code, QString::fromLatin1(names[code])};
}

double progress(int i, int numFrames, bool loopSeamlessly)
{
    // A seamless loop divides by numFrames, so the last frame stops one step short of the first
    // pose; otherwise the divisor is numFrames − 1, so the last frame reaches it. With 30 frames,
    // frame 29 sits at 0.967 seamless and at 1.0 otherwise; below 3 frames the divisor is 1.
    const int D = numFrames < 3 ? 1 : (loopSeamlessly ? numFrames : numFrames - 1);
    return double(i) / D;
}

Pose pose(double p, double w, double h, double W, double H)
{
    const double theta = 2 * M_PI * p, s = std::sin(theta), c = std::cos(theta);
    // The larger ratio makes the picture cover the frame on both axes: a 1000 × 500 picture in a
    // 1920 × 1080 frame gets fill = max(1.92, 2.16) = 2.16, and k then swings between 1.01 and
    // 1.05 times that.
    const double fill = std::max(W / w, H / h);
    const double k = (1.03 + 0.02 * s) * fill;
    // scale by k after moving by (20 s, 12 c) and by the centring offset divided by k.
    return Pose{k, k * 20 * s + (W - w * k) / 2, k * 12 * c + (H - h * k) / 2};
}

Result<QUrl> generate(const QImage& from, const QSizeF& outputSize, int fps, int numFrames, bool loopSeamlessly,
                      const std::optional<QUrl>& outputURL)
{
    const QUrl out = outputURL.value_or(QUrl::fromLocalFile(
        QDir::tempPath() + QStringLiteral("/loop_") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()
        + QStringLiteral(".mp4")));
    const QString path = out.toLocalFile();
    // An existing file at the target path is removed first, so the new video replaces it.
    if (QFile::exists(path))
        QFile::remove(path);

    if (from.isNull() || from.width() <= 0 || from.height() <= 0)
        return makeError(LocalVideoGeneratorError::cannotCreatePixelBuffer);
    const Image picture = Image::fromQImage(from);
    if (picture.isNull())
        return makeError(LocalVideoGeneratorError::cannotCreatePixelBuffer);

    VideoWriterSettings settings;
    settings.width = int(outputSize.width());
    settings.height = int(outputSize.height());
    settings.fps = fps;
    settings.averageBitRate = 5'000'000;
    settings.profile = QStringLiteral("high");
    settings.preset = QStringLiteral("medium");
    auto writer = VideoWriter::create(path, settings);
    if (!writer.ok())
        return writer.error();
    VideoWriter& w = *writer.value();
    const double W = settings.width, H = settings.height;
    // The YUV render uses the size the writer reports rather than the requested one.
    const Rect frame{0, 0, double(w.width()), double(w.height())};

    for (int i = 0; i < numFrames; ++i) {
        const Pose ps = pose(progress(i, numFrames, loopSeamlessly), from.width(), from.height(), W, H);
        // The matrix scales by k, then moves by (dx, dy); the crop limits the result to the W × H
        // frame.
        const Image moved = picture.transformed(Affine{ps.k, 0, 0, ps.k, ps.dx, ps.dy}).cropped(Rect{0, 0, W, H});
        // The callback fills the writer's Y, U and V planes at their strides; i is the frame's
        // index.
        auto appended = w.appendPlanes([&](uint8_t* y, int ys, uint8_t* u, int us, uint8_t* v, int vs) {
            moved.renderYUV420(frame, y, ys, u, us, v, vs);
        }, i);
        if (!appended.ok())
            return appended.error();
    }
    auto finished = w.finish();
    if (!finished.ok())
        return finished.error();
    return out;
}
}
