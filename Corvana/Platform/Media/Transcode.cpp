/*
 * Converts a local video file to MP4. An H.264 stream is remuxed packet by packet without
 * decoding; any other decodable stream is decoded by VideoReader and re-encoded by VideoWriter.
 * planFor reports which path a file would take, or that it cannot be used. Remuxing writes to a
 * hidden .part file beside the destination and renames it only after the trailer is written,
 * removing it on any failure. Progress gets fractions from 0 to 1 and cancels by returning false.
 */
#include "Transcode.h"

#include "VideoReader.h"
#include "VideoWriter.h"
#include "Platform/DirectoryHandle.h"
#include "Platform/Image/ParallelRows.h"

#include <QFile>
#include <QFileInfo>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

#include <algorithm>
#include <cmath>
#include <memory>
#include <unistd.h>

namespace Transcode {
namespace {
// avformat_close_input frees the context and nulls only the local copy of the pointer.
struct InputDeleter {
    void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
using Input = std::unique_ptr<AVFormatContext, InputDeleter>;

Error exportError(const QString& description = {})
{
    return Error{QStringLiteral("export"), 1, description};
}

// Works like exportError but appends FFmpeg's text for code; the error keeps 1 as its code, not
// the FFmpeg one.
Error avError(int code, const QString& what)
{
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    return Error{QStringLiteral("export"), 1, what + QStringLiteral(": ") + QString::fromUtf8(buf)};
}

Input openInput(const QString& path)
{
    AVFormatContext* fmt = nullptr;
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "protocol_whitelist", "file", 0);
    const QByteArray name = QFile::encodeName(path);
    const int r = avformat_open_input(&fmt, name.constData(), nullptr, &opts);
    av_dict_free(&opts);
    if (r < 0)
        return nullptr;
    Input input(fmt);
    if (avformat_find_stream_info(fmt, nullptr) < 0)
        return nullptr;
    return input;
}

// Still-image readers name themselves "image2", "png_pipe", "jpeg_pipe" ...
bool isImageFormat(const AVInputFormat* format)
{
    const QByteArray name = format ? QByteArray(format->name) : QByteArray();
    return name.contains("image2") || name.endsWith("_pipe");
}

// Picks the first video stream with a positive width and height that is not an attached cover
// picture; -1 when there is none.
int videoStreamIndex(AVFormatContext* fmt)
{
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVStream* s = fmt->streams[i];
        if (s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(s->disposition & AV_DISPOSITION_ATTACHED_PIC)
            && s->codecpar->width > 0 && s->codecpar->height > 0)
            return int(i);
    }
    return -1;
}

// Audio in these codecs is copied into the MP4 unchanged; any other audio is dropped, not
// converted.
bool mp4FriendlyAudio(AVCodecID id)
{
    return id == AV_CODEC_ID_AAC || id == AV_CODEC_ID_MP3 || id == AV_CODEC_ID_ALAC;
}

// For example, /a/b/clip.mp4 gives /a/b/.clip.mp4.part, which sits in the destination's own
// directory, so the final move is a rename within it.
QString temporaryBeside(const QString& destination)
{
    const QFileInfo info(destination);
    return info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".part");
}

Result<void> moveIntoPlace(const QString& temporary, const QString& destination)
{
    // The destination is removed first; if the rename then fails, the temporary file is removed
    // too, so neither file remains.
    QFile::remove(destination);
    if (!QFile::rename(temporary, destination)) {
        QFile::remove(temporary);
        return exportError(QStringLiteral("Cannot move the converted file into place"));
    }
    return {};
}

Result<void> remux(AVFormatContext* in, int videoIndex, const QString& destination, const Progress& progress,
                   std::optional<mode_t> permissions)
{
    const QString temporary = temporaryBeside(destination);
    const QByteArray tempName = QFile::encodeName(temporary);
    AVFormatContext* out = nullptr;
    int r = avformat_alloc_output_context2(&out, nullptr, "mp4", tempName.constData());
    if (r < 0 || !out)
        return avError(r, QStringLiteral("Cannot create the MP4"));
    // Closes the output file if it was opened and frees the context on every return from here on.
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> guard(out, [](AVFormatContext* f) {
        if (f->pb)
            avio_closep(&f->pb);
        avformat_free_context(f);
    });

    // map[i] is the output index of input stream i, or -1 when that stream is dropped.
    std::vector<int> map(in->nb_streams, -1);
    int audioTaken = 0;
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        AVStream* src = in->streams[i];
        const bool isVideo = int(i) == videoIndex;
        // Only the first MP4-friendly audio stream is kept; audioTaken turns away any later one.
        const bool isAudio = src->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && mp4FriendlyAudio(src->codecpar->codec_id)
            && audioTaken == 0;
        if (!isVideo && !isAudio)
            continue;
        AVStream* dst = avformat_new_stream(out, nullptr);
        if (!dst || avcodec_parameters_copy(dst->codecpar, src->codecpar) < 0)
            return exportError(QStringLiteral("Cannot copy the stream"));
        // A zero tag lets the MP4 muxer choose its own codec tag instead of keeping the source
        // container's.
        dst->codecpar->codec_tag = 0;
        // The source time base is only a request: writing the header may change it, which is why
        // packets are rescaled to the output stream's final time base.
        dst->time_base = src->time_base;
        // Rotation and other display hints travel as side data.
        for (int k = 0; k < src->nb_side_data; ++k) {
            const AVPacketSideData& sd = src->side_data[k];
            uint8_t* copy = av_stream_new_side_data(dst, sd.type, sd.size);
            if (copy)
                memcpy(copy, sd.data, sd.size);
        }
        map[i] = dst->index;
        audioTaken += isAudio ? 1 : 0;
    }
    // The file is made here, with its permission bits (one a killed run left goes first): FFmpeg's
    // own would have the default ones. It opens the made file again and keeps its bits.
    QFile::remove(temporary);
    const Result<int> made = createNewFile(temporary, permissions);
    if (!made.ok())
        return exportError(QStringLiteral("Cannot write the MP4: ") + made.error().description);
    ::close(made.value());
    if ((r = avio_open(&out->pb, tempName.constData(), AVIO_FLAG_WRITE)) < 0) {
        QFile::remove(temporary);
        return avError(r, QStringLiteral("Cannot write the MP4"));
    }
    AVDictionary* opts = nullptr;
    // faststart puts the index at the front of the file when the trailer is written, so playback
    // can start before the whole file is read.
    av_dict_set(&opts, "movflags", "+faststart", 0);
    r = avformat_write_header(out, &opts);
    av_dict_free(&opts);
    if (r < 0) {
        QFile::remove(temporary);
        return avError(r, QStringLiteral("Cannot write the MP4"));
    }
    const double duration = in->duration > 0 ? double(in->duration) / AV_TIME_BASE : 0;
    AVPacket* pkt = av_packet_alloc();
    int64_t videoPackets = 0;
    Result<void> result;
    while ((r = av_read_frame(in, pkt)) >= 0) {
        // A packet from a stream that appeared after the map was built falls outside it and is
        // dropped like any unmapped one.
        const int target = pkt->stream_index < int(map.size()) ? map[size_t(pkt->stream_index)] : -1;
        if (target < 0) {
            av_packet_unref(pkt);
            continue;
        }
        AVStream* src = in->streams[pkt->stream_index];
        if (pkt->stream_index == videoIndex) {
            ++videoPackets;
            if (progress && duration > 0 && pkt->pts != AV_NOPTS_VALUE) {
                // For example, a pts of 90000 in a 1/90000 time base is 1 s, which in a 4 s file
                // reports 0.25.
                const double t = double(pkt->pts) * av_q2d(src->time_base);
                if (!progress(std::clamp(t / duration, 0.0, 1.0))) {
                    result = exportError(QStringLiteral("cancelled"));
                    av_packet_unref(pkt);
                    break;
                }
            }
        }
        av_packet_rescale_ts(pkt, src->time_base, out->streams[target]->time_base);
        pkt->stream_index = target;
        pkt->pos = -1;
        // The muxer takes over the packet's data and leaves pkt blank for the next read.
        if ((r = av_interleaved_write_frame(out, pkt)) < 0) {
            result = avError(r, QStringLiteral("Cannot write the MP4"));
            break;
        }
    }
    av_packet_free(&pkt);
    // Reading stops at the end of the file or on any read error; either way, a file that yielded
    // no video packet fails here.
    if (result.ok() && videoPackets == 0)
        result = exportError(QStringLiteral("The file holds no video frames"));
    if (result.ok() && (r = av_write_trailer(out)) < 0)
        result = avError(r, QStringLiteral("Cannot finish the MP4"));
    // The output is closed before the rename or the removal, so the file is complete and no longer
    // held open.
    guard.reset();
    if (!result.ok()) {
        QFile::remove(temporary);
        return result;
    }
    return moveIntoPlace(temporary, destination);
}

Result<void> reencode(const QString& source, const QString& destination, const Progress& progress,
                      std::optional<mode_t> permissions)
{
    auto opened = VideoReader::open(source);
    if (!opened.ok())
        return opened.error();
    VideoReader& reader = *opened.value();
    const double rate = reader.frameRate();
    // For example, 29.97 rounds to 30 and 240 is clamped to 120; an unknown, zero or non-finite
    // rate gives 30.
    const int fps = rate > 0 && std::isfinite(rate) ? int(std::clamp(std::lround(rate), 1L, 120L)) : 30;
    // As a GIF's: the whole machine alone, a share beside other renders and imports.
    const ParallelRows::EncoderShare share;
    VideoWriterSettings settings;
    settings.threads = ParallelRows::importEncoderThreads(share);
    settings.width = std::max(2, reader.width());
    settings.height = std::max(2, reader.height());
    settings.fps = fps;
    settings.crf = 18; // the highest-quality export: visually lossless
    settings.permissions = permissions;
    auto created = VideoWriter::create(destination, settings);
    if (!created.ok())
        return created.error();
    VideoWriter& writer = *created.value();
    const double duration = reader.duration();
    int64_t last = -1;
    for (;;) {
        double t = 0;
        auto frame = reader.nextFrame(&t);
        if (!frame.ok()) {
            // The end of the file ends the loop; any other read error cancels the writer and is
            // returned.
            if (frame.error().code == AVERROR_EOF)
                break;
            writer.cancel();
            return frame.error();
        }
        QImage image = frame.value().convertToFormat(QImage::Format_ARGB32);
        // A frame smaller than the writer in either direction is stretched to the writer's size,
        // ignoring its aspect ratio; a frame that is not smaller is passed as it is.
        if (image.width() < writer.width() || image.height() < writer.height())
            image = image.scaled(writer.width(), writer.height());
        // The index comes from the timestamp at the chosen rate but is always at least one past
        // the last. At 30 fps, t = 1.0 s gives 30, and a second frame also at 1.0 s gives 31.
        const int64_t index = std::max<int64_t>(last + 1, std::llround(t * fps));
        auto appended = writer.appendBGRA(image.constBits(), image.bytesPerLine(), index);
        if (!appended.ok()) {
            writer.cancel();
            return appended.error();
        }
        last = index;
        if (progress && duration > 0 && !progress(std::clamp(t / duration, 0.0, 1.0))) {
            writer.cancel();
            return exportError(QStringLiteral("cancelled"));
        }
    }
    if (last < 0) {
        writer.cancel();
        return exportError(QStringLiteral("The file holds no video frames"));
    }
    return writer.finish();
}
}

Plan planFor(const QString& source)
{
    Input input = openInput(source);
    // Still images count as unusable even when FFmpeg can open them.
    if (!input || isImageFormat(input->iformat))
        return Plan::Unusable;
    const int index = videoStreamIndex(input.get());
    if (index < 0)
        return Plan::Unusable;
    const AVCodecID codec = input->streams[index]->codecpar->codec_id;
    // H.264 packets are copied as they are. Any other codec is re-encoded when this FFmpeg has a
    // decoder for it; otherwise the file is Opaque.
    if (codec == AV_CODEC_ID_H264)
        return Plan::Remux;
    return avcodec_find_decoder(codec) ? Plan::Reencode : Plan::Opaque;
}

Result<void> exportToMp4(const QString& source, const QString& destination, const Progress& progress,
                         std::optional<mode_t> permissions)
{
    Input input = openInput(source);
    if (!input || isImageFormat(input->iformat))
        return exportError(QStringLiteral("Not a video file"));
    const int index = videoStreamIndex(input.get());
    if (index < 0)
        return exportError(QStringLiteral("Not a video file"));
    if (input->streams[index]->codecpar->codec_id == AV_CODEC_ID_H264)
        return remux(input.get(), index, destination, progress, permissions);
    // The input is closed before reencode opens the source again through VideoReader.
    input.reset();
    return reencode(source, destination, progress, permissions);
}
}
