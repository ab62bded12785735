/*
 * Makes small media files by running the ffmpeg tool on its lavfi generator sources, and reads
 * video properties back with ffprobe. Every maker goes through one helper. That helper adds quiet,
 * overwriting options and reports success only for exit code 0 with no crash or timeout.
 * probeVideo parses ffprobe's JSON output into a Probe.
 */
#include "MediaFixtures.h"

#include "TestEnvironment.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace MediaFixtures {
namespace {
// -y lets ffmpeg overwrite an existing output instead of stopping to ask; -loglevel error limits
// its output to errors.
bool ffmpeg(const QStringList& args)
{
    const ProcessResult r = runProcess(QStringLiteral("ffmpeg"),
                                       QStringList{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                                                   QStringLiteral("error"), QStringLiteral("-y")}
                                           + args);
    return r.exitCode == 0 && !r.crashed && !r.timedOut;
}
// Width and height in ffmpeg's size syntax; 320 and 240 give "320x240".
QString sizeArg(int w, int h) { return QStringLiteral("%1x%2").arg(w).arg(h); }
}

bool makeTestVideo(const QString& path, int width, int height, int fps, double seconds)
{
    // With the defaults the source is testsrc=size=320x240:rate=30:duration=1, encoded as H.264
    // with the fastest preset.
    return ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                   QStringLiteral("testsrc=size=%1:rate=%2:duration=%3").arg(sizeArg(width, height)).arg(fps).arg(seconds),
                   QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast"),
                   QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), path});
}

bool makeSolidVideo(const QString& path, const QColor& color, int width, int height, int fps, double seconds)
{
    // color.name() gives "#rrggbb", so red becomes "#ff0000" in the color source's c option.
    QStringList args{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                     QStringLiteral("color=c=%1:size=%2:rate=%3:duration=%4")
                         .arg(color.name(), sizeArg(width, height))
                         .arg(fps)
                         .arg(seconds)};
    // Only .mp4 and .mov names get the H.264 options. For any other name, ffmpeg chooses the
    // encoder from the file extension.
    if (path.endsWith(QLatin1String(".mp4")) || path.endsWith(QLatin1String(".mov")))
        args << QStringLiteral("-c:v") << QStringLiteral("libx264") << QStringLiteral("-preset")
             << QStringLiteral("ultrafast") << QStringLiteral("-pix_fmt") << QStringLiteral("yuv420p");
    args << path;
    return ffmpeg(args);
}

bool makeSolidImage(const QString& path, const QColor& color, int width, int height)
{
    // -frames:v 1 stops after one frame, so the output holds a single still picture.
    return ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                   QStringLiteral("color=c=%1:size=%2").arg(color.name(), sizeArg(width, height)),
                   QStringLiteral("-frames:v"), QStringLiteral("1"), path});
}

bool makeAnimatedGif(const QString& path, int frames, int delayCs, int width, int height)
{
    // Alternate red and blue, each frame shown delayCs/100 s.
    const double frameRate = 100.0 / delayCs;
    // The rate that shows each frame delayCs hundredths of a second: the default 10 gives 100 / 10
    // = 10 frames per second. The blend takes B (blue) on odd frame numbers and A (red) on even
    // ones. format=rgb8 then reduces the colours for GIF, and -frames:v stops the output at
    // `frames`.
    return ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                   QStringLiteral("color=c=red:size=%1:rate=%2").arg(sizeArg(width, height)).arg(frameRate),
                   QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                   QStringLiteral("color=c=blue:size=%1:rate=%2").arg(sizeArg(width, height)).arg(frameRate),
                   QStringLiteral("-filter_complex"),
                   QStringLiteral("[0][1]blend=all_expr='if(mod(N,2),B,A)',format=rgb8"), QStringLiteral("-frames:v"),
                   QString::number(frames), QStringLiteral("-f"), QStringLiteral("gif"), path});
}

// Asks ffprobe for JSON about the first video stream only. -count_frames decodes the stream, so
// nb_read_frames is a real count. A failed run, or a file with no video stream, returns a Probe
// with ok false and every number 0.
Probe probeVideo(const QString& path)
{
    Probe p;
    const ProcessResult r = runProcess(
        QStringLiteral("ffprobe"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"), QStringLiteral("v:0"),
         QStringLiteral("-count_frames"), QStringLiteral("-show_entries"),
         QStringLiteral("stream=codec_name,width,height,nb_read_frames,avg_frame_rate:format=duration"),
         QStringLiteral("-of"), QStringLiteral("json"), path});
    if (r.exitCode != 0)
        return p;
    const QJsonObject root = QJsonDocument::fromJson(r.out).object();
    const QJsonArray streams = root.value(QStringLiteral("streams")).toArray();
    if (streams.isEmpty())
        return p;
    const QJsonObject s = streams.first().toObject();
    p.ok = true;
    p.codec = s.value(QStringLiteral("codec_name")).toString();
    p.width = s.value(QStringLiteral("width")).toInt();
    p.height = s.value(QStringLiteral("height")).toInt();
    // ffprobe writes nb_read_frames as a JSON string, so it is read as text before toInt.
    p.frames = s.value(QStringLiteral("nb_read_frames")).toString().toInt();
    // avg_frame_rate is a fraction such as "30/1" or "30000/1001". It is divided only when the
    // denominator is positive, so "0/0" leaves fps at 0.
    const QStringList rate = s.value(QStringLiteral("avg_frame_rate")).toString().split(QLatin1Char('/'));
    if (rate.size() == 2 && rate[1].toDouble() > 0)
        p.fps = rate[0].toDouble() / rate[1].toDouble();
    // The duration belongs to the format section, not the stream, and is also written as a string.
    p.duration = root.value(QStringLiteral("format")).toObject().value(QStringLiteral("duration")).toString().toDouble();
    return p;
}
}
