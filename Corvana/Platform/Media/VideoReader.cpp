#include "VideoReader.h"

#include "FFmpegSupport.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <QFile>
#include <QFileInfo>
#include <QTransform>
#include <algorithm>
#include <cmath>

namespace {
Error avError(int code, const QString& what) { return FFmpegSupport::error(QStringLiteral("VideoReader"), code, what); }
}

struct VideoReader::State {
    AVFormatContext* fmt = nullptr;
    AVCodecContext* dec = nullptr;
    AVStream* stream = nullptr;
    AVPacket* pkt = nullptr;
    AVFrame* cur = nullptr;   // the frame last decoded at or before the asked time
    AVFrame* next = nullptr;  // a decoded frame after it, kept for the next call
    SwsContext* sws = nullptr;
    double curTime = -1, nextTime = -1;
    bool haveCur = false, haveNext = false, eof = false;
    QImage curImage;
    int rotation = 0;
    double startTime = 0;

    ~State()
    {
        sws_freeContext(sws);
        av_frame_free(&cur);
        av_frame_free(&next);
        av_packet_free(&pkt);
        avcodec_free_context(&dec);
        avformat_close_input(&fmt);
    }

    double frameTime(const AVFrame* f) const
    {
        const int64_t ts = f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
        if (ts == AV_NOPTS_VALUE)
            return 0;
        return ts * av_q2d(stream->time_base) - startTime;
    }

    // Decodes the next frame into `out`; false at the end of the stream.
    Result<bool> decode(AVFrame* out)
    {
        for (;;) {
            int r = avcodec_receive_frame(dec, out);
            if (r == 0)
                return true;
            if (r == AVERROR_EOF)
                return false;
            if (r != AVERROR(EAGAIN))
                return avError(r, QStringLiteral("Cannot decode the video"));
            if (eof)
                return false;
            r = av_read_frame(fmt, pkt);
            if (r == AVERROR_EOF) {
                eof = true;
                avcodec_send_packet(dec, nullptr);
                continue;
            }
            if (r < 0)
                return avError(r, QStringLiteral("Cannot read the video"));
            if (pkt->stream_index == stream->index) {
                r = avcodec_send_packet(dec, pkt);
                av_packet_unref(pkt);
                if (r < 0 && r != AVERROR(EAGAIN) && r != AVERROR_INVALIDDATA)
                    return avError(r, QStringLiteral("Cannot decode the video"));
            } else {
                av_packet_unref(pkt);
            }
        }
    }

    void seek(double seconds)
    {
        const int64_t ts = int64_t((seconds + startTime) / av_q2d(stream->time_base));
        av_seek_frame(fmt, stream->index, ts, AVSEEK_FLAG_BACKWARD);
        avcodec_flush_buffers(dec);
        haveCur = haveNext = eof = false;
        curImage = QImage();
    }

    Result<QImage> toImage(const AVFrame* f)
    {
        sws = sws_getCachedContext(sws, f->width, f->height, AVPixelFormat(f->format), f->width, f->height,
                                   AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!sws)
            return Error{QStringLiteral("VideoReader"), AVERROR(EINVAL), QStringLiteral("Cannot convert the frame")};
        // Untagged pictures: BT.709 for HD sizes, BT.601 below.
        int space = SWS_CS_ITU601;
        if (f->colorspace == AVCOL_SPC_BT709 || (f->colorspace == AVCOL_SPC_UNSPECIFIED && f->height >= 720))
            space = SWS_CS_ITU709;
        else if (f->colorspace == AVCOL_SPC_BT2020_NCL || f->colorspace == AVCOL_SPC_BT2020_CL)
            space = SWS_CS_BT2020;
        const int* coef = sws_getCoefficients(space);
        int *inv, *tbl, srcRange, dstRange, bri, con, sat;
        sws_getColorspaceDetails(sws, &inv, &srcRange, &tbl, &dstRange, &bri, &con, &sat);
        sws_setColorspaceDetails(sws, coef, f->color_range == AVCOL_RANGE_JPEG ? 1 : 0, coef, 1, bri, con, sat);
        // Pictures without alpha are the same premultiplied or not; say so to spare a conversion.
        const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(AVPixelFormat(f->format));
        const bool alpha = desc && (desc->flags & AV_PIX_FMT_FLAG_ALPHA);
        // libswscale's vectorised writers run past the end of a row (up to a whole vector), so the
        // picture gets rows aligned to 64 bytes and room after the last one; the image then
        // wraps that buffer as it is.
        const int stride = FFALIGN(f->width * 4, 64);
        const size_t bytes = size_t(stride) * size_t(f->height) + 64;
        auto* buffer = static_cast<uint8_t*>(av_malloc(bytes));
        if (!buffer)
            return Error{QStringLiteral("VideoReader"), AVERROR(ENOMEM), QStringLiteral("Out of memory")};
        QImage img(buffer, f->width, f->height, stride,
                   alpha ? QImage::Format_RGBA8888 : QImage::Format_RGBA8888_Premultiplied, av_free, buffer);
        if (img.isNull()) {
            av_free(buffer);
            return Error{QStringLiteral("VideoReader"), AVERROR(ENOMEM), QStringLiteral("Out of memory")};
        }
        uint8_t* dst[4] = {buffer, nullptr, nullptr, nullptr};
        int dstStride[4] = {stride, 0, 0, 0};
        sws_scale(sws, f->data, f->linesize, 0, f->height, dst, dstStride);
        if (rotation != 0)
            img = img.transformed(QTransform().rotate(rotation));
        return img;
    }
};

VideoReader::VideoReader(std::unique_ptr<State> state) : d(std::move(state)) {}
VideoReader::~VideoReader() = default;

Result<std::unique_ptr<VideoReader>> VideoReader::open(const QString& path, int decoderThreads)
{
    FFmpegSupport::quietLibraries();
    const QFileInfo info(path);
    if (!info.isFile())
        return Error{QStringLiteral("VideoReader"), AVERROR(ENOENT), QStringLiteral("No such file: %1").arg(path)};
    auto st = std::make_unique<State>();
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "protocol_whitelist", "file", 0);
    const QByteArray name = QFile::encodeName(info.absoluteFilePath());
    int r = avformat_open_input(&st->fmt, name.constData(), nullptr, &opts);
    av_dict_free(&opts);
    if (r < 0)
        return avError(r, QStringLiteral("Cannot open %1").arg(path));
    r = avformat_find_stream_info(st->fmt, nullptr);
    if (r < 0)
        return avError(r, QStringLiteral("Cannot read %1").arg(path));
    const AVCodec* codec = nullptr;
    r = av_find_best_stream(st->fmt, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (r < 0 || !codec)
        return avError(r < 0 ? r : AVERROR_DECODER_NOT_FOUND, QStringLiteral("No video in %1").arg(path));
    st->stream = st->fmt->streams[r];
    st->dec = avcodec_alloc_context3(codec);
    st->pkt = av_packet_alloc();
    st->cur = av_frame_alloc();
    st->next = av_frame_alloc();
    if (!st->dec || !st->pkt || !st->cur || !st->next)
        return Error{QStringLiteral("VideoReader"), AVERROR(ENOMEM), QStringLiteral("Out of memory")};
    avcodec_parameters_to_context(st->dec, st->stream->codecpar);
    st->dec->thread_count = std::max(0, decoderThreads);
    r = avcodec_open2(st->dec, codec, nullptr);
    if (r < 0)
        return avError(r, QStringLiteral("Cannot decode %1").arg(path));
    if (st->stream->start_time != AV_NOPTS_VALUE)
        st->startTime = st->stream->start_time * av_q2d(st->stream->time_base);
    if (const uint8_t* m = av_stream_get_side_data(st->stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr)) {
        const double angle = -av_display_rotation_get(reinterpret_cast<const int32_t*>(m));
        int deg = int(std::lround(angle / 90.0)) * 90 % 360;
        st->rotation = deg < 0 ? deg + 360 : deg;
    }
    if (st->dec->width <= 0 || st->dec->height <= 0)
        return Error{QStringLiteral("VideoReader"), AVERROR_INVALIDDATA, QStringLiteral("No picture size in %1").arg(path)};
    return std::unique_ptr<VideoReader>(new VideoReader(std::move(st)));
}

int VideoReader::width() const { return d->rotation % 180 ? d->dec->height : d->dec->width; }
int VideoReader::height() const { return d->rotation % 180 ? d->dec->width : d->dec->height; }
int VideoReader::rotation() const { return d->rotation; }

double VideoReader::duration() const
{
    if (d->stream->duration != AV_NOPTS_VALUE)
        return d->stream->duration * av_q2d(d->stream->time_base);
    if (d->fmt->duration != AV_NOPTS_VALUE)
        return d->fmt->duration / double(AV_TIME_BASE);
    return 0;
}

double VideoReader::frameRate() const
{
    const AVRational r = d->stream->avg_frame_rate.num ? d->stream->avg_frame_rate : d->stream->r_frame_rate;
    return r.num && r.den ? av_q2d(r) : 0;
}

Result<QImage> VideoReader::nextFrame(double* seconds)
{
    State& s = *d;
    if (s.haveNext) {
        std::swap(s.cur, s.next);
        s.curTime = s.nextTime;
        s.haveNext = false;
    } else {
        auto got = s.decode(s.cur);
        if (!got.ok())
            return got.error();
        if (!got.value())
            return Error{QStringLiteral("VideoReader"), AVERROR_EOF, QStringLiteral("End of video")};
        s.curTime = s.frameTime(s.cur);
    }
    s.haveCur = true;
    s.curImage = QImage();
    if (seconds)
        *seconds = s.curTime;
    auto img = s.toImage(s.cur);
    if (img.ok())
        s.curImage = img.value();
    return img;
}

Result<QImage> VideoReader::frameAt(double t)
{
    State& s = *d;
    if (!std::isfinite(t))
        t = 0;
    // Half a microsecond of slack absorbs rounding in the time base.
    const double eps = 5e-7;
    const bool inCurrent = s.haveCur && s.curTime <= t + eps && (!s.haveNext || t + eps < s.nextTime);
    if (inCurrent && !s.curImage.isNull())
        return s.curImage;
    if (!inCurrent) {
        const bool behind = s.haveCur && t + eps < s.curTime;
        const bool farAhead = s.haveCur && t > s.curTime + 2.0;
        if (behind || farAhead || (!s.haveCur && t > 0))
            s.seek(t);
        // A seek may land after the time when the stream's first frame starts late: start over.
        for (;;) {
            if (!s.haveNext) {
                auto got = s.decode(s.next);
                if (!got.ok())
                    return got.error();
                if (!got.value())
                    break;
                s.nextTime = s.frameTime(s.next);
                s.haveNext = true;
            }
            if (s.haveCur && s.nextTime > t + eps)
                break;
            std::swap(s.cur, s.next);
            s.curTime = s.nextTime;
            s.haveCur = true;
            s.haveNext = false;
            s.curImage = QImage();
            if (s.curTime > t + eps)
                break;  // the first frame comes after t: it is what is on screen
        }
        if (!s.haveCur)
            return Error{QStringLiteral("VideoReader"), AVERROR_EOF, QStringLiteral("No frame in the video")};
    }
    if (s.curImage.isNull()) {
        auto img = s.toImage(s.cur);
        if (!img.ok())
            return img.error();
        s.curImage = img.value();
    }
    return s.curImage;
}

Result<QImage> VideoReader::stillFrame(const QString& path, double seconds)
{
    auto reader = open(path);
    if (!reader.ok())
        return reader.error();
    return reader.value()->frameAt(seconds);
}
