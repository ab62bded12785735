#include "EngineProxy.h"

#include <QHostAddress>
#include <QNetworkProxy>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

namespace {
constexpr qsizetype maxHeadBytes = 8192;

// One connection of the engine: its request head, then (when allowed) the tunnel.
class Tunnel : public QObject {
public:
    Tunnel(QTcpSocket* client, const EngineProxy::Rule& allows, QObject* parent)
        : QObject(parent), m_client(client), m_allows(allows)
    {
        client->setParent(this);
        connect(client, &QTcpSocket::readyRead, this, &Tunnel::readClient);
        connect(client, &QTcpSocket::disconnected, this, &Tunnel::end);
        readClient();
    }

private:
    void readClient()
    {
        if (m_upstream) {
            if (m_upstream->state() == QAbstractSocket::ConnectedState)
                m_upstream->write(m_client->readAll());
            return;
        }
        if (m_refused)
            return;
        m_head += m_client->readAll();
        const qsizetype headEnd = m_head.indexOf("\r\n\r\n");
        if (headEnd < 0) {
            if (m_head.size() > maxHeadBytes)
                answer("403 Forbidden");
            return;
        }
        // "CONNECT host:port HTTP/1.1", the host of an IPv6 address in brackets.
        const QList<QByteArray> request = m_head.left(m_head.indexOf("\r\n")).split(' ');
        QString host;
        quint16 port = 0;
        if (request.size() == 3 && request[0] == "CONNECT" && request[2].startsWith("HTTP/1.")) {
            const QByteArray& authority = request[1];
            const qsizetype colon = authority.lastIndexOf(':');
            bool numeric = false;
            const uint number = colon > 0 ? authority.mid(colon + 1).toUInt(&numeric) : 0;
            QByteArray name = colon > 0 ? authority.left(colon) : QByteArray();
            if (name.startsWith('[') && name.endsWith(']'))
                name = name.mid(1, name.size() - 2);
            if (numeric && number > 0 && number <= 65535 && !name.isEmpty()) {
                host = QString::fromLatin1(name);
                port = quint16(number);
            }
        }
        if (port == 0 || !m_allows(host, port)) {
            answer("403 Forbidden");
            return;
        }
        m_early = m_head.mid(headEnd + 4);
        m_head.clear();
        m_upstream = new QTcpSocket(this);
        m_upstream->setProxy(QNetworkProxy::NoProxy);
        connect(m_upstream, &QTcpSocket::connected, this, [this] {
            m_client->write("HTTP/1.1 200 Connection established\r\n\r\n");
            m_upstream->write(m_early + m_client->readAll());
            m_early.clear();
        });
        connect(m_upstream, &QTcpSocket::readyRead, this, [this] { m_client->write(m_upstream->readAll()); });
        connect(m_upstream, &QTcpSocket::disconnected, this, &Tunnel::end);
        connect(m_upstream, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
            if (error == QAbstractSocket::RemoteHostClosedError)
                return; // disconnected follows
            if (m_upstream->state() != QAbstractSocket::ConnectedState && !m_client->bytesToWrite())
                answer("502 Bad Gateway");
            end();
        });
        m_upstream->connectToHost(host, port);
    }

    void answer(const char* status)
    {
        m_refused = true;
        m_client->write(QByteArray("HTTP/1.1 ") + status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        end();
    }

    // Either side is done: what the other sent is passed on, then both close; the tunnel goes
    // once both have.
    void end()
    {
        if (m_upstream && m_upstream->state() == QAbstractSocket::ConnectedState)
            m_upstream->write(m_client->readAll());
        if (m_upstream)
            m_client->write(m_upstream->readAll());
        for (QTcpSocket* socket : {m_client, m_upstream.data()}) {
            if (!socket)
                continue;
            connect(socket, &QTcpSocket::stateChanged, this, &Tunnel::goWhenClosed, Qt::UniqueConnection);
            socket->disconnectFromHost();
        }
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
    const EngineProxy::Rule& m_allows;
    QByteArray m_head;
    QByteArray m_early;
    bool m_refused = false;
};
}

EngineProxy::EngineProxy(Rule allows, QObject* parent) : QObject(parent), m_allows(std::move(allows)), m_server(new QTcpServer(this))
{
    m_server->setProxy(QNetworkProxy::NoProxy);
    connect(m_server, &QTcpServer::newConnection, this, &EngineProxy::accept);
}

EngineProxy::~EngineProxy() = default;

bool EngineProxy::listen() { return m_server->isListening() || m_server->listen(QHostAddress::LocalHost, 0); }

quint16 EngineProxy::port() const { return m_server->serverPort(); }

void EngineProxy::accept()
{
    while (QTcpSocket* socket = m_server->nextPendingConnection())
        new Tunnel(socket, m_allows, this);
}
