#pragma once
#include <QColor>
#include <QString>

// Small media files made at test time with the ffmpeg command-line tool.
namespace MediaFixtures {
// An H.264 MP4 (yuv420p) of ffmpeg's moving test pattern; returns false when ffmpeg failed.
bool makeTestVideo(const QString& path, int width = 320, int height = 240, int fps = 30, double seconds = 1.0);
// A video of one solid colour (any container ffmpeg infers from the file name).
bool makeSolidVideo(const QString& path, const QColor& color, int width = 320, int height = 240, int fps = 30,
                    double seconds = 1.0);
// A still image of one colour; the format follows the file name (png, jpg, webp, ...).
bool makeSolidImage(const QString& path, const QColor& color, int width = 64, int height = 64);
// An animated GIF of `frames` frames alternating two colours, each shown `delayCs` hundredths of a second.
bool makeAnimatedGif(const QString& path, int frames = 10, int delayCs = 10, int width = 64, int height = 64);

struct Probe {
    bool ok = false;
    QString codec;
    int width = 0;
    int height = 0;
    int frames = 0;
    double duration = 0;
    double fps = 0;
};
// What ffprobe says of the first video stream (frames counted by decoding).
Probe probeVideo(const QString& path);
}
