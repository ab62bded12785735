#pragma once
#include "HttpTypes.h"

#include <QByteArray>
#include <QIODevice>
#include <QUrl>

#include <functional>
#include <memory>

class QNetworkAccessManager;
class QObject;

namespace Http {

// One request with a large body, sent over a connection of its own by a worker thread that reads
// the body a megabyte at a time and hands it to the socket in large writes, then reads the answer
// there. (Qt Network moves a streamed body to its own thread 16 KB at a time, two thread wake-ups
// for each piece: several times slower than the wire on a fast network.) Plain HTTP/1.1 or TLS
// with the system's certificates and the host's name checked; the connection is closed after the
// answer and a body is never sent twice. Every event arrives on the thread that created the
// object, none after it was destroyed; destroying it stops the worker.
class UploadConnection {
public:
    struct Events {
        std::function<void(qint64 bodyBytesSent)> onSent; // as pieces leave for the network
        std::function<void(int status, HeaderList headers)> onHead;
        std::function<void(QByteArray bytes)> onData; // the answer's body, de-chunked
        std::function<void(int urlError)> onEnd;      // last: 0 when the whole answer arrived
    };

    // Sends `method` to `url` with `headers` as given (Host and Content-Length are added) and the
    // body read from `body`, which must be open, sized and at its start.
    UploadConnection(QByteArray method, QUrl url, HeaderList headers, std::unique_ptr<QIODevice> body, Events events);
    ~UploadConnection();
    UploadConnection(const UploadConnection&) = delete;
    UploadConnection& operator=(const UploadConnection&) = delete;

    // Whether a request to `url` made through `manager` would reach the server without a proxy,
    // the only case this connection takes.
    static bool reachesServerDirectly(QNetworkAccessManager* manager, const QUrl& url);

    struct State;

private:
    std::shared_ptr<State> m_state;
};

}
