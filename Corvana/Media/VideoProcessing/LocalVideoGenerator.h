#pragma once
#include "Platform/Error.h"

#include <QImage>
#include <QSizeF>
#include <QUrl>
#include <optional>

// Why a base loop could not be made. The cases carry no text of their own.
enum class LocalVideoGeneratorError { cannotCreateWriter, cannotCreateInput, cannotCreateAdaptor, cannotCreatePixelBuffer };

// Turns a still picture into a short looping video: the picture fills the frame, drifts on an
// ellipse and breathes its zoom once per loop. H.264 High at 5 Mb/s in MP4.
namespace LocalVideoGenerator {
// The error value of a case: domain "LocalVideoGeneratorError", code = the case's position, the
// case name as description.
Error makeError(LocalVideoGeneratorError error);

// Writes `numFrames` frames of outputSize (integer parts; odd sizes lose their last row or
// column) at `fps` to `outputURL`, or to "loop_" + UUID + ".mp4" in the temporary folder, replacing
// an existing file, and returns where it wrote. Blocking: run it off the main thread.
Result<QUrl> generate(const QImage& from, const QSizeF& outputSize, int fps, int numFrames, bool loopSeamlessly,
                      const std::optional<QUrl>& outputURL = std::nullopt);

// Progress of frame i for the motion: i / D with D = numFrames when seamless, else numFrames − 1,
// but 1 when numFrames is below 3.
double progress(int frameIndex, int numFrames, bool loopSeamlessly);
struct Pose {
    double k = 1;       // scale applied to the picture
    double dx = 0, dy = 0;  // lower-left corner of the scaled picture in the frame (y up)
};
// Where the picture (w × h) stands in a W × H frame at progress p.
Pose pose(double p, double w, double h, double W, double H);
}
