#include "UI/Home/HomeFileImporter.h"

#include "Platform/Media/VideoReader.h"
#include "Services/Library.h"
#include "Services/LibraryFiles.h"
#include "Services/MediaImport.h"
#include "Utilities/AppLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPointer>
#include <QThreadPool>
#include <cstdio>

namespace {
Error importError(int code, const QString& description)
{
    return Error{QStringLiteral("HomeFileImporter"), code, description};
}

// A still picture this system can open whole: its header reads, and decoding it stays within
// the image reader's memory limit (a picture beyond it can't be shown anyway).
std::optional<Error> checkImage(const QString& path)
{
    QImageReader reader(path);
    if (!reader.canRead())
        return importError(2, QStringLiteral("The file is not an image this app can read."));
    const QSize size = reader.size();
    if (size.isValid()) {
        const qint64 bytes = qint64(size.width()) * size.height() * 4;
        if (bytes > qint64(QImageReader::allocationLimit()) * 1024 * 1024)
            return importError(3, QStringLiteral("The image is too large to open (%1 × %2 pixels).")
                                      .arg(size.width())
                                      .arg(size.height()));
    }
    // Reads a small version: a broken body is found without holding the whole picture.
    if (size.isValid())
        reader.setScaledSize(size.scaled(256, 256, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    if (reader.read().isNull())
        return importError(2, QStringLiteral("The image could not be read: %1.").arg(reader.errorString()));
    return std::nullopt;
}
}

HomeFileImporter::HomeFileImporter(QObject* parent) : QObject(parent) {}

void HomeFileImporter::handleVideoImportFromPanel(const QList<QUrl>& urls) { enqueue(urls, true); }
void HomeFileImporter::handleImageImportFromPanel(const QList<QUrl>& urls) { enqueue(urls, false); }

void HomeFileImporter::enqueue(const QList<QUrl>& urls, bool isVideo)
{
    for (const QUrl& url : urls)
        m_queue.push_back({url, isVideo});
    if (!m_running)
        startNext();
}

Result<QString> HomeFileImporter::copyToWallpapersFolder(const QString& source, const QString& filename)
{
    const auto folder = LibraryFiles::managedWallpapersDirectory();
    if (!folder.ok())
        return folder.error();
    if (!QFileInfo(source).isFile())
        return importError(4, QStringLiteral("The file is no longer there."));
    const QFileInfo name(filename);
    const QString base = name.completeBaseName();
    const QString suffix = filename.contains(QLatin1Char('.')) ? QStringLiteral(".") + name.suffix() : QString();
    QDir dir(folder.value());
    QString target = dir.filePath(filename);
    for (int n = 2; QFileInfo::exists(target) || QFileInfo(target).isSymLink(); ++n)
        target = dir.filePath(QStringLiteral("%1-%2%3").arg(base).arg(n).arg(suffix));
    const QString partial = target + QStringLiteral(".part-") + LibraryFiles::newUuidText();
    if (!QFile::copy(source, partial)) {
        QFile::remove(partial);
        return importError(5, QFileInfo(source).isFile() ? QStringLiteral("The file could not be copied.")
                                                         : QStringLiteral("The file is no longer there."));
    }
    if (!QFile::rename(partial, target)) {
        QFile::remove(partial);
        return importError(5, QStringLiteral("The file could not be copied."));
    }
    return target;
}

Result<HomeFileImporter::Prepared> HomeFileImporter::prepare(const QString& source, bool isVideo)
{
    if (!QFileInfo(source).isFile())
        return importError(4, QStringLiteral("The file is no longer there."));
    Prepared prepared;
    if (isVideo) {
        auto reader = VideoReader::open(source);
        if (!reader.ok())
            return importError(1, QStringLiteral("The video could not be read: %1").arg(reader.error().description));
        if (auto frame = (*reader)->nextFrame(); !frame.ok())
            return importError(1, QStringLiteral("The video has no picture that can be played."));
        prepared.videoSize = QSize((*reader)->width(), (*reader)->height());
    } else if (auto problem = checkImage(source)) {
        return *problem;
    }
    const QFileInfo info(source);
    const QString filename = isVideo
        ? QStringLiteral("video_") + LibraryFiles::newUuidText() + QStringLiteral(".") + info.suffix()
        : info.fileName();
    auto copy = copyToWallpapersFolder(source, filename);
    if (!copy.ok())
        return copy.error();
    prepared.copy = copy.value();
    if (isVideo) {
        // Made here so that the library adopts it instead of decoding on the main thread.
        const QString preview = LibraryFiles::previewLocation(QFileInfo(prepared.copy).absolutePath(), prepared.copy);
        if (MediaImport::writeVideoPreview(prepared.copy, preview,
                                           MediaImport::repairProbeTimes(MediaImport::videoDuration(prepared.copy)), true))
            prepared.preview = preview;
    }
    return prepared;
}

void HomeFileImporter::startNext()
{
    if (m_queue.empty()) {
        m_running = false;
        Q_EMIT finished();
        return;
    }
    m_running = true;
    const Job job = m_queue.front();
    m_queue.pop_front();
    QPointer<HomeFileImporter> self(this);
    QThreadPool::globalInstance()->start([self, job] {
        const Result<Prepared> result = job.url.isLocalFile()
            ? prepare(job.url.toLocalFile(), job.isVideo)
            : Result<Prepared>(importError(4, QStringLiteral("Only files on this computer can be imported.")));
        QMetaObject::invokeMethod(QCoreApplication::instance(), [self, job, result] {
            if (self)
                self->complete(job, result);
        }, Qt::QueuedConnection);
    });
}

void HomeFileImporter::complete(const Job& job, const Result<Prepared>& result)
{
    const QFileInfo source(job.url.toLocalFile());
    if (!result.ok()) {
        const char* what = job.isVideo ? "Failed to import video: " : "Failed to import image: ";
        std::printf("%s%s\n", what, qPrintable(result.error().description));
        std::fflush(stdout);
        AppLog::wallpaper.error("%s%{public}s file=%{public}s", what, result.error().description, source.fileName());
        Q_EMIT importFailed(source.fileName(), result.error().description);
        startNext();
        return;
    }
    const auto added = Library::shared().addCopiedFile(
        {source.completeBaseName(), result->copy, job.isVideo, result->videoSize, result->preview});
    if (!added.ok()) {
        AppLog::wallpaper.error("import failed: could not save the library error=%{public}s file=%{public}s",
                                added.error().description, source.fileName());
        Q_EMIT importFailed(source.fileName(), added.error().description);
        startNext();
        return;
    }
    Q_EMIT wallpaperImported(added.value());
    startNext();
}
