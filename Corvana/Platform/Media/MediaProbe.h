#pragma once
#include "Platform/Error.h"

#include <QString>

// What a media file's headers say, without decoding it: its length and, when it has a video
// stream, the stream's nominal frame rate and its size as displayed (rotation applied).
struct MediaProbeResult {
    double duration = 0; // seconds, 0 when unknown
    bool hasVideo = false;
    double frameRate = 0; // 0 when unknown or without video
    double width = 0;     // displayed size, 0 × 0 without video
    double height = 0;
};

namespace MediaProbe {
// Only plain files are opened. An error when the file cannot be opened as media at all.
Result<MediaProbeResult> probe(const QString& path);
}
