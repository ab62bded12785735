/*
 * Holds the state behind the settings screen and applies each change as soon as it is made. Simple
 * switches are written to SettingsStore and, where a running part depends on them, pushed to the
 * matching shared service: SystemActivityMonitor, VideoWallpaperManager or AutomationManager. The
 * wallpaper rotation settings instead live in a preferences object from WallpaperManager, fetched
 * by loadPreferences when the view first appears. Slow work (reading the keyring, listing models,
 * testing connectivity) answers asynchronously through a QPointer, so replies arriving after the
 * model is gone are dropped. The keyring read and the model list also carry generation counters so
 * superseded answers are dropped. Each area announces changes through its own signal, so the view
 * redraws only what moved.
 */
#include "PreferencesViewModel.h"

#include "Media/VideoProcessing/VideoWallpaperManager.h"
#include "Models/Wallpaper.h"
#include "Models/WallpaperPreferences.h"
#include "Platform/NotificationCenter.h"
#include "Platform/Store/ModelContext.h"
#include "Services/AutomationManager.h"
#include "Services/MarketplaceService.h"
#include "Services/WallpaperManager.h"
#include "Utilities/KeychainStorage.h"
#include "Utilities/NotificationNames.h"
#include "Utilities/SettingsStore.h"
#include "Utilities/SystemActivityMonitor.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <unicode/reldatefmt.h>
#include <unicode/unistr.h>

namespace {

// True when the keyring holds the marketplace token as UTF-8 text; any error reads as signed out.
// The keyring may take its time (a locked collection, a slow bus): callers ask on a worker.
bool tokenStored(const QString& keychainService)
{
    const auto stored = KeychainStorage::data(MarketplaceService::tokenKey, keychainService);
    if (!stored.ok() || !stored.value())
        return false;
    const QByteArray& bytes = *stored.value();
    // Round-trip check for valid UTF-8. Invalid byte sequences decode to replacement characters,
    // which encode back to different bytes, so the comparison fails and the token counts as not
    // stored.
    return QString::fromUtf8(bytes).toUtf8() == bytes;
}

// The stored interval in minutes; 0, below 0 or nothing counts as 5.
double storedMemoryInterval()
{
    const double minutes = SettingsStore::doubleValue(SettingsStore::keyName(SettingsStore::Keys::memoryClearInterval), 0);
    return minutes > 0 ? minutes : 5;
}
}

// The order here is the sidebar's order. showSelectedTab also indexes this list by int(tab), so
// entries must follow the Tab enum's values.
const QList<PreferencesViewModel::TabInfo>& PreferencesViewModel::tabs()
{
    static const QList<TabInfo> all = {
        {Tab::general, QStringLiteral("General"), QStringLiteral("gearshape.fill")},
        {Tab::displays, QStringLiteral("Displays"), QStringLiteral("display")},
        {Tab::integrations, QStringLiteral("Integrations"), QStringLiteral("puzzlepiece.extension.fill")},
        {Tab::automation, QStringLiteral("Automation"), QStringLiteral("wand.and.stars")},
        {Tab::about, QStringLiteral("About"), QStringLiteral("info.circle.fill")},
    };
    return all;
}

// Matches titles exactly and case-sensitively. "About" gives Tab::about, while "about" gives
// nullopt.
std::optional<PreferencesViewModel::Tab> PreferencesViewModel::tabFromRawValue(const QString& raw)
{
    for (const TabInfo& info : tabs())
        if (info.title == raw)
            return info.tab;
    return std::nullopt;
}

// Values are seconds, for example 3600 for "1 hour". resetToDefaults writes 3600, so the reset
// interval is one of these options.
const QList<QPair<double, QString>>& PreferencesViewModel::intervalOptions()
{
    static const QList<QPair<double, QString>> options = {
        {300, QStringLiteral("5 minutes")}, {900, QStringLiteral("15 minutes")}, {1800, QStringLiteral("30 minutes")},
        {3600, QStringLiteral("1 hour")},   {7200, QStringLiteral("2 hours")},   {14400, QStringLiteral("4 hours")},
        {28800, QStringLiteral("8 hours")}, {86400, QStringLiteral("24 hours")},
    };
    return options;
}

// Unlike intervalOptions, the label comes first and the value is in minutes, matching what
// setMemoryClearInterval stores.
const QList<QPair<QString, double>>& PreferencesViewModel::memoryClearOptions()
{
    static const QList<QPair<QString, double>> options = {
        {QStringLiteral("2 min"), 2}, {QStringLiteral("5 min"), 5}, {QStringLiteral("10 min"), 10},
        {QStringLiteral("15 min"), 15}, {QStringLiteral("30 min"), 30},
    };
    return options;
}

PreferencesViewModel::PreferencesViewModel(QObject* parent)
    : QObject(parent)
    , m_autoPauseOnBattery(SettingsStore::pauseOnBattery())
    , m_autoPauseOnFullscreen(SettingsStore::pauseOnFullscreen())
    , m_automationEnabled(SettingsStore::automationEnabled())
    , m_automationRules(SettingsStore::loadAutomationRules())
    , m_ollamaBaseURL(SettingsStore::ollamaBaseURL())
    , m_ollamaDefaultModel(SettingsStore::stringValue(SettingsStore::keyName(SettingsStore::Keys::ollamaDefaultModel), QStringLiteral("llama3.2")))
    , m_ollamaSendScreenshot(SettingsStore::ollamaSendScreenshot())
    , m_disableAutoColorSampling(SettingsStore::disableAutoColorSampling())
    , m_setFirstFrameAsStatic(SettingsStore::setFirstFrameAsStatic())
    , m_aerialStatus(AerialIntegrationService::shared().detectInstallation())
    , m_marketAccountEmail(SettingsStore::stringValue(SettingsStore::keyName(SettingsStore::Keys::marketAccountEmail), QString()))
    , m_hideWindowShortcut(SettingsStore::hideWindowShortcut())
{
    // Debounces address edits. Each setOllamaBaseURL restarts the single-shot timer, so the
    // address is applied only after typing pauses for ollamaRefreshDelayMs.
    m_ollamaDebounce = new QTimer(this);
    m_ollamaDebounce->setSingleShot(true);
    m_ollamaDebounce->setInterval(ollamaRefreshDelayMs);
    connect(m_ollamaDebounce, &QTimer::timeout, this, [this] {
        const QUrl url(m_ollamaBaseURL.trimmed(), QUrl::StrictMode);
        const QString scheme = url.scheme();
        if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
            return;
        OllamaService::shared().setBaseURL(url);
        refreshOllamaModels();
    });
    // Until this read answers, m_marketAuthKnown stays false, so the view can tell "unknown" apart
    // from signed out.
    readTokenStoredInBackground();
}

void PreferencesViewModel::readTokenStoredInBackground()
{
    QPointer<PreferencesViewModel> self(this);
    // The generation is captured now. Any setMarketSignedIn before the answer arrives bumps it, so
    // this answer is discarded.
    const int generation = m_authGeneration;
    (void)QtConcurrent::run([self, generation, service = MarketplaceService::shared().keychainService()] {
        const bool stored = tokenStored(service);
        // Queued through qApp so the model is touched only on the main thread, never from the
        // worker. self turns null if the model was deleted meanwhile.
        QMetaObject::invokeMethod(qApp, [self, generation, stored] {
            if (self && self->m_authGeneration == generation)
                self->setMarketSignedIn(stored);
        });
    });
}

void PreferencesViewModel::setMarketSignedIn(bool signedIn)
{
    // Bumping the generation invalidates any keyring read still in flight. An explicit sign-in or
    // sign-out therefore wins over an older background answer.
    ++m_authGeneration;
    m_marketAuthKnown = true;
    m_marketSignedIn = signedIn;
    // Only a successful sign-in clears the last sign-in error; signing out leaves it as it was.
    if (signedIn)
        m_marketSignInError.reset();
    Q_EMIT marketChanged();
}

void PreferencesViewModel::appear()
{
    loadPreferences();
    refreshOllamaModels();
    // The flag makes repeated appear calls add a single observer.
    if (!m_observingAuth) {
        m_observingAuth = true;
        NotificationCenter::defaultCenter().addObserver(NotificationNames::marketAuthChanged, this, [this](const Notification& n) {
            const QVariant signedIn = n.userInfo.value(QStringLiteral("signedIn"));
            // Notifications without a boolean signedIn entry are ignored rather than read as
            // signed out.
            if (signedIn.typeId() != QMetaType::Bool)
                return;
            setMarketSignedIn(signedIn.toBool());
        });
    }
}

void PreferencesViewModel::setSelectedTab(Tab tab)
{
    // Selecting the current tab again emits nothing, so the view does not rebuild that tab's
    // content.
    if (tab == m_selectedTab)
        return;
    m_selectedTab = tab;
    Q_EMIT selectedTabChanged();
}

// ---- General ---------------------------------------------------------------------------------

void PreferencesViewModel::loadPreferences()
{
    // The result may be null. The cached fields then keep their earlier values, but generalChanged
    // still fires.
    m_preferences = WallpaperManager::shared().getOrCreatePreferences();
    if (m_preferences) {
        m_isDynamicEnabled = m_preferences->isDynamicWallpaperEnabled();
        m_changeInterval = m_preferences->changeInterval();
        m_onlyFavorites = m_preferences->onlyFavorites();
        const QStringList categories = m_preferences->preferredCategories();
        m_selectedCategories = QSet<QString>(categories.begin(), categories.end());
    }
    Q_EMIT generalChanged();
}

QStringList PreferencesViewModel::availableCategories() const { return WallpaperManager::shared().getAvailableCategories(); }

bool PreferencesViewModel::respectSafeAreas() { return SettingsStore::boolValue(SettingsStore::Keys::respectSafeAreas); }
bool PreferencesViewModel::enableThreeJS() { return SettingsStore::enableThreeJS(); }
bool PreferencesViewModel::memoryClearEnabled() { return SettingsStore::boolValue(SettingsStore::Keys::memoryClearEnabled); }
double PreferencesViewModel::memoryClearInterval() { return storedMemoryInterval(); }

// Writes the shortcut and posts hideWindowShortcutChanged, presumably so code outside the settings
// screen can react to the new binding.
void PreferencesViewModel::storeShortcut(const KeyboardShortcut& shortcut)
{
    SettingsStore::setHideWindowShortcut(shortcut);
    NotificationCenter::defaultCenter().post(NotificationNames::hideWindowShortcutChanged);
}

void PreferencesViewModel::setHideWindowShortcut(const KeyboardShortcut& shortcut)
{
    m_hideWindowShortcut = shortcut;
    storeShortcut(shortcut);
    Q_EMIT generalChanged();
}

// Stores the default shortcut and posts the change notification once when it already matched the
// current one, and twice when it differed.
void PreferencesViewModel::resetHideWindowShortcut()
{
    const KeyboardShortcut fresh = KeyboardShortcut::defaultHideWindow();
    const bool changed = !(m_hideWindowShortcut == fresh);
    m_hideWindowShortcut = fresh;
    storeShortcut(fresh);
    if (changed)
        storeShortcut(fresh); // the change of the bound value runs the recorder's handler too
    Q_EMIT generalChanged();
}

// Only the cached flag and WallpaperManager's running state change here. The preferences object is
// not written.
void PreferencesViewModel::setDynamicEnabled(bool on)
{
    m_isDynamicEnabled = on;
    if (on)
        WallpaperManager::shared().startDynamicWallpaper();
    else
        WallpaperManager::shared().stopDynamicWallpaper();
    Q_EMIT generalChanged();
}

void PreferencesViewModel::savePreferences(bool rescheduleTimer)
{
    if (m_preferences)
        WallpaperManager::shared().updatePreferences(m_preferences, rescheduleTimer);
}

void PreferencesViewModel::setChangeInterval(double seconds)
{
    m_changeInterval = seconds;
    if (m_preferences) {
        m_preferences->setChangeInterval(seconds);
        // Only an interval change passes true, asking WallpaperManager to reschedule its timer.
        // The favourites and category setters pass false.
        savePreferences(true);
    }
    Q_EMIT generalChanged();
}

void PreferencesViewModel::setOnlyFavorites(bool on)
{
    m_onlyFavorites = on;
    if (m_preferences) {
        m_preferences->setOnlyFavorites(on);
        savePreferences(false);
    }
    Q_EMIT generalChanged();
}

void PreferencesViewModel::toggleCategory(const QString& category)
{
    // QSet::remove returns false when the category was absent, in which case it is added, so two
    // calls restore the original set.
    if (!m_selectedCategories.remove(category))
        m_selectedCategories.insert(category);
    if (m_preferences) {
        // The CSV follows QSet's iteration order, which is neither sorted nor the order of
        // selection. The same categories may therefore be stored in a different order.
        m_preferences->setPreferredCategoriesCSV(QStringList(m_selectedCategories.begin(), m_selectedCategories.end()).join(QLatin1Char(',')));
        savePreferences(false);
    }
    Q_EMIT generalChanged();
}

void PreferencesViewModel::setAutoPauseOnBattery(bool on)
{
    m_autoPauseOnBattery = on;
    (void)SettingsStore::setValue(SettingsStore::Keys::pauseOnBattery, on);
    // The monitor's field is set directly and no signal is emitted; m_autoPauseOnBattery is the
    // value the view reads back.
    SystemActivityMonitor::shared().autoPauseOnBattery = on;
}

void PreferencesViewModel::setAutoPauseOnFullscreen(bool on)
{
    m_autoPauseOnFullscreen = on;
    (void)SettingsStore::setValue(SettingsStore::Keys::pauseOnFullscreen, on);
    SystemActivityMonitor::shared().autoPauseOnFullscreen = on;
}

void PreferencesViewModel::setRespectSafeAreas(bool on)
{
    (void)SettingsStore::setValue(SettingsStore::Keys::respectSafeAreas, on);
    // The windows already up take the new area; nothing restarts and no assignment changes.
    VideoWallpaperManager::shared().reframeWindows();
}

void PreferencesViewModel::setEnableThreeJS(bool on) { (void)SettingsStore::setValue(SettingsStore::Keys::enableThreeJS, on); }

void PreferencesViewModel::setDisableAutoColorSampling(bool on)
{
    m_disableAutoColorSampling = on;
    (void)SettingsStore::setValue(SettingsStore::Keys::disableAutoColorSampling, on);
}

void PreferencesViewModel::setSetFirstFrameAsStatic(bool on)
{
    m_setFirstFrameAsStatic = on;
    (void)SettingsStore::setValue(SettingsStore::Keys::setFirstFrameAsStatic, on);
}

void PreferencesViewModel::setMemoryClearEnabled(bool on)
{
    (void)SettingsStore::setValue(SettingsStore::Keys::memoryClearEnabled, on);
    // The timer is restarted after the new switch value has been stored.
    VideoWallpaperManager::shared().startMemoryClearTimer();
    Q_EMIT generalChanged();
}

void PreferencesViewModel::setMemoryClearInterval(double minutes)
{
    (void)SettingsStore::setValue(SettingsStore::Keys::memoryClearInterval, minutes);
    // The store is written before the timer restarts, matching setMemoryClearEnabled. No signal is
    // emitted for the interval.
    VideoWallpaperManager::shared().startMemoryClearTimer();
}

// Resets only the four rotation settings (rotation off, 3600 s, all wallpapers, the "General"
// category). SettingsStore switches such as auto-pause are untouched. Before loadPreferences has
// run there is no preferences object and nothing happens.
void PreferencesViewModel::resetToDefaults()
{
    if (!m_preferences)
        return;
    m_preferences->setIsDynamicWallpaperEnabled(false);
    m_preferences->setChangeInterval(3600);
    m_preferences->setOnlyFavorites(false);
    m_preferences->setPreferredCategoriesCSV(QStringLiteral("General"));
    WallpaperManager::shared().updatePreferences(m_preferences, false);
    WallpaperManager::shared().stopDynamicWallpaper();
    // Reloading copies the written values back into the cached fields and emits generalChanged for
    // the view.
    loadPreferences();
}

// ---- Integrations ----------------------------------------------------------------------------

void PreferencesViewModel::setMarketAccountEmail(const QString& text)
{
    // The field keeps the text as typed so the edit box does not jump; surrounding spaces are
    // trimmed only in the stored copy.
    m_marketAccountEmail = text;
    (void)SettingsStore::setValue(SettingsStore::Keys::marketAccountEmail, text.trimmed());
}

void PreferencesViewModel::testMarketConnectivity()
{
    // A counter rather than a flag, so overlapping tests are handled. Two quick clicks make it 2,
    // and the section stays busy until both callbacks have decremented it.
    ++m_marketBusyCount;
    Q_EMIT marketChanged();
    QPointer<PreferencesViewModel> self(this);
    MarketplaceService::shared().testConnectivity([self](bool ok) {
        if (!self)
            return;
        self->m_marketConnectivityOK = ok;
        --self->m_marketBusyCount;
        Q_EMIT self->marketChanged();
    });
}

void PreferencesViewModel::signOut()
{
    MarketplaceService::shared().signOut();
    setMarketSignedIn(false);
}

// Returns false and sets an error message for an empty token or a failed keyring write. On
// success, setMarketSignedIn clears any earlier error and cancels a pending background read.
bool PreferencesViewModel::signIn(const QString& token)
{
    const QString trimmed = token.trimmed();
    MarketplaceService& market = MarketplaceService::shared();
    if (trimmed.isEmpty()) {
        m_marketSignInError = QStringLiteral("Paste an access token first.");
        Q_EMIT marketChanged();
        return false;
    }
    if (const Result<void> stored = market.saveToken(trimmed); !stored) {
        // Nothing half-stored stays behind (without a keyring the token would be kept in memory).
        KeychainStorage::remove(MarketplaceService::tokenKey, market.keychainService());
        m_marketSignInError = QStringLiteral("The token could not be kept in the keyring: ") + stored.error().description;
        Q_EMIT marketChanged();
        return false;
    }
    setMarketSignedIn(true);
    return true;
}

void PreferencesViewModel::refreshAerialStatus()
{
    m_aerialStatus = AerialIntegrationService::shared().detectInstallation();
    Q_EMIT aerialChanged();
}

// Returns the failure's description, or nullopt on success. The status is re-detected only after a
// successful install.
std::optional<QString> PreferencesViewModel::installAerial(const QUrl& url)
{
    const Result<void> installed = AerialIntegrationService::shared().installFromFile(url);
    if (!installed)
        return installed.error().description;
    refreshAerialStatus();
    return std::nullopt;
}

// On success, the detail line carries the folder that syncRegisterAndPrune returned. On failure,
// the title is the error description and the detail is empty.
PreferencesViewModel::SyncOutcome PreferencesViewModel::syncToAerial()
{
    const Result<QString> folder = AerialIntegrationService::shared().syncRegisterAndPrune();
    if (!folder)
        return SyncOutcome{false, folder.error().description, QString()};
    return SyncOutcome{true, QStringLiteral("Synced to Aerial"),
                       QStringLiteral("Added a link to the current Corvana video in: ") + folder.value()
                           + QStringLiteral("\nSelect it from Aerial's Custom Videos settings.")};
}

QString PreferencesViewModel::aerialCustomTitle()
{
    // Falls back to the app's name when no title has been stored.
    return SettingsStore::storedString(SettingsStore::Keys::aerialCustomTitle).value_or(QStringLiteral("Corvana"));
}

void PreferencesViewModel::setAerialCustomTitle(const QString& text)
{
    (void)SettingsStore::setValue(SettingsStore::Keys::aerialCustomTitle, text);
    (void)AerialIntegrationService::shared().rewriteEntriesJSONUsingExistingTargetOrFallback();
}

// The field keeps the raw text while the stored copy is trimmed. OllamaService only sees the
// address once the debounce timer fires and the address passes validation.
void PreferencesViewModel::setOllamaBaseURL(const QString& text)
{
    m_ollamaBaseURL = text;
    (void)SettingsStore::setValue(SettingsStore::Keys::ollamaBaseURL, text.trimmed());
    m_ollamaDebounce->start(); // restarts: only the last keystroke's address is applied
}

// True while an edit is waiting out the debounce delay, before it has been checked or applied.
bool PreferencesViewModel::isOllamaAddressPending() const { return m_ollamaDebounce->isActive(); }

void PreferencesViewModel::setOllamaDefaultModel(const QString& name)
{
    m_ollamaDefaultModel = name;
    (void)SettingsStore::setValue(SettingsStore::Keys::ollamaDefaultModel, name);
}

void PreferencesViewModel::setOllamaSendScreenshot(bool on)
{
    m_ollamaSendScreenshot = on;
    (void)SettingsStore::setValue(SettingsStore::Keys::ollamaSendScreenshot, on);
}

void PreferencesViewModel::refreshOllamaModels()
{
    // Each refresh takes a new generation. Only the callback carrying the latest number may write
    // results, so an answer from an earlier address cannot overwrite a later one.
    const int generation = ++m_ollamaGeneration;
    m_isLoadingOllamaModels = true;
    m_ollamaModelsError.reset();
    Q_EMIT ollamaChanged();
    // Loads the stored address into the service before listing, so a refresh from appear uses what
    // was saved.
    OllamaService::shared().updateBaseURLFromSettings();
    QPointer<PreferencesViewModel> self(this);
    OllamaService::shared().listLocalModels([self, generation](Result<QList<OllamaService::LocalModel>> result) {
        if (!self || generation != self->m_ollamaGeneration)
            return; // a newer refresh has started: its answer decides
        if (result.ok()) {
            self->m_availableOllamaModels = result.value();
            const auto& models = self->m_availableOllamaModels;
            const bool known = std::any_of(models.begin(), models.end(),
                                           [&](const OllamaService::LocalModel& m) { return m.name == self->m_ollamaDefaultModel; });
            // If the saved default model is not installed, the first listed model becomes the
            // default and is stored through the setter. An empty list leaves the saved name
            // unchanged.
            if (!models.isEmpty() && !known)
                self->setOllamaDefaultModel(models.first().name);
        } else {
            // On failure the list is emptied, so no stale models from an earlier address remain,
            // and the error text is kept for display.
            self->m_availableOllamaModels.clear();
            self->m_ollamaModelsError = result.error().description;
        }
        self->m_isLoadingOllamaModels = false;
        Q_EMIT self->ollamaChanged();
    });
}

// ---- Automation ------------------------------------------------------------------------------

void PreferencesViewModel::setAutomationEnabled(bool on)
{
    // The value is stored first, then the manager is started or stopped, and automationChanged is
    // emitted last. The view's editor visibility therefore follows the stored state.
    m_automationEnabled = on;
    (void)SettingsStore::setValue(SettingsStore::Keys::automationEnabled, on);
    // The watcher follows the switch: started afresh when on, its observers and poll gone when off.
    if (on)
        AutomationManager::shared().start();
    else
        AutomationManager::shared().stop();
    Q_EMIT automationChanged();
}

// ---- About -----------------------------------------------------------------------------------

QString PreferencesViewModel::shortVersion()
{
    const QString version = QCoreApplication::applicationVersion();
    // Falls back to "1.0" when the application version was never set.
    return version.isEmpty() ? QStringLiteral("1.0") : version;
}

// The build number comes from the application's buildVersion property and falls back to "1". With
// neither version nor build set, this gives "Version 1.0 (1)".
QString PreferencesViewModel::versionLine()
{
    QString build;
    if (auto* app = QCoreApplication::instance())
        build = app->property("buildVersion").toString();
    if (build.isEmpty())
        build = QStringLiteral("1");
    return QStringLiteral("Version ") + shortVersion() + QStringLiteral(" (") + build + QLatin1Char(')');
}

PreferencesViewModel::Statistics PreferencesViewModel::statistics() const
{
    Statistics stats;
    if (ModelContext* context = WallpaperManager::shared().modelContext()) {
        // Without a model context, or when a count query fails, the figure is 0.
        stats.total = context->count<Wallpaper>().valueOr(0);
        // Favourites are counted with an SQL filter on the isFavorite column equal to 1.
        stats.favorites = context->count<Wallpaper>(SqlFilter{QStringLiteral("\"isFavorite\" = 1"), {}}).valueOr(0);
    }
    if (m_preferences)
        stats.lastChanged = m_preferences->lastChanged();
    return stats;
}

// Formats the distance from now to date in words using ICU's relative formatter in the default
// locale. If ICU cannot build the formatter or format the value, it returns the date as ISO text
// instead.
QString PreferencesViewModel::relativeDate(const QDateTime& date, const QDateTime& now)
{
    UErrorCode status = U_ZERO_ERROR;
    icu::RelativeDateTimeFormatter formatter(icu::Locale::getDefault(), nullptr, UDAT_STYLE_LONG, UDISPCTX_CAPITALIZATION_NONE, status);
    if (U_FAILURE(status))
        return date.toString(Qt::ISODate);
    // Negative for past dates, which ICU phrases as "ago", and positive for future ones.
    const double seconds = double(now.msecsTo(date)) / 1000.0;
    const double magnitude = std::abs(seconds);
    URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
    double amount = seconds;
    const struct {
        double limit;
        double size;
        URelativeDateTimeUnit unit;
    } steps[] = {{60, 1, UDAT_REL_UNIT_SECOND},       {3600, 60, UDAT_REL_UNIT_MINUTE},     {86400, 3600, UDAT_REL_UNIT_HOUR},
                 {604800, 86400, UDAT_REL_UNIT_DAY}, {2629800, 604800, UDAT_REL_UNIT_WEEK}, {31557600, 2629800, UDAT_REL_UNIT_MONTH},
                 {1e300, 31557600, UDAT_REL_UNIT_YEAR}};
    // Takes the first step whose limit exceeds the distance. For a date 90 minutes ago, seconds is
    // −5400: it passes the 60 and 3600 limits and stops at 86400, so the unit is hours.
    for (const auto& s : steps) {
        if (magnitude < s.limit) {
            unit = s.unit;
            // Truncation toward zero: −5400 / 3600 = −1.5 becomes −1 ("1 hour ago"), and 119
            // seconds becomes 1 minute.
            amount = std::trunc(seconds / s.size);
            break;
        }
    }
    icu::UnicodeString out;
    formatter.format(amount, unit, out, status);
    if (U_FAILURE(status))
        return date.toString(Qt::ISODate);
    std::string utf8;
    out.toUTF8String(utf8);
    return QString::fromStdString(utf8);
}
