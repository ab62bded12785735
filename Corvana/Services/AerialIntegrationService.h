#pragma once
#include "Platform/Error.h"

#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

// Hands the program's current desktop video to the Aerial screen saver, which the user installs
// separately: a link to the video in a shared folder, the manifest "entries.json" beside it (and
// copies of it in Aerial's folders of the screen-saver containers), and Aerial's preferences
// pointing at the folder. Also finds, installs and shows Aerial's bundle. Every operation reads the
// file system, the settings and the state file afresh; all of them run on the main thread.
class AerialIntegrationService {
public:
    static inline const QString errorDomain = QStringLiteral("AerialIntegrationService");
    enum ErrorCode { notASaverBundle = 1001, noCurrentVideo = 2001, currentVideoMissing = 2002 };

    // Where the service reads and writes. Tests point every member into a temporary folder.
    struct Locations {
        QString userScreenSavers;    // ~/Library/Screen Savers
        QString systemScreenSavers;  // /Library/Screen Savers
        QString sharedFolder;        // the folder Aerial plays from, no trailing slash
        QString legacyContainerAerial; // Aerial's folder in the legacy screen-saver container
        QString containerAerial;     // Aerial's folder in the screen-saver container
        QString stateFile;           // the engine's screensaver_state.json
        QString aerialDomainFile;    // Aerial's preferences ("com.Kestvane.Aerial")

        // The locations of this user and system, from HOME and the XDG folders.
        static Locations current();
        // "$XDG_DATA_HOME/Corvana for Aerial": the one shared folder of this system.
        static QString defaultSharedFolder();
    };

    struct InstallationStatus {
        bool isInstalled = false;
        std::optional<QUrl> installedPath;
        std::optional<QString> versionString;
        bool operator==(const InstallationStatus&) const = default;
    };

    static AerialIntegrationService& shared();
    explicit AerialIntegrationService(std::optional<Locations> locations = std::nullopt);

    // Fixed locations, or the current user's when none were given.
    Locations locations() const;
    // The display id of the main screen; by default the primary screen's, none without screens.
    void setMainDisplayProvider(std::function<std::optional<QString>()> provider) { m_mainDisplay = std::move(provider); }

    const QString aerialBundleName = QStringLiteral("Aerial.saver");

    InstallationStatus detectInstallation() const;
    Result<void> installFromFile(const QUrl& url) const;
    void revealInstalledBundle() const;
    // Each opener gives nothing when it opened its page or program, else the reason it could not;
    // each "Unavailable" gives the reason when it can never work on this machine.
    std::optional<QString> openDownloadPage() const;
    std::optional<QString> downloadPageUnavailable() const;
    std::optional<QString> openScreenSaverSettings() const;
    std::optional<QString> screenSaverSettingsUnavailable() const;
    std::optional<QUrl> readLastKnownVideoURL() const;
    Result<QUrl> syncCurrentVideoToAerialFolder() const;
    Result<void> autoConfigureAerialCustomFolder() const;
    Result<void> rewriteEntriesJSONUsingExistingTargetOrFallback() const;
    void pruneAerialFolder() const;
    // A whole sync as every caller runs it: the sync (its error is returned), then the
    // registration (its error dropped), then the clean-up. The folder holding the entry.
    Result<QString> syncRegisterAndPrune() const;

    // The manifest's bytes for a video path (empty: no video).
    static QByteArray entriesJSON(const QString& videoPath);
    static std::optional<QString> readBundleVersion(const QString& bundlePath);

private:
    Result<void> writeEntriesJSON(const QString& videoPath) const;
    void mirrorEntriesJSONToAerialContainers(const QByteArray& data) const;

    std::optional<Locations> m_locations;
    std::function<std::optional<QString>()> m_mainDisplay;
};
