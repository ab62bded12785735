#pragma once
#include "Platform/Error.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

#include <QSaveFile>
class QThread;

namespace Http {
class Session;
class Task;
struct Response;
}

// One download of an http or https URL into a file, for the library's local copies and remote
// pictures. Redirects are followed only to http or https. The body is written under a temporary
// name beside the destination and renamed over it only when the whole body arrived with a 2xx
// status, so a failure never leaves a file and never touches an existing one: a body that ends
// before its declared length, its last chunk or the end of its compressed stream is a failure. A
// transfer that sends nothing for the idle time-out fails. The transfer and the file's writes run on a thread of
// their own, shared by every download; progress and the outcome are reported on the thread that
// started it (which needs a running event loop).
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
    // said how many, at most one report per hundredth) and 1.0 at the end of a success;
    // `completion` is called exactly once, with the destination path or the error. A body larger
    // than `maximumBytes` (announced or counted; -1: no limit) ends the download with
    // DataLengthExceedsMaximum, and nothing is kept. When `redirectCheck` is set, each redirect's
    // target must pass it (it is called on the downloads' thread), or the download fails with
    // UnsupportedURL before the target is asked anything. When `localAddressAllowed` is set, the
    // host of the address and of each redirect's target is looked up first, and one that leads to
    // this machine or a local network fails the download with UnsupportedURL unless it allows that
    // hop (Http::Session::Configuration::localAddressAllowed; called on the downloads' thread).
    static void start(const QUrl& url, const QString& destination, Progress progress, Completion completion,
                      int idleTimeoutMs = defaultIdleTimeoutMs(), qint64 maximumBytes = -1,
                      std::function<bool(const QUrl&)> redirectCheck = {},
                      std::function<bool(const QUrl&)> localAddressAllowed = {});

    // 60 s, or the CORVANA_DOWNLOAD_IDLE_TIMEOUT_MS environment value.
    static int defaultIdleTimeoutMs();

private:
    FileDownload(QUrl url, QString destination, Progress progress, Completion completion, int idleTimeoutMs,
                 qint64 maximumBytes, std::function<bool(const QUrl&)> redirectCheck,
                 std::function<bool(const QUrl&)> localAddressAllowed);
    static QThread* downloadsThread();
    void begin();
    bool onHead(const Http::Response& head);
    void onData(const QByteArray& bytes);
    void onFinished(Result<Http::Response> result);
    // Ends the transfer at once; the outcome is this failure.
    void stopWith(int code, const QString& description);
    void fail(int code, const QString& description);
    void finish(Result<QString> result);

    QUrl m_url;
    QString m_destination;
    Progress m_progress;
    Completion m_completion;
    int m_idleTimeoutMs;
    Http::Session* m_session = nullptr;
    QPointer<Http::Task> m_task;
    std::unique_ptr<QSaveFile> m_file;
    std::optional<Error> m_failure; // decided by this side while the transfer still ran
    QString m_refusedRedirect;      // why a redirect was not followed
    bool m_done = false;
    int m_reportedPercent = -1;
    qint64 m_maxBytes = -1;
    std::function<bool(const QUrl&)> m_redirectCheck;
    std::function<bool(const QUrl&)> m_localAddressAllowed;
    qint64 m_total = -1; // the body's length as it arrives, when known
    qint64 m_written = 0;
};
