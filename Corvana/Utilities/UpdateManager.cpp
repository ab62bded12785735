/*
 * Checks a JSON feed for a newer release, using an HTTP session created on first use. Every
 * outcome goes through finish: no feed address, a transport error, a non-success status, or a
 * judged feed body. finish calls the presenter, emits checkFinished and then calls the caller's
 * done callback. m_checking is true only while a request is out.
 */
#include "Utilities/UpdateManager.h"

#include "Platform/Http/HttpSession.h"
#include "Utilities/SettingsStore.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QVersionNumber>

namespace {
// Builds a Failed result that holds only the current version and the message; the latest version,
// page and notes stay empty.
UpdateManager::CheckResult failure(const QString& currentVersion, const QString& description)
{
    UpdateManager::CheckResult result;
    result.outcome = UpdateManager::CheckResult::Outcome::Failed;
    result.currentVersion = currentVersion;
    result.errorDescription = description;
    return result;
}
}

UpdateManager& UpdateManager::shared()
{
    static UpdateManager* instance = new UpdateManager;
    return *instance;
}

UpdateManager::UpdateManager() = default;

Http::Session& UpdateManager::session()
{
    // The session is created on the first check and parented to this object.
    if (!m_session) {
        Http::Session::Configuration config;
        config.requestTimeoutMs = 30000;
        config.resourceTimeoutMs = 60000;
        // 1 << 20 is 1,048,576 bytes.
        config.maxBodyBytes = 1 << 20; // a feed is a few hundred bytes
        m_session = new Http::Session(config, this);
    }
    return *m_session;
}

QString UpdateManager::currentVersion() const
{
    // An empty override falls back to the application's version.
    return m_currentVersion.isEmpty() ? QCoreApplication::applicationVersion() : m_currentVersion;
}

QUrl UpdateManager::feedURL()
{
    const QUrl url(SettingsStore::stringValue(SettingsStore::Keys::updateFeedURL).trimmed());
    // The text is trimmed first. A URL that does not parse, uses a scheme the Http layer does not
    // allow, or has no host becomes an empty QUrl, which check treats as no feed.
    return url.isValid() && Http::isAllowedScheme(url) && !url.host().isEmpty() ? url : QUrl();
}

void UpdateManager::checkOnLaunch()
{
    QPointer<UpdateManager> self(this);
    // Waits 3000 ms. The QPointer check skips the check if the manager is gone by then.
    QTimer::singleShot(3000, Qt::PreciseTimer, this, [self] {
        if (self)
            self->check(false);
    });
}

void UpdateManager::checkForUpdates() { check(true); }

UpdateManager::CheckResult UpdateManager::evaluateFeed(const QByteArray& body, const QString& currentVersion)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
    // A body that is not a JSON object, such as an array or invalid text, fails here.
    if (!doc.isObject())
        return failure(currentVersion, QStringLiteral("The update feed could not be read."));
    const QJsonObject feed = doc.object();
    const QString latest = feed.value(QStringLiteral("version")).toString().trimmed();
    // For example, "1.4.0" parses to 1.4.0, while an empty or missing "version" gives a null
    // number and fails.
    const QVersionNumber latestNumber = QVersionNumber::fromString(latest);
    if (latestNumber.isNull())
        return failure(currentVersion, QStringLiteral("The update feed names no version."));

    CheckResult result;
    result.currentVersion = currentVersion;
    result.latestVersion = latest;
    result.notes = feed.value(QStringLiteral("notes")).toString();
    const QUrl page(feed.value(QStringLiteral("url")).toString());
    // A bad page address is dropped without failing the check, and downloadPage stays empty.
    if (page.isValid() && Http::isAllowedScheme(page) && !page.host().isEmpty())
        result.downloadPage = page;
    // Versions compare by number, not by text. For example, a feed version of 1.10.0 is newer than
    // a current version of 1.9.2.
    const bool newer = QVersionNumber::compare(latestNumber, QVersionNumber::fromString(currentVersion)) > 0;
    result.outcome = newer ? CheckResult::Outcome::UpdateAvailable : CheckResult::Outcome::UpToDate;
    return result;
}

void UpdateManager::check(bool userInitiated, std::function<void(const CheckResult&)> done)
{
    const QString version = currentVersion();
    const QUrl url = feedURL();
    // No request is sent in this case, and m_checking is left as it is.
    if (url.isEmpty()) {
        finish(failure(version, QStringLiteral("No update feed is set up for this copy of Corvana.")), userInitiated,
               done);
        return;
    }
    m_checking = true;
    Http::Request request;
    request.url = url;
    request.timeoutMs = 30000;
    // Ignoring the cache makes every check read the feed as the server has it now.
    request.cachePolicy = Http::CachePolicy::ReloadIgnoringCache;
    request.setHeader("Accept", "application/json");
    QPointer<UpdateManager> self(this);
    session().send(request, [self, userInitiated, version, done](Result<Http::Response> response) {
        // If the manager has been destroyed, nothing is reported, and done is not called either.
        if (!self)
            return;
        // The flag is cleared before finish, so the presenter and signal handlers see isChecking()
        // as false.
        self->m_checking = false;
        if (!response) {
            self->finish(failure(version, response.error().description), userInitiated, done);
            return;
        }
        // For example, a 404 answer becomes "The update server answered with status 404."
        if (!response->isSuccess()) {
            self->finish(failure(version, QStringLiteral("The update server answered with status %1.").arg(response->status)),
                         userInitiated, done);
            return;
        }
        self->finish(evaluateFeed(response->body, version), userInitiated, done);
    });
}

void UpdateManager::finish(const CheckResult& result, bool userInitiated,
                           const std::function<void(const CheckResult&)>& done)
{
    // The silent check speaks up only when there is something to install.
    const bool show = userInitiated || result.outcome == CheckResult::Outcome::UpdateAvailable;
    // The presenter is optional. The signal and done still run when it is not set.
    if (show && m_presenter)
        m_presenter(result, userInitiated);
    // The order is presenter, then signal, then done, so done sees the result after it has been
    // shown.
    Q_EMIT checkFinished(result, userInitiated);
    if (done)
        done(result);
}
