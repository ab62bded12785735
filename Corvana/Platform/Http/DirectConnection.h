#pragma once
#include "CheckedConnect.h"
#include "HttpTypes.h"

#include <QByteArray>
#include <QIODevice>
#include <QUrl>

#include <functional>
#include <memory>

class QNetworkAccessManager;
class QObject;

namespace Http {

// One request sent over a connection of its own by a worker thread, which reads the answer there
// and tells where its body ends (declared length, the last chunk of a chunked body, or the end of
// the connection when neither is given): a body cut before that end is a lost connection, never a
// whole answer. A large body is read a megabyte at a time and handed to the socket in large writes.
// (Qt Network moves a streamed body to its own thread 16 KB at a time, two thread wake-ups for each
// piece: several times slower than the wire on a fast network; and it may take a chunked body cut
// by the end of the connection for a whole one.) Plain HTTP/1.1 or TLS with the system's
// certificates and the host's name checked; the connection is closed after the answer and a body
// is never sent twice. Every event arrives on the thread that created the object, none after it
// was destroyed; destroying it stops the worker.
class DirectConnection {
public:
    struct Events {
        std::function<void(qint64 bodyBytesSent)> onSent; // as pieces leave for the network
        std::function<void(int status, HeaderList headers)> onHead;
        std::function<void(QByteArray bytes)> onData; // the answer's body, de-chunked
        std::function<void(int urlError)> onEnd;      // last: 0 when the whole answer arrived
    };

    // Which addresses the connection may go to (see connectChecked): with publicAddressesOnly a
    // host that leads to this machine or a local network ends the request with
    // URLError::unsupportedURL before anything is connected.
    using Reach = Http::Reach;

    // Sends `method` to `url` with `headers` as given (Host is added) and the body read from
    // `body`, which must be open, sized and at its start (with its Content-Length); or no body at
    // all when `body` is null.
    DirectConnection(QByteArray method, QUrl url, HeaderList headers, std::unique_ptr<QIODevice> body, Events events,
                     Reach reach = Reach::anyAddress);
    ~DirectConnection();
    DirectConnection(const DirectConnection&) = delete;
    DirectConnection& operator=(const DirectConnection&) = delete;

    // Whether a request to `url` made through `manager` would reach the server without a proxy,
    // the only case this connection takes.
    static bool reachesServerDirectly(QNetworkAccessManager* manager, const QUrl& url);

    struct State;

private:
    std::shared_ptr<State> m_state;
};

}
