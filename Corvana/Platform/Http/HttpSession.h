#pragma once
#include "HttpTypes.h"

#include <QObject>
#include <QPointer>

#include <memory>

class QAbstractNetworkCache;
class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class QTimer;

namespace Http {

class Session;
class BodyDecoder;
class DirectConnection;

// One request in flight. Owned by its session; it deletes itself after onFinished.
class Task : public QObject {
    Q_OBJECT
public:
    // Ends the request; onFinished gets URLError::cancelled unless it was already called.
    void cancel();

private:
    friend class Session;
    Task(Session* session, Request request, Handlers handlers);
    ~Task() override;
    void start();
    void startDirect(const HeaderList& headers, bool refuseLocal);
    void sendThroughQt(QNetworkRequest request);
    void onMetaData();
    void onReadyRead();
    void onReplyFinished();
    // What either transport delivers: the head (in m_response), body bytes, the end of the answer.
    void headArrived();
    void bodyArrived(QByteArray bytes);
    void answerEnded();
    void abortWith(int urlErrorCode);
    void finish(Result<Response> result);
    bool followRedirect();

    Session* m_session;
    Request m_request;
    Handlers m_handlers;
    QPointer<QNetworkReply> m_reply;
    std::unique_ptr<QIODevice> m_bodyDevice;
    std::unique_ptr<DirectConnection> m_direct; // the request sent over a connection of its own
    QTimer* m_idleTimer = nullptr;
    QTimer* m_resourceTimer = nullptr;
    Response m_response;
    bool m_headDelivered = false;
    bool m_stoppedAtHead = false;
    bool m_done = false;
    bool m_onlyFromCache = false; // a stored answer is read, whatever its age
    int m_abortCode = 0;
    int m_redirects = 0;
    int m_lookupId = -1; // the host look-up of this hop while it runs
    qint64 m_received = 0;     // body bytes as delivered (decompressed)
    qint64 m_wireReceived = 0; // body bytes as sent, compressed or not
    std::unique_ptr<BodyDecoder> m_decoder; // for a gzip or deflate body
};

// A client of HTTP servers over Qt Network, used from the thread that created it; every reply
// arrives there through the handlers of send(). Only http and https are requested; redirects are
// followed by the session itself, only to http or https, and the "Authorization" header never
// follows one to another host. Bodies are kept in memory only up to maxBodyBytes (a longer one
// fails with URLError::dataLengthExceedsMaximum) or streamed to onData. Compressed bodies (gzip,
// deflate) are asked for and decompressed here; one that ends before its declared length or whose
// compressed stream does not end is a lost connection, and so is a chunked body without its last
// chunk, and so is any failure of the connection after the head. Requests with a streamed body
// (Request::bodySource) and GETs marked Request::ownConnection go over a DirectConnection of their
// own when no proxy is in the way, and never use the cache; the others through Qt Network.
class Session : public QObject {
    Q_OBJECT
public:
    struct Configuration {
        int requestTimeoutMs = 60000;   // longest silence, capped by each request's own time-out
        int resourceTimeoutMs = 604800000; // longest whole exchange
        HeaderList headers;             // added to each request that does not set them itself
        qint64 maxBodyBytes = 64ll << 20;
        int maxRedirects = 16;
        // When set, each redirect's target (whatever its scheme) must pass it, or the request
        // fails with URLError::unsupportedURL before the target is asked anything.
        std::function<bool(const QUrl& target)> redirectAllowed;
        // When set, the host of every hop (the first address and each redirect's target) is looked
        // up before anything is sent to it, and an address of this machine or a local network
        // (isLocalAddress) among its addresses fails the request with URLError::unsupportedURL,
        // unless this, asked with the hop's URL, allows it. The connection then goes to the
        // addresses just checked: a connection of its own to them directly; Qt Network through
        // its host cache, which the look-up has just filled. Unset: any address.
        std::function<bool(const QUrl& hop)> localAddressAllowed;
        // Responses are kept in and read from this cache (the session takes ownership);
        // requests that carry "Authorization" never use it.
        QAbstractNetworkCache* cache = nullptr;
    };

    explicit Session(Configuration configuration, QObject* parent = nullptr);
    ~Session() override;

    const Configuration& configuration() const { return m_configuration; }
    QAbstractNetworkCache* cache() const;

    // Starts the request; the returned task may be cancelled until onFinished was called.
    Task* send(Request request, Handlers handlers);
    // A plain request whose whole body is handed over at the end.
    Task* send(Request request, std::function<void(Result<Response>)> onFinished);

private:
    friend class Task;
    QNetworkAccessManager* manager();

    Configuration m_configuration;
    QNetworkAccessManager* m_manager = nullptr;
};

}
