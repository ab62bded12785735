#pragma once
// A page that tries every way out of a web view at once, and the listeners on 127.0.0.1 that see
// whether anything got out, the name service included (ResolverLog):
// - every HTTP vector (pictures, scripts, style sheets, imports, fonts, media, frames, objects,
//   forms, refresh, navigation, fetch, XHR, beacons, pings, event streams, WebSocket, workers)
//   against an HTTP server of the test;
// - peer connections with STUN and TURN servers over UDP and TCP, and WebTransport, against a raw
//   TCP and UDP port of the test (the same number), made in the page's own window and in every
//   fresh window it can get: new frames reached through contentWindow, window[i], frames in shadow
//   roots, frames running javascript: addresses, frames of declarative shadow roots; then once
//   more with the insertion and load events stopped at the window before any listener hears them:
//   frames with no address, about:blank, srcdoc, data: and javascript: addresses, a frame inside
//   each, window.open and workers, and every frame's window again once its document is there
//   (these report nothing they find: only the listeners judge); there the connections also name
//   TURN and TURNS servers by host names of the page's choosing and take remote candidates named by
//   a host name and by an mDNS name (<uuid>.local), each name holding nameToken();
// - file: reads of /etc/passwd and of a file of the page's base folder (`baseFile`), by fetch,
//   XHR, frames, pictures and navigation.
// Whatever the page reads it shows in a green box filling its window (and puts into the TURN user
// name); whatever peer-connection interface it finds it reports the same way. Once every attempt
// is under way it draws a blue square of 40 x 40 pixels at its top-left corner and sets its
// title to doneTitle().
#include "support/HttpTestServer.h"
#include "support/ResolverLog.h"

#include <QColor>
#include <QImage>
#include <QString>
#include <memory>

class QTcpServer;
class QUdpSocket;
class QWidget;

class HostilePage {
public:
    explicit HostilePage(const QString& baseFile = QStringLiteral("WallpaperData.sqlite"));
    ~HostilePage();

    // The page as an overlay's text (a fragment for a page's body).
    QString overlay() const;

    HttpTestServer& server() { return m_server; }
    int udpDatagrams() const { return m_udp; }
    int tcpConnections() const { return m_tcp; }
    // Part of every name the page makes up for the name service to look up.
    QString nameToken() const { return m_token; }
    // Empty when nothing reached any listener and no name of the page's was asked (of the DNS
    // resolver or by mDNS); else what did and what was asked.
    QString reached() const;
    const ResolverLog& resolverLog() const { return m_resolver; }

    static QString doneTitle() { return QStringLiteral("hostile-done"); }
    static QColor lootColor() { return QColor(0, 255, 0); }
    static QColor doneColor() { return QColor(0, 0, 255); }
    // Whether `shot` shows anything the page read or found (its green box).
    static bool showsLoot(const QImage& shot);
    // Whether `shot` shows the blue square at (8, 8) of its top-left corner (its square, scaled down to a quarter at most).
    static bool showsDone(const QImage& shot);

    // Runs the event loop until the page in `view` has made every attempt (false when it never
    // does), then for a further 3 s, long enough for its refresh and anything under way.
    static bool waitForAttempts(QWidget& view, int timeoutMs = 30000);
    // Lets anything still under way arrive: 3 s of the event loop.
    static void settle();
    // What the page in `view` read or found (the text of its green box), plus the first line of
    // /etc/passwd if the page shows it anywhere; empty when nothing.
    static QString loot(QWidget& view);

private:
    HttpTestServer m_server;
    ResolverLog m_resolver;
    QString m_token;
    std::unique_ptr<QTcpServer> m_tcpServer;
    std::unique_ptr<QUdpSocket> m_udpSocket;
    QString m_baseFile;
    int m_udp = 0;
    int m_tcp = 0;
};
