#include "ImageLoader.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

namespace {
QImage read(QImageReader& reader, const QSize& cover)
{
    const QSize size = reader.size();
    if (size.isValid() && cover.isValid() && (size.width() > cover.width() || size.height() > cover.height()))
        reader.setScaledSize(size.scaled(cover, Qt::KeepAspectRatioByExpanding));
    return reader.read();
}

// Runs `done` on the main thread, unless `guard`'s object is gone by then.
void deliver(QPointer<QObject> guard, std::function<void(QImage)> done, QImage image)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [guard, done = std::move(done), image = std::move(image)] {
            if (guard)
                done(image);
        },
        Qt::QueuedConnection);
}

QNetworkAccessManager& network()
{
    static QNetworkAccessManager* manager = new QNetworkAccessManager;
    return *manager;
}
}

namespace ImageLoader {
QImage decode(const QByteArray& bytes, const QSize& cover)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    return read(reader, cover);
}

QImage decodeFile(const QString& path, const QSize& cover)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    return read(reader, cover);
}

void load(const QUrl& url, const QSize& cover, QObject* context, std::function<void(QImage)> done)
{
    if (url.isLocalFile()) {
        const QString path = url.toLocalFile();
        (void)QtConcurrent::run([path, cover, guard = QPointer<QObject>(context), done = std::move(done)]() mutable {
            deliver(std::move(guard), std::move(done), decodeFile(path, cover));
        });
        return;
    }
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        deliver(QPointer<QObject>(context), std::move(done), QImage());
        return;
    }
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* reply = network().get(request);
    QPointer<QObject> guard(context);
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, guard, cover, done = std::move(done)]() mutable {
        reply->deleteLater();
        if (!guard)
            return;
        if (reply->error() != QNetworkReply::NoError) {
            done(QImage());
            return;
        }
        const QByteArray bytes = reply->readAll();
        (void)QtConcurrent::run([bytes, cover, guard, done = std::move(done)]() mutable {
            deliver(std::move(guard), std::move(done), decode(bytes, cover));
        });
    });
}
}
