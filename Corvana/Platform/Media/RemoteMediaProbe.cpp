/*
 * Opens an http or https media address with libavformat and returns the upright picture size of
 * its best video stream. A wall-clock deadline kept on the stack is polled by FFmpeg through the
 * interrupt callback, while rw_timeout bounds each silent read. Once the input is open, the Closer
 * frees it on every return.
 */
#include "RemoteMediaProbe.h"

#include "FFmpegSupport.h"

#include <QElapsedTimer>

#include <cmath>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

namespace RemoteMediaProbe {

Result<QSize> videoSize(const QUrl& url, int timeoutMs)
{
    const QString domain = QStringLiteral("RemoteMediaProbe");
    const QString scheme = url.scheme().toLower();
    // The scheme is lowercased first, so "HTTPS" passes; nothing is opened before this check.
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return Error{domain, AVERROR(EINVAL), QStringLiteral("Only http and https addresses are probed")};
    FFmpegSupport::quietLibraries();

    struct Deadline {
        QElapsedTimer clock;
        qint64 limitMs;
    } deadline{{}, timeoutMs};
    deadline.clock.start();

    AVFormatContext* fmt = avformat_alloc_context();
    if (!fmt)
        return Error{domain, AVERROR(ENOMEM), QStringLiteral("Out of memory")};
    // A captureless lambda converts to the plain function pointer FFmpeg expects; returning 1
    // aborts the blocking operation in progress.
    fmt->interrupt_callback.callback = [](void* opaque) -> int {
        const auto* d = static_cast<const Deadline*>(opaque);
        return d->clock.elapsed() > d->limitMs ? 1 : 0;
    };
    // deadline must outlive fmt, and it does: the Closer is declared after it, so it is destroyed
    // first.
    fmt->interrupt_callback.opaque = &deadline;

    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "protocol_whitelist", protocolWhitelist, 0);
    // rw_timeout takes microseconds, so the default 15000 ms becomes 15000000.
    av_dict_set(&opts, "rw_timeout", QByteArray::number(qint64(timeoutMs) * 1000).constData(), 0);
    // With reconnecting off, a dropped connection ends the probe.
    av_dict_set(&opts, "reconnect", "0", 0);
    const QByteArray address = url.toEncoded();
    int r = avformat_open_input(&fmt, address.constData(), nullptr, &opts); // frees fmt on failure
    av_dict_free(&opts);
    if (r < 0)
        return FFmpegSupport::error(domain, r, QStringLiteral("Cannot open %1").arg(url.toDisplayString()));
    struct Closer {
        AVFormatContext** f;
        ~Closer() { avformat_close_input(f); }
    } closer{&fmt};
    r = avformat_find_stream_info(fmt, nullptr);
    if (r < 0)
        return FFmpegSupport::error(domain, r, QStringLiteral("Cannot read %1").arg(url.toDisplayString()));
    r = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (r < 0)
        return FFmpegSupport::error(domain, r, QStringLiteral("No video in %1").arg(url.toDisplayString()));
    const AVStream* stream = fmt->streams[r];
    int width = stream->codecpar->width, height = stream->codecpar->height;
    // A stream whose size is unknown is reported as an error, never as a 0 x 0 size.
    if (width <= 0 || height <= 0)
        return Error{domain, AVERROR_INVALIDDATA, QStringLiteral("No picture size in %1").arg(url.toDisplayString())};
    if (const uint8_t* m = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr)) {
        const double angle = av_display_rotation_get(reinterpret_cast<const int32_t*>(m));
        if (std::lround(angle / 90.0) % 2 != 0)
            std::swap(width, height);
    }
    return QSize(width, height);
}

}
