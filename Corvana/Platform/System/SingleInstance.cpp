#include "SingleInstance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QSysInfo>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
constexpr char request[] = "show\n";
constexpr char answer[] = "ok\n";
// A copy takes the lock and listens at once: a holder that nobody answers for at this long after,
// its socket missing or refusing, could not make its socket.
constexpr int unreachableAfterMs = 5000;
// The longest path a socket address holds (its terminating zero aside).
constexpr qsizetype socketPathRoom = qsizetype(sizeof(sockaddr_un::sun_path)) - 1;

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

// The socket's file name: the session's, or, for a session whose name is too long to fit a socket
// address even behind a short folder path (a remote host's long name), a digest of it.
QString socketName()
{
    const QString name = QStringLiteral("instance-") + SingleInstance::sessionName() + QStringLiteral(".socket");
    if (QFile::encodeName(name).size() <= 64)
        return name;
    const QByteArray digest = QCryptographicHash::hash(QFile::encodeName(name), QCryptographicHash::Sha256).toHex().left(24);
    return QStringLiteral("instance-") + QString::fromLatin1(digest) + QStringLiteral(".socket");
}

enum class Asked { Answered, Delivered, Absent, NotReached };

// Asks the copy listening at `path` to come forward. Answered: it said so; Delivered: the request
// is in its socket, it has not answered within the time left; Absent: there is no socket there,
// or nobody listens at it; NotReached: the request did not get through otherwise.
Asked askToComeForward(const QString& path, const QDeadlineTimer& deadline)
{
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(1000)) {
        const bool absent = socket.error() == QLocalSocket::ServerNotFoundError || socket.error() == QLocalSocket::ConnectionRefusedError;
        return absent ? Asked::Absent : Asked::NotReached;
    }
    if (!peerIsThisUser(socket.socketDescriptor()))
        return Asked::NotReached;
    socket.write(request, qint64(sizeof request - 1));
    if (!socket.waitForBytesWritten(2000))
        return Asked::NotReached;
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
    m_server.close(); // removes the socket, through the folder's descriptor when it is reached so
    m_lock.reset();
    if (m_folderDescriptor >= 0)
        ::close(m_folderDescriptor);
}

QString SingleInstance::sessionName()
{
    // "[protocol/]host:display[.screen]". The screen does not change the server, and a server of
    // this machine is the same one whether it is reached through its local socket (no host, or
    // "unix") or over TCP to this machine (localhost, a loopback address, the machine's name): all
    // of those are named by the display's number alone. Another machine's keeps its host.
    const QString display = qEnvironmentVariable("DISPLAY");
    if (display.isEmpty())
        return QStringLiteral("no-display");
    const qsizetype colon = display.lastIndexOf(QLatin1Char(':'));
    QString host = colon >= 0 ? display.left(colon) : QString();
    QString number = display.mid(colon + 1);
    if (const qsizetype dot = number.indexOf(QLatin1Char('.')); dot >= 0)
        number.truncate(dot);
    if (const qsizetype slash = host.lastIndexOf(QLatin1Char('/')); slash >= 0)
        host.remove(0, slash + 1); // the protocol: the server is the same whichever way it is reached
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2); // an IPv6 address in brackets
    const bool thisMachine = host.isEmpty() || host == QLatin1String("unix") || host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0
        || QHostAddress(host).isLoopback() || host.compare(QSysInfo::machineHostName(), Qt::CaseInsensitive) == 0;
    QString name = thisMachine ? number : host + QLatin1Char('-') + number;
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9_.-]"));
    return QStringLiteral("display-") + name.replace(QLatin1Char(':'), QLatin1Char('-')).replace(unsafe, QStringLiteral("_"));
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
    const QString socket = reachableSocketPath(dir);
    const QString socketFile = dir + QLatin1Char('/') + socketName();
    const QDeadlineTimer deadline(timeoutMs);
    bool delivered = false;
    QElapsedTimer absentFor; // how long nobody has listened at the holder's socket, without a break
    auto unreachable = [&](const char* why) {
        qint64 pid = 0;
        QString host, application;
        lock->getLockInfo(&pid, &host, &application);
        std::fprintf(stderr, "Corvana is already running in this session (process %lld) but cannot be reached: %s (%s)\n",
                     static_cast<long long>(pid), why, qPrintable(socketFile));
        return Outcome::Unreachable;
    };
    for (;;) {
        if (lock->tryLock(0)) {
            m_lock = std::move(lock);
            if (socket.isEmpty() || !listen(socket))
                std::fprintf(stderr, "The single-instance socket %s cannot be made (%s): a later start in this session cannot bring "
                                     "this copy forward, and ends saying so\n",
                             qPrintable(socketFile), socket.isEmpty() ? "its folder cannot be opened" : qPrintable(m_server.errorString()));
            return Outcome::First;
        }
        if (lock->error() != QLockFile::LockFailedError) {
            std::fprintf(stderr, "The single-instance lock cannot be made (%d): running without it\n", int(lock->error()));
            return Outcome::Unguarded;
        }
        if (!delivered) {
            const Asked asked = socket.isEmpty() ? Asked::NotReached : askToComeForward(socket, deadline);
            switch (asked) {
            case Asked::Answered:
                return Outcome::HandedOver;
            case Asked::Delivered:
                delivered = true; // it will come forward once it gets to it: not asked twice
                break;
            case Asked::Absent:
                if (!absentFor.isValid())
                    absentFor.start();
                else if (absentFor.hasExpired(unreachableAfterMs))
                    return unreachable("nobody listens at its socket");
                break;
            case Asked::NotReached:
                break;
            }
            if (asked != Asked::Absent)
                absentFor.invalidate();
        }
        if (deadline.hasExpired()) {
            if (!delivered)
                return unreachable("it does not take a request");
            std::fprintf(stderr, "Corvana is already running in this session and has not answered yet\n");
            return Outcome::HandedOver;
        }
        QThread::msleep(100);
    }
}

QString SingleInstance::reachableSocketPath(const QString& folder)
{
    const QString path = folder + QLatin1Char('/') + socketName();
    if (QFile::encodeName(path).size() <= socketPathRoom)
        return path;
    // The same file through the folder's descriptor: /proc/self/fd/<n>/ is short whatever the
    // folder's own path, and leaves the socket where a later start (and the user) looks for it.
    if (m_folderDescriptor < 0)
        m_folderDescriptor = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_folderDescriptor < 0)
        return QString();
    return QStringLiteral("/proc/self/fd/%1/").arg(m_folderDescriptor) + socketName();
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
