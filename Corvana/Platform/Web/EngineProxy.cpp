/*
 * Runs a loopback-only TCP proxy that lets the engine open TLS tunnels to hosts that a Rule
 * allows. Each accepted connection gets a Tunnel, which moves through fixed stages. It reads a
 * CONNECT head, asks the rule about the host and port, resolves the host itself and answers 200.
 * It then waits for the first TLS record, which isWebRequestHello must accept as a web ClientHello
 * for that host. Only then does it try the resolved addresses in order and relay bytes both ways.
 * A refusal writes an HTTP status and closes, and a Tunnel deletes itself once both sockets are
 * unconnected.
 */
#include "EngineProxy.h"

#include "Platform/Http/HttpTypes.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkProxy>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

namespace {
// A head that passes this size without its blank line is refused with 403 rather than buffered
// further.
constexpr qsizetype maxHeadBytes = 8192;
// A TLS record's header and its longest body.
constexpr qsizetype recordHeaderBytes = 5;
// The hello must arrive whole in one record, so a longer length is refused instead of waited for.
constexpr qsizetype maxRecordBytes = 16384;

// Reads big-endian fields of a byte range; once anything runs past its end, every read fails.
class Fields {
public:
    // Only a reference to data is kept, so data must outlive the reader; begin and end are
    // absolute indices into it.
    Fields(const QByteArray& data, qsizetype begin, qsizetype end) : m_data(data), m_pos(begin), m_end(end) {}

    bool ok() const { return m_ok; }
    bool atEnd() const { return m_pos == m_end; }
    qsizetype position() const { return m_pos; }
    // Reads up to four bytes as one value, e.g. bytes 0x01 0x02 read with number(2) give 258; on
    // failure it returns 0.
    quint32 number(int bytes)
    {
        if (!take(bytes))
            return 0;
        quint32 value = 0;
        for (int i = 0; i < bytes; ++i)
            value = (value << 8) | quint8(m_data[m_pos - bytes + i]);
        return value;
    }
    // Returns an empty array once the range has failed.
    QByteArray bytes(qsizetype count) { return take(count) ? m_data.mid(m_pos - count, count) : QByteArray(); }
    // The next `count` bytes as a range of their own; this one goes on after them.
    Fields part(qsizetype count)
    {
        const qsizetype begin = m_pos;
        // A failed part is an empty range already marked failed, and this reader fails too, so
        // checking either one's ok() catches the error.
        return take(count) ? Fields(m_data, begin, m_pos) : Fields(m_data, begin, begin, false);
    }

private:
    Fields(const QByteArray& data, qsizetype begin, qsizetype end, bool ok) : m_data(data), m_pos(begin), m_end(end), m_ok(ok) {}
    // Checking count against m_end - m_pos avoids overflowing m_pos; a failure sticks for every
    // later read.
    bool take(qsizetype count)
    {
        if (!m_ok || count < 0 || count > m_end - m_pos)
            return m_ok = false;
        m_pos += count;
        return true;
    }

    const QByteArray& m_data;
    qsizetype m_pos;
    qsizetype m_end;
    bool m_ok = true;
};
// One connection of the engine: its request head, the look-up of the host asked for, the opening
// of the engine's handshake, then (when all were allowed) the tunnel.
class Tunnel : public QObject {
public:
    // The client is reparented so that it goes with the tunnel, and it is read at once in case
    // bytes arrived before the readyRead connection.
    Tunnel(QTcpSocket* client, const EngineProxy::Rule& allows, QObject* parent)
        : QObject(parent), m_client(client), m_allows(allows)
    {
        client->setParent(this);
        connect(client, &QTcpSocket::readyRead, this, &Tunnel::readClient);
        connect(client, &QTcpSocket::disconnected, this, &Tunnel::end);
        readClient();
    }

private:
    enum class Stage { head, lookingUp, hello, connecting, relaying, closed };

    void readClient()
    {
        switch (m_stage) {
        case Stage::head: readHead(); return;
        case Stage::hello: readHello(); return;
        case Stage::relaying: m_upstream->write(m_client->readAll()); return;
        // While lookingUp or connecting, bytes stay in the client's buffer; readHello and the
        // connected handler read them later.
        default: return; // kept until the tunnel is there, or dropped with the connection
        }
    }

    void readHead()
    {
        m_head += m_client->readAll();
        const qsizetype headEnd = m_head.indexOf("\r\n\r\n");
        if (headEnd < 0) {
            // For example, 8193 bytes with no "\r\n\r\n" are refused.
            if (m_head.size() > maxHeadBytes)
                answer("403 Forbidden");
            return;
        }
        // "CONNECT host:port HTTP/1.1", the host of an IPv6 address in brackets.
        const QList<QByteArray> request = m_head.left(m_head.indexOf("\r\n")).split(' ');
        quint16 port = 0;
        if (request.size() == 3 && request[0] == "CONNECT" && request[2].startsWith("HTTP/1.")) {
            const QByteArray& authority = request[1];
            const qsizetype colon = authority.lastIndexOf(':');
            bool numeric = false;
            // A colon at index 0 means an empty name, and toUInt fails on non-digits; either case
            // leaves port at 0.
            const uint number = colon > 0 ? authority.mid(colon + 1).toUInt(&numeric) : 0;
            QByteArray name = colon > 0 ? authority.left(colon) : QByteArray();
            if (name.startsWith('[') && name.endsWith(']'))
                name = name.mid(1, name.size() - 2);
            if (numeric && number > 0 && number <= 65535 && !name.isEmpty()) {
                m_host = QString::fromLatin1(name);
                port = quint16(number);
            }
        }
        // Port 0 marks a head that did not parse, so the rule is not asked; the rule refuses by
        // returning nullopt.
        const std::optional<EngineProxy::Reach> reach = port == 0 ? std::nullopt : m_allows(m_host, port);
        if (!reach) {
            answer("403 Forbidden");
            return;
        }
        m_port = port;
        // Whatever came after the head is the handshake's start (the engine waits for the answer).
        m_hello = m_head.mid(headEnd + 4);
        m_head.clear();
        m_stage = Stage::lookingUp;
        // Looked up here, so that the addresses connected are the ones checked.
        QHostInfo::lookupHost(m_host, this, [this, reach](const QHostInfo& info) {
            // The connection may already have ended while the lookup was pending.
            if (m_stage != Stage::lookingUp)
                return;
            m_addresses = info.addresses();
            if (info.error() != QHostInfo::NoError || m_addresses.isEmpty()) {
                answer("502 Bad Gateway");
                return;
            }
            // A single local address among the results is enough to refuse.
            if (*reach == EngineProxy::Reach::publicAddressesOnly)
                for (const QHostAddress& address : std::as_const(m_addresses))
                    if (Http::isLocalAddress(address)) {
                        answer("403 Forbidden"); // nothing goes to this machine or its network
                        return;
                    }
            m_stage = Stage::hello;
            // The 200 is sent only after every check passes; readHello then takes any hello bytes
            // already buffered.
            m_client->write("HTTP/1.1 200 Connection established\r\n\r\n");
            readHello();
        });
    }

    void readHello()
    {
        m_hello += m_client->readAll();
        // nullopt means the record is still incomplete.
        const std::optional<bool> web = EngineProxy::isWebRequestHello(m_hello, m_host);
        if (!web)
            return; // more to come
        if (!*web) {
            // No upstream exists yet and the stage is not relaying, so end forwards nothing.
            end(); // not a web request of the engine: no tunnel, and the host never hears of it
            return;
        }
        m_stage = Stage::connecting;
        connectNext();
    }

    // Tries the checked addresses in order.
    void connectNext()
    {
        // The 200 was already sent, so running out of addresses just closes.
        if (m_addresses.isEmpty()) {
            end();
            return;
        }
        // The old socket may be the one whose error handler called this, so it is deleted later
        // rather than now.
        if (m_upstream)
            m_upstream->deleteLater();
        m_upstream = new QTcpSocket(this);
        // This connects straight to the checked address, bypassing any application proxy.
        m_upstream->setProxy(QNetworkProxy::NoProxy);
        connect(m_upstream, &QTcpSocket::connected, this, [this] {
            m_stage = Stage::relaying;
            // This sends the buffered hello plus whatever the client sent after it.
            m_upstream->write(m_hello + m_client->readAll());
            m_hello.clear();
        });
        connect(m_upstream, &QTcpSocket::readyRead, this, [this] { m_client->write(m_upstream->readAll()); });
        connect(m_upstream, &QTcpSocket::disconnected, this, &Tunnel::end);
        // The socket is captured so that late errors from a replaced socket can be told apart and
        // ignored.
        connect(m_upstream, &QTcpSocket::errorOccurred, this, [this, socket = m_upstream.data()](QAbstractSocket::SocketError error) {
            if (socket != m_upstream || error == QAbstractSocket::RemoteHostClosedError)
                return; // disconnected follows
            if (m_stage == Stage::connecting) {
                // This drops the failed socket's connections to the tunnel so that its later
                // signals do nothing.
                socket->disconnect(this);
                connectNext();
                return;
            }
            end();
        });
        // takeFirst removes the address, so each one is tried at most once.
        m_upstream->connectToHost(m_addresses.takeFirst(), m_port);
    }

    void answer(const char* status)
    {
        m_client->write(QByteArray("HTTP/1.1 ") + status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        end();
    }

    // Either side is done: what the other sent is passed on (once the tunnel is there), then both
    // close; the tunnel goes once both have.
    void end()
    {
        // Data is flushed only when both sides were joined.
        if (m_stage == Stage::relaying) {
            if (m_upstream->state() == QAbstractSocket::ConnectedState)
                m_upstream->write(m_client->readAll());
            m_client->write(m_upstream->readAll());
        }
        m_stage = Stage::closed;
        // The upstream is null before any connect.
        for (QTcpSocket* socket : {m_client, m_upstream.data()}) {
            if (!socket)
                continue;
            // UniqueConnection keeps repeated calls of end from connecting twice.
            connect(socket, &QTcpSocket::stateChanged, this, &Tunnel::goWhenClosed, Qt::UniqueConnection);
            socket->disconnectFromHost();
        }
        // This covers sockets that are already unconnected and will emit no further stateChanged.
        goWhenClosed();
    }

    void goWhenClosed()
    {
        const bool clientOpen = m_client->state() != QAbstractSocket::UnconnectedState;
        const bool upstreamOpen = m_upstream && m_upstream->state() != QAbstractSocket::UnconnectedState;
        if (!clientOpen && !upstreamOpen)
            deleteLater();
    }

    QTcpSocket* m_client;
    QPointer<QTcpSocket> m_upstream;
    // This refers to the proxy's own rule, which stays valid because the tunnel is the proxy's
    // child.
    const EngineProxy::Rule& m_allows;
    Stage m_stage = Stage::head;
    QByteArray m_head;
    QByteArray m_hello;
    QString m_host;
    quint16 m_port = 0;
    QList<QHostAddress> m_addresses;
};
}

// Returns nullopt while more bytes are needed, false for anything other than a whole ClientHello
// offering HTTP for this host, and true otherwise.
std::optional<bool> EngineProxy::isWebRequestHello(const QByteArray& data, const QString& host)
{
    if (data.isEmpty())
        return std::nullopt;
    // A handshake record of TLS (3.x), whole.
    if (quint8(data[0]) != 0x16 || (data.size() > 1 && quint8(data[1]) != 0x03))
        return false;
    if (data.size() < recordHeaderBytes)
        return std::nullopt;
    // The length is big-endian in bytes 3 and 4, e.g. 0x01 0x00 gives 256.
    const qsizetype length = (qsizetype(quint8(data[3])) << 8) | quint8(data[4]);
    if (length == 0 || length > maxRecordBytes)
        return false;
    if (data.size() < recordHeaderBytes + length)
        return std::nullopt;
    Fields record(data, recordHeaderBytes, recordHeaderBytes + length);
    // A ClientHello, whole in this record.
    if (record.number(1) != 1)
        return false;
    // The hello length is three bytes and must fit inside the record.
    Fields hello = record.part(record.number(3));
    hello.number(2);                   // version
    hello.bytes(32);                   // random
    // Skipped parts are discarded, but any overrun still fails hello.
    hello.part(hello.number(1));       // session id
    hello.part(hello.number(2));       // cipher suites
    hello.part(hello.number(1));       // compression methods
    Fields extensions = hello.part(hello.number(2));
    // hello.atEnd requires the extensions to end exactly where the hello does.
    if (!record.ok() || !hello.ok() || !extensions.ok() || !hello.atEnd())
        return false;
    std::optional<QByteArray> serverName;
    bool offersHttp = false, sawProtocols = false;
    // Extensions other than these two types are skipped.
    while (!extensions.atEnd()) {
        const quint32 type = extensions.number(2);
        Fields body = extensions.part(extensions.number(2));
        if (!extensions.ok())
            return false;
        if (type == 0) { // server name
            if (serverName)
                return false;
            // Only the first entry of kind 0 is kept, and a list with no such entry is refused.
            Fields names = body.part(body.number(2));
            while (names.ok() && !names.atEnd()) {
                const quint32 kind = names.number(1);
                const QByteArray name = names.bytes(names.number(2));
                if (kind == 0 && names.ok() && !serverName)
                    serverName = name;
            }
            if (!names.ok() || !serverName)
                return false;
        } else if (type == 16) { // application protocols
            if (sawProtocols)
                return false;
            sawProtocols = true;
            Fields protocols = body.part(body.number(2));
            while (protocols.ok() && !protocols.atEnd()) {
                const QByteArray protocol = protocols.bytes(protocols.number(1));
                // One matching protocol anywhere in the list is enough.
                offersHttp = offersHttp || protocol == "h2" || protocol == "http/1.1";
            }
            if (!protocols.ok())
                return false;
        }
    }
    // A hello without an application-protocol extension is refused as well.
    if (!offersHttp)
        return false;
    const bool isAddress = QHostAddress().setAddress(host);
    // A hello without a server name passes only when the host asked for is an address literal.
    if (!serverName)
        return isAddress;
    // The names are compared case-insensitively, reading the server name as Latin-1.
    return QString::fromLatin1(*serverName).compare(host, Qt::CaseInsensitive) == 0;
}

EngineProxy::EngineProxy(Rule allows, QObject* parent) : QObject(parent), m_allows(std::move(allows)), m_server(new QTcpServer(this))
{
    m_server->setProxy(QNetworkProxy::NoProxy);
    connect(m_server, &QTcpServer::newConnection, this, &EngineProxy::accept);
}

EngineProxy::~EngineProxy() = default;

// The server binds to loopback on a port the system chooses; calling this again while listening
// keeps the current port.
bool EngineProxy::listen() { return m_server->isListening() || m_server->listen(QHostAddress::LocalHost, 0); }

// This is 0 until the server is listening.
quint16 EngineProxy::port() const { return m_server->serverPort(); }

void EngineProxy::accept()
{
    // All pending connections are drained; each Tunnel is a child of the proxy and deletes itself
    // when done.
    while (QTcpSocket* socket = m_server->nextPendingConnection())
        new Tunnel(socket, m_allows, this);
}
