/*
 * Reads a local media file's duration, nominal video frame rate and displayed size with
 * libavformat, analysing packets only when the headers leave something out.
 */
#include "MediaProbe.h"

#include "FFmpegSupport.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

#include <QFile>
#include <QFileInfo>
#include <cmath>

Result<MediaProbeResult> MediaProbe::probe(const QString& path)
{
    FFmpegSupport::quietLibraries();
    const QFileInfo info(path);
    if (!info.isFile())
        return Error{QStringLiteral("MediaProbe"), AVERROR(ENOENT), QStringLiteral("No such file: %1").arg(path)};
    AVFormatContext* fmt = nullptr;
    AVDictionary* opts = nullptr;
    // Nested opens are limited to the file protocol, so a reference inside the file cannot make
    // the demuxer open anything else.
    av_dict_set(&opts, "protocol_whitelist", "file", 0);
    const QByteArray name = QFile::encodeName(info.absoluteFilePath());
    int r = avformat_open_input(&fmt, name.constData(), nullptr, &opts);
    av_dict_free(&opts);
    // A failed avformat_open_input has already freed the context, so there is nothing to close
    // here.
    if (r < 0)
        return FFmpegSupport::error(QStringLiteral("MediaProbe"), r, QStringLiteral("Cannot open %1").arg(path));
    const auto videoStream = [&]() -> AVStream* {
        const int index = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        return index >= 0 ? fmt->streams[index] : nullptr;
    };
    // Containers that carry sizes and rates in their headers (MP4, QuickTime) need no packet read;
    // the others are analysed as a player would.
    AVStream* stream = videoStream();
    const bool headersSuffice = fmt->duration > 0 && stream && stream->codecpar->width > 0 && stream->avg_frame_rate.num > 0;
    if (!headersSuffice) {
        r = avformat_find_stream_info(fmt, nullptr);
        if (r < 0) {
            avformat_close_input(&fmt);
            return FFmpegSupport::error(QStringLiteral("MediaProbe"), r, QStringLiteral("Cannot read %1").arg(path));
        }
        // The stream is chosen again because analysis can add streams or fill in their parameters.
        stream = videoStream();
    }
    MediaProbeResult result;
    // Converts AV_TIME_BASE units to seconds; an unknown (zero or negative) duration leaves 0.
    if (fmt->duration > 0)
        result.duration = double(fmt->duration) / AV_TIME_BASE;
    if (stream) {
        result.hasVideo = true;
        // avg_frame_rate is used first, with r_frame_rate as the fallback; a zero numerator or
        // denominator gives 0 rather than a division.
        const AVRational rate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
        result.frameRate = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0;
        double w = stream->codecpar->width, h = stream->codecpar->height;
        if (const uint8_t* m = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr)) {
            // For example, -90 degrees gives -1 quarter turn, which is odd, so a 1920 x 1080
            // stream reports 1080 wide by 1920 high; 180 degrees gives 2 and keeps the size.
            const long quarterTurns = std::lround(av_display_rotation_get(reinterpret_cast<const int32_t*>(m)) / 90.0);
            if (quarterTurns % 2 != 0)
                std::swap(w, h);
        }
        result.width = std::abs(w);
        result.height = std::abs(h);
    }
    avformat_close_input(&fmt);
    return result;
}
