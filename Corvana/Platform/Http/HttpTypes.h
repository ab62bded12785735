#pragma once
#include "Platform/Error.h"

#include <QByteArray>
#include <QHostAddress>
#include <QIODevice>
#include <QList>
#include <QPair>
#include <QUrl>

#include <functional>
#include <memory>

// The plain data of the HTTP layer: requests, responses and the transport's errors.
namespace Http {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// Transport failures carry this domain and one of the codes below; every other failure of a
// request (a status, a body that does not decode) is the caller's to judge.
inline const QString URLErrorDomain = QStringLiteral("URLError");
namespace URLError {
enum Code {
    cancelled = -999,
    badURL = -1000,
    timedOut = -1001,
    unsupportedURL = -1002,
    cannotFindHost = -1003,
    cannotConnectToHost = -1004,
    networkConnectionLost = -1005,
    httpTooManyRedirects = -1007,
    notConnectedToInternet = -1009,
    badServerResponse = -1011,
    requestBodyStreamExhausted = -1021,
    dataLengthExceedsMaximum = -1103,
    secureConnectionFailed = -1200,
};
Error make(int code);
inline bool is(const Error& e) { return e.domain == URLErrorDomain; }
inline bool is(const Error& e, int code) { return e.domain == URLErrorDomain && e.code == code; }
}

// Only these schemes are ever requested, followed in a redirect or taken from a reply.
bool isAllowedScheme(const QUrl& url);

// An address of this machine or of a local network: loopback (127/8, ::1), unspecified (0/8, ::),
// private (10/8, 172.16/12, 192.168/16, fc00::/7), shared (100.64/10), link-local (169.254/16,
// fe80::/10), site-local (fec0::/10) or the broadcast address; or, whatever its range, an address
// of one of this machine's own network interfaces (a public one too). An IPv4 address written as
// IPv6 (::ffff:a.b.c.d) counts as the IPv4 address. The interfaces' addresses are read again once
// the last reading is a second old: one the machine gains counts within a second. Any thread.
bool isLocalAddress(const QHostAddress& address);
// A URL's host that names this machine or a local network as written: "localhost" (also under
// it, or with a final dot), or an address (in brackets or not) for which isLocalAddress holds.
// Any other name may still lead there: Session::Configuration::localAddressAllowed checks where.
bool isLocalHost(const QString& host);

enum class CachePolicy {
    ProtocolDefault,    // the HTTP caching rules decide
    ReloadIgnoringCache, // always from the network
    ReturnCacheElseLoad, // a stored response whatever its age, else the network
};

struct Request {
    QByteArray method = "GET";
    QUrl url;
    HeaderList headers;
    QByteArray body;
    // A streamed body: called for each send (again after a 307/308 redirect); the device must be
    // open, random-access and sized, so that nothing of it is buffered whole.
    std::function<std::unique_ptr<QIODevice>()> bodySource;
    // The streamed body is never sent twice on one connection attempt: when the server closes the
    // connection without an answer after the body went out, the request fails (it may have been
    // acted on) instead of being resent.
    bool bodyGoesOutOnce = false;
    // A plain GET whose body must be known whole, such as a file kept in the library: it goes over
    // a connection of its own (when no proxy is in the way), which tells where a chunked body ends,
    // so a body cut by the end of the connection always fails. Qt Network may take such a body
    // for a whole one when the end of the connection comes in with its last bytes. The cost: a
    // new connection (and TLS handshake) for each request, never reused, outside the per-host
    // limit, and no response cache. Other GETs share Qt Network's pooled connections and cache.
    bool ownConnection = false;
    int timeoutMs = 60000; // longest silence of the connection
    CachePolicy cachePolicy = CachePolicy::ProtocolDefault;
    // When set, this request's own address rule in place of its session's
    // (Session::Configuration::localAddressAllowed), asked at every hop alike.
    std::function<bool(const QUrl& hop)> localAddressAllowed;

    void setHeader(const QByteArray& name, const QByteArray& value);
    QByteArray header(const QByteArray& name) const;
    bool hasHeader(const QByteArray& name) const;
    void removeHeader(const QByteArray& name);
};

struct Response {
    int status = -1; // -1: not an HTTP response
    QUrl url;        // after redirects
    HeaderList headers;
    QByteArray body; // empty when the body was streamed to a handler
    bool fromCache = false;

    bool isHTTP() const { return status > 0; }
    bool isSuccess() const { return status >= 200 && status <= 299; }
    // A 3xx answer that names where to go next.
    bool isRedirect() const { return status >= 300 && status < 400 && !header("Location").isEmpty(); }
    QByteArray header(const QByteArray& name) const;
};

// A caller's view of one request. Every handler is called on the session's thread.
struct Handlers {
    // The status line and headers arrived; returning false ends the request without reading the
    // body (onFinished then gets the response with an empty body).
    std::function<bool(const Response& head)> onHead;
    // Body bytes as they arrive; when set the body is not kept in the response.
    std::function<void(const QByteArray& bytes)> onData;
    // Once, when the first bytes of the request's body have gone out: from then on the server may
    // act on the request even if no answer ever comes.
    std::function<void()> onBodySending;
    // Exactly once, last: the response, or a transport error (URLErrorDomain).
    std::function<void(Result<Response>)> onFinished;
};

}
