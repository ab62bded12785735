#include "Platform/Web/EngineProxy.h"
#include "Platform/Web/PageConfinement.h"
#include "support/HttpTestServer.h"
#include "support/PrivateNetwork.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace {
// A server that sends back whatever it reads, counting its connections.
struct EchoServer {
    QTcpServer server;
    int connections = 0;
    explicit EchoServer(const QHostAddress& address = QHostAddress(QHostAddress::LocalHost), quint16 port = 0)
    {
        server.listen(address, port);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                ++connections;
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->write(socket->readAll()); });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
};

// Sends `request` to the proxy (the rest after `pause` ms, when given) and reads until it closes
// or `expected` bytes have come.
QByteArray exchange(quint16 proxyPort, const QByteArray& request, qsizetype expected, const QByteArray& rest = {}, int pause = 0)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, proxyPort);
    if (!waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }, 10000))
        return "[no connection]";
    socket.write(request);
    QByteArray answer;
    if (!rest.isEmpty()) {
        waitUntil([&] { return (answer += socket.readAll()).contains("\r\n\r\n"); }, 10000);
        QTest::qWait(pause);
        socket.write(rest);
    }
    waitUntil([&] {
        answer += socket.readAll();
        return answer.size() >= expected || socket.state() == QAbstractSocket::UnconnectedState;
    }, 10000);
    return answer + socket.readAll();
}

void appendNumber(QByteArray& out, quint32 value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.append(char((value >> (8 * i)) & 0xff));
}

// `body` after its length in `bytes` bytes.
QByteArray sized(const QByteArray& body, int bytes)
{
    QByteArray out;
    appendNumber(out, quint32(body.size()), bytes);
    return out + body;
}

// The opening of a TLS handshake as a web client sends it: one record holding a ClientHello that
// names `serverName` (none when empty) and offers `protocols` (no protocol extension when none).
QByteArray clientHello(const QByteArray& serverName, const QList<QByteArray>& protocols)
{
    QByteArray extensions;
    appendNumber(extensions, 0x000a, 2); // supported groups: x25519
    extensions += sized(sized(QByteArray("\x00\x1d", 2), 2), 2);
    if (!serverName.isEmpty()) {
        appendNumber(extensions, 0, 2);
        extensions += sized(sized(QByteArray(1, '\0') + sized(serverName, 2), 2), 2);
    }
    if (!protocols.isEmpty()) {
        QByteArray list;
        for (const QByteArray& protocol : protocols)
            list += sized(protocol, 1);
        appendNumber(extensions, 16, 2);
        extensions += sized(sized(list, 2), 2);
    }
    QByteArray hello;
    appendNumber(hello, 0x0303, 2);
    hello += QByteArray(32, '\x5a');                     // random
    hello += sized(QByteArray(32, '\x33'), 1);           // session id
    hello += sized(QByteArray("\x13\x01\x13\x02", 4), 2); // cipher suites
    hello += sized(QByteArray(1, '\0'), 1);              // no compression
    hello += sized(extensions, 2);
    QByteArray record("\x16\x03\x01", 3);
    return record + sized(QByteArray(1, '\x01') + sized(hello, 3), 2);
}

// A TURN allocation as a peer connection sends it over TCP (a STUN message).
QByteArray turnAllocate()
{
    QByteArray message;
    appendNumber(message, 0x0003, 2);     // Allocate request
    appendNumber(message, 8, 2);          // attributes' length
    appendNumber(message, 0x2112A442, 4); // magic cookie
    message += QByteArray(12, '\x07');    // transaction id
    appendNumber(message, 0x0019, 2);     // REQUESTED-TRANSPORT: TCP
    appendNumber(message, 4, 2);
    appendNumber(message, 0x06000000, 4);
    return message;
}

const QByteArray established = "HTTP/1.1 200 Connection established\r\n\r\n";
const QByteArray forbidden = "HTTP/1.1 403 Forbidden\r\n";

QByteArray connectRequest(const QString& host, quint16 port)
{
    const QString authority = host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(host) : host;
    return QStringLiteral("CONNECT %1:%2 HTTP/1.1\r\nHost: %1:%2\r\n\r\n").arg(authority).arg(port).toLatin1();
}

TEST(EngineProxyTest, TunnelsOnlyToWhereItsRuleAllowsAndConnectsNowhereElse)
{
    EchoServer allowed, other;
    ASSERT_TRUE(allowed.server.isListening() && other.server.isListening());
    const quint16 allowedPort = allowed.server.serverPort();
    QStringList asked;
    EngineProxy proxy([&](const QString& host, quint16 port) -> std::optional<EngineProxy::Reach> {
        asked << QStringLiteral("%1 %2").arg(host).arg(port);
        if (host == QLatin1String("127.0.0.1") && port == allowedPort)
            return EngineProxy::Reach::anyAddress;
        return std::nullopt;
    });
    ASSERT_TRUE(proxy.listen());

    // The tunnel: the answer, then the bytes sent with the request and after it come back.
    const QByteArray hello = clientHello({}, {"h2", "http/1.1"});
    const QByteArray opened = exchange(proxy.port(), connectRequest(QStringLiteral("127.0.0.1"), allowedPort) + hello,
                                       established.size() + hello.size());
    EXPECT_EQ(opened, established + hello);
    EXPECT_EQ(allowed.connections, 1);

    const QByteArray otherPort = QByteArray::number(other.server.serverPort());
    const std::pair<const char*, QByteArray> refused[] = {
        {"another port", "CONNECT 127.0.0.1:" + otherPort + " HTTP/1.1\r\n\r\n" + hello},
        {"another host", "CONNECT [::1]:" + QByteArray::number(allowedPort) + " HTTP/1.1\r\n\r\n"},
        {"a plain request", "GET http://127.0.0.1:" + QByteArray::number(allowedPort) + "/ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
        {"no port", "CONNECT 127.0.0.1 HTTP/1.1\r\n\r\n"},
        {"a port out of range", "CONNECT 127.0.0.1:" + QByteArray::number(allowedPort + 65536) + " HTTP/1.1\r\n\r\n"},
        {"a head without end", "CONNECT 127.0.0.1:" + QByteArray::number(allowedPort) + " HTTP/1.1\r\nX: " + QByteArray(9000, 'a')},
    };
    for (const auto& [what, request] : refused) {
        SCOPED_TRACE(what);
        EXPECT_TRUE(exchange(proxy.port(), request, 1 << 20).startsWith(forbidden));
    }
    EXPECT_EQ(allowed.connections, 1);
    EXPECT_EQ(other.connections, 0);
    EXPECT_TRUE(asked.contains(QStringLiteral("::1 %1").arg(allowedPort))) << asked.join(", ").toStdString();
}

// A host the rule allows is reached only by the engine's web requests: the opening of a TLS
// handshake that names that host and offers an HTTP protocol. A peer connection's TURN over TCP
// or over TLS, to the very same host and port, gets no tunnel, and the host never hears of it.
TEST(EngineProxyTest, OnlyTheEnginesWebRequestsGetATunnelNeverAPeerConnection)
{
    EchoServer media;
    ASSERT_TRUE(media.server.isListening());
    const quint16 port = media.server.serverPort();
    const QString name = QStringLiteral("localhost");
    EngineProxy proxy([&](const QString& host, quint16 p) -> std::optional<EngineProxy::Reach> {
        if ((host == name || host == QLatin1String("127.0.0.1")) && p == port)
            return EngineProxy::Reach::anyAddress; // a service on this machine, whose rule allows it
        return std::nullopt;
    });
    ASSERT_TRUE(proxy.listen());

    QByteArray hello = clientHello("localhost", {"http/1.1"});
    QByteArray cutShort = hello;
    cutShort[8] = char(quint8(cutShort[8]) + 1); // the ClientHello claims a byte past its record
    const struct {
        const char* what;
        QString host;
        QByteArray first; // what the client sends once the tunnel is answered
        bool tunnelled;
    } cases[] = {
        {"TURN over TCP", name, turnAllocate(), false},
        {"TURN over TLS (no HTTP protocol)", name, clientHello("localhost", {}), false},
        {"another protocol", name, clientHello("localhost", {"stun.turn", "webrtc"}), false},
        {"another server's name", name, clientHello("elsewhere.example", {"h2", "http/1.1"}), false},
        {"a name without its server name", name, clientHello({}, {"h2"}), false},
        {"a record that is not a handshake", name, QByteArray("\x17\x03\x03\x00\x02hi", 7), false},
        {"a hello longer than its record", name, cutShort, false},
        {"a web request by name", name, clientHello("LocalHost", {"h2", "http/1.1"}), true},
        {"a web request to an address", QStringLiteral("127.0.0.1"), clientHello({}, {"http/1.1"}), true},
    };
    int tunnels = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray answer = exchange(proxy.port(), connectRequest(c.host, port), established.size() + c.first.size(), c.first);
        EXPECT_EQ(answer.toStdString(), (c.tunnelled ? established + c.first : established).toStdString());
        tunnels += c.tunnelled ? 1 : 0;
        EXPECT_EQ(media.connections, tunnels);
    }
    // A handshake's opening that comes in pieces is waited for whole.
    const QByteArray split = exchange(proxy.port(), connectRequest(name, port) + hello.left(3), established.size() + hello.size(),
                                      hello.mid(3), 300);
    EXPECT_EQ(split, established + hello);
    EXPECT_EQ(media.connections, tunnels + 1);
}

// The proxy looks the host up itself and, unless the rule says the tunnel may lead there, refuses
// every host of this machine or a local network, by name or address, before connecting anything:
// this machine's public addresses too, which no range tells. Where it may, the tunnel goes to the
// address just looked up.
TEST(EngineProxyTest, LooksTheHostUpItselfAndKeepsTunnelsOffThisMachineUnlessItsRuleAllows)
{
    EchoServer here;
    ASSERT_TRUE(here.server.isListening());
    const quint16 port = here.server.serverPort();
    // This machine's public addresses (the program's own network gives it one of each family),
    // where servers listen on the same port.
    ASSERT_TRUE(PrivateNetwork::error().isEmpty()) << PrivateNetwork::error().toStdString();
    EchoServer ownV4(PrivateNetwork::ownPublicAddress(), port), ownV6(PrivateNetwork::ownPublicIPv6Address(), port);
    ASSERT_TRUE(ownV4.server.isListening() && ownV6.server.isListening());
    // A name of this machine that does not say so, where it has one.
    const QString alias = loopbackAlias();
    const QString ownV4Address = PrivateNetwork::ownPublicAddress().toString();
    QStringList hosts = {QStringLiteral("127.0.0.1"), QStringLiteral("127.3.4.5"), QStringLiteral("::1"),
                         QStringLiteral("::ffff:127.0.0.1"), QStringLiteral("localhost"),
                         ownV4Address, QStringLiteral("::ffff:") + ownV4Address,
                         PrivateNetwork::ownPublicIPv6Address().toString(), PrivateNetwork::ownPublicName()};
    if (!alias.isEmpty())
        hosts.append(alias);
    EngineProxy::Reach reach = EngineProxy::Reach::publicAddressesOnly;
    EngineProxy proxy([&](const QString& host, quint16 p) -> std::optional<EngineProxy::Reach> {
        if (hosts.contains(host, Qt::CaseInsensitive) && p == port)
            return reach;
        return std::nullopt;
    });
    ASSERT_TRUE(proxy.listen());
    for (const QString& host : hosts) {
        SCOPED_TRACE(host.toStdString());
        const QByteArray hello = clientHello(QHostAddress().setAddress(host) ? QByteArray() : host.toLatin1(), {"http/1.1"});
        EXPECT_TRUE(exchange(proxy.port(), connectRequest(host, port) + hello, 1 << 20).startsWith(forbidden));
    }
    EXPECT_EQ(here.connections + ownV4.connections + ownV6.connections, 0);

    // Allowed there (a service the user runs on this machine): each name leads to its echo server.
    reach = EngineProxy::Reach::anyAddress;
    const struct {
        QString name;
        const EchoServer& server;
    } allowed[] = {{alias.isEmpty() ? QStringLiteral("localhost") : alias, here}, {PrivateNetwork::ownPublicName(), ownV4}};
    for (const auto& [name, server] : allowed) {
        SCOPED_TRACE(name.toStdString());
        const QByteArray hello = clientHello(name.toLatin1(), {"http/1.1"});
        // "localhost" may lead to ::1 first, where nothing listens: the next address is tried.
        EXPECT_EQ(exchange(proxy.port(), connectRequest(name, port) + hello, established.size() + hello.size()), established + hello);
        EXPECT_EQ(server.connections, 1);
    }
}

TEST(EngineProxyTest, TheEngineSwitchesWinOverWhatTheEnvironmentSays)
{
    const QByteArray own = "--force-webrtc-ip-handling-policy=disable_non_proxied_udp --proxy-server=https=127.0.0.1:4242 "
                           "--proxy-bypass-list=<-loopback> --host-resolver-rules=\"MAP * ~NOTFOUND, EXCLUDE 127.0.0.1\" ";
    const struct {
        const char* environment;
        const char* kept;     // the environment's switches that stay, before ours
        const char* enabled;  // the features left switched on, if any
        const char* disabled; // the features switched off
        const char* blink;    // the Blink features switched off
    } cases[] = {
        {"", "", "", "WebRtcHideLocalIpsWithMdns", "WebTransport"},
        {"--disable-gpu-shader-disk-cache", "--disable-gpu-shader-disk-cache ", "", "WebRtcHideLocalIpsWithMdns", "WebTransport"},
        {"--no-proxy-server --proxy-auto-detect --proxy-pac-url=data:x --proxy-server=direct:// --proxy-bypass-list=*", "", "",
         "WebRtcHideLocalIpsWithMdns", "WebTransport"},
        {"--force-webrtc-ip-handling-policy=default --webrtc-ip-handling-policy=default", "", "", "WebRtcHideLocalIpsWithMdns",
         "WebTransport"},
        {"--disable-blink-features=Foo,Bar --disable-gpu", "--disable-gpu ", "", "WebRtcHideLocalIpsWithMdns", "Foo,Bar,WebTransport"},
        // Another rule for looking up names goes whole, quoted spaces and all; a quoted switch of
        // the environment stays whole.
        {"--host-resolver-rules=\"MAP * 127.0.0.1, EXCLUDE x\" --user-agent=\"a b\"", "--user-agent=\"a b\" ", "",
         "WebRtcHideLocalIpsWithMdns", "WebTransport"},
        {"--host-resolver-rules=MAP", "", "", "WebRtcHideLocalIpsWithMdns", "WebTransport"},
        // A feature we switch off stays off; the environment's own stay as it says.
        {"--enable-features=WebRtcHideLocalIpsWithMdns,Bar --disable-features=\"Foo\"", "", "--enable-features=Bar ",
         "Foo,WebRtcHideLocalIpsWithMdns", "WebTransport"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.environment);
        const QByteArray expected = QByteArray(c.kept) + own + c.enabled + "--disable-features=" + c.disabled
                                    + " --disable-blink-features=" + c.blink;
        EXPECT_EQ(PageConfinement::withEngineSwitches(c.environment, 4242).toStdString(), expected.toStdString());
        // Applied again, nothing changes.
        const QByteArray once = PageConfinement::withEngineSwitches(c.environment, 4242);
        EXPECT_EQ(PageConfinement::withEngineSwitches(once, 4242), once);
    }
}

// On a machine whose only OpenGL renderer is software, the engine composes its pages in software
// from its start: it would otherwise switch over while the first pages start, and a page caught
// by that switch is never drawn again. With a graphics card it keeps composing on the card.
TEST(EngineProxyTest, TheEngineComposesInSoftwareFromItsStartWhereOpenGLIsSoftwareOnly)
{
    const QByteArray software = "--disable-gpu-compositing";
    const struct {
        const char* environment;
        bool softwareOnly;
        int expected; // times the switch is there
    } cases[] = {
        {"", false, 0},
        {"", true, 1},
        {"--disable-gpu-shader-disk-cache", true, 1},
        // The user's own switch stays, once.
        {"--disable-gpu-compositing", false, 1},
        {"--disable-gpu-compositing --disable-gpu-shader-disk-cache", true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.environment) + (c.softwareOnly ? " (software only)" : " (graphics card)"));
        const QByteArray flags = PageConfinement::withEngineSwitches(c.environment, 4242, c.softwareOnly);
        EXPECT_EQ(flags.split(' ').count(software), c.expected) << flags.toStdString();
        EXPECT_TRUE(flags.contains("--proxy-server=https=127.0.0.1:4242")) << flags.toStdString();
        EXPECT_EQ(PageConfinement::withEngineSwitches(flags, 4242, c.softwareOnly), flags);
    }
}
}
