/*
 * Encodes frames with libx264 into an MP4, written under a hidden temporary name beside the
 * destination. create sets up the encoder and muxer, creates the temporary file with the asked
 * permission bits and writes the header. appendPlanes and appendBGRA each pass one frame through
 * drain, which sends every packet the encoder has ready to the muxer. finish flushes the encoder,
 * writes the trailer and renames the file onto the destination. The finished and failed flags in
 * State decide which calls still work, and a State destroyed before it finished closes and deletes
 * the temporary file.
 */
#include "VideoWriter.h"

#include "FFmpegSupport.h"
#include "Platform/DirectoryHandle.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace {
Error avError(int code, const QString& what) { return FFmpegSupport::error(QStringLiteral("VideoWriter"), code, what); }
}

struct VideoWriter::State {
    QString path, tmpPath;
    AVFormatContext* fmt = nullptr;
    AVCodecContext* enc = nullptr;
    AVStream* stream = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* pkt = nullptr;
    SwsContext* sws = nullptr;
    // Counts the frames the encoder has accepted.
    int64_t written = 0;
    bool finished = false, failed = false;

    // An unfinished writer closes its output and deletes the partial file; a finished one has
    // already been renamed, so its tmpPath no longer exists.
    ~State()
    {
        if (!finished && fmt && fmt->pb) {
            avio_closep(&fmt->pb);
        }
        if (!finished && !tmpPath.isEmpty())
            QFile::remove(tmpPath);
        sws_freeContext(sws);
        av_frame_free(&frame);
        av_packet_free(&pkt);
        avcodec_free_context(&enc);
        avformat_free_context(fmt);
    }

    // Sends one frame, or null to flush, then passes every packet the encoder has ready to the
    // muxer.
    Result<void> drain(AVFrame* in)
    {
        int r = avcodec_send_frame(enc, in);
        if (r < 0)
            return avError(r, QStringLiteral("Encoding failed"));
        for (;;) {
            r = avcodec_receive_packet(enc, pkt);
            // EAGAIN means the encoder wants more input; AVERROR_EOF means everything has come out
            // after a flush.
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
                return {};
            if (r < 0)
                return avError(r, QStringLiteral("Encoding failed"));
            // Packets carry the encoder's 1/fps time base, and the muxer's stream may have a
            // different one after the header was written.
            av_packet_rescale_ts(pkt, enc->time_base, stream->time_base);
            pkt->stream_index = stream->index;
            r = av_interleaved_write_frame(fmt, pkt);
            if (r < 0)
                return avError(r, QStringLiteral("Writing failed"));
        }
    }
};

VideoWriter::VideoWriter(std::unique_ptr<State> state) : d(std::move(state)) {}
VideoWriter::~VideoWriter() = default;

Result<std::unique_ptr<VideoWriter>> VideoWriter::create(const QString& path, const VideoWriterSettings& s)
{
    FFmpegSupport::quietLibraries();
    // 4:2:0 needs even sides, so odd ones are rounded down: 1921 becomes 1920. A width of 1
    // becomes 0 and is refused below.
    const int w = s.width & ~1, h = s.height & ~1;
    if (w <= 0 || h <= 0 || s.fps <= 0 || w > 16384 || h > 16384)
        return Error{QStringLiteral("VideoWriter"), AVERROR(EINVAL),
                     QStringLiteral("Invalid video size %1 x %2 at %3 fps").arg(s.width).arg(s.height).arg(s.fps)};
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (s.codec != QLatin1String("h264"))
        return Error{QStringLiteral("VideoWriter"), AVERROR_ENCODER_NOT_FOUND, QStringLiteral("Unsupported codec %1").arg(s.codec)};
    if (!codec)
        return Error{QStringLiteral("VideoWriter"), AVERROR_ENCODER_NOT_FOUND, QStringLiteral("No H.264 encoder")};

    auto st = std::make_unique<State>();
    const QFileInfo info(path);
    st->path = info.absoluteFilePath();
    // Example: /videos/clip.mp4 gets /videos/.clip.mp4.<uuid>.part, in the same directory, so the
    // final rename stays within one file system.
    st->tmpPath = info.absolutePath() + QStringLiteral("/.") + info.fileName() + QLatin1Char('.')
        + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".part");
    const QByteArray tmp = QFile::encodeName(st->tmpPath);

    // The MP4 muxer is chosen by name, whatever the destination's extension.
    int r = avformat_alloc_output_context2(&st->fmt, nullptr, "mp4", tmp.constData());
    if (r < 0 || !st->fmt)
        return avError(r, QStringLiteral("Cannot create the file"));
    st->stream = avformat_new_stream(st->fmt, nullptr);
    st->enc = avcodec_alloc_context3(codec);
    st->frame = av_frame_alloc();
    st->pkt = av_packet_alloc();
    if (!st->stream || !st->enc || !st->frame || !st->pkt)
        return Error{QStringLiteral("VideoWriter"), AVERROR(ENOMEM), QStringLiteral("Out of memory")};

    AVCodecContext* c = st->enc;
    c->width = w;
    c->height = h;
    // With a 1/fps time base, a frame's pts is its frame index.
    c->time_base = AVRational{1, s.fps};
    c->framerate = AVRational{s.fps, 1};
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->thread_count = std::max(0, s.threads);
    // The default is two seconds of frames: 60 at 30 fps.
    c->gop_size = s.keyFrameInterval > 0 ? s.keyFrameInterval : 2 * s.fps;
    // Without B-frames, packets come out in the order the frames went in.
    if (!s.frameReordering)
        c->max_b_frames = 0;
    // Tagged BT.709 limited range, which matches the conversion appendBGRA sets up.
    c->color_primaries = AVCOL_PRI_BT709;
    c->color_trc = AVCOL_TRC_BT709;
    c->colorspace = AVCOL_SPC_BT709;
    c->color_range = AVCOL_RANGE_MPEG;
    // The MP4 muxer wants the codec headers in extradata rather than repeated in the stream.
    if (st->fmt->oformat->flags & AVFMT_GLOBALHEADER)
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "preset", s.preset.toUtf8().constData(), 0);
    av_dict_set(&opts, "profile", s.profile.toUtf8().constData(), 0);
    // A positive average bit rate takes precedence; otherwise quality is set by crf.
    if (s.averageBitRate > 0) {
        c->bit_rate = s.averageBitRate;
    } else {
        av_dict_set(&opts, "crf", QByteArray::number(s.crf).constData(), 0);
    }
    r = avcodec_open2(c, codec, &opts);
    av_dict_free(&opts);
    if (r < 0)
        return avError(r, QStringLiteral("Cannot start the encoder"));
    // The encoder must be open first, because its extradata exists only after avcodec_open2.
    r = avcodec_parameters_from_context(st->stream->codecpar, c);
    if (r < 0)
        return avError(r, QStringLiteral("Cannot start the encoder"));
    st->stream->time_base = c->time_base;
    st->stream->avg_frame_rate = c->framerate;

    // The file is made here, with its permission bits: FFmpeg's own would have the default ones
    // until the end. It opens the made file again and keeps its bits.
    const Result<int> made = createNewFile(st->tmpPath, s.permissions);
    if (!made.ok())
        return Error{QStringLiteral("VideoWriter"), AVERROR(made.error().code),
                     QStringLiteral("Cannot create the file: ") + made.error().description};
    ::close(made.value());
    r = avio_open(&st->fmt->pb, tmp.constData(), AVIO_FLAG_WRITE);
    if (r < 0)
        return avError(r, QStringLiteral("Cannot create the file"));
    AVDictionary* mux = nullptr;
    av_dict_set(&mux, "movflags", "+faststart", 0);
    r = avformat_write_header(st->fmt, &mux);
    av_dict_free(&mux);
    if (r < 0)
        return avError(r, QStringLiteral("Cannot write the file header"));

    st->frame->format = c->pix_fmt;
    st->frame->width = w;
    st->frame->height = h;
    // Allocated once and reused for every frame; appendPlanes makes it writable before each fill.
    r = av_frame_get_buffer(st->frame, 0);
    if (r < 0)
        return avError(r, QStringLiteral("Out of memory"));
    return std::unique_ptr<VideoWriter>(new VideoWriter(std::move(st)));
}

int VideoWriter::width() const { return d->enc->width; }
int VideoWriter::height() const { return d->enc->height; }
int64_t VideoWriter::framesWritten() const { return d->written; }
QString VideoWriter::temporaryPath() const { return d->tmpPath; }

Result<void> VideoWriter::appendPlanes(const PlaneFiller& fill, int64_t frameIndex)
{
    if (d->finished || d->failed)
        return Error{QStringLiteral("VideoWriter"), AVERROR(EINVAL), QStringLiteral("The writer is not writing")};
    // The encoder may still hold a reference to the previous frame's buffers; when it does, this
    // gives the frame fresh buffers, so filling cannot change a frame the encoder is still using.
    int r = av_frame_make_writable(d->frame);
    if (r < 0)
        return avError(r, QStringLiteral("Out of memory"));
    // Receives the Y, U and V plane pointers with their strides; U and V are half the width and
    // height.
    fill(d->frame->data[0], d->frame->linesize[0], d->frame->data[1], d->frame->linesize[1], d->frame->data[2],
         d->frame->linesize[2]);
    // The caller chooses the time. Example: index 90 at 30 fps is 3 seconds.
    d->frame->pts = frameIndex;
    auto res = d->drain(d->frame);
    if (!res.ok()) {
        // Once set, failed stays set, and later appends and finish are refused.
        d->failed = true;
        return res;
    }
    ++d->written;
    return {};
}

Result<void> VideoWriter::appendBGRA(const uint8_t* data, std::ptrdiff_t stride, int64_t frameIndex)
{
    const int w = width(), h = height();
    // The converter is created on the first BGRA frame at the encoder's size, so the data must be
    // width x height pixels.
    if (!d->sws) {
        d->sws = sws_getContext(w, h, AV_PIX_FMT_BGRA, w, h, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!d->sws)
            return Error{QStringLiteral("VideoWriter"), AVERROR(EINVAL), QStringLiteral("Cannot convert the frame")};
        const int* coef = sws_getCoefficients(SWS_CS_ITU709);
        int *inv, *tbl, srcRange, dstRange, bri, con, sat;
        sws_getColorspaceDetails(d->sws, &inv, &srcRange, &tbl, &dstRange, &bri, &con, &sat);
        // Full-range BGRA goes in and limited-range BT.709 comes out, as the stream is tagged.
        sws_setColorspaceDetails(d->sws, coef, 1, coef, 0, bri, con, sat);
    }
    return appendPlanes([&](uint8_t* y, int ys, uint8_t* u, int us, uint8_t* v, int vs) {
        uint8_t* dst[4] = {y, u, v, nullptr};
        int dstStride[4] = {ys, us, vs, 0};
        const uint8_t* src[4] = {data, nullptr, nullptr, nullptr};
        int srcStride[4] = {int(stride), 0, 0, 0};
        sws_scale(d->sws, src, srcStride, 0, h, dst, dstStride);
    }, frameIndex);
}

Result<void> VideoWriter::finish()
{
    // A second finish after success does nothing.
    if (d->finished)
        return {};
    if (d->failed)
        return Error{QStringLiteral("VideoWriter"), AVERROR(EINVAL), QStringLiteral("The writer failed earlier")};
    auto res = d->drain(nullptr);
    if (!res.ok()) {
        d->failed = true;
        return res;
    }
    int r = av_write_trailer(d->fmt);
    // The output is closed even when the trailer failed, so no handle is left open.
    avio_closep(&d->fmt->pb);
    if (r < 0) {
        d->failed = true;
        return avError(r, QStringLiteral("Cannot complete the file"));
    }
    // rename(2) replaces an existing destination in one step.
    if (std::rename(QFile::encodeName(d->tmpPath).constData(), QFile::encodeName(d->path).constData()) != 0) {
        d->failed = true;
        // errno still holds the rename's error here.
        return Error{QStringLiteral("VideoWriter"), AVERROR(errno),
                     QStringLiteral("Cannot move the finished file to %1").arg(d->path)};
    }
    d->finished = true;
    return {};
}

void VideoWriter::cancel()
{
    if (d->finished)
        return;
    if (d->fmt && d->fmt->pb)
        avio_closep(&d->fmt->pb);
    QFile::remove(d->tmpPath);
    d->failed = true;
}
