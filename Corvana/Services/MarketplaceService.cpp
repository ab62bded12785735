/*
 * Client of the marketplace server. It builds requests that carry the stored bearer token and
 * sends them over two lazily created HTTP sessions: a disk-cached one for browsing and media, and
 * one for uploads. Replies are decoded on the global thread pool, and the results come back to
 * this object's thread through queued calls. Operations go through withRetries, and failures feed
 * a circuit breaker kept in m_failureCount, m_lastFailureTime and m_circuitBreakerState. Pages are
 * kept both in time-limited memory maps and in a persistent map, after which their preview images
 * are prefetched one at a time. Item addresses are resolved against the base URL, and they are
 * refused when they point at the local network while the marketplace is elsewhere.
 */
#include "MarketplaceService.h"

#include "Platform/Http/HttpSession.h"
#include "Platform/Http/JsonDecode.h"
#include "Platform/Http/SegmentedBody.h"
#include "Platform/NotificationCenter.h"
#include "Platform/Paths.h"
#include "Utilities/KeychainStorage.h"
#include "Utilities/NotificationNames.h"
#include "Utilities/SettingsStore.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkDiskCache>
#include <QRunnable>
#include <QThreadPool>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <cmath>

using MarketplaceModels::UserProfile;
using MarketplaceModels::Wallpaper;

namespace {
const Logger& mlog = AppLog::market;

// Every character except the unreserved ones is percent-encoded, so '&', '=' or '+' in a value
// cannot split the query.
QByteArray encodeQueryComponent(const QString& text) { return QUrl::toPercentEncoding(text); }

// A cache key part that cannot be mistaken for a separator.
QString escapeKeyPart(const QString& text)
{
    // '%' is replaced first so that the escapes added after it are not escaped again. Examples:
    // "a:b" becomes "a%3Ab" and "50%" becomes "50%25".
    QString out = text;
    out.replace(QLatin1Char('%'), QLatin1String("%25"));
    out.replace(QLatin1Char(':'), QLatin1String("%3A"));
    out.replace(QLatin1Char(','), QLatin1String("%2C"));
    return out;
}

// A header parameter value: a double quote, CR and LF cannot end it early.
QString escapeMultipartName(const QString& text)
{
    QString out = text;
    out.replace(QLatin1Char('"'), QLatin1String("%22"));
    out.replace(QLatin1Char('\r'), QLatin1String("%0D"));
    out.replace(QLatin1Char('\n'), QLatin1String("%0A"));
    return out;
}

Error fileError(const QString& path)
{
    // Code 260 with a no-such-file message; only the file name of the path is shown.
    return Error{QStringLiteral("NSCocoaErrorDomain"), 260,
                 QString::fromUtf8("The file “%1” couldn’t be opened because there is no such file.").arg(QFileInfo(path).fileName())};
}
}

Error MarketplaceService::HTTPError::make(Kind kind, int status, const QString& message)
{
    // The table is indexed by kind, so its order must follow the Kind enumerators.
    static const char* const names[] = {"badStatus", "badStatusDetail", "unauthorized", "serverError", "decoding"};
    QString text;
    switch (kind) {
    case badStatus: text = QStringLiteral("HTTP %1 from server.").arg(status); break;
    case badStatusDetail: text = QStringLiteral("HTTP %1: %2").arg(status).arg(message); break;
    case unauthorized: text = QStringLiteral("Unauthorized (401). Please sign in again."); break;
    case serverError: text = QStringLiteral("Server error. Please try again."); break;
    case decoding: text = QString::fromUtf8("The data couldn’t be read because it’s not in the expected format."); break;
    }
    // The kind goes into the domain and the status into the code. make(badStatus, 404) gives the
    // domain "MarketplaceService.HTTPError.badStatus", code 404 and the text "HTTP 404 from
    // server.".
    return Error{QStringLiteral("MarketplaceService.HTTPError.") + QLatin1String(names[kind]), status, text};
}

std::optional<MarketplaceService::HTTPError::Kind> MarketplaceService::HTTPError::kindOf(const Error& e)
{
    static const QString prefix = QStringLiteral("MarketplaceService.HTTPError.");
    if (!e.domain.startsWith(prefix))
        return std::nullopt;
    // Each kind's domain is rebuilt and compared. A domain with the prefix but an unknown suffix
    // gives nullopt.
    for (Kind k : {badStatus, badStatusDetail, unauthorized, serverError, decoding})
        if (make(k).domain == e.domain)
            return k;
    return std::nullopt;
}

Error MarketplaceService::cancellationError()
{
    return Error{QStringLiteral("CancellationError"), 1, QStringLiteral("The operation was cancelled.")};
}

void MarketplaceService::Cancellation::cancel()
{
    m_cancelled = true;
    // The handler is taken out before it runs, so a second cancel() does not call it again, even
    // one made from inside it.
    if (auto handler = std::exchange(m_onCancel, nullptr))
        handler();
}

QString MarketplaceService::qualityName(ConnectionQuality quality)
{
    switch (quality) {
    case ConnectionQuality::excellent: return QStringLiteral("excellent");
    case ConnectionQuality::good: return QStringLiteral("good");
    case ConnectionQuality::poor: return QStringLiteral("poor");
    case ConnectionQuality::unknown: break;
    }
    return QStringLiteral("unknown");
}

MarketplaceService& MarketplaceService::shared()
{
    // Created on first use and never destroyed.
    static MarketplaceService* instance = new MarketplaceService();
    return *instance;
}

MarketplaceService::MarketplaceService() : MarketplaceService(Environment{}, nullptr) {}

MarketplaceService::MarketplaceService(Environment environment, QObject* parent) : QObject(parent), m_environment(std::move(environment))
{
    // An empty clock falls back to wall time in seconds, set in setClock.
    setClock(std::move(m_environment.now));
    if (!m_environment.sleep)
        m_environment.sleep = [this](double seconds, std::function<void()> then) {
            // Negative delays become 0 ms. The timer is tied to this object, so it is dropped
            // along with the object.
            QTimer::singleShot(qMax(0, int(seconds * 1000)), this, std::move(then));
        };
    // The cache is created here but handed to the browsing session on that session's first use.
    // Ownership follows that hand-over, as the destructor shows.
    m_urlCache = new QNetworkDiskCache();
    m_urlCache->setCacheDirectory(Paths::cacheHome() + QStringLiteral("/Corvana/URLCache"));
    m_urlCache->setMaximumCacheSize(diskCapacity);
    if (m_environment.warmUp)
        QTimer::singleShot(0, this, [this] { warmUp(); });
}

void MarketplaceService::setClock(std::function<double()> now)
{
    // Seconds since the epoch, with millisecond resolution.
    m_environment.now = now ? std::move(now) : [] { return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0; };
}

MarketplaceService::~MarketplaceService()
{
    if (!m_optimizedSession)
        delete m_urlCache; // the API session owns it once created
}

Http::Session& MarketplaceService::optimizedSession()
{
    if (!m_optimizedSession) {
        Http::Session::Configuration config;
        config.requestTimeoutMs = 15000;
        config.resourceTimeoutMs = 30000;
        // 32 << 20 is 33554432 bytes, i.e. 32 MiB.
        config.maxBodyBytes = 32ll << 20;
        config.cache = m_urlCache;
        // Item addresses are checked before they are shown; what they redirect to is checked too.
        config.redirectAllowed = &MarketplaceService::mayFetch;
        config.localAddressAllowed = &MarketplaceService::mayReachLocalNetwork;
        config.headers = {{"User-Agent", "Corvana/1.0 (Linux)"},
                          {"Accept", "application/json, image/*, video/*"},
                          {"Connection", "keep-alive"},
                          {"Cache-Control", "max-age=3600"}};
        m_optimizedSession = new Http::Session(config, this);
    }
    return *m_optimizedSession;
}

Http::Session& MarketplaceService::uploadSession()
{
    if (!m_uploadSession) {
        Http::Session::Configuration config;
        config.requestTimeoutMs = 60000;
        config.resourceTimeoutMs = 300000;
        config.maxBodyBytes = 4ll << 20;
        config.headers = {{"User-Agent", "Corvana/1.0 (Linux)"}, {"Accept", "application/json"}, {"Connection", "keep-alive"}};
        config.localAddressAllowed = &MarketplaceService::mayReachLocalNetwork;
        m_uploadSession = new Http::Session(config, this);
    }
    return *m_uploadSession;
}

QUrl MarketplaceService::baseURL()
{
    // The environment value replaces the default only when it parses in strict mode and has an
    // allowed scheme. In every other case the default is used, and nothing is logged.
    const QString value = qEnvironmentVariable("MARKET_API_BASE");
    if (!value.isEmpty()) {
        const QUrl url(value, QUrl::StrictMode);
        if (Http::isAllowedScheme(url))
            return url;
    }
    return QUrl(defaultBaseURL);
}

QUrl MarketplaceService::endpointURL(const QString& path) const
{
    QUrl url = baseURL();
    // Trailing slashes of the base path are dropped, and one slash is put before the path.
    // Example: base path "/api/" with "wallpapers" gives "/api/wallpapers".
    QString base = url.path();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    url.setPath(base + (path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path));
    return url;
}

bool MarketplaceService::isLocalNetworkHost(const QString& host) { return Http::isLocalHost(host); }

bool MarketplaceService::mayReachLocalNetwork(const QUrl& hop)
{
    // The marketplace itself may be there (the user pointed the program at it), and then so may
    // its media; the items of one elsewhere never.
    const QUrl base = baseURL();
    return isLocalNetworkHost(base.host()) || hop.host().compare(base.host(), Qt::CaseInsensitive) == 0;
}

bool MarketplaceService::mayFetch(const QUrl& url)
{
    // An item's address (or a redirect from it) may not reach this machine or its local network
    // (any port of it) unless the marketplace itself is there.
    return !isLocalNetworkHost(url.host()) || isLocalNetworkHost(baseURL().host());
}

QUrl MarketplaceService::resolveURL(const QUrl& url) const
{
    // An address with a scheme is absolute. It is kept only when its scheme is allowed and
    // mayFetch accepts it; otherwise the result is an empty URL. For a relative address only the
    // path is used, joined to the base URL.
    if (!url.scheme().isEmpty()) {
        if (!Http::isAllowedScheme(url))
            return QUrl(); // only http(s) addresses are ever loaded
        return mayFetch(url) ? url : QUrl();
    }
    QString path = url.path();
    if (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    return endpointURL(path);
}

Wallpaper MarketplaceService::resolveWallpaperURLs(Wallpaper item) const
{
    item.previewURL = resolveURL(item.previewURL);
    item.assetURL = resolveURL(item.assetURL);
    // The optional URLs are resolved only when set. A refused one stays set, but as an empty URL.
    for (auto* field : {&item.posterURL, &item.videoPreviewURL, &item.gifPreviewURL})
        if (*field)
            *field = resolveURL(**field);
    return item;
}

void MarketplaceService::warmUp()
{
    Http::Request request;
    request.url = endpointURL(QStringLiteral("/health"));
    request.cachePolicy = Http::CachePolicy::ReloadIgnoringCache;
    request.timeoutMs = 60000;
    // The result is only logged; no state changes.
    optimizedSession().send(request, [](Result<Http::Response> result) {
        if (result.ok())
            mlog.info("marketplace connection pool warmed up");
        else
            mlog.error("marketplace connection warmup failed: %s", result.error().description);
    });
}

Result<void> MarketplaceService::saveToken(const QString& token)
{
    // The cached copy is dropped and the change counter raised whether or not storing succeeded.
    // This way a keyring read already under way in whenTokenKnown is not taken as current.
    Result<void> stored = KeychainStorage::set(token.toUtf8(), tokenKey, keychainService());
    m_tokenCache.reset();
    ++m_tokenChanges;
    if (stored.ok())
        NotificationCenter::defaultCenter().post(NotificationNames::marketAuthChanged, {{QStringLiteral("signedIn"), true}});
    return stored;
}

void MarketplaceService::signOut()
{
    KeychainStorage::remove(tokenKey, keychainService());
    m_tokenCache.reset();
    ++m_tokenChanges;
    // The profile and uploads caches belong to the old account and are emptied. The browse and
    // search caches stay.
    m_cachedProfile.reset();
    m_cachedMyUploads.clear();
    NotificationCenter::defaultCenter().post(NotificationNames::marketAuthChanged, {{QStringLiteral("signedIn"), false}});
}

// MARK: breaker and probe

bool MarketplaceService::shouldAllowRequest()
{
    // Closed and half-open both allow requests. While open, requests are refused until more than
    // circuitBreakerTimeout seconds have passed since the last failure. The breaker then moves to
    // half-open and lets requests through again.
    if (m_circuitBreakerState != CircuitBreakerState::open)
        return true;
    if (now() - m_lastFailureTime <= circuitBreakerTimeout)
        return false;
    m_circuitBreakerState = CircuitBreakerState::halfOpen;
    mlog.info("circuit breaker transitioning to half-open");
    return true;
}

void MarketplaceService::recordSuccess()
{
    // Any success resets the consecutive count, and a success while half-open closes the breaker.
    m_failureCount = 0;
    if (m_circuitBreakerState == CircuitBreakerState::halfOpen) {
        m_circuitBreakerState = CircuitBreakerState::closed;
        mlog.info("circuit breaker closed - service recovered");
    }
}

void MarketplaceService::recordFailure(const std::optional<Error>& cause)
{
    ++m_failureCount;
    m_lastFailureTime = now();
    m_lastFailure = cause;
    // The count is not reset by going half-open. A single failure there therefore reopens the
    // breaker, and each failure restarts its timeout by moving m_lastFailureTime.
    if (m_failureCount >= maxFailures) {
        m_circuitBreakerState = CircuitBreakerState::open;
        mlog.error("circuit breaker opened due to %ld consecutive failures", m_failureCount);
    }
}

void MarketplaceService::resetHealth()
{
    m_circuitBreakerState = CircuitBreakerState::closed;
    m_failureCount = 0;
    // A time far in the past makes every "now minus last" check pass at once, so the next
    // connection test runs at once.
    m_lastFailureTime = -1e18;
    m_lastFailure.reset();
    m_connectionQuality = ConnectionQuality::unknown;
    m_lastConnectionTest = -1e18;
}

bool MarketplaceService::isRefusal(const Error& error)
{
    // A refusal by the breaker is told apart from a real 5xx answer by its code,
    // breakerRefusalCode.
    return HTTPError::is(error, HTTPError::serverError) && error.code == breakerRefusalCode;
}

double MarketplaceService::secondsUntilRetry() const
{
    if (m_circuitBreakerState != CircuitBreakerState::open)
        return 0;
    // Example: with a 30-second timeout and the last failure 12 seconds ago, this gives 18. Once
    // the timeout has passed it gives 0.
    return std::max(0.0, circuitBreakerTimeout - (now() - m_lastFailureTime));
}

QString MarketplaceService::describeFailure(const Error& error, const std::function<QString(const Error&)>& describe) const
{
    if (!isRefusal(error))
        return describe(error);
    // The failure that opened the breaker is described, when one was recorded, in place of the
    // refusal itself.
    const QString cause = describe(m_lastFailure.value_or(error));
    const double left = secondsUntilRetry();
    if (left <= 0)
        return cause;
    // The wait is rounded up and is at least 1. Example: 0.2 seconds left reads "1 second" and 4.1
    // seconds reads "5 seconds".
    const int seconds = std::max(1, int(std::ceil(left)));
    return cause + QLatin1Char(' ')
        + (seconds == 1 ? QStringLiteral("Too many failed attempts: try again in 1 second.")
                        : QStringLiteral("Too many failed attempts: try again in %1 seconds.").arg(seconds));
}

void MarketplaceService::testConnectionQuality(std::function<void(ConnectionQuality)> completion)
{
    const double today = now();
    // A result under 30 seconds old is reused. It is still delivered through a queued call, so the
    // completion never runs inside this call.
    if (today - m_lastConnectionTest < 30) {
        const ConnectionQuality quality = m_connectionQuality;
        QMetaObject::invokeMethod(this, [completion, quality] { completion(quality); }, Qt::QueuedConnection);
        return;
    }
    m_probeWaiters.append(std::move(completion));
    // Callers are collected while one probe runs, and only the first caller starts it.
    if (m_probeWaiters.size() > 1)
        return; // a probe is under way; its answer serves this call too
    Http::Request request;
    request.url = endpointURL(QStringLiteral("/health"));
    request.cachePolicy = Http::CachePolicy::ReloadIgnoringCache;
    request.timeoutMs = 10000;
    const double started = now();
    QPointer<MarketplaceService> self(this);
    // today is captured so that the 30-second reuse window counts from the moment the probe began.
    optimizedSession().send(request, [self, today, started](Result<Http::Response> result) {
        if (!self)
            return;
        if (!result.ok()) {
            self->m_connectionQuality = ConnectionQuality::poor;
            mlog.error("connection quality test failed: %s", result.error().description);
        } else if (result->isSuccess()) {
            const double elapsed = self->now() - started;
            // Below 0.5 s is excellent, below 1.5 s is good, and anything slower is poor, so 0.8 s
            // gives good. A transport failure or a non-2xx answer also counts as poor.
            self->m_connectionQuality = elapsed < 0.5 ? ConnectionQuality::excellent
                : elapsed < 1.5                      ? ConnectionQuality::good
                                                     : ConnectionQuality::poor;
            mlog.info("connection quality test: %ss -> %s", QString::number(elapsed, 'f', 2), qualityName(self->m_connectionQuality));
        } else {
            self->m_connectionQuality = ConnectionQuality::poor;
        }
        self->m_lastConnectionTest = today;
        // The waiters are taken out before they run. A waiter that probes again then finds the
        // fresh result and is answered from the cache.
        const auto waiters = std::exchange(self->m_probeWaiters, {});
        for (const auto& waiter : waiters)
            waiter(self->m_connectionQuality);
    });
}

// MARK: requests

Http::Request MarketplaceService::authorizedRequest(const QByteArray& method, const QString& path,
                                                    const QList<QPair<QString, QString>>& query) const
{
    Http::Request request;
    request.method = method;
    request.url = endpointURL(path);
    if (!query.isEmpty()) {
        QList<QByteArray> items;
        // Names and values are each percent-encoded, and repeated names are kept, as in
        // tags=a&tags=b.
        for (const auto& [name, value] : query)
            items.append(encodeQueryComponent(name) + '=' + encodeQueryComponent(value));
        // Strict mode is used because the text is already encoded.
        request.url.setQuery(QString::fromLatin1(items.join('&')), QUrl::StrictMode);
    }
    request.timeoutMs = 60000;
    // When no token is stored, no Authorization header is sent at all.
    if (const QByteArray token = storedToken(); !token.isEmpty())
        request.setHeader("Authorization", "Bearer " + token);
    return request;
}

QByteArray MarketplaceService::storedToken() const
{
    // The keyring is asked once; only saveToken() and signOut() change the item, and they
    // forget this copy.
    if (!m_tokenCache)
        m_tokenCache = readStoredToken(keychainService());
    // On the first call this blocks the calling thread on the keyring. whenTokenKnown does that
    // read on the pool instead.
    return *m_tokenCache;
}

QByteArray MarketplaceService::readStoredToken(const QString& service)
{
    const auto stored = KeychainStorage::data(tokenKey, service);
    // A missing item, a read error and text that is not valid UTF-8 all give an empty token.
    if (stored.ok() && stored.value())
        if (const auto text = JsonDecode::utf8Text(*stored.value()))
            return text->toUtf8();
    return {};
}

void MarketplaceService::whenTokenKnown(std::function<void()> then)
{
    // When the token is already cached, then() runs at once, inside this call.
    if (m_tokenCache)
        return then();
    m_tokenWaiters.append(std::move(then));
    if (m_tokenWaiters.size() > 1)
        return; // a read is on its way
    QPointer<MarketplaceService> self(this);
    // The change count is captured so that the answer can be compared with any save or sign-out
    // that happens while the read runs.
    QThreadPool::globalInstance()->start([self, service = keychainService(), changes = m_tokenChanges] {
        const QByteArray token = readStoredToken(service);
        if (!self)
            return;
        QMetaObject::invokeMethod(
            self.data(),
            [self, token, changes] {
                if (!self)
                    return;
                // A token saved or removed meanwhile is read again, on this thread, when asked for.
                if (!self->m_tokenCache && changes == self->m_tokenChanges)
                    self->m_tokenCache = token;
                // Waiters run even when the answer was discarded. Their later storedToken() call
                // then reads the keyring again.
                for (const auto& waiting : std::exchange(self->m_tokenWaiters, {}))
                    waiting();
            },
            Qt::QueuedConnection);
    });
}

QString MarketplaceService::pageFailureText(const Error& error)
{
    if (HTTPError::is(error, HTTPError::unauthorized))
        return QStringLiteral("Signed out: the marketplace refused the stored token");
    return error.description;
}

std::optional<Error> MarketplaceService::statusError(const Http::Response& response)
{
    // A reply without an HTTP status gives badStatus with code -1.
    if (!response.isHTTP())
        return HTTPError::makeBadStatus(-1);
    if (response.status == 401) {
        // A 401 also signs the user out: the token is removed, the account caches are emptied, and
        // the auth change is posted.
        signOut();
        return HTTPError::make(HTTPError::unauthorized);
    }
    if (response.status >= 500 && response.status <= 599)
        return HTTPError::make(HTTPError::serverError);
    if (!response.isSuccess())
        return HTTPError::makeBadStatus(response.status);
    return std::nullopt;
}

template <typename T>
void MarketplaceService::decodeInBackground(std::function<Result<T>()> work, Completion<T> done)
{
    QPointer<MarketplaceService> self(this);
    // The result is put in a shared pointer so that the queued lambda can move it out. If the
    // service is gone by then, the result is dropped and done is never called.
    QThreadPool::globalInstance()->start([self, work = std::move(work), done = std::move(done)]() mutable {
        auto result = std::make_shared<Result<T>>(work());
        if (!self)
            return;
        QMetaObject::invokeMethod(
            self.data(), [done = std::move(done), result] { done(std::move(*result)); }, Qt::QueuedConnection);
    });
}

void MarketplaceService::fetchPage(const Http::Request& request, int page, int limit, bool isSearch,
                                   Completion<WallpaperPage> done)
{
    QPointer<MarketplaceService> self(this);
    optimizedSession().send(request, [self, page, limit, isSearch, done = std::move(done)](Result<Http::Response> result) {
        if (!self)
            return;
        if (!result.ok())
            return done(result.error());
        const Http::Response response = std::move(result).value();
        // Only searches log the status here; the errors themselves come from statusError below.
        if (isSearch) {
            if (response.status == 401)
                mlog.error("market searchWallpapers 401 unauthorized");
            else if (response.status >= 500 && response.status <= 599)
                mlog.error("market searchWallpapers server error status=%ld body=%{public}s", response.status,
                          JsonDecode::utf8Text(response.body).value_or(QStringLiteral("no error body")));
            else if (response.isHTTP() && !response.isSuccess())
                mlog.error("market searchWallpapers bad status=%ld", response.status);
        }
        if (auto error = self->statusError(response))
            return done(*error);
        // The body is first read as a page object. Failing that, it is read as a bare array, which
        // takes the request's page and limit, no total, and listed from the array size. Only when
        // both readings fail is the error the generic decoding one.
        auto work = [body = response.body, page, limit]() -> Result<WallpaperPage> {
            auto decoded = MarketplaceModels::decodePageBody(body);
            if (decoded.ok())
                return decoded;
            qint64 listed = 0;
            auto items = MarketplaceModels::decodeArrayBody(body, &listed);
            if (!items.ok())
                return HTTPError::make(HTTPError::decoding);
            return WallpaperPage{std::move(items).value(), page, limit, std::nullopt, listed};
        };
        self->decodeInBackground<WallpaperPage>(work, [self, isSearch, body = response.body, done](Result<WallpaperPage> decoded) {
            if (!self)
                return;
            if (!decoded.ok()) {
                if (isSearch)
                    mlog.error("market searchWallpapers decoding failed");
                return done(decoded.error());
            }
            WallpaperPage page = std::move(decoded).value();
            // Item URLs are resolved on this thread after decoding. An address that is refused
            // becomes an empty URL; the item itself is kept.
            for (Wallpaper& item : page.items)
                item = self->resolveWallpaperURLs(std::move(item));
            if (isSearch) {
                // The array form is recognised by the body's first non-space character, and it
                // matters only for the log line.
                if (page.total || !body.trimmed().startsWith('['))
                    mlog.info("market searchWallpapers success items=%ld", page.items.size());
                else
                    mlog.info("market searchWallpapers success (array) items=%ld", page.items.size());
            }
            done(page);
        });
    });
}

void MarketplaceService::fetchCachedPage(const QString& key, bool forceRefresh, bool isSearch,
                                         const std::function<void()>& onPersistentHit, const std::function<void()>& onRegularHit,
                                         Operation<WallpaperPage> operation, Completion<WallpaperPage> completion,
                                         AttemptFailed attemptFailed)
{
    auto& ttlCache = isSearch ? m_cachedSearch : m_cachedBrowse;
    auto answer = [this, completion](WallpaperPage page) {
        // Cache hits are answered through a queued call as well.
        QMetaObject::invokeMethod(this, [completion, page] { completion(page); }, Qt::QueuedConnection);
    };
    if (!forceRefresh) {
        // A persistent hit takes precedence over the time-limited cache and never expires. Only
        // forceRefresh and clearPersistentCache get past it.
        if (const auto it = m_persistentCache.constFind(key); it != m_persistentCache.constEnd()) {
            mlog.info("retrieved from persistent cache key=%s items=%ld", key, it->items.size());
            onPersistentHit();
            const WallpaperPage page = *it;
            QTimer::singleShot(0, this, [this, items = page.items] { precachePreviewImages(items); });
            return answer(page);
        }
        // An entry older than cacheTTL seconds is passed over, and the server is asked again.
        if (const auto it = ttlCache.constFind(key); it != ttlCache.constEnd() && now() - it->ts < cacheTTL) {
            onRegularHit();
            return answer(it->value);
        }
    }
    QPointer<MarketplaceService> self(this);
    withRetries<WallpaperPage>(std::move(operation), [self, key, isSearch, completion](Result<WallpaperPage> result) {
        if (!self)
            return;
        if (result.ok()) {
            const WallpaperPage& page = result.value();
            (isSearch ? self->m_cachedSearch : self->m_cachedBrowse).insert(key, {page, self->now()});
            self->m_persistentCache.insert(key, page);
            mlog.info("stored in persistent cache key=%s items=%ld", key, page.items.size());
            self->precachePreviewImages(page.items);
        }
        completion(std::move(result));
    }, {}, std::move(attemptFailed));
}

QString MarketplaceService::listCacheKey(int page, int limit) { return QStringLiteral("list:%1:%2").arg(page).arg(limit); }

QString MarketplaceService::searchCacheKey(const std::optional<QString>& q, const QStringList& tags, int page, int limit)
{
    QStringList sorted = tags;
    // Tags are sorted so that the same set in any order shares one key, and then escaped. Example:
    // q "cats", tags {b, a}, page 1, limit 20 gives "search:1:20:cats:a,b". An absent query and an
    // empty query give the same key, just as the request leaves out an empty q.
    std::sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseSensitive) < 0; });
    for (QString& tag : sorted)
        tag = escapeKeyPart(tag);
    return QStringLiteral("search:%1:%2:%3:%4").arg(page).arg(limit).arg(escapeKeyPart(q.value_or(QString())), sorted.join(QLatin1Char(',')));
}

void MarketplaceService::listWallpapers(int page, int limit, bool forceRefresh, Completion<WallpaperPage> completion,
                                        AttemptFailed attemptFailed)
{
    QPointer<MarketplaceService> self(this);
    // The request is built inside the operation, so each retry picks up the current token and base
    // URL.
    auto operation = [self, page, limit](Completion<WallpaperPage> done) {
        if (!self)
            return;
        const Http::Request request = self->authorizedRequest(
            "GET", QStringLiteral("/wallpapers"), {{QStringLiteral("page"), QString::number(page)}, {QStringLiteral("limit"), QString::number(limit)}});
        mlog.info("market listWallpapers page=%ld limit=%ld", page, limit);
        self->fetchPage(request, page, limit, false, std::move(done));
    };
    fetchCachedPage(
        listCacheKey(page, limit), forceRefresh, false,
        [page, limit] { mlog.info("market listWallpapers persistent cache hit page=%ld limit=%ld", page, limit); },
        [page, limit] { mlog.info("market listWallpapers regular cache hit page=%ld limit=%ld", page, limit); }, operation,
        std::move(completion), std::move(attemptFailed));
}

void MarketplaceService::searchWallpapers(const std::optional<QString>& q, const QStringList& tags, int page, int limit,
                                          bool forceRefresh, Completion<WallpaperPage> completion)
{
    QPointer<MarketplaceService> self(this);
    auto operation = [self, q, tags, page, limit](Completion<WallpaperPage> done) {
        if (!self)
            return;
        QList<QPair<QString, QString>> query{{QStringLiteral("page"), QString::number(page)}, {QStringLiteral("limit"), QString::number(limit)}};
        if (q && !q->isEmpty())
            query.append({QStringLiteral("q"), *q});
        // Each tag becomes its own "tags" parameter, in the caller's order.
        for (const QString& tag : tags)
            query.append({QStringLiteral("tags"), tag});
        const Http::Request request = self->authorizedRequest("GET", QStringLiteral("/wallpapers/search"), query);
        mlog.info("market searchWallpapers request url=%s", request.url.isValid() ? request.url.toString(QUrl::FullyEncoded) : QStringLiteral("nil"));
        self->fetchPage(request, page, limit, true, std::move(done));
    };
    // This text is used only in log lines.
    const QString qText = q ? *q : QStringLiteral("nil");
    const QString tagText = tags.join(QLatin1Char(','));
    fetchCachedPage(
        searchCacheKey(q, tags, page, limit), forceRefresh, true,
        [qText, tagText, page] { mlog.info("market searchWallpapers persistent cache hit q=%s tags=%s page=%ld", qText, tagText, page); },
        [qText, tagText, page] { mlog.info("market searchWallpapers regular cache hit q=%s tags=%s page=%ld", qText, tagText, page); },
        operation, std::move(completion));
}

// MARK: account

void MarketplaceService::getMyProfile(Completion<UserProfile> completion)
{
    QPointer<MarketplaceService> self(this);
    auto operation = [self](Completion<UserProfile> done) {
        if (!self)
            return;
        const Http::Request request = self->authorizedRequest("GET", QStringLiteral("/me"));
        self->optimizedSession().send(request, [self, done = std::move(done)](Result<Http::Response> result) {
            if (!self)
                return;
            if (!result.ok())
                return done(result.error());
            if (auto error = self->statusError(result.value()))
                return done(*error);
            const QByteArray& body = result->body;
            auto decoded = MarketplaceModels::decodeProfileBody(body);
            if (!decoded.ok())
                return done(decoded.error());
            UserProfile profile = std::move(decoded).value();
            // The reply holds personal data: only its size and the account's id are logged.
            mlog.info("profile raw response: bytes=%ld", body.size());
            mlog.info("profile decoded id=%ld avatarURL=%s", profile.id,
                     profile.avatarURL ? profile.avatarURL->toString() : QStringLiteral("nil"));
            // The avatar address goes through the same resolution as item addresses, so a refused
            // one becomes an empty URL.
            if (profile.avatarURL) {
                const QUrl from = *profile.avatarURL;
                profile.avatarURL = self->resolveURL(from);
                mlog.info("profile avatarURL resolved from=%s to=%s", from.toString(), profile.avatarURL->toString());
            } else {
                mlog.info("profile has no avatarURL (null)");
            }
            // The profile is cached only after a full success, and it is served for cacheTTL
            // seconds by getMyProfileCached.
            self->m_cachedProfile = CacheEntry<UserProfile>{profile, self->now()};
            done(profile);
        });
    };
    withRetries<UserProfile>(operation, std::move(completion));
}

void MarketplaceService::getMyProfileCached(bool forceRefresh, Completion<UserProfile> completion)
{
    // A cached profile under cacheTTL seconds old is answered through a queued call. Otherwise the
    // server is asked, with retries.
    if (!forceRefresh && m_cachedProfile && now() - m_cachedProfile->ts < cacheTTL) {
        const UserProfile profile = m_cachedProfile->value;
        QMetaObject::invokeMethod(this, [completion, profile] { completion(profile); }, Qt::QueuedConnection);
        return;
    }
    getMyProfile(std::move(completion));
}

void MarketplaceService::listMyWallpapers(int page, int limit, Completion<WallpaperPage> completion)
{
    QPointer<MarketplaceService> self(this);
    auto operation = [self, page, limit](Completion<WallpaperPage> done) {
        if (!self)
            return;
        const Http::Request request = self->authorizedRequest(
            "GET", QStringLiteral("/me/wallpapers"), {{QStringLiteral("page"), QString::number(page)}, {QStringLiteral("limit"), QString::number(limit)}});
        self->fetchPage(request, page, limit, false, std::move(done));
    };
    withRetries<WallpaperPage>(operation, [self, page, limit, completion](Result<WallpaperPage> result) {
        // Successful pages are kept under the key "page:limit"; failures are not cached.
        if (self && result.ok())
            self->m_cachedMyUploads.insert(QStringLiteral("%1:%2").arg(page).arg(limit), {result.value(), self->now()});
        completion(std::move(result));
    });
}

void MarketplaceService::testConnectivity(std::function<void(bool)> completion)
{
    // A single authorized request, without retries. Only a 2xx answer counts as connected.
    Http::Request request = authorizedRequest("GET", QStringLiteral("/health"));
    optimizedSession().send(request, [completion](Result<Http::Response> result) { completion(result.ok() && result->isSuccess()); });
}

void MarketplaceService::hasUnlimitedUploads(std::function<void(bool)> completion)
{
    QPointer<MarketplaceService> self(this);
    getMyProfileCached(false, [self, completion](Result<UserProfile> result) {
        if (!self)
            return;
        // The exemption rests on the server's answer for the signed-in account; a locally stored
        // e-mail address alone never grants it.
        if (!result.ok())
            return completion(false);
        // Both comparisons ignore case, and an empty listed name or e-mail address never matches.
        const QString user = result->username.toLower();
        const QString email = SettingsStore::stringValue(SettingsStore::Keys::marketAccountEmail).toLower();
        const QString listedUser = SettingsStore::stringValue(SettingsStore::Keys::marketUnlimitedUploadUsername).toLower();
        const QString listedEmail = SettingsStore::stringValue(SettingsStore::Keys::marketUnlimitedUploadEmail).toLower();
        if ((!listedUser.isEmpty() && user == listedUser) || (!listedEmail.isEmpty() && email == listedEmail)) {
            mlog.info("unlimited uploads granted for user=%s email=%{private}s", result->username,
                     email.isEmpty() ? QStringLiteral("none") : email);
            return completion(true);
        }
        completion(false);
    });
}

// MARK: upload

Result<std::unique_ptr<QIODevice>> MarketplaceService::createCompressedMultipartBody(const QString& boundary,
                                                                                   const QList<QPair<QString, QString>>& fields,
                                                                                   const QList<MultipartFile>& files)
{
    auto body = std::make_unique<Http::SegmentedBody>();
    // Field parts come first, then file parts. Each part opens with "--boundary" and CRLF, and the
    // whole body ends with "--boundary--".
    const QByteArray dashes = "--" + boundary.toUtf8();
    for (const auto& [name, value] : fields) {
        body->appendBytes(dashes + "\r\n");
        body->appendBytes("Content-Disposition: form-data; name=\"" + escapeMultipartName(name).toUtf8() + "\"\r\n\r\n");
        body->appendBytes(value.toUtf8() + "\r\n");
    }
    for (const MultipartFile& file : files) {
        body->appendBytes(dashes + "\r\n");
        body->appendBytes("Content-Disposition: form-data; name=\"" + escapeMultipartName(file.name).toUtf8() + "\"; filename=\""
                          + escapeMultipartName(file.filename).toUtf8() + "\"\r\n");
        body->appendBytes("Content-Type: " + file.mimeType.toUtf8() + "\r\n\r\n");
        const QString path = file.fileURL.toLocalFile();
        // The file is streamed as it is: nothing is compressed.
        const qint64 size = QFileInfo(path).size();
        if (size > 1024)
            mlog.info("data compression placeholder - using original %ld bytes", size);
        // A file that cannot be added fails the whole body with that file's error.
        if (auto added = body->appendFile(path); !added.ok())
            return added.error();
        body->appendBytes("\r\n");
    }
    body->appendBytes(dashes + "--\r\n");
    // The body is opened read-only before it is handed to the session.
    body->open(QIODevice::ReadOnly);
    return std::unique_ptr<QIODevice>(std::move(body));
}

void MarketplaceService::uploadWallpaper(const UploadRequest& request, Completion<void> completion)
{
    // These checks run first, so a missing or oversized file fails through a queued call without
    // any network traffic.
    const QString path = request.assetFile.toLocalFile();
    const QFileInfo info(path);
    auto failNow = [this, completion](Error error) {
        QMetaObject::invokeMethod(this, [completion, error] { completion(error); }, Qt::QueuedConnection);
    };
    if (path.isEmpty() || !info.exists())
        return failNow(fileError(path));
    if (info.size() > uploadSizeLimit)
        return failNow(HTTPError::makeBadStatusDetail(413, QStringLiteral("File too large (max 110 MB)")));
    QPointer<MarketplaceService> self(this);
    auto upload = [self, request, completion] {
        if (!self)
            return;
        self->withRetries<void>([self, request](Completion<void> done) {
            if (self)
                self->uploadAttempt(request, std::move(done));
        }, completion);
    };
    hasUnlimitedUploads([self, upload](bool unlimited) {
        if (!self)
            return;
        if (unlimited) {
            mlog.info("skipping upload limit check - user has unlimited uploads");
            return upload();
        }
        self->listMyWallpapers(1, 1, [upload](Result<WallpaperPage>) { upload(); });
    });
}

void MarketplaceService::uploadAttempt(const UploadRequest& upload, Completion<void> done)
{
    Http::Request request = authorizedRequest("POST", QStringLiteral("/wallpapers/upload"));
    request.timeoutMs = 60000;
    request.bodyGoesOutOnce = true;
    // A fresh boundary is made for each attempt.
    const QString boundary = QStringLiteral("Boundary-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    request.setHeader("Content-Type", "multipart/form-data; boundary=" + boundary.toUtf8());
    mlog.info("market upload begin title=%{public}s mime=%{public}s", upload.title, upload.assetMimeType);
    const QList<QPair<QString, QString>> fields{{QStringLiteral("title"), upload.title},
                                                {QStringLiteral("description"), upload.description},
                                                {QStringLiteral("tags"), upload.tags.join(QLatin1Char(','))},
                                                {QStringLiteral("htmlOverlay"), upload.htmlOverlay},
                                                {QStringLiteral("cssOverlay"), upload.cssOverlay},
                                                {QStringLiteral("threeJSConfig"), upload.threeJSConfigJSON}};
    QList<MultipartFile> files{{QStringLiteral("asset"), QFileInfo(upload.assetFile.toLocalFile()).fileName(), upload.assetMimeType, upload.assetFile}};
    if (upload.previewImage)
        files.append({QStringLiteral("preview"), QFileInfo(upload.previewImage->toLocalFile()).fileName(), QStringLiteral("image/png"),
                      *upload.previewImage});
    auto first = createCompressedMultipartBody(boundary, fields, files);
    if (!first.ok()) {
        const Error error = first.error();
        QMetaObject::invokeMethod(this, [done, error] { done(error); }, Qt::QueuedConnection);
        return;
    }
    // The first body is built before sending, so a missing file fails early. The source hands out
    // that prebuilt body once; each later call builds a new body, or gives nullptr when building
    // fails.
    auto pending = std::make_shared<std::unique_ptr<QIODevice>>(std::move(first).value());
    request.bodySource = [pending, boundary, fields, files]() -> std::unique_ptr<QIODevice> {
        if (*pending)
            return std::move(*pending);
        auto again = createCompressedMultipartBody(boundary, fields, files);
        return again.ok() ? std::move(again).value() : nullptr;
    };
    QPointer<MarketplaceService> self(this);
    auto bodySent = std::make_shared<bool>(false);
    Http::Handlers handlers;
    // Set once the session starts sending the body. It decides whether a lost answer is reported
    // as an unknown outcome.
    handlers.onBodySending = [bodySent] { *bodySent = true; };
    handlers.onFinished = [self, done, bodySent](Result<Http::Response> result) {
        if (!self)
            return;
        if (!result.ok()) {
            // Once the body went out the server may have stored the wallpaper although no answer
            // came: sending it again could store it twice, so the user checks first.
            if (*bodySent && Http::URLError::is(result.error()) && !Http::URLError::is(result.error(), Http::URLError::cancelled)) {
                mlog.error("market upload answer lost after sending: %s", result.error().description);
                return done(Error{uploadErrorDomain, uploadOutcomeUnknown,
                                  QStringLiteral("The upload may have reached the server; check your uploads before trying again.")});
            }
            // Every other transport failure, including a cancellation or a failure before the body
            // went out, is passed on unchanged.
            return done(result.error());
        }
        const Http::Response& response = result.value();
        if (response.isSuccess()) {
            mlog.info("market upload success bytes=%ld", response.body.size());
            // The uploads cache is emptied so that the next listing shows the new wallpaper.
            self->m_cachedMyUploads.clear();
            return done({});
        }
        // A 401, a 5xx or a non-HTTP answer gets the same error as other requests, and a 401 also
        // signs out. Any other status looks in the body for a message.
        if (!response.isHTTP() || response.status == 401 || (response.status >= 500 && response.status <= 599))
            return done(*self->statusError(response));
        std::optional<QString> message;
        if (const auto root = JsonDecode::parse(response.body); root && root->isObject()) {
            const QJsonObject o = root->toObject();
            // The order is "message", then a "detail" string, then a "detail" array. Example:
            // {"detail":[{"msg":"title too short"},{"msg":"bad tags"}]} gives "title too short;
            // bad tags".
            if (o.value(QStringLiteral("message")).isString())
                message = o.value(QStringLiteral("message")).toString();
            else if (o.value(QStringLiteral("detail")).isString())
                message = o.value(QStringLiteral("detail")).toString();
            else if (o.value(QStringLiteral("detail")).isArray()) {
                // A refused form names each field's fault: {"detail": [{"msg": "…"}, …]}.
                QStringList reasons;
                for (const QJsonValue& item : o.value(QStringLiteral("detail")).toArray())
                    if (const QJsonValue text = item.toObject().value(QStringLiteral("msg")); text.isString() && !text.toString().isEmpty())
                        reasons.append(text.toString());
                if (!reasons.isEmpty())
                    message = reasons.join(QStringLiteral("; "));
            }
        }
        if (message) {
            mlog.error("market upload failed status=%ld msg=%{public}s", response.status, *message);
            return done(HTTPError::makeBadStatusDetail(response.status, *message));
        }
        mlog.error("market upload failed status=%ld", response.status);
        done(HTTPError::makeBadStatus(response.status));
    };
    uploadSession().send(request, std::move(handlers));
}

// MARK: report

void MarketplaceService::reportWallpaper(qint64 id, const QString& reason, const std::optional<QString>& details,
                                         Completion<void> completion)
{
    QPointer<MarketplaceService> self(this);
    auto operation = [self, id, reason, details](Completion<void> done) {
        if (!self)
            return;
        Http::Request request = self->authorizedRequest("POST", QStringLiteral("/wallpapers/%1/report").arg(id));
        request.setHeader("Content-Type", "application/json");
        QJsonObject body{{QStringLiteral("reason"), reason}};
        // Empty details are left out of the JSON body.
        if (details && !details->isEmpty())
            body.insert(QStringLiteral("details"), *details);
        request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
        self->optimizedSession().send(request, [self, done = std::move(done)](Result<Http::Response> result) {
            if (!self)
                return;
            if (!result.ok())
                return done(result.error());
            if (auto error = self->statusError(result.value()))
                return done(*error);
            done({});
        });
    };
    withRetries<void>(operation, std::move(completion));
}

// MARK: prefetch and caches

void MarketplaceService::precachePreviewImages(const QList<Wallpaper>& items)
{
    // While the breaker is open, nothing is queued.
    if (m_circuitBreakerState == CircuitBreakerState::open) {
        mlog.info("skipping aggressive prefetch - circuit breaker open");
        return;
    }
    for (const Wallpaper& item : items) {
        // Preview, poster and GIF images are queued; the video preview is not. A URL already
        // waiting is not queued twice. One already taken can be queued again, because it leaves
        // the set when it is taken.
        for (const std::optional<QUrl>& url : {std::optional<QUrl>(item.previewURL), item.posterURL, item.gifPreviewURL})
            if (url && url->isValid() && !m_imagePrefetchQueued.contains(*url)) {
                m_imagePrefetchQueued.insert(*url);
                m_imagePrefetchQueue.append(*url);
            }
    }
    // Only one chain of passes runs at a time, and new URLs join its queue.
    if (m_isPrefetchingImages)
        return;
    m_isPrefetchingImages = true;
    QPointer<MarketplaceService> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self)
            return;
        mlog.info("aggressive image prefetching started queueSize=%ld", self->m_imagePrefetchQueue.size());
        self->prefetchPass();
    });
}

void MarketplaceService::prefetchPass()
{
    if (m_imagePrefetchQueue.isEmpty())
        return finishPrefetch();
    if (m_circuitBreakerState == CircuitBreakerState::open) {
        mlog.info("stopping prefetch - circuit breaker open");
        return finishPrefetch();
    }
    // Each pass takes one URL, and the next pass starts only after that fetch ends.
    const QUrl url = m_imagePrefetchQueue.takeFirst();
    m_imagePrefetchQueued.remove(url);
    QPointer<MarketplaceService> self(this);
    prefetchImage(url, [self] {
        if (!self)
            return;
        // Passes are spaced one second apart while URLs remain. Once the queue is empty, the next
        // pass ends the run at once.
        if (self->m_imagePrefetchQueue.isEmpty())
            return self->prefetchPass();
        self->sleep(1.0, [self] {
            if (self)
                self->prefetchPass();
        });
    });
}

void MarketplaceService::finishPrefetch()
{
    m_isPrefetchingImages = false;
    mlog.info("aggressive image prefetching completed");
}

void MarketplaceService::prefetchImage(const QUrl& url, std::function<void()> done)
{
    Http::Request request;
    request.url = url;
    // A cached image is returned without a network round trip. Otherwise the session loads it and
    // fills its cache.
    request.cachePolicy = Http::CachePolicy::ReturnCacheElseLoad;
    request.timeoutMs = 8000;
    request.setHeader("Accept", "image/*");
    request.setHeader("Cache-Control", "max-age=31536000");
    const QString name = url.fileName();
    optimizedSession().send(request, [name, done = std::move(done)](Result<Http::Response> result) {
        if (!result.ok()) {
            if (result.error().code == Http::URLError::timedOut)
                mlog.info("aggressive prefetch timeout url=%s (expected during high load)", name);
            else
                mlog.error("aggressive prefetch error url=%s error=%s", name, result.error().description);
        } else if (result->isSuccess()) {
            mlog.info("aggressive prefetch success url=%s bytes=%ld", name, result->body.size());
        } else {
            mlog.error("aggressive prefetch failed url=%s status=%s", name, QString::number(result->status));
        }
        // done runs on every outcome, so the chain continues after a failure.
        done();
    });
}

void MarketplaceService::clearMemoryCache()
{
    // The persistent map is kept; clearPersistentCache empties it separately.
    m_cachedBrowse.clear();
    m_cachedSearch.clear();
    m_cachedMyUploads.clear();
    m_cachedProfile.reset();
    m_imagePrefetchQueue.clear();
    m_imagePrefetchQueued.clear();
    m_isPrefetchingImages = false;
    if (m_urlCache)
        m_urlCache->clear();
    mlog.info("memory cache cleared (browse, search, myUploads, profile, prefetch queue, and URL cache)");
}

void MarketplaceService::clearPersistentCache()
{
    // After this, list and search calls ask the server again or use the time-limited cache, until
    // a new success refills the map.
    m_persistentCache.clear();
    mlog.info("persistent cache cleared");
}
