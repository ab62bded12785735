#pragma once
#include "MarketplaceModels.h"
#include "Platform/Error.h"
#include "Utilities/AppLog.h"
#include "Platform/Http/HttpTypes.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QNetworkDiskCache;
namespace Http {
class Session;
}

// The one client of the community marketplace server (JSON over HTTP, bearer token).
//
// Calling convention (shared by the online clients): use it on the main thread. Every
// asynchronous operation returns at once and calls its completion later on the main thread,
// exactly once, never before the call has returned. All of the client's state (breaker, quality
// probe, caches, prefetch queue) is touched only on that thread, so each update is one step.
class MarketplaceService : public QObject {
    Q_OBJECT
public:
    template <typename T>
    using Completion = std::function<void(Result<T>)>;
    // One endpoint's complete attempt: it builds its request, sends it, judges and decodes the
    // reply, and calls the given function once with the outcome.
    template <typename T>
    using Operation = std::function<void(Completion<T>)>;

    // The client's errors. Each case has its own domain; the status travels as the code.
    struct HTTPError {
        enum Kind { badStatus, badStatusDetail, unauthorized, serverError, decoding };
        static Error make(Kind kind, int status = 0, const QString& message = {});
        static Error makeBadStatus(int status) { return make(badStatus, status); }
        static Error makeBadStatusDetail(int status, const QString& message) { return make(badStatusDetail, status, message); }
        static std::optional<Kind> kindOf(const Error& e);
        static bool is(const Error& e, Kind kind) { return kindOf(e) == kind; }
    };

    // An upload whose body went out but whose answer never came: it is never sent again.
    static inline const QString uploadErrorDomain = QStringLiteral("MarketplaceUpload");
    enum UploadErrorCode { uploadOutcomeUnknown = 1 };

    // What a list says under its grid when a further page failed: a refused token (which signed
    // the user out) says so, any other failure gives its description.
    static QString pageFailureText(const Error& error);

    enum class CircuitBreakerState { closed, open, halfOpen };
    enum class ConnectionQuality { excellent, good, poor, unknown };
    static QString qualityName(ConnectionQuality quality);

    template <typename T>
    struct CacheEntry {
        T value;
        double ts = 0; // seconds, on the service's clock
    };
    using WallpaperPage = MarketplaceModels::WallpaperPage;

    // What the callers upload.
    struct UploadRequest {
        QString title;
        QString description;
        QStringList tags;
        QString htmlOverlay;
        QString cssOverlay;
        QString threeJSConfigJSON;
        QUrl assetFile;
        QString assetMimeType;
        std::optional<QUrl> previewImage;
    };
    struct MultipartFile {
        QString name;
        QString filename;
        QString mimeType;
        QUrl fileURL;
    };

    // Stops a call between its attempts; the call then ends with cancellationError().
    class Cancellation {
    public:
        void cancel();
        bool isCancelled() const { return m_cancelled; }

    private:
        friend class MarketplaceService;
        bool m_cancelled = false;
        std::function<void()> m_onCancel;
    };
    static Error cancellationError();

    // What the service reads of the world; tests replace the clock and the sleeps.
    struct Environment {
        std::function<double()> now;                                 // seconds
        std::function<void(double seconds, std::function<void()>)> sleep; // calls back after the pause
        bool warmUp = true;
        QString keychainService = QStringLiteral("Corvana-Marketplace"); // the token item's service
    };

    static constexpr qint64 memoryCapacity = 52428800;
    static constexpr qint64 diskCapacity = 209715200;
    static constexpr qint64 uploadSizeLimit = 115343360;
    static constexpr double cacheTTL = 300;
    static constexpr int maxFailures = 3;
    static constexpr double circuitBreakerTimeout = 30;
    static inline const QString tokenKey = QStringLiteral("accessToken");
    static inline const QString defaultBaseURL = QStringLiteral("https://market.corvana.app/api");

    static MarketplaceService& shared();
    // A separate client (tests); the application uses shared().
    MarketplaceService();
    explicit MarketplaceService(Environment environment, QObject* parent = nullptr);
    ~MarketplaceService() override;
    // Replaces the clock (an empty one restores the system's): the screens' tests share this
    // client and move its clock past the breaker's window.
    void setClock(std::function<double()> now);

    // The keyring coordinates of the access token (service, account).
    const QString& keychainService() const { return m_environment.keychainService; }

    Http::Session& optimizedSession();
    Http::Session& uploadSession();
    // The response cache of the API session under $XDG_CACHE_HOME/Corvana.
    QNetworkDiskCache* urlCache() const { return m_urlCache; }

    // "MARKET_API_BASE" when it is an http(s) URL, else the built-in address.
    static QUrl baseURL();
    QUrl resolveURL(const QUrl& url) const;
    // This machine or a private, shared or link-local network ("localhost", 127/8, 10/8, 172.16/12,
    // 192.168/16, 100.64/10, 169.254/16, ::1, fc00::/7, fe80::/10, …), by name or address.
    static bool isLocalNetworkHost(const QString& host);
    // Whether media may be fetched from `url` (or followed to it by a redirect): not from a local
    // network host (above) unless the marketplace's own base is one.
    static bool mayFetch(const QUrl& url);
    // Whether `hop` may reach an address of this machine or a local network, whatever its name:
    // only when the marketplace's own base is there, or `hop` is on the base's own host. (Its
    // sessions and downloads look every hop's host up and check its addresses with this.)
    static bool mayReachLocalNetwork(const QUrl& hop);
    MarketplaceModels::Wallpaper resolveWallpaperURLs(MarketplaceModels::Wallpaper item) const;

    // Stores the token in the keyring; reports signed in only when it was stored.
    Result<void> saveToken(const QString& token);
    // Forgets the token and the account's cached answers, and reports signed out.
    void signOut();

    // Breaker and probe.
    bool shouldAllowRequest();
    void recordSuccess();
    // `cause`: what failed; while the breaker is open the last one is what it refuses for.
    void recordFailure(const std::optional<Error>& cause = std::nullopt);
    // Closes the breaker and forgets its failures and the measured connection quality, as a new
    // client starts (the tests share one).
    void resetHealth();
    // The failure the breaker counted last (none before any, or when it was not told).
    const std::optional<Error>& lastFailure() const { return m_lastFailure; }
    // A call the open breaker refused sends nothing and fails as a server error; this tells it
    // from a server's own 5xx answer, so that a screen can name the failure behind it instead.
    static bool isRefusal(const Error& error);
    // Seconds until the open breaker lets a call through again (0 while it lets calls through).
    double secondsUntilRetry() const;
    // What a screen says for a failed call: `describe` of its cause, where a call the breaker
    // refused is named by the failure that keeps the breaker open, followed by when the
    // marketplace can be tried again ("… Too many failed attempts: try again in 30 seconds.").
    QString describeFailure(const Error& error, const std::function<QString(const Error&)>& describe) const;
    void testConnectionQuality(std::function<void(ConnectionQuality)> completion);
    CircuitBreakerState circuitBreakerState() const { return m_circuitBreakerState; }
    int failureCount() const { return m_failureCount; }
    ConnectionQuality connectionQuality() const { return m_connectionQuality; }

    // Told of each failed attempt of a call, as it fails, while the call may still try again.
    using AttemptFailed = std::function<void(const Error&)>;

    // Runs an operation with the breaker, the quality probe and the retry schedule. Usable for
    // any call to the marketplace server. The first attempt goes out beside the probe: only a
    // failed attempt needs the schedule, and it waits for the probe's answer before it is retried.
    template <typename T>
    void withRetries(Operation<T> operation, Completion<T> completion, std::shared_ptr<Cancellation> cancellation = {},
                     AttemptFailed attemptFailed = {});

    // Catalogue. `attemptFailed` (optional) hears each failed attempt of the request, so that a
    // screen still waiting can say why.
    void listWallpapers(int page, int limit, bool forceRefresh, Completion<WallpaperPage> completion,
                        AttemptFailed attemptFailed = {});
    void searchWallpapers(const std::optional<QString>& q, const QStringList& tags, int page, int limit, bool forceRefresh,
                          Completion<WallpaperPage> completion);
    static QString listCacheKey(int page, int limit);
    static QString searchCacheKey(const std::optional<QString>& q, const QStringList& tags, int page, int limit);

    // Account.
    void getMyProfile(Completion<MarketplaceModels::UserProfile> completion);
    void getMyProfileCached(bool forceRefresh, Completion<MarketplaceModels::UserProfile> completion);
    void listMyWallpapers(int page, int limit, Completion<WallpaperPage> completion);
    void testConnectivity(std::function<void(bool)> completion);
    void hasUnlimitedUploads(std::function<void(bool)> completion);

    // Upload, report.
    void uploadWallpaper(const UploadRequest& request, Completion<void> completion);
    void reportWallpaper(qint64 id, const QString& reason, const std::optional<QString>& details, Completion<void> completion);
    // The multipart body: text fields in order, then the files, streamed from disk.
    static Result<std::unique_ptr<QIODevice>> createCompressedMultipartBody(const QString& boundary,
                                                                          const QList<QPair<QString, QString>>& fields,
                                                                          const QList<MultipartFile>& files);

    // Images and caches.
    void precachePreviewImages(const QList<MarketplaceModels::Wallpaper>& items);
    bool isPrefetchingImages() const { return m_isPrefetchingImages; }
    QList<QUrl> imagePrefetchQueue() const { return m_imagePrefetchQueue; }
    void clearMemoryCache();
    void clearPersistentCache();

    // Cache contents (for the cache manager and tests).
    bool hasPersistentPage(const QString& key) const { return m_persistentCache.contains(key); }
    bool hasCachedProfile() const { return m_cachedProfile.has_value(); }
    int cachedMyUploadsCount() const { return int(m_cachedMyUploads.size()); }
    int cachedBrowseCount() const { return int(m_cachedBrowse.size()); }
    int cachedSearchCount() const { return int(m_cachedSearch.size()); }

private:
    // The code of the server error a refused call fails with (a server's 5xx answer has 0).
    static constexpr int breakerRefusalCode = -2;
    // A refused call is answered after this pause rather than at once, so that the sign of the
    // press that made it (a loading view, a progress row) is on screen long enough to be seen.
    static constexpr int refusalAnswerDelayMs = 500;

    double now() const { return m_environment.now(); }
    void sleep(double seconds, std::function<void()> then) { m_environment.sleep(seconds, std::move(then)); }
    void warmUp();

    Http::Request authorizedRequest(const QByteArray& method, const QString& path,
                                    const QList<QPair<QString, QString>>& query = {}) const;
    QUrl endpointURL(const QString& path) const;
    QByteArray storedToken() const;
    static QByteArray readStoredToken(const QString& service);
    // Runs `then` once the stored token is known: at once when it was read before, else when a
    // read on a worker thread brings it, so that no window waits for the keyring.
    void whenTokenKnown(std::function<void()> then);
    // The status rule; nothing for a 2xx status.
    std::optional<Error> statusError(const Http::Response& response);
    // Runs decoding off the main thread and hands the result back here.
    template <typename T>
    void decodeInBackground(std::function<Result<T>()> work, Completion<T> done);
    void fetchPage(const Http::Request& request, int page, int limit, bool isSearch,
                   Completion<WallpaperPage> done);
    void fetchCachedPage(const QString& key, bool forceRefresh, bool isSearch, const std::function<void()>& onPersistentHit,
                         const std::function<void()>& onRegularHit, Operation<WallpaperPage> operation,
                         Completion<WallpaperPage> completion, AttemptFailed attemptFailed = {});
    void uploadAttempt(const UploadRequest& request, Completion<void> done);
    void sendUpload(const UploadRequest& request);
    void prefetchPass();
    void prefetchImage(const QUrl& url, std::function<void()> done);
    void finishPrefetch();

    Environment m_environment;
    mutable std::optional<QByteArray> m_tokenCache; // the stored token as last read (empty: none)
    QList<std::function<void()>> m_tokenWaiters;    // calls waiting for a read on a worker thread
    int m_tokenChanges = 0;                          // saveToken() and signOut(): a read begun before is stale
    Http::Session* m_optimizedSession = nullptr;
    Http::Session* m_uploadSession = nullptr;
    QNetworkDiskCache* m_urlCache = nullptr;

    CircuitBreakerState m_circuitBreakerState = CircuitBreakerState::closed;
    int m_failureCount = 0;
    double m_lastFailureTime = -1e18;
    std::optional<Error> m_lastFailure;
    ConnectionQuality m_connectionQuality = ConnectionQuality::unknown;
    double m_lastConnectionTest = -1e18;
    QList<std::function<void(ConnectionQuality)>> m_probeWaiters; // overlapping calls share one probe

    std::optional<CacheEntry<MarketplaceModels::UserProfile>> m_cachedProfile;
    QHash<QString, CacheEntry<WallpaperPage>> m_cachedMyUploads;
    QHash<QString, CacheEntry<WallpaperPage>> m_cachedBrowse;
    QHash<QString, CacheEntry<WallpaperPage>> m_cachedSearch;
    QHash<QString, WallpaperPage> m_persistentCache;

    QList<QUrl> m_imagePrefetchQueue; // no duplicates
    QSet<QUrl> m_imagePrefetchQueued;   // the same URLs, for the duplicate test
    bool m_isPrefetchingImages = false;
};

template <typename T>
void MarketplaceService::withRetries(Operation<T> operation, Completion<T> completion, std::shared_ptr<Cancellation> cancellation,
                                     AttemptFailed attemptFailed)
{
    const auto& log = AppLog::market;
    if (!shouldAllowRequest()) {
        log.error("request blocked by circuit breaker");
        QTimer::singleShot(refusalAnswerDelayMs, this,
                           [completion] { completion(HTTPError::make(HTTPError::serverError, breakerRefusalCode)); });
        return;
    }
    struct State {
        Operation<T> operation;
        Completion<T> completion;
        std::shared_ptr<Cancellation> cancellation;
        AttemptFailed attemptFailed;
        int maxAttempts = 5;
        double delay = 1.0;
        int failedAttempts = 0;
        double started = 0;
        bool sleeping = false;
        bool finished = false;
        bool scheduled = false;             // the probe answered: maxAttempts and delay hold
        std::function<void()> afterProbe; // a failed attempt waiting for the schedule
    };
    auto state = std::make_shared<State>();
    state->operation = std::move(operation);
    state->completion = std::move(completion);
    state->cancellation = std::move(cancellation);
    state->attemptFailed = std::move(attemptFailed);
    QPointer<MarketplaceService> self(this);
    auto finish = [state](Result<T> result) {
        if (state->finished)
            return;
        state->finished = true;
        if (state->cancellation)
            state->cancellation->m_onCancel = nullptr;
        state->completion(std::move(result));
    };
    if (state->cancellation)
        state->cancellation->m_onCancel = [state, finish] {
            if (state->sleeping)
                finish(cancellationError());
        };
    auto attempt = std::make_shared<std::function<void()>>();
    // The attempt loop holds itself only while an attempt or a sleep is pending.
    *attempt = [self, state, finish, weakAttempt = std::weak_ptr<std::function<void()>>(attempt)] {
        auto again = weakAttempt.lock();
        if (!self || state->finished || !again)
            return;
        state->started = self->now();
        state->operation([self, state, finish, again](Result<T> result) {
            if (!self || state->finished)
                return;
            const auto& log = AppLog::market;
            if (result.ok()) {
                log.info("request succeeded attempt=%ld duration=%ss", state->failedAttempts + 1,
                         QString::number(self->now() - state->started, 'f', 2));
                self->recordSuccess();
                return finish(std::move(result));
            }
            if (state->attemptFailed)
                state->attemptFailed(result.error());
            // What follows a failure depends on the schedule, which the probe gives.
            auto decide = [self, state, finish, weakAgain = std::weak_ptr<std::function<void()>>(again),
                           error = result.error()] {
                auto again = weakAgain.lock();
                if (!self || state->finished || !again)
                    return;
                const auto& log = AppLog::market;
                auto retryAfter = [self, state, finish, again](double pause) {
                    state->sleeping = true;
                    self->sleep(pause, [state, finish, again] {
                        state->sleeping = false;
                        if (state->finished)
                            return;
                        if (state->cancellation && state->cancellation->isCancelled())
                            return finish(cancellationError());
                        (*again)();
                    });
                };
                // A body beyond the size limit would only be fetched again in full: not retried.
                if (Http::URLError::is(error) && error.code != Http::URLError::dataLengthExceedsMaximum) {
                    ++state->failedAttempts;
                    log.error("URLError attempt=%ld/%ld code=%ld description=%s", state->failedAttempts, state->maxAttempts,
                              error.code, error.description);
                    if (state->failedAttempts < state->maxAttempts) {
                        const double pause = state->delay * (error.code == Http::URLError::timedOut ? 1.5 : 1.0);
                        state->delay *= 2;
                        return retryAfter(pause);
                    }
                    log.error("max retries exceeded for URLError");
                    self->recordFailure(error);
                    return finish(error);
                }
                if (HTTPError::is(error, HTTPError::serverError)) {
                    ++state->failedAttempts;
                    log.error("server error attempt=%ld/%ld", state->failedAttempts, state->maxAttempts);
                    if (state->failedAttempts >= state->maxAttempts) {
                        log.error("max retries exceeded for server error");
                        self->recordFailure(error);
                        return finish(error);
                    }
                    const double pause = state->delay;
                    state->delay *= 2;
                    return retryAfter(pause);
                }
                log.error("non-retryable error: %s", error.description);
                self->recordFailure(error);
                finish(error);
            };
            if (state->scheduled)
                decide();
            else
                state->afterProbe = std::move(decide);
        });
    };
    // The probe's answer holds the attempt loop until it comes; a failed attempt waiting for it
    // holds the loop only weakly.
    testConnectionQuality([self, state, attempt](ConnectionQuality quality) {
        if (!self)
            return;
        switch (quality) {
        case ConnectionQuality::excellent: state->maxAttempts = 2; state->delay = 0.2; break;
        case ConnectionQuality::good: state->maxAttempts = 3; state->delay = 0.5; break;
        default: state->maxAttempts = 5; state->delay = 1.0; break;
        }
        AppLog::market.info("retry strategy: quality=%s maxAttempts=%ld initialDelay=%ss", qualityName(quality),
                            state->maxAttempts, QString::number(state->delay, 'f', 1));
        state->scheduled = true;
        if (auto waiting = std::exchange(state->afterProbe, nullptr))
            waiting();
    });
    whenTokenKnown([attempt] { (*attempt)(); });
}
