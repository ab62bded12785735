#pragma once
#include "Platform/Error.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;
#include <QSaveFile>
class QTimer;

// One download of an http or https URL into a file, for the library's local copies and remote
// pictures. Redirects are followed only to http or https. The body is written under a temporary
// name beside the destination and renamed over it only when the whole body arrived with a 2xx
// status, so a failure never leaves a file and never touches an existing one. A transfer that
// sends nothing for the idle time-out fails. Everything is reported on the thread that started it.
class FileDownload : public QObject {
    Q_OBJECT
public:
    using Progress = std::function<void(double)>;
    using Completion = std::function<void(Result<QString>)>;

    // Errors use the domain "NSURLErrorDomain" with its codes.
    enum Code {
        Cancelled = -999,
        BadURL = -1000,
        TimedOut = -1001,
        UnsupportedURL = -1002,
        BadServerResponse = -1011,
        CannotWriteToFile = -3003,
        NetworkFailure = -1005,
        DataLengthExceedsMaximum = -1103,
    };

    // Starts at once. `progress` gets fractions 0..1 while bytes arrive (only when the server
    // said how many) and 1.0 at the end of a success; `completion` is called exactly once, with
    // the destination path or the error. The object deletes itself after completion.
    static FileDownload* start(const QUrl& url, const QString& destination, Progress progress, Completion completion,
                               int idleTimeoutMs = defaultIdleTimeoutMs());
    // A body larger than this (announced or counted) ends the download with
    // DataLengthExceedsMaximum; nothing is kept. No limit unless set.
    void setMaximumBytes(qint64 bytes) { m_maxBytes = bytes; }
    // When set, each redirect's target must pass it, or the download fails with UnsupportedURL
    // before the target is asked anything.
    void setRedirectCheck(std::function<bool(const QUrl&)> check) { m_redirectCheck = std::move(check); }
    // Ends the download with Cancelled (nothing is written).
    void cancel();

    // 60 s, or the CORVANA_DOWNLOAD_IDLE_TIMEOUT_MS environment value.
    static int defaultIdleTimeoutMs();

private:
    FileDownload(QUrl url, QString destination, Progress progress, Completion completion, int idleTimeoutMs);
    void begin();
    void onReadyRead();
    void onFinished();
    bool failOnStatus();
    void fail(int code, const QString& description);
    void finish(Result<QString> result);

    QUrl m_url;
    QString m_destination;
    Progress m_progress;
    Completion m_completion;
    int m_idleTimeoutMs;
    QNetworkAccessManager* m_manager = nullptr; // shared by the downloads of its thread
    QPointer<QNetworkReply> m_reply;
    std::unique_ptr<QSaveFile> m_file;
    QTimer* m_idle = nullptr;
    bool m_done = false;
    qint64 m_maxBytes = -1;
    std::function<bool(const QUrl&)> m_redirectCheck;
    qint64 m_written = 0;
};
