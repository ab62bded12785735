/*
 * Decodes the chosen video stream of a local file into QImages with libavformat, libavcodec and
 * libswscale. State owns every FFmpeg object and keeps a two-frame window: cur is the frame on
 * screen at the last asked time, and next is a decoded frame after it. With that window, frameAt
 * answers repeated or growing times without decoding again. open and firstPicture both fill a
 * State through openStream; nextFrame and frameAt then pull frames with decode, and seek empties
 * the window when the asked time lies behind or far ahead. toImage converts a frame through the
 * swscale context kept in State, sets its colour matrix and applies the stream's rotation.
 */
#include "VideoReader.h"

#include "FFmpegSupport.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <vector>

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
    // Seconds from the stream's start, because startTime is subtracted; they only mean something
    // while haveCur or haveNext is set.
    double curTime = -1, nextTime = -1;
    // eof is set once the demuxer has no packets left and the decoder has had its flush packet;
    // decode then only takes what the decoder still holds.
    bool haveCur = false, haveNext = false, eof = false;
    // The converted picture of cur. It is cleared whenever cur changes or a seek happens, so a
    // null image means cur must be converted again.
    QImage curImage;
    int rotation = 0;
    double startTime = 0;

    // Each of these library free calls accepts null members, so a State that openStream left half
    // built is torn down the same way as a complete one.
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
        // The best-effort timestamp also covers frames that have no pts of their own; a frame with
        // neither timestamp counts as time 0.
        const int64_t ts = f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
        if (ts == AV_NOPTS_VALUE)
            return 0;
        // Example: with time base 1/90000 and a stream start of 45000 (startTime 0.5), a timestamp
        // of 135000 gives 1.5 - 0.5 = 1.0 seconds.
        return ts * av_q2d(stream->time_base) - startTime;
    }

    // Decodes the next frame into `out`; false at the end of the stream.
    Result<bool> decode(AVFrame* out)
    {
        // Send/receive loop: it first tries to take a frame, and only reads another packet when
        // the decoder answers EAGAIN, meaning it needs more input.
        for (;;) {
            int r = avcodec_receive_frame(dec, out);
            if (r == 0)
                return true;
            if (r == AVERROR_EOF)
                return false;
            if (r != AVERROR(EAGAIN))
                return avError(r, QStringLiteral("Cannot decode the video"));
            // After the flush packet has been sent, no further input can be given, so EAGAIN here
            // means nothing more will come.
            if (eof)
                return false;
            r = av_read_frame(fmt, pkt);
            if (r == AVERROR_EOF) {
                eof = true;
                // A null packet switches the decoder to draining, so the frames it holds back for
                // reordering come out; the loop keeps receiving them until AVERROR_EOF.
                avcodec_send_packet(dec, nullptr);
                continue;
            }
            if (r < 0)
                return avError(r, QStringLiteral("Cannot read the video"));
            if (pkt->stream_index == stream->index) {
                r = avcodec_send_packet(dec, pkt);
                av_packet_unref(pkt);
                // Damaged packets (AVERROR_INVALIDDATA) are passed over rather than ending the
                // read, so one bad packet only costs its own frames.
                if (r < 0 && r != AVERROR(EAGAIN) && r != AVERROR_INVALIDDATA)
                    return avError(r, QStringLiteral("Cannot decode the video"));
            } else {
                av_packet_unref(pkt);
            }
        }
    }

    void seek(double seconds)
    {
        // The reverse of frameTime. Example: 2 seconds with startTime 0.5 and time base 1/1000
        // gives 2500.
        const int64_t ts = int64_t((seconds + startTime) / av_q2d(stream->time_base));
        // AVSEEK_FLAG_BACKWARD asks for a key frame at or before ts, so decoding forward from
        // there can reach the asked time.
        av_seek_frame(fmt, stream->index, ts, AVSEEK_FLAG_BACKWARD);
        // Drops frames the decoder still holds from before the jump; without this they would come
        // out with old times.
        avcodec_flush_buffers(dec);
        haveCur = haveNext = eof = false;
        curImage = QImage();
    }

    // A conversion that takes the colour of each pixel as players do: chroma where the picture
    // says it is sampled, else where 4:2:0 video has it (left, between two rows), interpolated
    // rather than repeated.
    void useOpaqueConversion(const AVFrame* f, AVPixelFormat out)
    {
        // This context is rebuilt on every opaque conversion, unlike the cached one used for RGBA.
        sws_freeContext(sws);
        sws = sws_alloc_context();
        if (!sws)
            return;
        int x = 0, y = 128;
        // The initial x and y are the placement used when the frame carries no chroma location
        // tag.
        if (f->chroma_location != AVCHROMA_LOC_UNSPECIFIED)
            avcodec_enum_to_chroma_pos(&x, &y, f->chroma_location);
        av_opt_set_int(sws, "srcw", f->width, 0);
        av_opt_set_int(sws, "srch", f->height, 0);
        av_opt_set_int(sws, "src_format", f->format, 0);
        av_opt_set_int(sws, "dstw", f->width, 0);
        av_opt_set_int(sws, "dsth", f->height, 0);
        av_opt_set_int(sws, "dst_format", out, 0);
        av_opt_set_int(sws, "sws_flags", SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, 0);
        av_opt_set_int(sws, "src_h_chr_pos", x, 0);
        av_opt_set_int(sws, "src_v_chr_pos", y, 0);
        // On failure sws is left null, so toImage returns its conversion error.
        if (sws_init_context(sws, nullptr, nullptr) < 0) {
            sws_freeContext(sws);
            sws = nullptr;
        }
    }

    // RGBA pictures, or with `opaque` 32-bit pixels in the machine's order (QImage::Format_RGB32;
    // a picture with transparency is not made then).
    Result<QImage> toImage(const AVFrame* f, bool opaque = false)
    {
        const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(AVPixelFormat(f->format));
        const bool alpha = desc && (desc->flags & AV_PIX_FMT_FLAG_ALPHA);
        if (opaque && alpha)
            return Error{QStringLiteral("VideoReader"), AVERROR(EINVAL), QStringLiteral("The picture has transparency")};
        // Format_RGB32 stores each pixel as one 32-bit word 0xffRRGGBB, so its bytes in memory run
        // B,G,R,A on little-endian machines and A,R,G,B on big-endian ones; the swscale format
        // chosen here matches that.
        const AVPixelFormat out = !opaque ? AV_PIX_FMT_RGBA : Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? AV_PIX_FMT_BGRA : AV_PIX_FMT_ARGB;
        // The RGBA path reuses the cached context while the frame size and formats stay the same;
        // sws_getCachedContext replaces it otherwise.
        if (opaque)
            useOpaqueConversion(f, out);
        else
            sws = sws_getCachedContext(sws, f->width, f->height, AVPixelFormat(f->format), f->width, f->height,
                                       out, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!sws)
            return Error{QStringLiteral("VideoReader"), AVERROR(EINVAL), QStringLiteral("Cannot convert the frame")};
        // Untagged pictures as players take them: BT.709 from 1280 pixels wide or above 576 rows
        // (HD sizes, also cut to a wide screen's shape), BT.601 below.
        int space = SWS_CS_ITU601;
        // Examples: 1280x720 and 960x720 count as HD (BT.709), while 720x576 does not (BT.601).
        const bool hd = f->width >= 1280 || f->height > 576;
        if (f->colorspace == AVCOL_SPC_BT709 || (f->colorspace == AVCOL_SPC_UNSPECIFIED && hd))
            space = SWS_CS_ITU709;
        else if (f->colorspace == AVCOL_SPC_BT2020_NCL || f->colorspace == AVCOL_SPC_BT2020_CL)
            space = SWS_CS_BT2020;
        const int* coef = sws_getCoefficients(space);
        int *inv, *tbl, srcRange, dstRange, bri, con, sat;
        sws_getColorspaceDetails(sws, &inv, &srcRange, &tbl, &dstRange, &bri, &con, &sat);
        // The source range is full only when the frame is tagged JPEG range, and limited
        // otherwise. The output is always full range, as RGB is. Brightness, contrast and
        // saturation keep the context's current values.
        sws_setColorspaceDetails(sws, coef, f->color_range == AVCOL_RANGE_JPEG ? 1 : 0, coef, 1, bri, con, sat);
        // Pictures without alpha are the same premultiplied or not; say so to spare a conversion.
        // libswscale's vectorised writers run past the end of a row (up to a whole vector), so the
        // picture gets rows aligned to 64 bytes and room after the last one; the image then
        // wraps that buffer as it is.
        const int stride = FFALIGN(f->width * 4, 64);
        const size_t bytes = size_t(stride) * size_t(f->height) + 64;
        auto* buffer = static_cast<uint8_t*>(av_malloc(bytes));
        if (!buffer)
            return Error{QStringLiteral("VideoReader"), AVERROR(ENOMEM), QStringLiteral("Out of memory")};
        const QImage::Format format = opaque ? QImage::Format_RGB32
            : alpha                           ? QImage::Format_RGBA8888
                                              : QImage::Format_RGBA8888_Premultiplied;
        // The image wraps the buffer without copying it, and av_free is run on it as the image's
        // cleanup function.
        QImage img(buffer, f->width, f->height, stride, format, av_free, buffer);
        if (img.isNull()) {
            // When the image could not be made, the buffer is freed here instead.
            av_free(buffer);
            return Error{QStringLiteral("VideoReader"), AVERROR(ENOMEM), QStringLiteral("Out of memory")};
        }
        uint8_t* dst[4] = {buffer, nullptr, nullptr, nullptr};
        int dstStride[4] = {stride, 0, 0, 0};
        sws_scale(sws, f->data, f->linesize, 0, f->height, dst, dstStride);
        // transformed returns a new image, and assigning it drops the wrapped buffer.
        if (rotation != 0)
            img = img.transformed(QTransform().rotate(rotation));
        return img;
    }
};

VideoReader::VideoReader(std::unique_ptr<State> state) : d(std::move(state)) {}
VideoReader::~VideoReader() = default;

Result<std::unique_ptr<VideoReader>> VideoReader::open(const QString& path, int decoderThreads)
{
    // The file is checked first, so a missing path gives ENOENT and a plain message rather than
    // FFmpeg's.
    FFmpegSupport::quietLibraries();
    const QFileInfo info(path);
    if (!info.isFile())
        return Error{QStringLiteral("VideoReader"), AVERROR(ENOENT), QStringLiteral("No such file: %1").arg(path)};
    auto st = std::make_unique<State>();
    // On failure st goes out of scope, and its destructor frees whatever openStream had allocated.
    if (auto opened = openStream(*st, path, decoderThreads, true); !opened.ok())
        return opened.error();
    return std::unique_ptr<VideoReader>(new VideoReader(std::move(st)));
}

Result<void> VideoReader::openStream(State& st, const QString& path, int decoderThreads, bool probe)
{
    AVDictionary* opts = nullptr;
    // Anything the file refers to may only be opened through the file protocol.
    av_dict_set(&opts, "protocol_whitelist", "file", 0);
    const QByteArray name = QFile::encodeName(QFileInfo(path).absoluteFilePath());
    int r = avformat_open_input(&st.fmt, name.constData(), nullptr, &opts);
    av_dict_free(&opts);
    if (r < 0)
        return avError(r, QStringLiteral("Cannot open %1").arg(path));
    // Probing reads (and may decode) the first frames of every stream; an MP4's headers already
    // hold what its video decoder needs.
    r = probe ? avformat_find_stream_info(st.fmt, nullptr) : 0;
    if (r < 0)
        return avError(r, QStringLiteral("Cannot read %1").arg(path));
    const AVCodec* codec = nullptr;
    // Returns the stream index and sets codec to a decoder for that stream; codec stays null when
    // no decoder exists.
    r = av_find_best_stream(st.fmt, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (r < 0 || !codec)
        return avError(r < 0 ? r : AVERROR_DECODER_NOT_FOUND, QStringLiteral("No video in %1").arg(path));
    st.stream = st.fmt->streams[r];
    st.dec = avcodec_alloc_context3(codec);
    st.pkt = av_packet_alloc();
    st.cur = av_frame_alloc();
    st.next = av_frame_alloc();
    if (!st.dec || !st.pkt || !st.cur || !st.next)
        return Error{QStringLiteral("VideoReader"), AVERROR(ENOMEM), QStringLiteral("Out of memory")};
    // Copies the stream's parameters, such as its size and extradata, into the decoder before it
    // is opened.
    avcodec_parameters_to_context(st.dec, st.stream->codecpar);
    // A negative count is clamped to 0, which lets the decoder choose its own thread count.
    st.dec->thread_count = std::max(0, decoderThreads);
    r = avcodec_open2(st.dec, codec, nullptr);
    if (r < 0)
        return avError(r, QStringLiteral("Cannot decode %1").arg(path));
    if (st.stream->start_time != AV_NOPTS_VALUE)
        st.startTime = st.stream->start_time * av_q2d(st.stream->time_base);
    if (const uint8_t* m = av_stream_get_side_data(st.stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr)) {
        // av_display_rotation_get gives counterclockwise degrees, and negating it makes them
        // clockwise.
        const double angle = -av_display_rotation_get(reinterpret_cast<const int32_t*>(m));
        // Snaps to a quarter turn. Example: a reading of 90 gives an angle of -90, which gives -90
        // % 360 = -90, and that becomes 270. A reading of 89.6 rounds the same way.
        int deg = int(std::lround(angle / 90.0)) * 90 % 360;
        st.rotation = deg < 0 ? deg + 360 : deg;
    }
    // The size is only known after the decoder has been opened, so it is checked last.
    if (st.dec->width <= 0 || st.dec->height <= 0)
        return Error{QStringLiteral("VideoReader"), AVERROR_INVALIDDATA, QStringLiteral("No picture size in %1").arg(path)};
    return {};
}

// Quarter turns swap the sides: a 1920x1080 coded picture at rotation 90 reports a width of 1080
// and a height of 1920.
int VideoReader::width() const { return d->rotation % 180 ? d->dec->height : d->dec->width; }
int VideoReader::height() const { return d->rotation % 180 ? d->dec->width : d->dec->height; }
int VideoReader::rotation() const { return d->rotation; }

double VideoReader::duration() const
{
    // The stream's own duration is preferred; the container's is in AV_TIME_BASE units
    // (microseconds).
    if (d->stream->duration != AV_NOPTS_VALUE)
        return d->stream->duration * av_q2d(d->stream->time_base);
    if (d->fmt->duration != AV_NOPTS_VALUE)
        return d->fmt->duration / double(AV_TIME_BASE);
    return 0;
}

double VideoReader::frameRate() const
{
    // avg_frame_rate is used when its numerator is set, and r_frame_rate otherwise. Example:
    // 30000/1001 gives about 29.97.
    const AVRational r = d->stream->avg_frame_rate.num ? d->stream->avg_frame_rate : d->stream->r_frame_rate;
    return r.num && r.den ? av_q2d(r) : 0;
}

Result<QImage> VideoReader::nextFrame(double* seconds)
{
    State& s = *d;
    // A frame that frameAt already decoded ahead is handed out first, so mixing nextFrame and
    // frameAt skips no frame.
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
    // The cache is cleared before converting: when conversion fails, cur is still held with a null
    // image, and frameAt will convert it again.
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
    // NaN and infinite times are treated as the start.
    if (!std::isfinite(t))
        t = 0;
    // Half a microsecond of slack absorbs rounding in the time base.
    const double eps = 5e-7;
    // Example: with cur at 1.000 and next at 1.040, t = 1.02 is in the current frame, while t =
    // 1.04 is not, because 1.04 + eps reaches nextTime.
    const bool inCurrent = s.haveCur && s.curTime <= t + eps && (!s.haveNext || t + eps < s.nextTime);
    if (inCurrent && !s.curImage.isNull())
        return s.curImage;
    if (!inCurrent) {
        const bool behind = s.haveCur && t + eps < s.curTime;
        // Up to 2 seconds past cur the reader decodes forward frame by frame; beyond that it
        // seeks.
        const bool farAhead = s.haveCur && t > s.curTime + 2.0;
        // With no frame held yet, a time of 0 or less decodes from the current position instead of
        // seeking.
        if (behind || farAhead || (!s.haveCur && t > 0))
            s.seek(t);
        // A seek may land after the time when the stream's first frame starts late: start over.
        for (;;) {
            // Moves the window forward until next lies past t; cur is then the frame on screen at
            // t.
            if (!s.haveNext) {
                auto got = s.decode(s.next);
                if (!got.ok())
                    return got.error();
                // At the end of the stream cur stays the last frame, which is the answer for any
                // time after the end.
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
        // Only reached when the stream ends before any frame was decoded.
        if (!s.haveCur)
            return Error{QStringLiteral("VideoReader"), AVERROR_EOF, QStringLiteral("No frame in the video")};
    }
    // The frame is converted only once it is asked for; later calls within the same frame return
    // the cached picture.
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
    // Each call opens the file again, with the default decoder threads.
    auto reader = open(path);
    if (!reader.ok())
        return reader.error();
    return reader.value()->frameAt(seconds);
}

Result<QImage> VideoReader::firstPicture(const QString& path)
{
    FFmpegSupport::quietLibraries();
    if (!QFileInfo(path).isFile())
        return Error{QStringLiteral("VideoReader"), AVERROR(ENOENT), QStringLiteral("No such file: %1").arg(path)};
    // One thread: a single frame gains nothing from more, and frame threads would hold it back.
    State s;
    // No probing: only the header's stream parameters are needed here.
    if (auto opened = openStream(s, path, 1, false); !opened.ok())
        return opened.error();
    const AVCodecParameters* par = s.stream->codecpar;
    const AVRational sar = par->sample_aspect_ratio;
    // An unknown ratio (for example 0/1) passes; only a known ratio other than 1:1 is refused.
    if (sar.num > 0 && sar.den > 0 && sar.num != sar.den)
        return Error{QStringLiteral("VideoReader"), AVERROR(EINVAL), QStringLiteral("Non-square pixels in %1").arg(path)};
    // PQ (SMPTE 2084) and HLG (ARIB STD-B67) transfer curves mark HDR pictures.
    if (par->color_trc == AVCOL_TRC_SMPTE2084 || par->color_trc == AVCOL_TRC_ARIB_STD_B67)
        return Error{QStringLiteral("VideoReader"), AVERROR(EINVAL), QStringLiteral("HDR pictures in %1").arg(path)};

    // The stream's first packets, up to the next key frame: the first one alone holds the first
    // picture when it is a key frame that none of the others comes before in display order.
    std::vector<AVPacket*> packets;
    // Frees the cloned packets on every return path, including the fallback below.
    const auto freePackets = qScopeGuard([&packets] {
        for (AVPacket* p : packets)
            av_packet_free(&p);
    });
    constexpr size_t lookAhead = 17; // the longest reordering H.264 and HEVC allow, and one
    // Reading stops after lookAhead packets, at the next key frame, or at the end or a read error.
    while (packets.size() < lookAhead) {
        const int r = av_read_frame(s.fmt, s.pkt);
        if (r < 0)
            break;
        if (s.pkt->stream_index != s.stream->index) {
            av_packet_unref(s.pkt);
            continue;
        }
        // A later key frame ends the group; it is released rather than kept.
        if (!packets.empty() && (s.pkt->flags & AV_PKT_FLAG_KEY)) {
            av_packet_unref(s.pkt);
            break;
        }
        // s.pkt is reused for every read, so each packet kept is a clone.
        packets.push_back(av_packet_clone(s.pkt));
        av_packet_unref(s.pkt);
    }
    const AVPacket* first = packets.empty() ? nullptr : packets.front();
    bool alone = first && (first->flags & AV_PKT_FLAG_KEY) && !(first->flags & AV_PKT_FLAG_DISCARD)
        && first->pts != AV_NOPTS_VALUE;
    for (size_t i = 1; alone && i < packets.size(); ++i)
        alone = packets[i]->pts == AV_NOPTS_VALUE || (packets[i]->flags & AV_PKT_FLAG_DISCARD) || packets[i]->pts > first->pts;
    // Sending only the first packet and then flushing makes the decoder hand out that picture
    // without waiting for more input.
    if (alone && avcodec_send_packet(s.dec, first) >= 0 && avcodec_send_packet(s.dec, nullptr) >= 0
        && avcodec_receive_frame(s.dec, s.cur) >= 0)
        return s.toImage(s.cur, true);

    // The ordinary way, frame by frame to the first one shown.
    auto reader = open(path, 1);
    if (!reader.ok())
        return reader.error();
    State& all = *reader.value()->d;
    // The decoder hands out frames in display order, so the first one it gives is the first
    // picture shown.
    auto got = all.decode(all.cur);
    if (!got.ok())
        return got.error();
    if (!got.value())
        return Error{QStringLiteral("VideoReader"), AVERROR_EOF, QStringLiteral("No frame in the video")};
    // The opaque conversion can still fail here, when the picture has transparency.
    return all.toImage(all.cur, true);
}
