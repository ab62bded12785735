#pragma once
#include "Platform/Error.h"

#include <QList>
#include <QObject>
#include <QSize>
#include <QString>
#include <QUrl>
#include <deque>

class Wallpaper;

// The Home tab's file imports: each chosen video or image is checked and copied into the managed
// Wallpapers folder on a worker thread (a video also gets its preview frame there), then recorded
// on the main thread as a library wallpaper, given its preview by the library and announced with
// "wallpapersChanged". Files go one after another in the order chosen; a file that fails is
// reported through importFailed and the rest go on. Copies never replace a file already in the
// folder and never touch the source.
class HomeFileImporter : public QObject {
    Q_OBJECT
public:
    explicit HomeFileImporter(QObject* parent = nullptr);

    void handleVideoImportFromPanel(const QList<QUrl>& urls);
    void handleImageImportFromPanel(const QList<QUrl>& urls);

    bool isBusy() const { return m_running || !m_queue.empty(); }
    qsizetype pendingCount() const { return qsizetype(m_queue.size()) + (m_running ? 1 : 0); }

    // Worker-safe. Copies `source` into the managed folder as `filename`; when that name is taken,
    // as "name-2.ext", "name-3.ext", … Written under a temporary name, then renamed.
    static Result<QString> copyToWallpapersFolder(const QString& source, const QString& filename);

    // What the worker hands back for one file.
    struct Prepared {
        QString copy;
        QSize videoSize;  // upright size of a video
        QString preview;  // a video's preview frame, when one was written
    };
    // Worker-safe. Checks the file (a readable video or image of a size this system can open),
    // copies it and, for a video, writes its preview beside the copy.
    static Result<Prepared> prepare(const QString& source, bool isVideo);

Q_SIGNALS:
    void wallpaperImported(Wallpaper* wallpaper);
    void importFailed(const QString& fileName, const QString& message);
    void finished();

private:
    struct Job {
        QUrl url;
        bool isVideo;
    };
    void enqueue(const QList<QUrl>& urls, bool isVideo);
    void startNext();
    void complete(const Job& job, const Result<Prepared>& result);

    std::deque<Job> m_queue;
    bool m_running = false;
};
