#pragma once
#include <QTcpSocket>
#include <QUrl>

#include <functional>
#include <memory>

// Opening a connection to a URL's server from a worker thread without an event loop, with the
// addresses it goes to checked: what DirectConnection and the video player's remote reader share.
namespace Http {

enum class Reach {
    anyAddress,
    publicAddressesOnly, // none of this machine or a local network
};

// Connects (blocking, in slices of `sliceMs`) to the server of the http or https `url`: TLS for
// https, with the certificate checked against the URL's host name. The host is looked up first;
// with publicAddressesOnly, when any of its addresses is one of this machine or a local network
// (isLocalAddress), nothing is connected and the answer is URLError::unsupportedURL. Then the
// addresses found are tried in order: the name is never looked up again. Returns 0
// with the connected socket in `socket`, or a URLError code: cancelled as soon as `stopped` says
// so, cannotFindHost, cannotConnectToHost, secureConnectionFailed.
int connectChecked(const QUrl& url, Reach reach, const std::function<bool()>& stopped, int sliceMs,
                   std::unique_ptr<QTcpSocket>& socket);

// The socket error as a URLError code of a failed connection.
int connectError(QAbstractSocket::SocketError error);

// Calls `ready` (which waits up to one slice) until it holds: 0; 1 when the socket fails or is
// closed meanwhile; URLError::cancelled as soon as `stopped` says so.
int waitInSlices(QAbstractSocket& socket, const std::function<bool()>& stopped, const std::function<bool()>& ready);

}
