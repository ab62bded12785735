/*
 * Turns the engine's current video and overlay into the screen-saver state file.
 * persistScreensaverState picks the video: the started one, or in custom mode the chosen library
 * wallpaper's. It gives every screen in ScreenManager's shared list the same entry, and write
 * serialises the entries through ScreensaverState. write saves the file in the support folder and
 * then, if the installed module folder exists, a second copy inside its resources. Every file goes
 * through QSaveFile, and any failure ends the write without a report.
 */
#include "ScreensaverStateWriter.h"

#include "ApplicationSupport.h"
#include "ScreenManager.h"
#include "ScreensaverState.h"
#include "SettingsStore.h"
#include "WallpaperPlaybackResolver.h"
#include "Models/Wallpaper.h"
#include "Models/WallpaperData.h"
#include "Platform/Store/ModelContext.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

namespace {
// The module as the application installs it for this user.
const QString kModuleFolder = QStringLiteral("Screen Savers/Corvana Screensaver.saver");

// Empty when no application support base URL is known; write then does nothing.
QString supportFolder()
{
    const std::optional<QUrl> base = applicationSupportBaseURL();
    return base ? base->toLocalFile() : QString();
}

// QSaveFile writes to a temporary file and replaces the target only on commit, so a short write is
// cancelled and the old file stays.
bool writeAtomically(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

QString plainPath(const QUrl& url)
{
    const QString path = url.isLocalFile() ? url.toLocalFile() : url.path(QUrl::FullyDecoded);
    return QDir::cleanPath(path);
}

// The video of the wallpaper chosen for the "custom" screen-saver mode; nothing gives up the
// custom path.
std::optional<QUrl> customVideo(const std::optional<QUrl>& currentURL, ModelContext* library)
{
    if (!library)
        return std::nullopt;
    // A missing or unparsable setting gives a null id, and so no custom video.
    const QUuid id(SettingsStore::stringValue(SettingsStore::Keys::screensaverWallpaperId));
    if (id.isNull())
        return std::nullopt;
    Result<QList<Wallpaper*>> wallpapers = library->fetch<Wallpaper>();
    if (!wallpapers)
        return std::nullopt;
    for (const Wallpaper* wallpaper : *wallpapers) {
        if (wallpaper->id() != id)
            continue;
        // A generated video comes first, then a local image with a video extension; otherwise the
        // started URL is used.
        if (wallpaper->generatedVideoURL())
            return wallpaper->generatedVideoURL();
        // Only a local file can be played by the module; a remote image URL is no video for it.
        const QUrl image = wallpaper->imageURL();
        if (image.isLocalFile() && WallpaperPlaybackResolver::hasVideoExtension(image))
            return image;
        return currentURL;
    }
    // An id the library does not hold also gives nothing, so the caller keeps the started video.
    return std::nullopt;
}
}

namespace ScreensaverStateWriter {

QString stateFilePath() { return supportFolder() + QLatin1Char('/') + ScreensaverStateFormat::fileName(); }

QString moduleCopyPath()
{
    return supportFolder() + QLatin1Char('/') + kModuleFolder + QStringLiteral("/Contents/Resources/")
        + ScreensaverStateFormat::fileName();
}

void write(const QMap<QString, DisplayVideo>& displays)
{
    ScreensaverState state;
    // The URL is stored as a plain path, and each entry is stamped with the current UTC time.
    for (auto it = displays.cbegin(); it != displays.cend(); ++it)
        state.displays.insert(it.key(), ScreensaverStateEntry{plainPath(it->url), it->overlayHTML,
                                                              QDateTime::currentDateTimeUtc()});
    const QString folder = supportFolder();
    // mkpath also succeeds when the folder already exists.
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return;
    const QByteArray bytes = state.toJson();
    if (!writeAtomically(stateFilePath(), bytes))
        return;
    // The installed module keeps its own copy, for when it cannot reach the support folder.
    const QString moduleFolder = folder + QLatin1Char('/') + kModuleFolder;
    // The copy is made only when the module is installed. Its Resources folder is created as
    // needed, and a failure to write the copy is ignored.
    if (!QFileInfo(moduleFolder).isDir())
        return;
    QDir().mkpath(QFileInfo(moduleCopyPath()).absolutePath());
    writeAtomically(moduleCopyPath(), bytes);
}

void persistScreensaverState(const std::optional<QUrl>& currentURL, const std::optional<QString>& overlayHTML,
                             ModelContext* library)
{
    std::optional<QUrl> video = currentURL;
    // Custom mode replaces the video only when customVideo finds one.
    if (SettingsStore::stringValue(SettingsStore::Keys::screensaverMode) == QLatin1String("custom"))
        if (const std::optional<QUrl> custom = customVideo(currentURL, library))
            video = custom;
    // Without any video no file is written, and the previous file stays.
    if (!video)
        return;
    QMap<QString, DisplayVideo> displays;
    // With no screens known, a file with an empty "displays" object is still written.
    for (const ScreenManager::ScreenInfo& screen : ScreenManager::shared().screens())
        displays.insert(screen.id, DisplayVideo{*video, overlayHTML});
    write(displays);
}

void persistScreensaverState(const std::optional<QUrl>& currentURL, const std::optional<QString>& overlayHTML)
{
    // Before the shared container exists the library is null, so custom mode falls back to the
    // started video.
    persistScreensaverState(currentURL, overlayHTML,
                            sharedAppModelContainer ? &sharedAppModelContainer->mainContext() : nullptr);
}
}
