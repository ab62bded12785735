#include "MediaImport.h"

#include "Platform/DirectoryHandle.h"
#include "Platform/Image/ImageImport.h"
#include "Platform/Image/ParallelRows.h"
#include "Platform/Media/GifDecoder.h"
#include "Platform/Media/GifTiming.h"
#include "Platform/Media/Transcode.h"
#include "Platform/Media/VideoReader.h"
#include "Platform/Media/VideoWriter.h"
#include "Services/LibraryFiles.h"
#include "Utilities/AppLog.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <unistd.h>

namespace MediaImport {
namespace {
Error gifError(int code, const QString& description = {})
{
    return Error{QStringLiteral("gif"), code, description};
}

Error fileError(const QFile& file)
{
    return Error{QStringLiteral("NSCocoaErrorDomain"), 512, file.errorString()};
}

// An import's source, opened through openRegularFile and held while the import reads it. Anything
// but a regular file (a named pipe or a link to one, a device, a folder named like media) is
// refused at once with "Not a regular file: <path>": an open of it would wait for a writer that may
// never come, holding the import and the program's end with it. After that check everything reads
// the descriptor, never the name again, so a file swapped for a pipe meanwhile is never opened. A
// source that can't be opened at all (gone, unreadable) is left to the import's usual error for it.
class Source {
public:
    explicit Source(QString path) : m_path(std::move(path))
    {
        const Result<int> opened = openRegularFile(m_path);
        if (opened.ok())
            m_fd = opened.value();
        else if (opened.error().code == EINVAL)
            m_refused = opened.error();
    }
    ~Source()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    const std::optional<Error>& refused() const { return m_refused; }

    // The name a copy, a probe or a decoder opens: the held file's own, through its descriptor.
    // A source that could not be opened goes by its name, so that they fail with its own error.
    QString readablePath() const { return m_fd >= 0 ? descriptorPath(m_fd) : m_path; }

    // Converts the source to PNG at `destination`, read from the held descriptor; the PNG has the
    // source's permission bits less the umask from its creation.
    std::optional<ImageImport::ConvertFailure> convertToPng(const QString& lowerExtension, const QString& destination) const
    {
        if (m_fd < 0)
            return ImageImport::ConvertFailure::Unsupported;
        return ImageImport::convertToPng(m_fd, lowerExtension, destination);
    }

    // The permission bits of every file the import writes for the source (its copy, its
    // preview), each from its creation: the source's own less the umask, so a private file is
    // private in the library from the first moment. None for a source that could not be opened.
    std::optional<mode_t> copyPermissions() const
    {
        return m_fd >= 0 ? std::optional<mode_t>(::copyPermissions(m_fd)) : std::nullopt;
    }

    // Opens `file` (named as the source) for reading on the held descriptor. A source that could
    // not be opened is opened by its name, so that the import fails with the file's own error.
    bool open(QFile& file) const
    {
        return m_fd >= 0 ? file.open(m_fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle) : file.open(QIODevice::ReadOnly);
    }

    // Copies the whole source to `destination` (a new file) from the held descriptor. A source
    // that could not be opened is copied by its name, so that the import fails with the copy's own
    // error.
    Result<void> copyTo(const QString& destination) const
    {
        if (m_fd < 0) {
            QFile file(m_path);
            return file.copy(destination) ? Result<void>{} : Result<void>{fileError(file)};
        }
        if (const Result<void> copied = copyFileContents(m_fd, destination); !copied.ok())
            return Error{QStringLiteral("NSCocoaErrorDomain"), 512, copied.error().description};
        return {};
    }

private:
    QString m_path;
    int m_fd = -1;
    std::optional<Error> m_refused;
};

Error refusedImport(const Error& refused)
{
    AppLog::wallpaper.error("import refused: %{public}s", refused.description);
    return refused;
}

// Removes what a failed import wrote.
struct Cleanup {
    QStringList paths;
    bool keep = false;
    ~Cleanup()
    {
        if (!keep)
            for (const QString& p : paths)
                QFile::remove(p);
    }
};

std::optional<qint64> fileSizeOf(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() ? std::optional<qint64>(info.size()) : std::nullopt;
}

// The first frame of `reader` (a fresh one, on `video`) obtained at `times`, as makeVideoThumbnail.
QImage thumbnailFrom(VideoReader& reader, const QString& video, const std::vector<double>& times, int maxWidth = 640,
                     int maxHeight = 640);

// Preview, dimensions and size of a finished video file; the preview gets `permissions`.
void finishVideo(ImportedMedia& media, const QString& folder, std::optional<mode_t> permissions)
{
    const QString preview = LibraryFiles::previewLocation(folder, media.destination);
    // One reader, on one decoder thread, gives the size, the duration and the preview's picture.
    QImage frame;
    if (auto reader = VideoReader::open(media.destination, 1); reader.ok()) {
        VideoReader& r = *reader.value();
        media.width = r.width();
        media.height = r.height();
        frame = thumbnailFrom(r, media.destination,
                              importProbeTimes(r.duration() > 0 ? std::optional<double>(r.duration()) : std::nullopt));
    }
    if (!frame.isNull() && ImageImport::writePreviewPng(frame, preview, permissions)) {
        media.preview = preview;
        AppLog::wallpaper.info("video thumbnail generated url=%{public}s", QFileInfo(preview).fileName());
    } else {
        AppLog::wallpaper.error("video thumbnail generation failed for all time candidates url=%{public}s",
                                QFileInfo(media.destination).fileName());
    }
    media.fileSize = fileSizeOf(media.destination);
    media.fileType = QStringLiteral("mp4");
}

QString newVideoDestination(const QString& folder)
{
    return folder + QStringLiteral("/video_") + LibraryFiles::newUuidText() + QStringLiteral(".mp4");
}
}

Error managerError(int code)
{
    static const QHash<int, QString> messages{{100, QStringLiteral("No model context")},
                                              {101, QStringLiteral("Unsupported video format")},
                                              {102, QStringLiteral("Failed to convert image to PNG")},
                                              {103, QStringLiteral("Unsupported image format")}};
    return Error{QStringLiteral("WallpaperManager"), code, messages.value(code)};
}

GifKind probeGif(const QString& path)
{
    const Source source(path);
    QFile file(path);
    if (source.refused() || !source.open(file))
        return GifKind::Invalid;
    QSize tooLarge;
    const auto decoder = GifDecoder::open(file.readAll(), maxGifCanvasPixels, &tooLarge);
    if (!decoder)
        return tooLarge.isValid() ? GifKind::TooLarge : GifKind::Invalid;
    return decoder->frameCount() < 2 ? GifKind::SingleFrame : GifKind::Animated;
}

std::vector<double> importProbeTimes(std::optional<double> duration)
{
    return LibraryFiles::previewProbeTimes(duration, {0.0, 0.5});
}

std::vector<double> repairProbeTimes(std::optional<double> duration)
{
    return LibraryFiles::previewProbeTimes(duration, {0.0, 0.25, 1.0});
}

Result<ImportedMedia> importGif(const QString& source, const QString& folder, const Progress& progress)
{
    const Source input(source);
    if (input.refused())
        return refusedImport(*input.refused());
    QFile file(source);
    if (!input.open(file))
        return fileError(file);
    QSize tooLarge;
    auto decoder = GifDecoder::open(file.readAll(), maxGifCanvasPixels, &tooLarge);
    if (!decoder && tooLarge.isValid()) {
        AppLog::wallpaper.error("gif refused: declares %ldx%ld pixels", tooLarge.width(), tooLarge.height());
        return gifError(2, QStringLiteral("The GIF is too large to import: it declares %1 × %2 pixels, and at most 4096 × 4096 "
                                          "(%3 megapixels) can be imported.")
                               .arg(tooLarge.width())
                               .arg(tooLarge.height())
                               .arg(double(maxGifCanvasPixels) / 1e6, 0, 'f', 1));
    }
    if (!decoder)
        return gifError(1, QStringLiteral("Invalid GIF"));
    const int n = decoder->frameCount();
    const QSize canvas = decoder->canvasSize();
    AppLog::wallpaper.info("gif transcode init frames=%ld canvas=%ldx%ld", n, canvas.width(), canvas.height());

    std::vector<int> delays;
    delays.reserve(size_t(n));
    for (int i = 0; i < n; ++i)
        delays.push_back(GifTiming::frameDelayMs(decoder->frame(i).delaySeconds));
    const GifTiming::Rates rates = GifTiming::rates(delays);
    AppLog::wallpaper.info("gif avg fps computed totalMs=%ld avgFPS=%ld hintFPS=%ld", rates.totalMs, rates.averageFps,
                           rates.hintFps);

    ImportedMedia media;
    media.destination = newVideoDestination(folder);
    Cleanup cleanup{{media.destination}};
    // The encoder takes the machine when the import runs alone, and shares it with the renders and
    // imports already at work; while it runs, a render started beside it leaves it its share.
    const ParallelRows::EncoderShare share;
    VideoWriterSettings settings;
    settings.threads = ParallelRows::importEncoderThreads(share);
    settings.width = canvas.width();
    settings.height = canvas.height();
    settings.fps = rates.hintFps;
    settings.averageBitRate = 4'000'000;
    settings.profile = QStringLiteral("high");
    settings.keyFrameInterval = 30;
    settings.frameReordering = false;
    settings.permissions = input.copyPermissions();
    auto created = VideoWriter::create(media.destination, settings);
    if (!created.ok())
        return gifError(2, created.error().description);
    VideoWriter& writer = *created.value();
    AppLog::wallpaper.info("gif transcode writer started");

    QImage target(writer.width(), writer.height(), QImage::Format_ARGB32);
    if (target.isNull())
        return gifError(2, QStringLiteral("The GIF is too large"));
    long long timeMs = 0;
    int64_t lastIndex = -1;
    for (int i = 0; i < n; ++i) {
        const QImage frame = decoder->nextFrame();
        if (frame.isNull())
            continue; // a frame that can't be decoded takes no time: the next one shows in its place
        // Transparent canvas pixels are stored as 0, black once alpha is dropped, so a frame of
        // the output's size goes to the encoder as it is.
        const QImage* picture = &frame;
        if (frame.size() != target.size()) {
            target.fill(Qt::black);
            QPainter painter(&target);
            painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
            painter.setRenderHint(QPainter::Antialiasing, false);
            const double s = std::min(double(target.width()) / frame.width(), double(target.height()) / frame.height());
            const int w = int(std::lround(s * frame.width()));
            const int h = int(std::lround(s * frame.height()));
            const int x = int(std::floor((target.width() - w) * 0.5));
            const int y = int(std::floor((target.height() - h) * 0.5));
            painter.drawImage(QRect(x, y, w, h), frame);
            picture = &target;
        }
        const int64_t index = std::max<int64_t>(lastIndex + 1, std::llround(double(timeMs) * rates.hintFps / 1000.0));
        if (auto appended = writer.appendBGRA(picture->constBits(), picture->bytesPerLine(), index); !appended.ok()) {
            writer.cancel();
            return appended.error();
        }
        lastIndex = index;
        timeMs += delays[size_t(i)];
        if (progress && !progress(double(i + 1) / n)) {
            writer.cancel();
            return gifError(4, QStringLiteral("cancelled"));
        }
    }
    if (lastIndex < 0) {
        writer.cancel();
        return gifError(4, QStringLiteral("No frame of the GIF could be decoded"));
    }
    if (auto finished = writer.finish(); !finished.ok())
        return finished.error();
    AppLog::wallpaper.info("gif transcode completed url=%{public}s", media.destination);
    cleanup.paths << LibraryFiles::previewLocation(folder, media.destination);
    finishVideo(media, folder, input.copyPermissions());
    cleanup.keep = true;
    return media;
}

Result<ImportedMedia> importVideo(const QString& source, const QString& folder, const Progress& progress)
{
    // Refused before anything opens it; FFmpeg and the copy read the file that was checked.
    const Source input(source);
    if (input.refused())
        return refusedImport(*input.refused());
    const QString readable = input.readablePath();
    // A file the library's media rule refuses is not converted.
    if (const auto look = lookAtMedia(readable, true); !look.ok()) {
        AppLog::wallpaper.error("video import rejected: %{public}s", look.error().description);
        return managerError(101);
    }
    ImportedMedia media;
    media.destination = newVideoDestination(folder);
    Cleanup cleanup{{media.destination, LibraryFiles::previewLocation(folder, media.destination)}};
    const Transcode::Plan plan = Transcode::planFor(readable);
    if (plan == Transcode::Plan::Remux || plan == Transcode::Plan::Reencode) {
        AppLog::wallpaper.info("video export begin preset=highestQuality src=%{public}s", QFileInfo(source).fileName());
        if (auto exported = Transcode::exportToMp4(readable, media.destination, progress, input.copyPermissions());
            !exported.ok()) {
            Error failure = exported.error();
            failure.description.replace(readable, source); // the user's file, not its descriptor
            AppLog::wallpaper.error("video export failed status=%s error=%{public}s", "failed", failure.description);
            return failure;
        }
        AppLog::wallpaper.info("video export completed url=%{public}s", QFileInfo(media.destination).fileName());
    } else if (plan == Transcode::Plan::Opaque && QFileInfo(source).suffix().toLower() == QLatin1String("mp4")
               && LibraryFiles::looksLikeIsoMedia(readable)) {
        // An MP4 we can read but not convert may still play as it is.
        AppLog::wallpaper.info("video export fallback: direct copy");
        if (auto copied = input.copyTo(media.destination); !copied.ok())
            return copied.error();
    } else {
        AppLog::wallpaper.error("video export unavailable and not mp4; throwing unsupported format");
        return managerError(101);
    }
    finishVideo(media, folder, input.copyPermissions());
    cleanup.keep = true;
    return media;
}

Result<ImportedMedia> importImage(const QString& source, const QString& folder)
{
    // Refused before anything opens it; the copy and the conversion read the file that was checked.
    const Source input(source);
    if (input.refused())
        return refusedImport(*input.refused());
    const QString ext = QFileInfo(source).suffix().toLower();
    const bool convert = ImageImport::isConvertedToPng(ext);
    ImportedMedia media;
    media.fileType = convert || ext.isEmpty() ? QStringLiteral("png") : ext;
    media.destination = folder + QStringLiteral("/image_") + LibraryFiles::newUuidText() + QLatin1Char('.') + media.fileType;
    const QString preview = LibraryFiles::previewLocation(folder, media.destination);
    Cleanup cleanup{{media.destination, preview}};
    if (convert) {
        AppLog::wallpaper.info("image conversion required srcExt=%{public}s -> png", ext);
        if (const auto failure = input.convertToPng(ext, media.destination)) {
            if (*failure == ImageImport::ConvertFailure::Unsupported) {
                AppLog::wallpaper.error("image conversion failed unsupported format");
                return managerError(103);
            }
            AppLog::wallpaper.error("image conversion failed at finalize");
            return managerError(102);
        }
    } else {
        AppLog::wallpaper.info("image copy to managed dir");
        if (auto copied = input.copyTo(media.destination); !copied.ok())
            return copied.error();
    }
    const ImageImport::PixelSize size = ImageImport::readPixelSize(media.destination);
    media.width = size.width;
    media.height = size.height;
    AppLog::wallpaper.info("image properties width=%ld height=%ld", size.width.value_or(0), size.height.value_or(0));
    // A file the library's media rule refuses (wrong content, cut, or too large to decode) could
    // never be shown: it is not imported.
    const QImage thumb = lookAtMedia(media.destination, false).ok() ? ImageImport::thumbnail(media.destination, 512) : QImage();
    if (!size.width || !size.height || thumb.isNull()) {
        AppLog::wallpaper.error("image import rejected: cannot decode %{public}s", QFileInfo(source).fileName());
        return managerError(103);
    }
    if (ImageImport::writePreviewPng(thumb, preview, input.copyPermissions())) {
        media.preview = preview;
        AppLog::wallpaper.info("image preview generated url=%{public}s", QFileInfo(preview).fileName());
    }
    media.fileSize = fileSizeOf(media.destination);
    cleanup.keep = true;
    return media;
}

std::optional<double> videoDuration(const QString& video)
{
    auto reader = VideoReader::open(video);
    if (!reader.ok() || !(reader.value()->duration() > 0))
        return std::nullopt;
    return reader.value()->duration();
}

Result<VideoLook> lookAtVideo(const QString& video)
{
    auto problem = [](const QString& text) { return Error{QStringLiteral("Library"), 1, text}; };
    auto opened = VideoReader::open(video, 1);
    if (!opened.ok()) {
        // The reason in words, without the file's place (the library's copy, not the user's file).
        QString reason = opened.error().description;
        if (const QString place = QStringLiteral("Cannot open %1: ").arg(video); reason.startsWith(place))
            reason = reason.mid(place.size());
        return problem(QStringLiteral("The video could not be read: %1").arg(reason));
    }
    VideoReader& reader = *opened.value();
    VideoLook look{QSize(reader.width(), reader.height()), {}};
    if (look.size.width() <= 0 || look.size.height() <= 0)
        return problem(QStringLiteral("The video has no picture."));
    look.frame = thumbnailFrom(reader, video,
                               importProbeTimes(reader.duration() > 0 ? std::optional<double>(reader.duration()) : std::nullopt));
    if (look.frame.isNull())
        return problem(QStringLiteral("The video has no picture that can be played."));
    return look;
}

Result<MediaLook> lookAtMedia(const QString& path, bool isVideo)
{
    auto problem = [](const QString& text) { return Error{QStringLiteral("Library"), 1, text}; };
    const QFileInfo info(path);
    if (!info.isFile())
        return problem(QStringLiteral("The file is no longer there."));
    if (info.size() == 0)
        return problem(QStringLiteral("The file is empty."));
    if (isVideo) {
        auto video = lookAtVideo(path);
        if (!video.ok())
            return video.error();
        return MediaLook{video->size, video->frame};
    }
    QImageReader reader(path);
    const QSize size = reader.canRead() ? reader.size() : QSize();
    if (!size.isValid() || size.width() <= 0 || size.height() <= 0)
        return problem(QStringLiteral("The file is not an image this app can read."));
    // A picture beyond the reader's memory limit can't be shown anyway.
    if (const int limitMB = QImageReader::allocationLimit();
        limitMB > 0 && qint64(size.width()) * size.height() * 4 > qint64(limitMB) * 1024 * 1024)
        return problem(QStringLiteral("The image is too large to open (%1 × %2 pixels).").arg(size.width()).arg(size.height()));
    // A damaged or cut picture has a valid header: its body is decoded too, into the preview's
    // size when it needs one, else as small as the reader decodes cheaply (a JPEG at a fraction of
    // its size; other formats whole, as scaling would decode them whole first anyway).
    const bool ownPreview = size.width() <= 2 * previewSide && size.height() <= 2 * previewSide;
    if (!ownPreview) {
        reader.setAutoTransform(true);
        reader.setScaledSize(size.scaled(previewSide, previewSide, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    } else if (reader.supportsOption(QImageIOHandler::ScaledSize)) {
        reader.setScaledSize(size.scaled(64, 64, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    }
    QImage body = reader.read();
    if (body.isNull())
        return problem(QStringLiteral("The image could not be read: %1.").arg(reader.errorString()));
    return MediaLook{size, ownPreview ? QImage() : std::move(body)};
}

QImage makeVideoThumbnail(const QString& video, const std::vector<double>& times, int maxWidth, int maxHeight)
{
    auto opened = VideoReader::open(video, 1);
    if (!opened.ok())
        return {};
    return thumbnailFrom(*opened.value(), video, times, maxWidth, maxHeight);
}

namespace {
QImage thumbnailFrom(VideoReader& reader, const QString& video, const std::vector<double>& times, int maxWidth, int maxHeight)
{
    QImage frame;
    for (double t : times) {
        if (auto f = reader.frameAt(t); f.ok() && !f.value().isNull()) {
            frame = f.value();
            break;
        }
    }
    if (frame.isNull()) {
        auto again = VideoReader::open(video, 1);
        if (!again.ok())
            return {};
        if (auto f = again.value()->nextFrame(); f.ok())
            frame = f.value();
    }
    if (frame.isNull())
        return {};
    if (frame.width() > maxWidth || frame.height() > maxHeight)
        frame = frame.scaled(maxWidth, maxHeight, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return frame;
}
}

bool writeVideoPreview(const QString& video, const QString& preview, const std::vector<double>& times,
                       bool placeholderOnFailure)
{
    // A preview is as private as the file it pictures.
    const std::optional<mode_t> permissions = copyPermissionsOf(video);
    const QImage frame = makeVideoThumbnail(video, times);
    if (!frame.isNull())
        return ImageImport::writePreviewPng(frame, preview, permissions);
    if (!placeholderOnFailure)
        return false;
    QImage placeholder(64, 64, QImage::Format_ARGB32);
    placeholder.fill(Qt::transparent);
    ImageImport::writePng(placeholder, preview, permissions);
    return false;
}

bool writeImagePreview(const QString& image, const QString& preview)
{
    return ImageImport::writePreviewPng(ImageImport::thumbnail(image, 512), preview, copyPermissionsOf(image));
}
}
