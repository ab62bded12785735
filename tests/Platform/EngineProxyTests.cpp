#include "Platform/Web/EngineProxy.h"
#include "Platform/Web/PageConfinement.h"
#include "support/HttpTestServer.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>
#include <memory>

namespace {
// A server that sends back whatever it reads, counting its connections.
struct EchoServer {
    QTcpServer server;
    int connections = 0;
    EchoServer()
    {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                ++connections;
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->write(socket->readAll()); });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
};

// Sends `request` to the proxy and reads until it closes or `expected` bytes have come.
QByteArray exchange(quint16 proxyPort, const QByteArray& request, qsizetype expected)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, proxyPort);
    if (!waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }, 10000))
        return "[no connection]";
    socket.write(request);
    QByteArray answer;
    waitUntil([&] {
        answer += socket.readAll();
        return answer.size() >= expected || socket.state() == QAbstractSocket::UnconnectedState;
    }, 10000);
    return answer + socket.readAll();
}

TEST(EngineProxyTest, TunnelsOnlyToWhereItsRuleAllowsAndConnectsNowhereElse)
{
    EchoServer allowed, other;
    ASSERT_TRUE(allowed.server.isListening() && other.server.isListening());
    const quint16 allowedPort = allowed.server.serverPort();
    QStringList asked;
    EngineProxy proxy([&](const QString& host, quint16 port) {
        asked << QStringLiteral("%1 %2").arg(host).arg(port);
        return host == QLatin1String("127.0.0.1") && port == allowedPort;
    });
    ASSERT_TRUE(proxy.listen());

    // The tunnel: the answer, then the bytes sent with the request and after it come back.
    const QByteArray established = "HTTP/1.1 200 Connection established\r\n\r\n";
    const QByteArray opened = exchange(proxy.port(), "CONNECT 127.0.0.1:" + QByteArray::number(allowedPort)
                                       + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\nturn-allocate", established.size() + 13);
    EXPECT_EQ(opened, established + "turn-allocate");
    EXPECT_EQ(allowed.connections, 1);

    const QByteArray forbidden = "HTTP/1.1 403 Forbidden\r\n";
    const QByteArray otherPort = QByteArray::number(other.server.serverPort());
    const std::pair<const char*, QByteArray> refused[] = {
        {"another port", "CONNECT 127.0.0.1:" + otherPort + " HTTP/1.1\r\n\r\nx"},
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
