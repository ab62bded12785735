#pragma once
#include "Platform/Error.h"

// Small shared pieces of the FFmpeg-based reader and writer.
namespace FFmpegSupport {
// Keeps FFmpeg's own log to errors (it chatters at "info" level by default). Idempotent.
void quietLibraries();
// An error of `domain` with FFmpeg's code and "<what>: <FFmpeg's message>".
Error error(const QString& domain, int code, const QString& what);
}
