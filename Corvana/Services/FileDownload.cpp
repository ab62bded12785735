/*
 * Runs each download as a FileDownload object on one background thread shared by all downloads.
 * start() wraps the caller's callbacks so that they are queued back to the starting thread. It
 * then creates the object, moves it to the downloads thread and queues begin(). begin() opens a
 * QSaveFile and sends the request through an Http::Session; onHead() checks the status and size,
 * onData() writes bytes and reports progress, and onFinished() turns the transport result into an
 * outcome. Outcomes pass through finish(), which acts once, cancels a pending task, drops an
 * uncommitted file and schedules the object's deletion.
 */
#include "FileDownload.h"

#include "Platform/Http/HttpSession.h"

#include <QCoreApplication>
#include <QSaveFile>
#include <QThread>
#include <QTimer>

#include <algorithm>

namespace {
bool isHttp(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}
}

// The variable must parse and be positive: "0" or "abc" both give 60000.
int FileDownload::defaultIdleTimeoutMs()
{
    bool ok = false;
    const int fromEnv = qEnvironmentVariableIntValue("CORVANA_DOWNLOAD_IDLE_TIMEOUT_MS", &ok);
    return ok && fromEnv > 0 ? fromEnv : 60000;
}

QThread* FileDownload::downloadsThread()
{
    // Made on the first call and reused by every later download until the post routine clears it.
    static QThread* thread = nullptr;
    if (!thread) {
        thread = new QThread;
        thread->setObjectName(QStringLiteral("LibraryDownloads"));
        thread->start();
        // Stopped before the application object goes: a download still running then is dropped (it
        // goes with the thread; a partial file is removed at the next start, as no record names
        // it). A later application starts a new thread.
        qAddPostRoutine([] {
            thread->quit();
            thread->wait();
            delete thread;
            thread = nullptr;
        });
    }
    return thread;
}

void FileDownload::start(const QUrl& url, const QString& destination, Progress progress, Completion completion,
                         int idleTimeoutMs, qint64 maximumBytes, std::function<bool(const QUrl&)> redirectCheck,
                         std::function<bool(const QUrl&)> localAddressAllowed)
{
    // The reports go back to the starting thread through an object of its own, removed after the
    // outcome (queued reports arrive in order, so no progress comes after it).
    auto* receiver = new QObject;
    Progress report;
    // With no progress callback, report stays empty, and onData() and onFinished() then skip
    // reporting.
    if (progress)
        report = [receiver, progress](double fraction) {
            QMetaObject::invokeMethod(receiver, [progress, fraction] { progress(fraction); }, Qt::QueuedConnection);
        };
    Completion finished = [receiver, completion](Result<QString> result) {
        QMetaObject::invokeMethod(receiver, [receiver, completion, result] {
            // Deletion is only scheduled, so the completion below still runs first.
            receiver->deleteLater();
            if (completion)
                completion(result);
        }, Qt::QueuedConnection);
    };
    auto* download = new FileDownload(url, destination, std::move(report), std::move(finished), idleTimeoutMs, maximumBytes,
                                      std::move(redirectCheck), std::move(localAddressAllowed));
    // The object has no parent, which moveToThread needs; begin() is queued only after the move so
    // that it runs on the downloads thread.
    download->moveToThread(downloadsThread());
    QMetaObject::invokeMethod(download, &FileDownload::begin, Qt::QueuedConnection);
}

FileDownload::FileDownload(QUrl url, QString destination, Progress progress, Completion completion, int idleTimeoutMs,
                           qint64 maximumBytes, std::function<bool(const QUrl&)> redirectCheck,
                           std::function<bool(const QUrl&)> localAddressAllowed)
    : m_url(std::move(url)), m_destination(std::move(destination)), m_progress(std::move(progress)),
      m_completion(std::move(completion)), m_idleTimeoutMs(idleTimeoutMs), m_maxBytes(maximumBytes),
      m_redirectCheck(std::move(redirectCheck)), m_localAddressAllowed(std::move(localAddressAllowed))
{
}

void FileDownload::begin()
{
    if (!isHttp(m_url)) {
        // Reported after start() returned, like every other outcome.
        QTimer::singleShot(0, this, [this] { fail(UnsupportedURL, QStringLiteral("unsupported URL")); });
        return;
    }
    // QSaveFile writes to a temporary beside the destination, and only commit() in onFinished()
    // renames it over the destination.
    m_file = std::make_unique<QSaveFile>(m_destination);
    if (!m_file->open(QIODevice::WriteOnly)) {
        const QString why = m_file->errorString();
        QTimer::singleShot(0, this, [this, why] { fail(CannotWriteToFile, why); });
        return;
    }
    Http::Session::Configuration config;
    config.requestTimeoutMs = m_idleTimeoutMs;
    config.maxRedirects = 16;
    // The reason is kept so that onFinished() can report it instead of the session's generic
    // description for UnsupportedURL; once set, it stays set, and later hops are refused too.
    config.redirectAllowed = [this](const QUrl& target) {
        if (!isHttp(target))
            m_refusedRedirect = QStringLiteral("redirected to an unsupported URL: %1").arg(target.scheme());
        else if (m_redirectCheck && !m_redirectCheck(target))
            m_refusedRedirect = QStringLiteral("redirected to a refused address: %1").arg(target.host());
        return m_refusedRedirect.isEmpty();
    };
    config.localAddressAllowed = m_localAddressAllowed;
    m_session = new Http::Session(std::move(config), this);
    // If the downloads thread quits while this download runs, the object is deleted with it and no
    // completion is sent.
    connect(thread(), &QThread::finished, this, &QObject::deleteLater);
    Http::Request request;
    request.url = m_url;
    request.timeoutMs = m_idleTimeoutMs;
    request.ownConnection = true; // a file cut short must never be kept as whole
    Http::Handlers handlers;
    handlers.onHead = [this](const Http::Response& head) { return onHead(head); };
    handlers.onData = [this](const QByteArray& bytes) { onData(bytes); };
    handlers.onFinished = [this](Result<Http::Response> result) { onFinished(std::move(result)); };
    m_task = m_session->send(std::move(request), std::move(handlers));
}

bool FileDownload::onHead(const Http::Response& head)
{
    if (!head.isSuccess())
        return false; // told from the finished answer
    bool known = false;
    const qint64 declared = head.header("Content-Length").trimmed().toLongLong(&known);
    // For example, with a limit of 10485760 and a Content-Length of 20000000, the failure is
    // recorded and the head is refused; the message shows 10485760 / 1048576 = 10 MB.
    if (m_maxBytes >= 0 && known && declared > m_maxBytes) {
        m_failure = Error{QStringLiteral("NSURLErrorDomain"), DataLengthExceedsMaximum,
                          QStringLiteral("The file is larger than %1 MB.").arg(m_maxBytes / (1024 * 1024))};
        return false;
    }
    // A compressed body's declared length is not the file's: then only the end is reported.
    const QByteArray encoding = head.header("Content-Encoding").trimmed().toLower();
    // A gzip body declaring 5000 bytes gets m_total = -1, so no intermediate progress is sent.
    m_total = known && (encoding.isEmpty() || encoding == "identity") ? declared : -1;
    return true;
}

void FileDownload::onData(const QByteArray& bytes)
{
    // Chunks that still arrive after the outcome is settled are dropped unwritten.
    if (m_done || m_failure)
        return;
    // The limit is checked before writing: with a limit of 1000, 900 written and a 200-byte chunk,
    // 1100 exceeds it and nothing of that chunk is written.
    if (m_maxBytes >= 0 && m_written + bytes.size() > m_maxBytes) {
        stopWith(DataLengthExceedsMaximum, QStringLiteral("The file is larger than %1 MB.").arg(m_maxBytes / (1024 * 1024)));
        return;
    }
    m_written += bytes.size();
    if (m_file->write(bytes) != bytes.size()) {
        stopWith(CannotWriteToFile, m_file->errorString());
        return;
    }
    // The whole is reported once, after the file is in place; on the way, each new hundredth.
    if (m_total < 1 || m_written >= m_total || !m_progress)
        return;
    // With m_total 1000, 254 bytes give 0.254 and percent 25, which is reported; 259 bytes give 25
    // again, which is not.
    const double fraction = std::clamp(double(m_written) / double(m_total), 0.0, 1.0);
    if (const int percent = int(fraction * 100); percent > m_reportedPercent) {
        m_reportedPercent = percent;
        m_progress(fraction);
    }
}

void FileDownload::stopWith(int code, const QString& description)
{
    // The failure is recorded before cancelling, so the cancelled task's onFinished() finishes
    // with it rather than with a cancellation error.
    m_failure = Error{QStringLiteral("NSURLErrorDomain"), code, description};
    if (m_task)
        m_task->cancel(); // its end reports the failure
}

void FileDownload::onFinished(Result<Http::Response> result)
{
    // The task has ended, so it is cleared to keep finish() from cancelling it again.
    m_task = nullptr;
    if (m_done)
        return;
    // A failure decided in onHead() or onData() takes precedence over whatever the transport
    // reported.
    if (m_failure)
        return finish(*m_failure);
    if (!result.ok()) {
        const Error& error = result.error();
        switch (error.code) {
        case Http::URLError::unsupportedURL:
            return fail(UnsupportedURL, m_refusedRedirect.isEmpty() ? error.description : m_refusedRedirect);
        case Http::URLError::timedOut: return fail(TimedOut, QStringLiteral("The request timed out."));
        case Http::URLError::badServerResponse: return fail(BadServerResponse, QStringLiteral("No HTTP answer."));
        default: return fail(NetworkFailure, error.description);
        }
    }
    if (!result->isSuccess())
        return fail(BadServerResponse, QStringLiteral("The server answered with HTTP status %1.").arg(result->status));
    // Reached only with a 2xx status, so only a complete, successful body ever replaces the
    // destination.
    if (!m_file->commit())
        return fail(CannotWriteToFile, m_file->errorString());
    if (m_progress)
        m_progress(1.0);
    finish(m_destination);
}

void FileDownload::fail(int code, const QString& description)
{
    // Discards the temporary file; the destination stays as it was.
    if (m_file)
        m_file->cancelWriting();
    finish(Error{QStringLiteral("NSURLErrorDomain"), code, description});
}

void FileDownload::finish(Result<QString> result)
{
    // A second outcome, for example a cancelled task's report arriving later, is ignored.
    if (m_done)
        return;
    m_done = true;
    if (Http::Task* task = m_task.data()) {
        m_task = nullptr;
        task->cancel(); // its report comes back here and is dropped
    }
    m_file.reset(); // an uncommitted temporary file is removed here
    // The completion is moved out before deleteLater, and it only queues the call to the starting
    // thread.
    auto completion = std::move(m_completion);
    deleteLater();
    if (completion)
        completion(std::move(result));
}
