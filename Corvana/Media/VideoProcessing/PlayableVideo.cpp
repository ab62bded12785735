#include "PlayableVideo.h"

#include <QFileInfo>

#include "Platform/Media/VideoReader.h"
#include "Platform/Media/VideoWriter.h"

#include <QPointer>
#include <QThreadPool>
#include <cmath>

extern "C" {
#include <libavformat/avformat.h>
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
    auto frame = VideoReader::stillFrame(path, seconds);
    return frame.ok() ? frame.value() : QImage();
}

void convert(const QString& source, const QString& destination, QObject* context,
             std::function<void(bool ok, QString error)> done)
{
    QPointer<QObject> receiver(context);
    QThreadPool::globalInstance()->start([source, destination, receiver, done = std::move(done)] {
        const auto finish = [&](bool ok, const QString& error) {
            QMetaObject::invokeMethod(receiver.data(), [receiver, done, ok, error] {
                if (receiver)
                    done(ok, error);
            }, Qt::QueuedConnection);
        };
        auto reader = VideoReader::open(source);
        if (!reader.ok())
            return finish(false, reader.error().description);
        VideoReader& in = *reader.value();
        VideoWriterSettings settings;
        settings.width = in.width();
        settings.height = in.height();
        settings.fps = in.frameRate() > 0 ? qRound(in.frameRate()) : 30;
        auto writer = VideoWriter::create(destination, settings);
        if (!writer.ok())
            return finish(false, writer.error().description);
        VideoWriter& out = *writer.value();
        int64_t index = 0;
        for (;;) {
            double seconds = 0;
            auto frame = in.nextFrame(&seconds);
            if (!frame.ok())
                break;
            const QImage bgra = frame.value().convertToFormat(QImage::Format_ARGB32);
            const int64_t at = std::max(index, int64_t(std::llround(seconds * settings.fps)));
            if (auto appended = out.appendBGRA(bgra.constBits(), bgra.bytesPerLine(), at); !appended.ok()) {
                out.cancel();
                return finish(false, appended.error().description);
            }
            index = at + 1;
        }
        if (index == 0) {
            out.cancel();
            return finish(false, QStringLiteral("no video frames"));
        }
        const auto finished = out.finish();
        finish(finished.ok(), finished.ok() ? QString() : finished.error().description);
    });
}
}
