#pragma once
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <functional>

namespace Http {
class Session;
}

// Checks a small JSON feed over HTTP for a newer release of the program: once silently a few
// seconds after launch, and whenever the user asks. It only reads the feed and tells the user;
// it never downloads or installs anything.
//
// The feed (address in the setting "settings.updates.feedURL"):
//   {"version": "1.4.0", "url": "https://…/download", "notes": "…"}
// "version" is required; "url" is kept only when it is an http or https address.
class UpdateManager : public QObject {
    Q_OBJECT
public:
    struct CheckResult {
        enum class Outcome { UpToDate, UpdateAvailable, Failed };
        Outcome outcome = Outcome::Failed;
        QString currentVersion;
        QString latestVersion;
        QUrl downloadPage;
        QString notes;
        QString errorDescription; // for Failed

        bool operator==(const CheckResult&) const = default;
    };
    // Shows a result to the user. `userInitiated` is false for the silent check, which is shown
    // only when it found an update.
    using Presenter = std::function<void(const CheckResult& result, bool userInitiated)>;

    static UpdateManager& shared();

    // Schedules the silent check 3 s from now.
    void checkOnLaunch();
    // The user-initiated check: its result is always shown.
    void checkForUpdates();
    // One check of the feed; `done` (optional) gets the result after the presenter has seen it.
    void check(bool userInitiated, std::function<void(const CheckResult&)> done = {});

    void setPresenter(Presenter presenter) { m_presenter = std::move(presenter); }
    // The version the program compares with the feed (the application's version by default).
    void setCurrentVersion(const QString& version) { m_currentVersion = version; }
    QString currentVersion() const;
    bool isChecking() const { return m_checking; }

    // The feed address from the settings; an empty URL when none is set or it is not http(s).
    static QUrl feedURL();
    // Judges a feed's body against the running version.
    static CheckResult evaluateFeed(const QByteArray& body, const QString& currentVersion);

Q_SIGNALS:
    void checkFinished(const UpdateManager::CheckResult& result, bool userInitiated);

private:
    UpdateManager();
    Http::Session& session();
    void finish(const CheckResult& result, bool userInitiated, const std::function<void(const CheckResult&)>& done);

    QPointer<Http::Session> m_session;
    Presenter m_presenter;
    QString m_currentVersion;
    bool m_checking = false;
};
