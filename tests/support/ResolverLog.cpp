/*
 * Implements the logging resolver. A static set-up binds a private /etc/resolv.conf that names a
 * per-process loopback address. A ResolverLog object listens there on port 53 for DNS and on port
 * 5353 for mDNS. Every datagram's questions are parsed by readQuestions and appended, as text with
 * a "DNS" or "mDNS" prefix, to one list. Unreplied DNS queries also get an immediate no-such-name
 * reply. The constructor reads the error that usePrivateResolver left, so that call must come
 * first.
 */
#include "support/ResolverLog.h"

#include "support/BindFile.h"

#include <QHostAddress>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QUdpSocket>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Why usePrivateResolver failed, or empty once it succeeded. Before it is called, it holds a
// message saying it never was, so every ResolverLog then reports an error.
QString& privateResolverError()
{
    static QString error = QStringLiteral("the program did not ask for a private resolver");
    return error;
}

// Names common record types by their type number; any other shows as "TYPE" and the number, e.g. 6
// gives "TYPE6".
QString typeName(quint16 type)
{
    switch (type) {
    case 1: return QStringLiteral("A");
    case 5: return QStringLiteral("CNAME");
    case 12: return QStringLiteral("PTR");
    case 16: return QStringLiteral("TXT");
    case 28: return QStringLiteral("AAAA");
    case 33: return QStringLiteral("SRV");
    case 65: return QStringLiteral("HTTPS");
    case 255: return QStringLiteral("ANY");
    default: return QStringLiteral("TYPE%1").arg(type);
    }
}

// A big-endian 16-bit field starting at `at`. Every caller here first checks that both bytes
// exist.
quint16 word(const QByteArray& m, qsizetype at) { return quint16((quint8(m[at]) << 8) | quint8(m[at + 1])); }

// The questions of a DNS or mDNS message ("A name"), and where the question section ends (0 when
// the message cannot be read). Names are read as written (mDNS queries use no compression in their
// questions; a pointer ends the name).
QStringList readQuestions(const QByteArray& m, qsizetype* end = nullptr)
{
    QStringList out;
    if (end)
        *end = 0;
    // Shorter than the 12-byte header: no questions, and end stays 0.
    if (m.size() < 12)
        return out;
    // The question count is at bytes 4 and 5, and the questions start right after the 12-byte
    // header.
    const int count = word(m, 4);
    qsizetype at = 12;
    for (int q = 0; q < count; ++q) {
        QStringList labels;
        // Each label is a length byte followed by that many bytes; a zero length ends the name.
        while (at < m.size()) {
            const int length = quint8(m[at]);
            if (length == 0) {
                ++at;
                break;
            }
            // The top two bits set mark a compression pointer. It takes two bytes, and the name
            // ends there without being followed.
            if ((length & 0xc0) == 0xc0) {
                labels << QStringLiteral("(pointer)");
                at += 2;
                break;
            }
            // A label that runs past the message returns the questions read so far with end still
            // 0, so readDns sends no reply.
            if (at + 1 + length > m.size())
                return out;
            labels << QString::fromLatin1(m.mid(at + 1, length));
            at += 1 + length;
        }
        // Type and class follow the name, two bytes each, and only the type is shown: type 28 with
        // labels "a" and "test" gives "AAAA a.test".
        if (at + 4 > m.size())
            return out;
        out << typeName(word(m, at)) + QLatin1Char(' ') + labels.join(QLatin1Char('.'));
        at += 4;
    }
    if (end)
        *end = at;
    return out;
}
}

// Unshares only the mount namespace and makes every mount private. It then binds a two-line
// resolv.conf that names privateResolverAddress(), with one attempt and a one-second timeout per
// query.
bool ResolverLog::usePrivateResolver()
{
    const QByteArray address = privateResolverAddress().toLatin1();
    if (unshare(CLONE_NEWNS) != 0) {
        privateResolverError() = QStringLiteral("no mount namespace of its own (%1)").arg(QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    // Nothing mounted here is seen outside.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        privateResolverError() = QStringLiteral("mounts not made private (%1)").arg(QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    const QByteArray text = "nameserver " + address + "\noptions timeout:1 attempts:1\n";
    if (const QString error = bindTextOver("/etc/resolv.conf", text); !error.isEmpty()) {
        privateResolverError() = error;
        return false;
    }
    // Clearing marks success; the constructor treats any non-empty text as failure.
    privateResolverError().clear();
    return true;
}

QString ResolverLog::privateResolverAddress()
{
    // One address of 127.0.0.0/8 per process id (ids stay below 2^22): programs run side by side
    // never share one.
    const unsigned pid = unsigned(getpid());
    // 64 plus bits 16–21 of the pid give the second byte, bits 8–15 the third and bits 0–7 the
    // fourth. For example, pid 70000 (0x11170) gives 127.65.17.112. The second byte stays within
    // 64–127.
    return QStringLiteral("127.%1.%2.%3").arg(64 + ((pid >> 16) & 63)).arg((pid >> 8) & 255).arg(pid & 255);
}

ResolverLog::ResolverLog()
{
    // A failed usePrivateResolver leaves the DNS socket unbound, but the mDNS listeners are still
    // set up below.
    if (!privateResolverError().isEmpty())
        m_error = QStringLiteral("no private resolver: ") + privateResolverError();
    m_dns = std::make_unique<QUdpSocket>();
    // Binds the exact private address, so only queries sent to this process's resolver arrive
    // here.
    if (m_error.isEmpty() && !m_dns->bind(QHostAddress(privateResolverAddress()), 53))
        m_error = QStringLiteral("the resolver cannot listen on %1:53: %2").arg(privateResolverAddress(), m_dns->errorString());
    connect(m_dns.get(), &QUdpSocket::readyRead, this, [this] { readDns(); });

    // mDNS, both families, on every interface that takes multicast.
    const struct {
        QHostAddress any, group;
    } families[] = {{QHostAddress(QHostAddress::AnyIPv4), QHostAddress(QStringLiteral("224.0.0.251"))},
                    {QHostAddress(QHostAddress::AnyIPv6), QHostAddress(QStringLiteral("ff02::fb"))}};
    int joined = 0;
    for (const auto& family : families) {
        auto* socket = new QUdpSocket(this);
        // ShareAddress with ReuseAddressHint lets this socket share port 5353 with other listeners
        // on the machine. A family whose bind fails is skipped.
        if (!socket->bind(family.any, 5353, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint)) {
            delete socket;
            continue;
        }
        // Joins the group on every interface that is up and can multicast; joined counts
        // successful joins across both families.
        for (const QNetworkInterface& i : QNetworkInterface::allInterfaces())
            if ((i.flags() & QNetworkInterface::CanMulticast) && (i.flags() & QNetworkInterface::IsUp) && socket->joinMulticastGroup(family.group, i))
                ++joined;
        connect(socket, &QUdpSocket::readyRead, this, [this, socket] { readMdns(socket); });
        m_mdns.append(socket);
    }
    // An error only when neither family could bind. When no interface joined, a message is logged,
    // but it is not an error.
    if (m_error.isEmpty() && m_mdns.isEmpty())
        m_error = QStringLiteral("no mDNS listener on port 5353");
    if (m_error.isEmpty() && joined == 0)
        qInfo("ResolverLog: no interface takes multicast: no mDNS can be sent from this machine");
}

ResolverLog::~ResolverLog() = default;

QString ResolverLog::error() const { return m_error; }

QStringList ResolverLog::questionsAbout(const QString& part) const
{
    QStringList out;
    for (const QString& q : m_questions)
        if (q.contains(part, Qt::CaseInsensitive))
            out << q;
    return out;
}

void ResolverLog::readDns()
{
    // Reads until none is pending, so every datagram that arrived before this call is logged.
    while (m_dns->hasPendingDatagrams()) {
        const QNetworkDatagram query = m_dns->receiveDatagram();
        const QByteArray m = query.data();
        qsizetype end = 0;
        const QStringList asked = readQuestions(m, &end);
        for (const QString& q : asked)
            m_questions << QStringLiteral("DNS ") + q;
        // No reply when the questions could not be read, or when the QR bit of byte 2 marks the
        // message as a response.
        if (end == 0 || (quint8(m[2]) & 0x80))
            continue;
        // "No such name", the question given back, nothing else.
        QByteArray answer = m.left(end);
        answer[2] = char(0x80 | (quint8(m[2]) & 0x79)); // a response; its opcode and "recursion desired" kept
        answer[3] = char(0x80 | 3);                      // recursion available; NXDOMAIN
        // The answer, authority and additional counts (bytes 6 to 11) are zeroed, because the copy
        // ends after the questions. The ID and question count are kept from the query.
        for (int i = 6; i < 12; ++i)
            answer[i] = 0;
        // makeReply addresses the datagram back to the query's sender.
        m_dns->writeDatagram(query.makeReply(answer));
    }
}

void ResolverLog::readMdns(QUdpSocket* socket)
{
    while (socket->hasPendingDatagrams()) {
        const QByteArray m = socket->receiveDatagram().data();
        // Queries only: answers carry no question the engine asked.
        if (m.size() < 12 || (quint8(m[2]) & 0x80))
            continue;
        // Read without an end: a malformed query adds whatever questions could be read before it
        // broke off.
        for (const QString& q : readQuestions(m))
            m_questions << QStringLiteral("mDNS ") + q;
    }
}
