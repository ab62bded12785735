/*
 * Imports files into the library one at a time through a FIFO queue. enqueue appends the URLs and
 * starts work only when idle. startNext takes the front job and hands it to
 * Library::importLocalFile. The completion callback reaches complete, which emits success or
 * failure and moves on. finished is emitted once the queue drains.
 */
#include "UI/Home/HomeFileImporter.h"

#include "Services/Library.h"
#include "Utilities/AppLog.h"

#include <QFileInfo>
#include <QPointer>
#include <cstdio>

HomeFileImporter::HomeFileImporter(QObject* parent) : QObject(parent) {}

void HomeFileImporter::handleVideoImportFromPanel(const QList<QUrl>& urls) { enqueue(urls, true); }
void HomeFileImporter::handleImageImportFromPanel(const QList<QUrl>& urls) { enqueue(urls, false); }

void HomeFileImporter::enqueue(const QList<QUrl>& urls, bool isVideo)
{
    for (const QUrl& url : urls)
        m_queue.push_back({url, isVideo});
    // While an import is running, new URLs simply wait behind it.
    if (!m_running)
        startNext();
}

void HomeFileImporter::startNext()
{
    if (m_queue.empty()) {
        m_running = false;
        Q_EMIT finished();
        return;
    }
    m_running = true;
    // The job is copied before it is popped, because the callback needs it after the deque
    // changes.
    const Job job = m_queue.front();
    m_queue.pop_front();
    QPointer<HomeFileImporter> self(this);
    // A QPointer guards the callback: if the importer is destroyed before the import finishes, the
    // result is dropped.
    Library::shared().importLocalFile(job.url, job.isVideo, [self, job](Result<Wallpaper*> result) {
        if (self)
            self->complete(job, result);
    });
}

void HomeFileImporter::complete(const Job& job, const Result<Wallpaper*>& result)
{
    const QFileInfo source(job.url.toLocalFile());
    // A failure is written to stdout and to the wallpaper log and reported through importFailed;
    // the queue then continues rather than stopping.
    if (!result.ok()) {
        const char* what = job.isVideo ? "Failed to import video: " : "Failed to import image: ";
        std::printf("%s%s\n", what, qPrintable(result.error().description));
        std::fflush(stdout);
        AppLog::wallpaper.error("%s%{public}s file=%{public}s", what, result.error().description, source.fileName());
        Q_EMIT importFailed(source.fileName(), result.error().description);
        startNext();
        return;
    }
    Q_EMIT wallpaperImported(result.value());
    startNext();
}
