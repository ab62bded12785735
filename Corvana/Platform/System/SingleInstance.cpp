#include "SingleInstance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr char request[] = "show\n";
constexpr char answer[] = "ok\n";

// The folder at `path`, made 0700 when missing; kept only when it is a real folder (not a link)
// of this user, and then narrowed to 0700 if it was wider.
bool ownPrivateFolder(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    const int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
    if (ok && (st.st_mode & 077) != 0)
        ok = ::fchmod(fd, 0700) == 0;
    ::close(fd);
    return ok;
}

// True when the other end of a local connection runs as this user.
bool peerIsThisUser(qintptr descriptor)
{
    ucred credentials {};
    socklen_t size = sizeof credentials;
    return descriptor >= 0 && ::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0
        && credentials.uid == ::geteuid();
}

QString lockPath(const QString& folder) { return folder + QStringLiteral("/instance-") + SingleInstance::sessionName() + QStringLiteral(".lock"); }
QString socketPath(const QString& folder) { return folder + QStringLiteral("/instance-") + SingleInstance::sessionName() + QStringLiteral(".socket"); }

enum class Asked { Answered, Delivered, NotListening };

// Asks the copy listening at `path` to come forward. Answered: it said so; Delivered: the request
// is in its socket, it has not answered within the time left; NotListening: nobody took it.
Asked askToComeForward(const QString& path, const QDeadlineTimer& deadline)
{
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(1000) || !peerIsThisUser(socket.socketDescriptor()))
        return Asked::NotListening;
    socket.write(request, qint64(sizeof request - 1));
    if (!socket.waitForBytesWritten(2000))
        return Asked::NotListening;
    QByteArray reply;
    while (!reply.contains('\n') && socket.state() == QLocalSocket::ConnectedState) {
        if (!socket.waitForReadyRead(int(std::max<qint64>(100, deadline.remainingTime()))))
            break;
        reply += socket.readAll();
    }
    reply += socket.readAll();
    return reply.startsWith(answer) ? Asked::Answered : Asked::Delivered;
}
}

SingleInstance::SingleInstance(QObject* parent) : QObject(parent)
{
    connect(&m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* connection = m_server.nextPendingConnection())
            serve(connection);
    });
}

SingleInstance::~SingleInstance()
{
    m_server.close();
    m_lock.reset();
}

QString SingleInstance::sessionName()
{
    // "host:display.screen": the screen is left out, the rest kept with only safe characters.
    QString display = qEnvironmentVariable("DISPLAY");
    if (display.isEmpty())
        return QStringLiteral("no-display");
    const qsizetype colon = display.lastIndexOf(QLatin1Char(':'));
    if (colon >= 0) {
        const qsizetype dot = display.indexOf(QLatin1Char('.'), colon);
        if (dot >= 0)
            display.truncate(dot);
    }
    if (display.startsWith(QLatin1Char(':')))
        display.remove(0, 1); // a display of this machine: its number
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9_.-]"));
    return QStringLiteral("display-") + display.replace(QLatin1Char(':'), QLatin1Char('-')).replace(unsafe, QStringLiteral("_"));
}

QString SingleInstance::folder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && ownPrivateFolder(runtime + QStringLiteral("/corvana")))
        return runtime + QStringLiteral("/corvana");
    const QString fallback = QDir::tempPath() + QStringLiteral("/corvana-") + QString::number(::geteuid());
    return ownPrivateFolder(fallback) ? fallback : QString();
}

SingleInstance::Outcome SingleInstance::claim(int timeoutMs)
{
    const QString dir = folder();
    if (dir.isEmpty()) {
        std::fprintf(stderr, "No private folder for the single-instance lock: running without it\n");
        return Outcome::Unguarded;
    }
    auto lock = std::make_unique<QLockFile>(lockPath(dir));
    // Never stale by age: only a lock whose process is gone is taken over.
    lock->setStaleLockTime(0);
    const QDeadlineTimer deadline(timeoutMs);
    bool delivered = false;
    for (;;) {
        if (lock->tryLock(0)) {
            m_lock = std::move(lock);
            if (!listen(socketPath(dir)))
                std::fprintf(stderr, "A later start cannot reach this copy: %s\n", qPrintable(m_server.errorString()));
            return Outcome::First;
        }
        if (lock->error() != QLockFile::LockFailedError) {
            std::fprintf(stderr, "The single-instance lock cannot be made (%d): running without it\n", int(lock->error()));
            return Outcome::Unguarded;
        }
        if (!delivered) {
            switch (askToComeForward(socketPath(dir), deadline)) {
            case Asked::Answered:
                return Outcome::HandedOver;
            case Asked::Delivered:
                delivered = true; // it will come forward once it gets to it: not asked twice
                break;
            case Asked::NotListening:
                break;
            }
        }
        if (deadline.hasExpired()) {
            std::fprintf(stderr, "Corvana is already running in this session%s\n",
                         delivered ? " and has not answered yet" : " but does not answer");
            return Outcome::HandedOver;
        }
        QThread::msleep(100);
    }
}

bool SingleInstance::listen(const QString& path)
{
    // A socket left by a copy that was killed: its lock was just taken over, so nobody listens there.
    QLocalServer::removeServer(path);
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    return m_server.listen(path);
}

void SingleInstance::serve(QLocalSocket* connection)
{
    connection->setParent(this);
    if (!peerIsThisUser(connection->socketDescriptor())) {
        connection->abort();
        connection->deleteLater();
        return;
    }
    auto read = [this, connection] {
        QByteArray received = connection->property("received").toByteArray() + connection->readAll();
        if (received.size() > 64) { // not one of ours
            connection->abort();
            return;
        }
        connection->setProperty("received", received);
        if (!received.contains('\n'))
            return;
        if (received == request) {
            connection->write(answer, qint64(sizeof answer - 1));
            connection->flush();
            Q_EMIT activationRequested();
        }
        connection->disconnectFromServer();
    };
    connect(connection, &QLocalSocket::readyRead, this, read);
    QTimer::singleShot(5000, connection, [connection] { connection->abort(); }); // one that never asks
    connect(connection, &QLocalSocket::disconnected, connection, &QObject::deleteLater);
    if (connection->bytesAvailable() > 0)
        read();
}
