/*
 * Decides whether a video can be played as it is and, when it cannot, makes an MP4 copy in the
 * background and hands callers the copy's URL. Container headers are read through libavformat from
 * local files only, to check the codec and to size decoder threads. convert reads frames with
 * VideoReader and writes them with VideoWriter on the global thread pool, reporting back through a
 * queued call. preparePlayableURL keeps main-thread tables of finished copies by source path and
 * of callers waiting on each destination.
 */
#include "PlayableVideo.h"

#include <QFileInfo>

#include "Platform/DirectoryHandle.h"
#include "Platform/Media/VideoReader.h"
#include "Platform/Media/VideoWriter.h"
#include "Utilities/AppLog.h"
#include "Utilities/ApplicationSupport.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QHash>

#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <cmath>

extern "C" {
#include <libavformat/avformat.h>
}

namespace PlayableVideo {
namespace {
// Opens a local file only (no network or other protocols), reading its container's headers: MP4
// and MOV name their streams' codecs there, no frame needs decoding to learn them.
AVFormatContext* openLocal(const QString& path)
{
    AVFormatContext* fmt = nullptr;
    AVDictionary* options = nullptr;
    // Restricting protocols to "file" stops the opener from following network or other URLs, even
    // ones named inside the container.
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    const int rc = avformat_open_input(&fmt, QFileInfo(path).absoluteFilePath().toUtf8().constData(), nullptr, &options);
    av_dict_free(&options);
    return rc < 0 ? nullptr : fmt;
}
}

bool isDirectlyPlayable(const QString& path)
{
    // Asked on every start, before the video plays: only the headers are read.
    AVFormatContext* fmt = openLocal(path);
    if (!fmt)
        return false;
    // The container's own choice of main video stream; a negative index means there is none, and
    // the file is reported as not playable.
    const int index = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    bool ok = false;
    if (index >= 0) {
        const AVCodecID id = fmt->streams[index]->codecpar->codec_id;
        ok = id == AV_CODEC_ID_H264 || id == AV_CODEC_ID_HEVC || id == AV_CODEC_ID_MPEG4;
    }
    avformat_close_input(&fmt);
    return ok;
}

int decoderThreads(const QString& path)
{
    AVFormatContext* fmt = openLocal(path);
    // 0 is returned when the file cannot be opened or has no video stream.
    if (!fmt)
        return 0;
    const int index = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    int threads = 0;
    if (index >= 0) {
        const AVStream* stream = fmt->streams[index];
        // A missing or invalid average rate counts as 30 frames a second.
        const double fps = stream->avg_frame_rate.num > 0 && stream->avg_frame_rate.den > 0 ? av_q2d(stream->avg_frame_rate) : 30.0;
        const double pixelRate = double(stream->codecpar->width) * stream->codecpar->height * std::clamp(fps, 1.0, 240.0);
        const int cores = std::max(1, QThread::idealThreadCount());
        // Threads are twice the pixel rate over 1080p at 30: 1080p30 gives 2, and 4K at 60 gives
        // 16, capped at one more than the core count, so 9 on eight cores.
        threads = std::clamp(int(std::ceil(2.0 * pixelRate / (1920.0 * 1080.0 * 30.0))), 2, std::min(16, cores + 1));
    }
    avformat_close_input(&fmt);
    return threads;
}

QImage frameAt(const QString& path, double seconds)
{
    auto frame = VideoReader::stillFrame(path, seconds);
    // An empty image means the frame could not be read.
    return frame.ok() ? frame.value() : QImage();
}

QImage firstPicture(const QString& path)
{
    auto picture = VideoReader::firstPicture(path);
    if (!picture.ok())
        AppLog::wallpaper.info("no first picture of %{public}s: %{public}s", path, picture.error().description);
    return picture.ok() ? picture.value() : QImage();
}

void convert(const QString& source, const QString& destination, QObject* context,
             std::function<void(bool ok, QString error)> done)
{
    // The QPointer tells, on the receiving side, whether the context was deleted while the
    // conversion ran.
    QPointer<QObject> receiver(context);
    QThreadPool::globalInstance()->start([source, destination, receiver, done = std::move(done)] {
        const auto finish = [&](bool ok, const QString& error) {
            QMetaObject::invokeMethod(receiver.data(), [receiver, done, ok, error] {
                // Checked again when the queued call runs, since the receiver can be deleted after
                // it was queued.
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
        // Frame rates are rounded to whole numbers; an unknown rate gives 30.
        settings.fps = in.frameRate() > 0 ? qRound(in.frameRate()) : 30;
        // The copy is as private as the video it plays, from its creation.
        settings.permissions = copyPermissionsOf(source);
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
            // The index never goes back or repeats: at 30 fps, frames at 0 s and 0.01 s both round
            // to 0, so the second is written at 1.
            const int64_t at = std::max(index, int64_t(std::llround(seconds * settings.fps)));
            if (auto appended = out.appendBGRA(bgra.constBits(), bgra.bytesPerLine(), at); !appended.ok()) {
                // A failed append cancels the writer before the error is reported.
                out.cancel();
                return finish(false, appended.error().description);
            }
            index = at + 1;
        }
        // A source that gave no frames at all produces no copy.
        if (index == 0) {
            out.cancel();
            return finish(false, QStringLiteral("no video frames"));
        }
        const auto finished = out.finish();
        finish(finished.ok(), finished.ok() ? QString() : finished.error().description);
    });
}

namespace {
QString standardizedPath(const QUrl& url)
{
    // Local paths are made absolute and cleaned, so different spellings of one file share one key;
    // other URLs are keyed by their text.
    return url.isLocalFile() ? QDir::cleanPath(QFileInfo(url.toLocalFile()).absoluteFilePath()) : url.toString();
}

// The copies made in this run, by source, and the callers waiting for a copy, by copy.
struct Preparations {
    QHash<QString, QUrl> prepared;
    QHash<QString, QList<std::function<void(QUrl)>>> waiting;
};

Preparations& preparations()
{
    // Allocated once and never deleted, so it is still there for callbacks that arrive while the
    // program shuts down.
    static Preparations* state = new Preparations; // main thread only, lives as long as the process
    return *state;
}
}

bool isLocallyPlayableMP4(const QUrl& url)
{
    if (!url.isLocalFile())
        return false;
    const QFileInfo info(url.toLocalFile());
    const QString ext = info.suffix().toLower();
    if ((ext != QLatin1String("mp4") && ext != QLatin1String("mov") && ext != QLatin1String("m4v")) || !info.isFile())
        return false;
    return isDirectlyPlayable(info.absoluteFilePath());
}

// The original URL is returned when no copy has been made for it in this run.
QUrl preparedURL(const QUrl& url) { return preparations().prepared.value(standardizedPath(url), url); }

void preparePlayableURL(const QUrl& url, std::function<void(QUrl)> done)
{
    Preparations& state = preparations();
    const QString key = standardizedPath(url);
    // A recorded copy is reused only while its file still exists; otherwise the source is checked
    // and converted again.
    if (state.prepared.contains(key) && QFileInfo::exists(state.prepared.value(key).toLocalFile())) {
        done(state.prepared.value(key));
        return;
    }
    if (isLocallyPlayableMP4(url)) {
        done(url);
        return;
    }
    // A missing or non-local source is handed back as it is, so the caller still gets an answer.
    if (!url.isLocalFile() || !QFileInfo::exists(url.toLocalFile())) {
        AppLog::wallpaper.error("preparePlayableURL: file missing %{public}s", QFileInfo(url.path()).fileName());
        done(url);
        return;
    }
    const QFileInfo source(url.toLocalFile());
    const auto base = applicationSupportBaseURL();
    // Without an application support folder, the copy goes next to the source.
    const QString folder = base ? base->toLocalFile() + QStringLiteral("/Wallpapers") : source.absolutePath();
    // The copy's name carries a hash of the source path, so two sources with the same base name
    // never share (and overwrite) one copy.
    const QString hash = QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex().left(8));
    const QString destination = folder + QStringLiteral("/playable_") + source.completeBaseName() + QLatin1Char('_')
        + hash + QStringLiteral(".mp4");
    auto& waiting = state.waiting[destination];
    waiting.append(std::move(done));
    // Only the first caller for a destination starts the conversion; later ones are added to the
    // same list and answered with it.
    if (waiting.size() > 1)
        return; // one conversion per destination; later callers wait for it
    QDir().mkpath(folder);
    AppLog::wallpaper.info("preparePlayableURL: transcoding to mp4 for compatibility src=%{public}s", source.fileName());
    // The application object is the context, so the result is handled on the main thread, where
    // the tables are kept.
    convert(url.toLocalFile(), destination, QCoreApplication::instance(), [key, url, destination](bool ok, const QString& error) {
        Preparations& state = preparations();
        QUrl result = url;
        // Only a successful conversion whose file exists is recorded; after a failure each waiter
        // gets the original URL and a later call tries again.
        if (ok && QFileInfo::exists(destination)) {
            result = QUrl::fromLocalFile(destination);
            state.prepared.insert(key, result);
            AppLog::wallpaper.info("preparePlayableURL: transcode complete -> %{public}s", QFileInfo(destination).fileName());
        } else {
            AppLog::wallpaper.error("preparePlayableURL: transcode failed status=%s error=%{public}s", "failed", error);
        }
        // The list is taken out before the callbacks run, so a callback that asks again starts a
        // new preparation instead of joining a finished one.
        const auto callbacks = state.waiting.take(destination);
        for (const auto& callback : callbacks)
            callback(result);
    });
}
}
