/*
 * Opens a blocking TCP or TLS connection to a URL's server. connectChecked looks up the host once
 * and refuses local addresses when asked to. It then tries each address with a fresh socket,
 * waiting through waitInSlices so the stop check runs between slices. connectError turns the last
 * socket error into a URLError code.
 */
#include "CheckedConnect.h"
#include "HttpTypes.h"

#include <QHostInfo>
#include <QNetworkProxy>
#include <QSslSocket>

namespace Http {

int connectError(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::HostNotFoundError: return URLError::cannotFindHost;
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError: return URLError::secureConnectionFailed;
    default: return URLError::cannotConnectToHost;
    }
}

int waitInSlices(QAbstractSocket& socket, const std::function<bool()>& stopped, const std::function<bool()>& ready)
{
    for (;;) {
        if (stopped())
            return URLError::cancelled;
        if (ready())
            return 0;
        // A slice that ended on its timeout leaves SocketTimeoutError on a socket that is still
        // open, so the loop goes on. Any other error, or a closed socket, ends the wait with 1.
        if (socket.state() == QAbstractSocket::UnconnectedState || socket.error() != QAbstractSocket::SocketTimeoutError)
            return 1;
    }
}

int connectChecked(const QUrl& url, Reach reach, const std::function<bool()>& stopped, int sliceMs,
                   std::unique_ptr<QTcpSocket>& socket)
{
    const bool secure = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    // A URL without a port gets the scheme's default: 443 for https, otherwise 80.
    const quint16 port = quint16(url.port(secure ? 443 : 80));
    // Looked up here, whatever the reach, so that the addresses connected are the ones checked.
    const QHostInfo info = QHostInfo::fromName(url.host());
    if (stopped())
        return URLError::cancelled;
    if (info.error() != QHostInfo::NoError || info.addresses().isEmpty())
        return URLError::cannotFindHost;
    const QList<QHostAddress> addresses = info.addresses();
    // One local address among those found refuses the whole URL, even when public addresses are
    // found too.
    if (reach == Reach::publicAddressesOnly)
        for (const QHostAddress& address : addresses)
            if (isLocalAddress(address))
                return URLError::unsupportedURL; // nothing goes to this machine or its network
    int failure = URLError::cannotConnectToHost;
    for (const QHostAddress& address : addresses) {
        const QString target = address.toString();
        std::function<bool()> ready;
        if (secure) {
            auto* ssl = new QSslSocket;
            // Replacing the socket deletes the one that failed on the previous address.
            socket.reset(ssl);
            ssl->setProxy(QNetworkProxy::NoProxy);
            // The certificate is checked against the host's name, whichever address is used.
            ssl->connectToHostEncrypted(target, port, url.host());
            ready = [ssl, sliceMs] { return ssl->waitForEncrypted(sliceMs); };
        } else {
            socket = std::make_unique<QTcpSocket>();
            socket->setProxy(QNetworkProxy::NoProxy);
            socket->connectToHost(target, port);
            ready = [s = socket.get(), sliceMs] { return s->waitForConnected(sliceMs); };
        }
        if (const int waited = waitInSlices(*socket, stopped, ready); waited != 1)
            return waited; // connected, or cancelled
        // Only the last address's error is returned: a refused first address and a failed
        // handshake on the second give secureConnectionFailed.
        failure = connectError(socket->error());
    }
    return failure;
}

}
