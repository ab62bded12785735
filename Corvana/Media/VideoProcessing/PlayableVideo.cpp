#include "PlayableVideo.h"

#include <QFileInfo>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace PlayableVideo {
namespace {
// Opens a local file only (no network or other protocols).
AVFormatContext* openLocal(const QString& path)
{
    AVFormatContext* fmt = nullptr;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    const int rc = avformat_open_input(&fmt, QFileInfo(path).absoluteFilePath().toUtf8().constData(), nullptr, &options);
    av_dict_free(&options);
    if (rc < 0)
        return nullptr;
    if (avformat_find_stream_info(fmt, nullptr) < 0) {
        avformat_close_input(&fmt);
        return nullptr;
    }
    return fmt;
}
}

bool isDirectlyPlayable(const QString& path)
{
    AVFormatContext* fmt = openLocal(path);
    if (!fmt)
        return false;
    const int index = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    bool ok = false;
    if (index >= 0) {
        const AVCodecID id = fmt->streams[index]->codecpar->codec_id;
        ok = id == AV_CODEC_ID_H264 || id == AV_CODEC_ID_HEVC || id == AV_CODEC_ID_MPEG4;
    }
    avformat_close_input(&fmt);
    return ok;
}

QImage frameAt(const QString& path, double seconds)
{
    AVFormatContext* fmt = openLocal(path);
    if (!fmt)
        return {};
    QImage result;
    const AVCodec* codec = nullptr;
    const int index = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    AVCodecContext* ctx = index >= 0 && codec ? avcodec_alloc_context3(codec) : nullptr;
    if (ctx && avcodec_parameters_to_context(ctx, fmt->streams[index]->codecpar) >= 0 && avcodec_open2(ctx, codec, nullptr) >= 0) {
        AVStream* stream = fmt->streams[index];
        const int64_t target = int64_t(seconds / av_q2d(stream->time_base));
        if (seconds > 0)
            av_seek_frame(fmt, index, target, AVSEEK_FLAG_BACKWARD);
        AVPacket* packet = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        AVFrame* best = av_frame_alloc();
        bool have = false;
        bool done = false;
        while (!done) {
            const bool eof = av_read_frame(fmt, packet) < 0;
            if (!eof && packet->stream_index != index) {
                av_packet_unref(packet);
                continue;
            }
            avcodec_send_packet(ctx, eof ? nullptr : packet);
            av_packet_unref(packet);
            while (avcodec_receive_frame(ctx, frame) >= 0) {
                av_frame_unref(best);
                av_frame_move_ref(best, frame);
                have = true;
                if (best->pts == AV_NOPTS_VALUE || best->pts >= target) {
                    done = true;
                    break;
                }
            }
            if (eof)
                done = true;
        }
        if (have && best->width > 0 && best->height > 0) {
            SwsContext* sws = sws_getContext(best->width, best->height, AVPixelFormat(best->format), best->width,
                                             best->height, AV_PIX_FMT_RGB32, SWS_BILINEAR, nullptr, nullptr, nullptr);
            if (sws) {
                result = QImage(best->width, best->height, QImage::Format_RGB32);
                uint8_t* dst[4] = {result.bits(), nullptr, nullptr, nullptr};
                int stride[4] = {int(result.bytesPerLine()), 0, 0, 0};
                sws_scale(sws, best->data, best->linesize, 0, best->height, dst, stride);
                sws_freeContext(sws);
                // Rotated clips: turn the picture upright as the player shows it.
                if (const uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr)) {
                    const double angle = -av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
                    if (angle != 0 && !std::isnan(angle))
                        result = result.transformed(QTransform().rotate(angle));
                }
            }
        }
        av_frame_free(&best);
        av_frame_free(&frame);
        av_packet_free(&packet);
    }
    avcodec_free_context(&ctx);
    avformat_close_input(&fmt);
    return result;
}

void convert(const QString& source, const QString& destination, std::function<void(bool, QString)> done)
{
    // The conversion runs on the media writer of the rendering part once it is part of this program.
    Q_UNUSED(source);
    Q_UNUSED(destination);
    done(false, QString());
}
}
