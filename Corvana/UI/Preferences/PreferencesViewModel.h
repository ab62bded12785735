#pragma once
#include "Models/KeyboardShortcut.h"
#include "Services/AerialIntegrationService.h"
#include "Services/AutomationManager.h"
#include "Services/OllamaService.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <optional>

class QTimer;
class WallpaperPreferences;

// The state of the settings screen and what its controls do. Every value starts from the stored
// settings when the model is made; every setter is the handler of one control and takes effect at
// once (a settings key, a library or engine call). Setters run on user changes only: the screen
// shows the values it reads without calling them.
class PreferencesViewModel : public QObject {
    Q_OBJECT
public:
    enum class Tab { general, displays, integrations, automation, about };
    struct TabInfo {
        Tab tab;
        QString title;
        QString icon;
    };
    static const QList<TabInfo>& tabs();
    static std::optional<Tab> tabFromRawValue(const QString& raw);

    // The change-interval choices (seconds to label), ascending.
    static const QList<QPair<double, QString>>& intervalOptions();
    // The memory-clear choices (label to minutes).
    static const QList<QPair<QString, double>>& memoryClearOptions();

    explicit PreferencesViewModel(QObject* parent = nullptr);

    // When the screen comes on screen: the dynamic-wallpaper row, one model-list refresh, and the
    // sign-in observer (registered once per model).
    void appear();
    void loadPreferences();
    void resetToDefaults();

    Tab selectedTab() const { return m_selectedTab; }
    void setSelectedTab(Tab tab);

    // General.
    WallpaperPreferences* preferences() const { return m_preferences; }
    bool isDynamicEnabled() const { return m_isDynamicEnabled; }
    double changeInterval() const { return m_changeInterval; }
    bool onlyFavorites() const { return m_onlyFavorites; }
    const QSet<QString>& selectedCategories() const { return m_selectedCategories; }
    QStringList availableCategories() const;
    bool autoPauseOnBattery() const { return m_autoPauseOnBattery; }
    bool autoPauseOnFullscreen() const { return m_autoPauseOnFullscreen; }
    bool disableAutoColorSampling() const { return m_disableAutoColorSampling; }
    bool setFirstFrameAsStatic() const { return m_setFirstFrameAsStatic; }
    const KeyboardShortcut& hideWindowShortcut() const { return m_hideWindowShortcut; }
    static bool respectSafeAreas();
    static bool enableThreeJS();
    static bool memoryClearEnabled();
    static double memoryClearInterval(); // minutes as shown: 5 for a stored 0, below 0 or nothing

    void setHideWindowShortcut(const KeyboardShortcut& shortcut);
    void resetHideWindowShortcut();
    void setDynamicEnabled(bool on);
    void setChangeInterval(double seconds);
    void setOnlyFavorites(bool on);
    void toggleCategory(const QString& category);
    void setAutoPauseOnBattery(bool on);
    void setAutoPauseOnFullscreen(bool on);
    void setRespectSafeAreas(bool on);
    void setEnableThreeJS(bool on);
    void setDisableAutoColorSampling(bool on);
    void setSetFirstFrameAsStatic(bool on);
    void setMemoryClearEnabled(bool on);
    void setMemoryClearInterval(double minutes);

    // Integrations.
    const QString& marketAccountEmail() const { return m_marketAccountEmail; }
    std::optional<bool> marketConnectivityOK() const { return m_marketConnectivityOK; }
    bool marketBusy() const { return m_marketBusyCount > 0; }
    bool marketSignedIn() const { return m_marketSignedIn; }
    // False until the keyring has answered whether a token is stored (it is asked on a worker).
    bool marketAuthKnown() const { return m_marketAuthKnown; }
    // The last sign-in's failure, shown under the sign-in field.
    const std::optional<QString>& marketSignInError() const { return m_marketSignInError; }
    const AerialIntegrationService::InstallationStatus& aerialStatus() const { return m_aerialStatus; }
    static QString aerialCustomTitle();
    const QString& ollamaBaseURL() const { return m_ollamaBaseURL; }
    const QString& ollamaDefaultModel() const { return m_ollamaDefaultModel; }
    const QList<OllamaService::LocalModel>& availableOllamaModels() const { return m_availableOllamaModels; }
    bool isLoadingOllamaModels() const { return m_isLoadingOllamaModels; }
    const std::optional<QString>& ollamaModelsError() const { return m_ollamaModelsError; }
    bool ollamaSendScreenshot() const { return m_ollamaSendScreenshot; }

    void setMarketAccountEmail(const QString& text);
    void testMarketConnectivity();
    void signOut();
    // Stores the pasted access token in the keyring (surrounding blanks dropped). False, with
    // marketSignInError() set, when it is empty or cannot be stored.
    bool signIn(const QString& token);
    void refreshAerialStatus();
    // Installs a chosen bundle; the error's message when it fails.
    std::optional<QString> installAerial(const QUrl& url);
    // The sync with its registration and clean-up: the error's message, or the success texts.
    struct SyncOutcome {
        bool succeeded = false;
        QString message;
        QString informativeText;
    };
    SyncOutcome syncToAerial();
    void setAerialCustomTitle(const QString& text);
    // Stores the address at once; applies and refreshes about 300 ms after the last change, and
    // only an http or https address.
    void setOllamaBaseURL(const QString& text);
    // An address typed is still waiting for its delay before it is applied (or passed over).
    bool isOllamaAddressPending() const;
    void setOllamaDefaultModel(const QString& name);
    void setOllamaSendScreenshot(bool on);
    void refreshOllamaModels();

    // Automation.
    bool automationEnabled() const { return m_automationEnabled; }
    QList<AutomationManager::Rule>& automationRules() { return m_automationRules; }
    void setAutomationEnabled(bool on);

    // About.
    static QString versionLine();  // "Version X (B)"
    static QString shortVersion(); // "X", "1.0" when unset
    struct Statistics {
        qint64 total = 0;
        qint64 favorites = 0;
        std::optional<QDateTime> lastChanged;
    };
    Statistics statistics() const;
    static QString relativeDate(const QDateTime& date, const QDateTime& now = QDateTime::currentDateTimeUtc());

    static constexpr int ollamaRefreshDelayMs = 300;

Q_SIGNALS:
    void selectedTabChanged();
    void generalChanged();
    void marketChanged();
    void aerialChanged();
    void ollamaChanged();
    void automationChanged();

private:
    void storeShortcut(const KeyboardShortcut& shortcut);
    void setMarketSignedIn(bool signedIn);
    void readTokenStoredInBackground();
    void savePreferences(bool rescheduleTimer);

    Tab m_selectedTab = Tab::general;
    WallpaperPreferences* m_preferences = nullptr;
    bool m_isDynamicEnabled = false;
    double m_changeInterval = 3600;
    bool m_onlyFavorites = false;
    QSet<QString> m_selectedCategories;
    bool m_autoPauseOnBattery;
    bool m_autoPauseOnFullscreen;
    bool m_automationEnabled;
    QList<AutomationManager::Rule> m_automationRules;
    QString m_ollamaBaseURL;
    QString m_ollamaDefaultModel;
    QList<OllamaService::LocalModel> m_availableOllamaModels;
    bool m_isLoadingOllamaModels = false;
    std::optional<QString> m_ollamaModelsError;
    bool m_ollamaSendScreenshot;
    bool m_disableAutoColorSampling;
    bool m_setFirstFrameAsStatic;
    AerialIntegrationService::InstallationStatus m_aerialStatus;
    bool m_marketSignedIn = false;
    bool m_marketAuthKnown = false;
    std::optional<QString> m_marketSignInError;
    int m_authGeneration = 0; // a keyring answer older than the last sign-in or sign-out is dropped
    QString m_marketAccountEmail;
    std::optional<bool> m_marketConnectivityOK;
    int m_marketBusyCount = 0;
    KeyboardShortcut m_hideWindowShortcut;
    bool m_observingAuth = false;
    int m_ollamaGeneration = 0; // only the newest refresh's answer is applied
    QTimer* m_ollamaDebounce = nullptr;
};
