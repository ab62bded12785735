#pragma once
#include "Models/KeyboardShortcut.h"
#include "Models/AutomationRule.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>

// Typed, read-only access to the "settings." keys that several parts of the program read. Every
// accessor reads the stored value when called and falls back to the key's default when the value
// is missing or of the wrong kind. Nothing is cached.
namespace SettingsStore {

enum class Kind { Boolean, Double, String, Data, StringList, Json };

// One key of the application's settings vocabulary.
struct KeySpec {
    const char* key;
    Kind kind;
    QVariant defaultValue; // invalid: no fixed default (the reader decides, or it is created)
};

// Every key of the application with its kind and default, the single source of both.
namespace Keys {
inline const KeySpec setFirstFrameAsStatic{"settings.video.setFirstFrameAsStatic", Kind::Boolean, false};
inline const KeySpec disableAutoColorSampling{"settings.video.disableAutoColorSampling", Kind::Boolean, false};
inline const KeySpec pauseOnBattery{"settings.pause.battery", Kind::Boolean, true};
inline const KeySpec pauseOnFullscreen{"settings.pause.fullscreen", Kind::Boolean, true};
inline const KeySpec pauseBundles{"settings.automation.pauseBundles", Kind::StringList, QStringList()};
inline const KeySpec slideshowEnabled{"settings.slideshow.enabled", Kind::Boolean, false};
inline const KeySpec hideWindowShortcut{"settings.shortcuts.hideWindow", Kind::Json, QVariant()};
inline const KeySpec useLockScreen{"settings.lockscreen.useExtension", Kind::Boolean, false};
inline const KeySpec automationEnabled{"settings.automation.enabled", Kind::Boolean, true};
inline const KeySpec automationRules{"settings.automation.rules", Kind::Json, QVariant()};
inline const KeySpec ollamaBaseURL{"settings.ollama.baseURL", Kind::String, QStringLiteral("http://localhost:11434")};
inline const KeySpec ollamaSendScreenshot{"settings.ollama.sendScreenshot", Kind::Boolean, true};
inline const KeySpec aerialAssetUUID{"settings.aerial.assetUUID", Kind::String, QVariant()};
inline const KeySpec slideshowOverlayEnabled{"settings.slideshow.overlayEnabled", Kind::Boolean, true};
inline const KeySpec slideshowOverlayOpacity{"settings.slideshow.overlayOpacity", Kind::Double, 0.85};
inline const KeySpec slideshowOverlayDuration{"settings.slideshow.overlayDuration", Kind::Double, 8.0};
inline const KeySpec enableThreeJS{"settings.renderer.enableThreeJS", Kind::Boolean, false};

// Read directly by the wallpaper engine, with the defaults its readers apply.
inline const KeySpec memoryClearInterval{"settings.wallpaper.memoryClearInterval", Kind::Double, QVariant()}; // minutes; ≤ 0 or missing: 300 s
inline const KeySpec memoryClearEnabled{"settings.wallpaper.memoryClearEnabled", Kind::Boolean, true};
inline const KeySpec respectSafeAreas{"settings.wallpaper.respectSafeAreas", Kind::Boolean, false};
inline const KeySpec reverseLoopDefault{"settings.wallpaper.reverseLoopDefault", Kind::Boolean, false};
inline const KeySpec screensaverMode{"settings.screensaver.mode", Kind::String, QStringLiteral("mirror")};
inline const KeySpec screensaverWallpaperId{"settings.screensaver.wallpaperId", Kind::String, QVariant()};
// How the wallpaper windows draw: "software" or "opengl" forces that path; anything else lets the
// engine choose by the system's OpenGL renderer.
inline const KeySpec engineDrawingPath{"settings.engine.drawingPath", Kind::String, QString()};

// Owned and read by one part each.
inline const KeySpec slideshowFolderPath{"settings.slideshow.folderPath", Kind::String, QVariant()};
inline const KeySpec slideshowFolderBookmark{"settings.slideshow.folderBookmark", Kind::Data, QVariant()};
inline const KeySpec slideshowInterval{"settings.slideshow.interval", Kind::Double, QVariant()};
inline const KeySpec slideshowMode{"settings.slideshow.mode", Kind::String, QVariant()};
inline const KeySpec slideshowOverlayFontSize{"settings.slideshow.overlayFontSize", Kind::Double, QVariant()};
inline const KeySpec slideshowOverlayPosition{"settings.slideshow.overlayPosition", Kind::String, QVariant()};
inline const KeySpec ollamaDefaultModel{"settings.ollama.defaultModel", Kind::String, QVariant()};
inline const KeySpec marketAccountEmail{"settings.market.accountEmail", Kind::String, QVariant()};
// The accounts without an upload limit (compared in lower case).
inline const KeySpec marketUnlimitedUploadUsername{"settings.market.unlimitedUploadUsername", Kind::String, QStringLiteral("corvana")};
inline const KeySpec marketUnlimitedUploadEmail{"settings.market.unlimitedUploadEmail", Kind::String, QStringLiteral("uploads@corvana.app")};
inline const KeySpec aerialCustomTitle{"settings.aerial.customTitle", Kind::String, QVariant()};
// The http or https address of Aerial's download page; empty: the download button does nothing.
inline const KeySpec aerialDownloadPageURL{"settings.aerial.downloadPageURL", Kind::String, QString()};
inline const KeySpec editorLastWidth{"editor.lastWidth", Kind::Double, QVariant()};
inline const KeySpec editorLastHeight{"editor.lastHeight", Kind::Double, QVariant()};
inline const KeySpec lastKnownAppVersion{"WallpaperManager.lastKnownAppVersion", Kind::String, QVariant()};
inline const KeySpec quitAlwaysKeepsWindows{"NSQuitAlwaysKeepsWindows", Kind::Boolean, QVariant()};
// The address of the update feed the update check reads; empty: no checks.
inline const KeySpec updateFeedURL{"settings.updates.feedURL", Kind::String, QString()};
}

// The whole catalogue, in the order above.
const QList<const KeySpec*>& catalogue();

// Generic readers with the reading rules of each kind.
bool boolValue(const QString& key, bool fallback);     // a Boolean, or a stored number 0 or 1
double doubleValue(const QString& key, double fallback); // any stored number
QString stringValue(const QString& key, const QString& fallback); // a string, or a number's text
QStringList stringListValue(const QString& key);         // empty when any element is not a string
bool boolValue(const KeySpec& spec);
double doubleValue(const KeySpec& spec);
QString stringValue(const KeySpec& spec);
// The key's text, as the store names it.
QString keyName(const KeySpec& spec);
// A string (or a number's text) stored under the key; nothing when missing or of another kind.
std::optional<QString> storedString(const KeySpec& spec);
// The value stored under the key as it is, whatever its kind; invalid when missing.
QVariant storedValue(const KeySpec& spec);
// Bytes stored under the key; nothing when missing or of another kind.
std::optional<QByteArray> storedData(const KeySpec& spec);
// Stores a value under the key (an invalid QVariant removes it); false when the file could not be
// written (the value still holds for this session).
bool setValue(const KeySpec& spec, const QVariant& value);

bool setFirstFrameAsStatic();
bool disableAutoColorSampling();
bool pauseOnBattery();
bool pauseOnFullscreen();
QStringList loadPauseBundles();
bool slideshowEnabled();
KeyboardShortcut hideWindowShortcut();
void setHideWindowShortcut(const KeyboardShortcut& shortcut);
bool useLockScreen();
bool automationEnabled();
QList<AutomationRule> loadAutomationRules(); // AutomationManager::Rule
QString ollamaBaseURL();
bool ollamaSendScreenshot();
QString aerialAssetUUID();
bool slideshowOverlayEnabled();
double slideshowOverlayOpacity();
double slideshowOverlayDuration();
bool enableThreeJS();
}
