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

namespace {
// One manager per thread for every download it starts: a manager of its own would start an HTTP
// thread of its own for each download, which costs the starting thread a pause each time.
QNetworkAccessManager* sharedManager()
{
    static thread_local QPointer<QNetworkAccessManager> manager;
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

FileDownload* FileDownload::start(const QUrl& url, const QString& destination, Progress progress,
                                  Completion completion, int idleTimeoutMs)
{
    auto* download = new FileDownload(url, destination, std::move(progress), std::move(completion), idleTimeoutMs);
    download->begin();
    return download;
}

FileDownload::FileDownload(QUrl url, QString destination, Progress progress, Completion completion, int idleTimeoutMs)
    : m_url(std::move(url)), m_destination(std::move(destination)), m_progress(std::move(progress)),
      m_completion(std::move(completion)), m_idleTimeoutMs(idleTimeoutMs)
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
        // The whole is reported once, after the file is in place.
        if (total >= 1 && received < total && m_progress)
            m_progress(std::clamp(double(received) / double(total), 0.0, 1.0));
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

void FileDownload::cancel()
{
    fail(Cancelled, QStringLiteral("cancelled"));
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
