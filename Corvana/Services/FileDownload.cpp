#include "FileDownload.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <array>

namespace {
// A few managers per thread, taken in turn, for every download it starts. Qt opens at most six
// connections to one host per manager, so one manager would make many files from one server wait
// in line; a manager per download would start an HTTP thread of its own each time.
QNetworkAccessManager* sharedManager()
{
    constexpr int managers = 8;
    static thread_local std::array<QPointer<QNetworkAccessManager>, managers> pool;
    static thread_local int next = 0;
    QPointer<QNetworkAccessManager>& manager = pool[size_t(next)];
    next = (next + 1) % managers;
    if (!manager) {
        manager = new QNetworkAccessManager;
        manager->setCache(nullptr);
        if (QThread* thread = QThread::currentThread(); thread != qApp->thread())
            QObject::connect(thread, &QThread::finished, manager, &QObject::deleteLater);
    }
    return manager;
}

bool isHttp(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}
}

int FileDownload::defaultIdleTimeoutMs()
{
    bool ok = false;
    const int fromEnv = qEnvironmentVariableIntValue("CORVANA_DOWNLOAD_IDLE_TIMEOUT_MS", &ok);
    return ok && fromEnv > 0 ? fromEnv : 60000;
}

QThread* FileDownload::downloadsThread()
{
    static QThread* thread = nullptr;
    if (!thread) {
        thread = new QThread;
        thread->setObjectName(QStringLiteral("LibraryDownloads"));
        thread->start();
        // Stopped before the application object goes: a download still running then is dropped (its
        // managers go with the thread; a partial file is removed at the next start, as no record
        // names it). A later application starts a new thread.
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
                         int idleTimeoutMs, qint64 maximumBytes, std::function<bool(const QUrl&)> redirectCheck)
{
    // The reports go back to the starting thread through an object of its own, removed after the
    // outcome (queued reports arrive in order, so no progress comes after it).
    auto* receiver = new QObject;
    Progress report;
    if (progress)
        report = [receiver, progress](double fraction) {
            QMetaObject::invokeMethod(receiver, [progress, fraction] { progress(fraction); }, Qt::QueuedConnection);
        };
    Completion finished = [receiver, completion](Result<QString> result) {
        QMetaObject::invokeMethod(receiver, [receiver, completion, result] {
            receiver->deleteLater();
            if (completion)
                completion(result);
        }, Qt::QueuedConnection);
    };
    auto* download = new FileDownload(url, destination, std::move(report), std::move(finished), idleTimeoutMs, maximumBytes,
                                      std::move(redirectCheck));
    download->moveToThread(downloadsThread());
    QMetaObject::invokeMethod(download, &FileDownload::begin, Qt::QueuedConnection);
}

FileDownload::FileDownload(QUrl url, QString destination, Progress progress, Completion completion, int idleTimeoutMs,
                           qint64 maximumBytes, std::function<bool(const QUrl&)> redirectCheck)
    : m_url(std::move(url)), m_destination(std::move(destination)), m_progress(std::move(progress)),
      m_completion(std::move(completion)), m_idleTimeoutMs(idleTimeoutMs), m_maxBytes(maximumBytes),
      m_redirectCheck(std::move(redirectCheck))
{
}

void FileDownload::begin()
{
    if (!isHttp(m_url)) {
        // Reported after start() returned, like every other outcome.
        QTimer::singleShot(0, this, [this] { fail(UnsupportedURL, QStringLiteral("unsupported URL")); });
        return;
    }
    m_file = std::make_unique<QSaveFile>(m_destination);
    if (!m_file->open(QIODevice::WriteOnly)) {
        const QString why = m_file->errorString();
        QTimer::singleShot(0, this, [this, why] { fail(CannotWriteToFile, why); });
        return;
    }
    m_manager = sharedManager();
    QNetworkRequest request(m_url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(16);
    m_reply = m_manager->get(request);
    connect(m_reply, &QNetworkReply::redirected, this, [this](const QUrl& target) {
        if (!isHttp(target))
            fail(UnsupportedURL, QStringLiteral("redirected to an unsupported URL: %1").arg(target.scheme()));
        else if (m_redirectCheck && !m_redirectCheck(target))
            fail(UnsupportedURL, QStringLiteral("redirected to a refused address: %1").arg(target.host()));
        else
            Q_EMIT m_reply->redirectAllowed();
    });
    connect(m_reply, &QNetworkReply::readyRead, this, &FileDownload::onReadyRead);
    connect(m_reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64 total) {
        m_idle->start();
        // The whole is reported once, after the file is in place; on the way, each new hundredth.
        if (total < 1 || received >= total || !m_progress)
            return;
        const double fraction = std::clamp(double(received) / double(total), 0.0, 1.0);
        if (const int percent = int(fraction * 100); percent > m_reportedPercent) {
            m_reportedPercent = percent;
            m_progress(fraction);
        }
    });
    connect(m_reply, &QNetworkReply::finished, this, &FileDownload::onFinished);
    m_idle = new QTimer(this);
    m_idle->setSingleShot(true);
    m_idle->setInterval(m_idleTimeoutMs);
    connect(m_idle, &QTimer::timeout, this, [this] { fail(TimedOut, QStringLiteral("The request timed out.")); });
    m_idle->start();
}

bool FileDownload::failOnStatus()
{
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 0 || (status >= 200 && status <= 299))
        return false;
    const QUrl target = QUrl::fromEncoded(m_reply->rawHeader("Location"));
    if (status >= 300 && status <= 399 && target.isValid() && !isHttp(m_url.resolved(target)))
        fail(UnsupportedURL, QStringLiteral("redirected to an unsupported URL: %1").arg(target.scheme()));
    else
        fail(BadServerResponse, QStringLiteral("The server answered with HTTP status %1.").arg(status));
    return true;
}

void FileDownload::onReadyRead()
{
    if (m_done || !m_reply)
        return;
    m_idle->start();
    if (failOnStatus())
        return;
    if (m_maxBytes >= 0) {
        const qint64 announced = m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        if (announced > m_maxBytes || m_written + m_reply->bytesAvailable() > m_maxBytes) {
            fail(DataLengthExceedsMaximum, QStringLiteral("The file is larger than %1 MB.").arg(m_maxBytes / (1024 * 1024)));
            return;
        }
    }
    const QByteArray chunk = m_reply->readAll();
    m_written += chunk.size();
    if (m_file->write(chunk) != chunk.size())
        fail(CannotWriteToFile, m_file->errorString());
}

void FileDownload::onFinished()
{
    if (m_done || !m_reply)
        return;
    if (failOnStatus())
        return;
    if (m_reply->error() != QNetworkReply::NoError) {
        fail(NetworkFailure, m_reply->errorString());
        return;
    }
    if (m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 0) {
        fail(BadServerResponse, QStringLiteral("No HTTP answer."));
        return;
    }
    onReadyRead();
    if (m_done)
        return;
    if (!m_file->commit()) {
        fail(CannotWriteToFile, m_file->errorString());
        return;
    }
    if (m_progress)
        m_progress(1.0);
    finish(m_destination);
}

void FileDownload::fail(int code, const QString& description)
{
    if (m_file)
        m_file->cancelWriting();
    finish(Error{QStringLiteral("NSURLErrorDomain"), code, description});
}

void FileDownload::finish(Result<QString> result)
{
    if (m_done)
        return;
    m_done = true;
    if (m_idle)
        m_idle->stop();
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater(); // the shared manager would keep it
    }
    m_file.reset(); // an uncommitted temporary file is removed here
    auto completion = std::move(m_completion);
    deleteLater();
    if (completion)
        completion(std::move(result));
}
