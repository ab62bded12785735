#pragma once
#include "Platform/Error.h"

#include <QString>
#include <functional>
#include <optional>
#include <sys/types.h>

// Brings a video file into the form the library keeps: H.264 in an MP4 with its index at the front.
// H.264 sources are remuxed without re-encoding (the video stream and an MP4-friendly audio stream
// are copied); other sources are decoded and encoded again with the shared video writer. Only
// local files are read. The result is written under a temporary name beside the destination and
// renamed at the end, so a failure leaves nothing at the destination.
namespace Transcode {

// What can be done with a file.
enum class Plan {
    Unusable, // not a video this system can read (also an image or text under a video name)
    Remux,    // H.264 already: copied into a new MP4
    Reencode, // another codec this system can decode
    Opaque,   // a video stream in a codec this system can't decode
};
Plan planFor(const QString& source);

// Progress goes from 0 to 1; returning false from it stops the work with a "export" error.
using Progress = std::function<bool(double)>;

// Writes `source` as an H.264 MP4 at `destination` following planFor(), with the permission bits
// `permissions` from the creation of its temporary file on (none: the default, 0666 less the
// umask). Errors: the reader's and writer's own, or the domain "export" with code 1 when the file
// could not be converted.
Result<void> exportToMp4(const QString& source, const QString& destination, const Progress& progress = {},
                         std::optional<mode_t> permissions = std::nullopt);

}
