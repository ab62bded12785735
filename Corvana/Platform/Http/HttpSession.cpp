#include "HttpSession.h"
#include "DirectConnection.h"

#include <QAbstractNetworkCache>
#include <QHostInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <limits>
#include <utility>
#include <zlib.h>

namespace Http {

// Inflates a gzip or zlib-wrapped deflate body as it arrives.
class BodyDecoder {
public:
    BodyDecoder() { m_ok = inflateInit2(&m_stream, 15 + 32) == Z_OK; } // 32: gzip or zlib header
    ~BodyDecoder() { inflateEnd(&m_stream); }
    BodyDecoder(const BodyDecoder&) = delete;
    BodyDecoder& operator=(const BodyDecoder&) = delete;

    enum class Outcome { decoded, damaged, tooLarge };
    // Appends the bytes `in` decompresses to; stops as soon as more than `room` bytes came out of
    // it, so a small compressed body never inflates far beyond the caller's limit.
    Outcome decode(const QByteArray& in, QByteArray& out, qint64 room)
    {
        if (!m_ok)
            return Outcome::damaged;
        m_stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
        m_stream.avail_in = uInt(in.size());
        char buffer[64 * 1024];
        qint64 produced = 0;
        while (m_stream.avail_in > 0 && !m_ended) {
            m_stream.next_out = reinterpret_cast<Bytef*>(buffer);
            m_stream.avail_out = sizeof buffer;
            const int r = inflate(&m_stream, Z_NO_FLUSH);
            const qsizetype n = qsizetype(sizeof buffer - m_stream.avail_out);
            out.append(buffer, n);
            produced += n;
            if (r == Z_STREAM_END)
                m_ended = true; // anything after the stream is ignored
            else if (r != Z_OK && !(r == Z_BUF_ERROR && m_stream.avail_out != 0)) {
                m_ok = false;
                return Outcome::damaged;
            }
            if (produced > room)
                return Outcome::tooLarge;
        }
        return Outcome::decoded;
    }
    bool ended() const { return m_ended; }

private:
    z_stream m_stream{};
    bool m_ok = false;
    bool m_ended = false;
};

namespace {
// A body that cannot go back once any of it was read: the connection's own resend of a request
// whose body already went out (after the server closed it unanswered) then fails instead of
// sending the body a second time.
class OneShotBody : public QIODevice {
public:
    explicit OneShotBody(std::unique_ptr<QIODevice> inner) : m_inner(std::move(inner)) { open(ReadOnly | Unbuffered); }
    bool isSequential() const override { return false; }
    qint64 size() const override { return m_inner->size(); }
    bool seek(qint64 position) override
    {
        if (m_read && position != pos())
            return false;
        return m_inner->seek(position) && QIODevice::seek(position);
    }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        const qint64 n = m_inner->read(data, maxSize);
        m_read = m_read || n > 0;
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    std::unique_ptr<QIODevice> m_inner;
    bool m_read = false;
};

int urlErrorFor(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError: return URLError::cannotConnectToHost;
    case QNetworkReply::HostNotFoundError: return URLError::cannotFindHost;
    case QNetworkReply::TimeoutError: return URLError::timedOut;
    case QNetworkReply::OperationCanceledError: return URLError::cancelled;
    case QNetworkReply::SslHandshakeFailedError: return URLError::secureConnectionFailed;
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError: return URLError::notConnectedToInternet;
    case QNetworkReply::ProtocolUnknownError: return URLError::unsupportedURL;
    case QNetworkReply::ProtocolFailure:
    case QNetworkReply::ProtocolInvalidOperationError: return URLError::badServerResponse;
    default: return URLError::networkConnectionLost;
    }
}

// Errors of the connection itself, as opposed to an unsuccessful status that Qt also reports.
bool isTransportError(QNetworkReply::NetworkError error)
{
    const int e = int(error);
    return (e >= 1 && e < 200) || (e >= 300 && e < 400);
}

bool sameOrigin(const QUrl& a, const QUrl& b)
{
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
        && a.port(a.scheme() == QLatin1String("https") ? 443 : 80) == b.port(b.scheme() == QLatin1String("https") ? 443 : 80);
}
}

Task::Task(Session* session, Request request, Handlers handlers)
    : QObject(session), m_session(session), m_request(std::move(request)), m_handlers(std::move(handlers))
{
    m_idleTimer = new QTimer(this);
    m_idleTimer->setSingleShot(true);
    connect(m_idleTimer, &QTimer::timeout, this, [this] { abortWith(URLError::timedOut); });
    m_resourceTimer = new QTimer(this);
    m_resourceTimer->setSingleShot(true);
    connect(m_resourceTimer, &QTimer::timeout, this, [this] { abortWith(URLError::timedOut); });
}

Task::~Task() = default; // a connection of its own still at work stops with its task

void Task::cancel() { abortWith(URLError::cancelled); }

void Task::abortWith(int code)
{
    if (m_done)
        return;
    m_abortCode = code;
    if (m_reply)
        m_reply->abort();
    else
        finish(URLError::make(code)); // a connection of its own stops there
}

void Task::start()
{
    if (!isAllowedScheme(m_request.url)) {
        QTimer::singleShot(0, this, [this] { finish(URLError::make(URLError::unsupportedURL)); });
        return;
    }
    const auto& config = m_session->configuration();
    QNetworkRequest request(m_request.url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    for (const auto& [name, value] : config.headers)
        if (!m_request.hasHeader(name))
            request.setRawHeader(name, value);
    for (const auto& [name, value] : m_request.headers)
        request.setRawHeader(name, value);
    // Asked for here so that the body arrives as sent: its length can be checked against the
    // declared one and the end of the compressed stream seen.
    if (!request.hasRawHeader("Accept-Encoding"))
        request.setRawHeader("Accept-Encoding", "gzip, deflate");

    const bool authorised = m_request.hasHeader("Authorization");
    QNetworkRequest::CacheLoadControl load = QNetworkRequest::PreferNetwork;
    if (m_request.cachePolicy == CachePolicy::ReloadIgnoringCache)
        load = QNetworkRequest::AlwaysNetwork;
    else if (m_request.cachePolicy == CachePolicy::ReturnCacheElseLoad)
        load = QNetworkRequest::PreferCache;
    if (authorised) {
        // A reply meant for one account is never stored nor served from the shared cache.
        load = QNetworkRequest::AlwaysNetwork;
        request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    }
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, load);

    m_bodyDevice.reset();
    // Asked at each hop, on this thread: whether this hop may reach this machine or its network.
    const auto& rule = m_request.localAddressAllowed ? m_request.localAddressAllowed : config.localAddressAllowed;
    const bool checked = bool(rule);
    const bool refuseLocal = checked && !rule(m_request.url);
    QNetworkAccessManager* nam = m_session->manager();
    // A plain GET reads its answer itself only when asked to (see Request::ownConnection); a
    // streamed body's request always does.
    const bool plainGet = m_request.method == "GET" && m_request.body.isEmpty() && !m_request.bodySource;
    if ((m_request.bodySource || (plainGet && m_request.ownConnection)) && DirectConnection::reachesServerDirectly(nam, m_request.url)) {
        if (load == QNetworkRequest::AlwaysNetwork && !request.hasRawHeader("Cache-Control")) {
            request.setRawHeader("Cache-Control", "no-cache"); // nor from a cache on the way
            request.setRawHeader("Pragma", "no-cache");
        }
        HeaderList headers;
        for (const QByteArray& name : request.rawHeaderList())
            headers.append({name, request.rawHeader(name)});
        startDirect(headers, refuseLocal); // it looks the host up itself and connects to what it checked
        return;
    }
    if (!checked) {
        sendThroughQt(std::move(request));
        return;
    }
    // The host's addresses are checked first. Qt Network looks the name up again through the
    // same host cache, which this look-up has just filled, so it connects to these addresses.
    m_idleTimer->start(std::min(m_request.timeoutMs > 0 ? m_request.timeoutMs : config.requestTimeoutMs, config.requestTimeoutMs));
    if (!m_resourceTimer->isActive())
        m_resourceTimer->start(config.resourceTimeoutMs);
    m_lookupId = QHostInfo::lookupHost(m_request.url.host(), this, [this, request, refuseLocal](const QHostInfo& info) {
        m_lookupId = -1;
        if (m_done)
            return;
        if (info.error() != QHostInfo::NoError || info.addresses().isEmpty())
            return finish(URLError::make(URLError::cannotFindHost));
        if (refuseLocal)
            for (const QHostAddress& address : info.addresses())
                if (isLocalAddress(address))
                    return finish(URLError::make(URLError::unsupportedURL));
        sendThroughQt(request);
    });
}

void Task::sendThroughQt(QNetworkRequest request)
{
    const auto& config = m_session->configuration();
    QNetworkAccessManager* nam = m_session->manager();
    if (m_request.bodySource) {
        m_bodyDevice = m_request.bodySource();
        if (m_bodyDevice && m_request.bodyGoesOutOnce)
            m_bodyDevice = std::make_unique<OneShotBody>(std::move(m_bodyDevice));
        if (!m_bodyDevice) {
            QTimer::singleShot(0, this, [this] { finish(URLError::make(URLError::badURL)); });
            return;
        }
        request.setHeader(QNetworkRequest::ContentLengthHeader, m_bodyDevice->size());
        m_reply = nam->sendCustomRequest(request, m_request.method, m_bodyDevice.get());
    } else if (!m_request.body.isEmpty() || m_request.method == "POST" || m_request.method == "PUT") {
        m_reply = nam->sendCustomRequest(request, m_request.method, m_request.body);
    } else if (m_request.method == "GET") {
        // Answering from the cache else loading takes a stored answer whatever its age: Qt's
        // PreferCache would ask the server again once the answer is stale, and one that came
        // without a lifetime is stale at once. Should it leave the cache before Qt reads it, the
        // request goes to the server after all (onReplyFinished).
        QAbstractNetworkCache* cache = nam->cache();
        m_onlyFromCache = request.attribute(QNetworkRequest::CacheLoadControlAttribute).toInt() == QNetworkRequest::PreferCache
            && cache && cache->metaData(request.url()).isValid();
        if (m_onlyFromCache)
            request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysCache);
        m_reply = nam->get(request); // only a plain GET is eligible for the response cache
    } else {
        m_reply = nam->sendCustomRequest(request, m_request.method);
    }
    m_reply->setReadBufferSize(1 << 20);
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &Task::onMetaData);
    connect(m_reply, &QNetworkReply::readyRead, this, &Task::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &Task::onReplyFinished);
    connect(m_reply, &QNetworkReply::uploadProgress, m_idleTimer, qOverload<>(&QTimer::start));
    if (m_handlers.onBodySending)
        connect(m_reply, &QNetworkReply::uploadProgress, this, [this](qint64 sent, qint64) {
            if (sent > 0 && m_handlers.onBodySending)
                std::exchange(m_handlers.onBodySending, nullptr)();
        });
    connect(m_reply, &QNetworkReply::downloadProgress, m_idleTimer, qOverload<>(&QTimer::start));
    m_idleTimer->start(std::min(m_request.timeoutMs > 0 ? m_request.timeoutMs : config.requestTimeoutMs, config.requestTimeoutMs));
    if (!m_resourceTimer->isActive())
        m_resourceTimer->start(config.resourceTimeoutMs);
}

void Task::startDirect(const HeaderList& headers, bool refuseLocal)
{
    std::unique_ptr<QIODevice> body;
    if (m_request.bodySource) {
        body = m_request.bodySource();
        if (!body) {
            QTimer::singleShot(0, this, [this] { finish(URLError::make(URLError::badURL)); });
            return;
        }
    }
    DirectConnection::Events events;
    events.onSent = [this](qint64 sent) {
        m_idleTimer->start();
        if (sent > 0 && m_handlers.onBodySending)
            std::exchange(m_handlers.onBodySending, nullptr)();
    };
    events.onHead = [this](int status, HeaderList head) {
        m_idleTimer->start();
        m_response.status = status;
        m_response.url = m_request.url;
        m_response.headers = std::move(head);
        m_response.fromCache = false;
        headArrived();
    };
    events.onData = [this](QByteArray bytes) {
        m_idleTimer->start();
        if (!m_done && !m_stoppedAtHead)
            bodyArrived(std::move(bytes));
    };
    events.onEnd = [this](int error) {
        if (m_done)
            return;
        if (error != 0)
            return finish(URLError::make(error));
        if (m_response.isRedirect()) {
            followRedirect();
            return;
        }
        answerEnded();
    };
    m_direct = std::make_unique<DirectConnection>(m_request.method, m_request.url, headers, std::move(body), std::move(events),
                                                  refuseLocal ? DirectConnection::Reach::publicAddressesOnly
                                                              : DirectConnection::Reach::anyAddress);
    const auto& config = m_session->configuration();
    m_idleTimer->start(std::min(m_request.timeoutMs > 0 ? m_request.timeoutMs : config.requestTimeoutMs, config.requestTimeoutMs));
    if (!m_resourceTimer->isActive())
        m_resourceTimer->start(config.resourceTimeoutMs);
}

void Task::onMetaData()
{
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return;
    m_response.status = status.toInt();
    m_response.url = m_reply->url();
    m_response.headers.clear();
    for (const auto& pair : m_reply->rawHeaderPairs())
        m_response.headers.append(pair);
    m_response.fromCache = m_reply->attribute(QNetworkRequest::SourceIsFromCacheAttribute).toBool();
    headArrived();
}

void Task::headArrived()
{
    if (m_response.isRedirect() || m_headDelivered)
        return;
    const qint64 declared = m_response.header("Content-Length").trimmed().toLongLong();
    if (!m_handlers.onData && declared > m_session->configuration().maxBodyBytes) {
        abortWith(URLError::dataLengthExceedsMaximum);
        return;
    }
    m_headDelivered = true;
    const QByteArray encoding = m_response.header("Content-Encoding").trimmed().toLower();
    if (encoding == "gzip" || encoding == "x-gzip" || encoding == "deflate")
        m_decoder = std::make_unique<BodyDecoder>();
    if (m_handlers.onHead && !m_handlers.onHead(m_response)) {
        m_stoppedAtHead = true;
        if (m_reply)
            m_reply->abort(); // its end hands the head over
        else
            finish(m_response);
    }
}

void Task::onReadyRead()
{
    if (!m_reply || m_done || m_stoppedAtHead)
        return;
    bodyArrived(m_reply->readAll());
}

void Task::bodyArrived(QByteArray bytes)
{
    if (m_response.isRedirect())
        return; // a redirect's own body
    m_wireReceived += bytes.size();
    if (m_decoder && !bytes.isEmpty()) {
        QByteArray plain;
        const qint64 room = m_handlers.onData ? std::numeric_limits<qint64>::max()
                                              : m_session->configuration().maxBodyBytes - m_received;
        switch (m_decoder->decode(bytes, plain, room)) {
        case BodyDecoder::Outcome::damaged:
            abortWith(URLError::networkConnectionLost); // a damaged stream: as good as a lost connection
            return;
        case BodyDecoder::Outcome::tooLarge:
            abortWith(URLError::dataLengthExceedsMaximum);
            return;
        case BodyDecoder::Outcome::decoded:
            break;
        }
        bytes = std::move(plain);
    }
    m_received += bytes.size();
    if (m_handlers.onData) {
        m_handlers.onData(bytes);
        return;
    }
    if (m_received > m_session->configuration().maxBodyBytes) {
        abortWith(URLError::dataLengthExceedsMaximum);
        return;
    }
    m_response.body.append(bytes);
}

bool Task::followRedirect()
{
    const QUrl target = m_request.url.resolved(QUrl::fromEncoded(m_response.header("Location")));
    const auto& allowed = m_session->configuration().redirectAllowed;
    if ((allowed && !allowed(target)) || !isAllowedScheme(target)) { // the check sees every target
        finish(URLError::make(URLError::unsupportedURL));
        return true;
    }
    if (++m_redirects > m_session->configuration().maxRedirects) {
        finish(URLError::make(URLError::httpTooManyRedirects));
        return true;
    }
    if (!sameOrigin(target, m_request.url)) {
        m_request.removeHeader("Authorization");
        m_request.removeHeader("Cookie");
    }
    const int status = m_response.status;
    if (status == 303 || ((status == 301 || status == 302) && m_request.method == "POST")) {
        m_request.method = "GET";
        m_request.body.clear();
        m_request.bodySource = nullptr;
        m_request.removeHeader("Content-Type");
    }
    m_request.url = target;
    if (m_reply)
        m_reply->deleteLater();
    m_reply = nullptr;
    m_direct.reset();
    m_response = Response{};
    m_received = m_wireReceived = 0;
    m_decoder.reset();
    start();
    return true;
}

void Task::onReplyFinished()
{
    if (m_done || !m_reply)
        return;
    m_idleTimer->stop();
    const auto error = m_reply->error();
    if (std::exchange(m_onlyFromCache, false) && error == QNetworkReply::ContentNotFoundError && m_abortCode == 0) {
        // The stored answer left the cache meanwhile: the server is asked.
        QNetworkRequest again = m_reply->request();
        again.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferCache);
        m_reply->disconnect(this);
        m_reply->deleteLater();
        m_reply = nullptr;
        m_response = Response{};
        m_received = m_wireReceived = 0;
        m_decoder.reset();
        sendThroughQt(std::move(again));
        return;
    }
    if (m_abortCode != 0 && !m_stoppedAtHead) {
        finish(URLError::make(m_abortCode));
        return;
    }
    if (!m_stoppedAtHead && isTransportError(error)) {
        if (!m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
            finish(URLError::make(urlErrorFor(error)));
            return;
        }
        // After the head, the connection failed while the body came in (for instance it ended
        // inside a chunked body): never a whole answer. Qt reports only 400 and 407 answers as
        // such errors, and those are answers.
        if (error != QNetworkReply::ProtocolInvalidOperationError && error != QNetworkReply::ProxyAuthenticationRequiredError) {
            finish(URLError::make(URLError::networkConnectionLost));
            return;
        }
    }
    if (!m_stoppedAtHead) {
        onMetaData();
        if (m_response.isRedirect()) {
            followRedirect();
            return;
        }
        onReadyRead();
        if (m_done)
            return;
    }
    answerEnded();
}

void Task::answerEnded()
{
    if (!m_response.isHTTP()) {
        finish(URLError::make(URLError::badServerResponse));
        return;
    }
    bool lengthKnown = false;
    const qint64 declared = m_response.header("Content-Length").toLongLong(&lengthKnown);
    const bool bodyless = m_request.method == "HEAD" || m_response.status == 204 || m_response.status == 304;
    const bool cut = (lengthKnown && m_wireReceived < declared) || (m_decoder && m_wireReceived > 0 && !m_decoder->ended());
    if (!m_stoppedAtHead && !bodyless && cut) {
        finish(URLError::make(URLError::networkConnectionLost)); // the body ended early
        return;
    }
    finish(m_response);
}

void Task::finish(Result<Response> result)
{
    if (m_done)
        return;
    m_done = true;
    m_idleTimer->stop();
    m_resourceTimer->stop();
    if (m_lookupId >= 0)
        QHostInfo::abortHostLookup(std::exchange(m_lookupId, -1));
    m_direct.reset();
    if (m_reply) {
        m_reply->disconnect(this);
        if (m_reply->isRunning())
            m_reply->abort();
        m_reply->deleteLater();
    }
    auto handler = std::move(m_handlers.onFinished);
    m_handlers = {};
    deleteLater();
    if (handler)
        handler(std::move(result));
}

Session::Session(Configuration configuration, QObject* parent) : QObject(parent), m_configuration(std::move(configuration)) {}

Session::~Session() = default;

QNetworkAccessManager* Session::manager()
{
    if (!m_manager) {
        m_manager = new QNetworkAccessManager(this);
        m_manager->setAutoDeleteReplies(false);
        if (m_configuration.cache)
            m_manager->setCache(m_configuration.cache);
    }
    return m_manager;
}

QAbstractNetworkCache* Session::cache() const { return m_configuration.cache; }

Task* Session::send(Request request, Handlers handlers)
{
    auto* task = new Task(this, std::move(request), std::move(handlers));
    task->start();
    return task;
}

Task* Session::send(Request request, std::function<void(Result<Response>)> onFinished)
{
    Handlers handlers;
    handlers.onFinished = std::move(onFinished);
    return send(std::move(request), std::move(handlers));
}

}
