#pragma once
#include "Platform/Error.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <deque>

class Wallpaper;

// The Home tab's file imports: each chosen video or image goes into the library through
// Library::importLocalFile, one after another in the order chosen; a file that fails is reported
// through importFailed and the rest go on.
class HomeFileImporter : public QObject {
    Q_OBJECT
public:
    explicit HomeFileImporter(QObject* parent = nullptr);

    void handleVideoImportFromPanel(const QList<QUrl>& urls);
    void handleImageImportFromPanel(const QList<QUrl>& urls);

    bool isBusy() const { return m_running || !m_queue.empty(); }
    qsizetype pendingCount() const { return qsizetype(m_queue.size()) + (m_running ? 1 : 0); }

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
    void complete(const Job& job, const Result<Wallpaper*>& result);

    std::deque<Job> m_queue;
    bool m_running = false;
};
