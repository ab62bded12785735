/*
 * Reads and writes the program's settings through the shared UserDefaults store, using each
 * KeySpec's key text as the store key. The generic readers look at the stored QVariant's type and
 * return the caller's fallback for anything they do not accept. The KeySpec overloads pass the
 * spec's own default as that fallback, and the named accessors are one-line wrappers over them.
 * Every call asks the store afresh. aerialAssetUUID is the one reader that also writes: it creates
 * and saves its value on first use.
 */
#include "SettingsStore.h"

#include "Platform/UserDefaults.h"

#include <QUuid>

namespace SettingsStore {
namespace {
// The key text is turned into a QString with the Latin-1 conversion.
QString keyOf(const KeySpec& spec) { return QString::fromLatin1(spec.key); }
UserDefaults& defaults() { return UserDefaults::standard(); }
}

const QList<const KeySpec*>& catalogue()
{
    // Built once, on the first call, from the addresses of the inline Keys objects, so the
    // pointers stay valid for the whole run.
    static const QList<const KeySpec*> all{
        &Keys::setFirstFrameAsStatic, &Keys::disableAutoColorSampling, &Keys::pauseOnBattery, &Keys::pauseOnFullscreen, &Keys::pauseBundles,
        &Keys::slideshowEnabled, &Keys::hideWindowShortcut, &Keys::useLockScreen, &Keys::automationEnabled, &Keys::automationRules,
        &Keys::ollamaBaseURL, &Keys::ollamaSendScreenshot, &Keys::aerialAssetUUID, &Keys::slideshowOverlayEnabled,
        &Keys::slideshowOverlayOpacity, &Keys::slideshowOverlayDuration, &Keys::enableThreeJS, &Keys::memoryClearInterval,
        &Keys::memoryClearEnabled, &Keys::respectSafeAreas, &Keys::reverseLoopDefault, &Keys::screensaverMode, &Keys::screensaverWallpaperId,
        &Keys::engineDrawingPath,
        &Keys::slideshowFolderPath, &Keys::slideshowFolderBookmark, &Keys::slideshowInterval, &Keys::slideshowMode,
        &Keys::slideshowOverlayFontSize, &Keys::slideshowOverlayPosition, &Keys::ollamaDefaultModel, &Keys::marketAccountEmail,
        &Keys::marketUnlimitedUploadUsername, &Keys::marketUnlimitedUploadEmail,
        &Keys::aerialCustomTitle, &Keys::editorLastWidth, &Keys::editorLastHeight, &Keys::lastKnownAppVersion, &Keys::quitAlwaysKeepsWindows,
        &Keys::updateFeedURL, &Keys::aerialDownloadPageURL,
    };
    return all;
}

bool boolValue(const QString& key, bool fallback)
{
    const QVariant v = defaults().object(key);
    // A missing key gives an invalid QVariant, whose type matches no case here, so it falls to the
    // fallback.
    switch (v.typeId()) {
    case QMetaType::Bool:
        return v.toBool();
    case QMetaType::LongLong:
    // A stored number counts only when it is exactly 0 or 1. For example, 1 gives true, 0.0 gives
    // false, and 2 or 0.5 gives the fallback.
    case QMetaType::Double: {
        const double d = v.toDouble();
        if (d == 0.0 || d == 1.0)
            return d == 1.0;
        return fallback;
    }
    default:
        return fallback;
    }
}

double doubleValue(const QString& key, double fallback)
{
    const QVariant v = defaults().object(key);
    switch (v.typeId()) {
    // A stored Bool is read as a number, so true gives 1.0 and false gives 0.0.
    case QMetaType::Bool:
    case QMetaType::LongLong:
    case QMetaType::Double:
        return v.toDouble();
    default:
        return fallback;
    }
}

QString stringValue(const QString& key, const QString& fallback)
{
    // When the store has no string under the key, value_or returns the fallback.
    return defaults().string(key).value_or(fallback);
}

QStringList stringListValue(const QString& key)
{
    const auto list = defaults().array(key);
    if (!list)
        return {};
    QStringList out;
    // One wrong element throws away the whole list. For example, ["a", 3] gives an empty list, not
    // ["a"]. A missing key also gives an empty list.
    for (const QVariant& v : *list) {
        if (v.typeId() != QMetaType::QString)
            return {};
        out.append(v.toString());
    }
    return out;
}

QString keyName(const KeySpec& spec) { return keyOf(spec); }
std::optional<QString> storedString(const KeySpec& spec) { return defaults().string(keyOf(spec)); }
QVariant storedValue(const KeySpec& spec) { return defaults().object(keyOf(spec)); }
std::optional<QByteArray> storedData(const KeySpec& spec) { return defaults().data(keyOf(spec)); }
bool setValue(const KeySpec& spec, const QVariant& value) { return defaults().set(keyOf(spec), value); }

// A spec whose default is an invalid QVariant converts it to false, 0.0 or an empty string here.
bool boolValue(const KeySpec& spec) { return boolValue(keyOf(spec), spec.defaultValue.toBool()); }
double doubleValue(const KeySpec& spec) { return doubleValue(keyOf(spec), spec.defaultValue.toDouble()); }
QString stringValue(const KeySpec& spec) { return stringValue(keyOf(spec), spec.defaultValue.toString()); }

bool setFirstFrameAsStatic() { return boolValue(Keys::setFirstFrameAsStatic); }
bool disableAutoColorSampling() { return boolValue(Keys::disableAutoColorSampling); }
bool pauseOnBattery() { return boolValue(Keys::pauseOnBattery); }
bool pauseOnFullscreen() { return boolValue(Keys::pauseOnFullscreen); }
QStringList loadPauseBundles() { return stringListValue(keyOf(Keys::pauseBundles)); }
bool slideshowEnabled() { return boolValue(Keys::slideshowEnabled); }
bool useLockScreen() { return boolValue(Keys::useLockScreen); }
bool automationEnabled() { return boolValue(Keys::automationEnabled); }
QString ollamaBaseURL() { return stringValue(Keys::ollamaBaseURL); }
bool ollamaSendScreenshot() { return boolValue(Keys::ollamaSendScreenshot); }
bool slideshowOverlayEnabled() { return boolValue(Keys::slideshowOverlayEnabled); }
double slideshowOverlayOpacity() { return doubleValue(Keys::slideshowOverlayOpacity); }
double slideshowOverlayDuration() { return doubleValue(Keys::slideshowOverlayDuration); }
bool enableThreeJS() { return boolValue(Keys::enableThreeJS); }

KeyboardShortcut hideWindowShortcut()
{
    // The default shortcut is returned when no bytes are stored or when they do not parse as a
    // shortcut.
    if (const auto data = defaults().data(keyOf(Keys::hideWindowShortcut))) {
        if (auto shortcut = KeyboardShortcut::fromJson(*data))
            return *shortcut;
    }
    return KeyboardShortcut::defaultHideWindow();
}

void setHideWindowShortcut(const KeyboardShortcut& shortcut)
{
    defaults().set(keyOf(Keys::hideWindowShortcut), shortcut.toJson());
}

QList<AutomationRule> loadAutomationRules()
{
    const auto data = defaults().data(keyOf(Keys::automationRules));
    if (!data)
        return {};
    // Missing or unparsable data gives an empty list, so one bad value drops every stored rule.
    return AutomationRule::listFromJson(*data).value_or(QList<AutomationRule>());
}

QString aerialAssetUUID()
{
    // The first call creates the identifier and saves it, and later calls return the saved string.
    if (const auto existing = defaults().string(keyOf(Keys::aerialAssetUUID)))
        return *existing;
    // A random UUID in upper case without braces, in the 8-4-4-4-12 hex form, 36 characters in
    // all.
    const QString fresh = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    defaults().set(keyOf(Keys::aerialAssetUUID), fresh);
    return fresh;
}
}
