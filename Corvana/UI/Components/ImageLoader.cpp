#include "ImageLoader.h"

#include "Platform/Http/HttpSession.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QImageReader>
#include <QPointer>
#include <QThread>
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

// The web pictures' client, on the main thread for the program's life. Redirects are followed by
// the client itself, each hop's host checked by the rule each request brings; a request without
// one reaches no address of this machine or its network.
Http::Session& session()
{
    static Http::Session* client = [] {
        Http::Session::Configuration config;
        config.localAddressAllowed = [](const QUrl&) { return false; };
        return new Http::Session(config);
    }();
    return *client;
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

void load(const QUrl& url, const QSize& cover, QObject* context, std::function<void(QImage)> done,
          AddressRule localAddressAllowed)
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
    QPointer<QObject> guard(context);
    if (QThread::currentThread() != QCoreApplication::instance()->thread()) {
        // The client lives on the main thread: the request starts there.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [url, cover, guard, done = std::move(done), rule = std::move(localAddressAllowed)]() mutable {
                if (guard)
                    load(url, cover, guard, std::move(done), std::move(rule));
            },
            Qt::QueuedConnection);
        return;
    }
    Http::Request request;
    request.url = url;
    request.localAddressAllowed = localAddressAllowed ? std::move(localAddressAllowed) : [](const QUrl&) { return false; };
    Http::Task* task = session().send(request, [guard, cover, done = std::move(done)](Result<Http::Response> result) mutable {
        if (!guard || (!result.ok() && Http::URLError::is(result.error(), Http::URLError::cancelled)))
            return;
        if (!result.ok() || !result->isSuccess()) {
            done(QImage());
            return;
        }
        const QByteArray bytes = result->body;
        (void)QtConcurrent::run([bytes, cover, guard, done = std::move(done)]() mutable {
            deliver(std::move(guard), std::move(done), decode(bytes, cover));
        });
    });
    if (context)
        QObject::connect(context, &QObject::destroyed, task, &Http::Task::cancel); // nobody waits for it any more
}
}
