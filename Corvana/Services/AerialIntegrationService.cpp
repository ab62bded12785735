/*
 * Finds and installs the Aerial screen saver bundle and feeds it the video Corvana last played.
 * The video's path is read from the screensaver state file and linked or copied into a shared
 * folder as "Corvana Current.<ext>". An entries.json manifest then describes it there and is
 * copied into Aerial's container folders. syncRegisterAndPrune runs the chain in order: sync the
 * video and write the manifest, point Aerial's preferences at the shared folder, then remove other
 * "Corvana " items. Paths come from locations(), so a service built with fixed Locations uses
 * those paths instead of the user's.
 */
#include "AerialIntegrationService.h"

#include "Platform/DirectoryHandle.h"
#include "Platform/Paths.h"
#include "Platform/PropertyList.h"
#include "Platform/UserDefaults.h"
#include "Platform/Workspace.h"
#include "Utilities/ScreenManager.h"
#include "Utilities/ScreensaverState.h"
#include "Utilities/SettingsStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QScreen>
#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// An item starting with currentPrefix is the one the manifest names; any other item starting with
// ownPrefix counts as leftover when pruning. Because currentPrefix itself starts with ownPrefix,
// pruning has to exclude it explicitly.
const QString currentPrefix = QStringLiteral("Corvana Current.");
const QString ownPrefix = QStringLiteral("Corvana ");
// The subfolder under each Aerial container folder that receives the mirrored manifest.
const QString mirrorFolderName = QStringLiteral("Corvana for Aerial");
const QString manifestName = QStringLiteral("entries.json");

QString homeFolder() { return QDir::homePath(); }

Error serviceError(int code, const QString& text) { return Error{AerialIntegrationService::errorDomain, code, text}; }

// Display ids in a stable order: numbered displays by number, then the "fallback-" ones by name.
bool displayIdLess(const QString& a, const QString& b)
{
    // A number sorts before any non-number, and two numbers compare by value. For example, "10",
    // "2" and "fallback-x" order as "2", "10", "fallback-x" rather than the string order "10",
    // "2".
    bool aNumber = false, bNumber = false;
    const qulonglong x = a.toULongLong(&aNumber), y = b.toULongLong(&bNumber);
    if (aNumber != bNumber)
        return aNumber;
    return aNumber ? x < y : a < b;
}

// Copies a bundle (a folder) or a single file to `destination`, keeping links as links.
Result<void> copyItem(const QString& source, const QString& destination)
{
    const QFileInfo info(source);
    // A link is recreated as a link to what it names rather than followed and copied.
    if (info.isSymLink()) {
        if (::symlink(QFile::encodeName(info.symLinkTarget()).constData(), QFile::encodeName(destination).constData()) != 0)
            return fileSystemError(errno, destination);
        return {};
    }
    if (!info.isDir())
        return copyFileContents(source, destination);
    // mkdir fails when `destination` already exists, so the caller must clear it first; the mode
    // 0755 is then reduced by the process umask.
    if (::mkdir(QFile::encodeName(destination).constData(), 0755) != 0)
        return fileSystemError(errno, destination);
    const QDir dir(source);
    // Hidden and system entries are included so the bundle is copied whole; the first failing
    // child stops the copy and its error is returned, leaving the parts copied so far in place.
    for (const QString& name : dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        if (Result<void> r = copyItem(dir.filePath(name), destination + QLatin1Char('/') + name); !r)
            return r;
    }
    return {};
}

// Removes whatever is at `path` (a link itself, a file or a whole folder).
Result<void> removeItem(const QString& path)
{
    const QFileInfo info(path);
    // A link to a folder is removed as a link through QFile::remove, never by emptying the folder
    // it points at.
    const bool ok = info.isDir() && !info.isSymLink() ? QDir(path).removeRecursively() : QFile::remove(path);
    if (!ok)
        return fileSystemError(QFileInfo::exists(path) || info.isSymLink() ? EACCES : ENOENT, path);
    return {};
}
}

// Builds the default paths from the user's home folder: the user and system "Screen Savers"
// folders, the shared folder, Aerial's data folder in each of the two screen saver containers,
// Corvana's state file and the JSON file holding Aerial's preferences. The values are positional,
// so they must follow the order of Locations' fields.
AerialIntegrationService::Locations AerialIntegrationService::Locations::current()
{
    const QString home = homeFolder();
    const QString containers = home + QStringLiteral("/Library/Containers/");
    const QString aerialInContainer = QStringLiteral("/Data/Library/Application Support/Aerial");
    return Locations{
        home + QStringLiteral("/Library/Screen Savers"),
        QStringLiteral("/Library/Screen Savers"),
        defaultSharedFolder(),
        containers + QStringLiteral("com.apple.ScreenSaver.Engine.legacyScreenSaver") + aerialInContainer,
        containers + QStringLiteral("com.apple.ScreenSaver.Engine") + aerialInContainer,
        Paths::dataHome() + QStringLiteral("/Corvana/") + ScreensaverStateFormat::fileName(),
        Paths::configHome() + QStringLiteral("/Corvana/Domains/com.Kestvane.Aerial.json"),
    };
}

QString AerialIntegrationService::Locations::defaultSharedFolder()
{
    return QDir::cleanPath(Paths::dataHome() + QStringLiteral("/Corvana for Aerial"));
}

AerialIntegrationService& AerialIntegrationService::shared()
{
    static AerialIntegrationService* instance = new AerialIntegrationService; // lives as long as the process
    return *instance;
}

// m_mainDisplay is called on each use, not here. It gives the primary screen's display id, or
// nothing in a process without a QGuiApplication or with no primary screen.
AerialIntegrationService::AerialIntegrationService(std::optional<Locations> locations)
    : m_locations(std::move(locations))
    , m_mainDisplay([]() -> std::optional<QString> {
        if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
            return std::nullopt;
        const QScreen* screen = QGuiApplication::primaryScreen();
        return screen ? std::optional<QString>(displayId(*screen)) : std::nullopt;
    })
{
}

AerialIntegrationService::Locations AerialIntegrationService::locations() const
{
    // The default paths are recomputed on every call, so a changed home or data folder is picked
    // up next time.
    return m_locations ? *m_locations : Locations::current();
}

AerialIntegrationService::InstallationStatus AerialIntegrationService::detectInstallation() const
{
    const Locations where = locations();
    // The user's folder is checked first, so a bundle there hides one in the system folder.
    for (const QString& folder : {where.userScreenSavers, where.systemScreenSavers}) {
        const QString candidate = folder + QLatin1Char('/') + aerialBundleName;
        if (QFileInfo::exists(candidate))
            return InstallationStatus{true, QUrl::fromLocalFile(candidate), readBundleVersion(candidate)};
    }
    return {};
}

std::optional<QString> AerialIntegrationService::readBundleVersion(const QString& bundlePath)
{
    // Only a folder bundle has Contents/Info.plist; a plain file or a missing path gives no
    // version and logs no warning.
    if (!QFileInfo(bundlePath).isDir())
        return std::nullopt;
    const Result<QVariantMap> info = PropertyList::readXmlDictionary(bundlePath + QStringLiteral("/Contents/Info.plist"));
    if (!info) {
        qWarning("Aerial's version is unknown: %s", qUtf8Printable(info.error().description));
        return std::nullopt;
    }
    // The short version string is preferred; CFBundleVersion is used only when the first is
    // missing or is not a string.
    for (const char* key : {"CFBundleShortVersionString", "CFBundleVersion"}) {
        const QVariant value = info->value(QLatin1String(key));
        if (value.typeId() == QMetaType::QString)
            return value.toString();
    }
    return std::nullopt;
}

Result<void> AerialIntegrationService::installFromFile(const QUrl& url) const
{
    const QString source = url.toLocalFile();
    // The suffix test ignores case, so "Aerial.SAVER" passes; a non-local URL is refused before
    // any disk access.
    if (!url.isLocalFile() || QFileInfo(source).suffix().toLower() != QLatin1String("saver"))
        return serviceError(notASaverBundle, QStringLiteral("Selected file is not a .saver bundle."));
    const QString folder = locations().userScreenSavers;
    if (!QDir().mkpath(folder))
        return fileSystemError(EACCES, folder);
    const QString destination = folder + QLatin1Char('/') + aerialBundleName;
    const QFileInfo existing(destination);
    // isSymLink is checked as well because exists() is false for a link whose target is gone, and
    // such a link would make the copy's mkdir or symlink fail.
    if (existing.exists() || existing.isSymLink()) {
        if (Result<void> removed = removeItem(destination); !removed)
            return removed;
    }
    if (!QFileInfo::exists(source))
        return fileSystemError(ENOENT, source);
    if (Result<void> copied = copyItem(source, destination); !copied) {
        (void)removeItem(destination); // no half-copied bundle stays behind
        return copied;
    }
    return {};
}

void AerialIntegrationService::revealInstalledBundle() const
{
    const InstallationStatus status = detectInstallation();
    // Without an installation, the user's Screen Savers folder is opened instead.
    if (status.isInstalled && status.installedPath)
        Workspace::selectFile(status.installedPath->toLocalFile());
    else
        Workspace::openFolder(locations().userScreenSavers);
}

namespace {
const QString screenSaverSettingsWhat = QStringLiteral("screen-saver settings");
// Both the availability check and the launch below use this same list, so they agree on which
// programs count.
const QList<QStringList> screenSaverSettingsPrograms = {{QStringLiteral("xscreensaver-settings")}, {QStringLiteral("xscreensaver-demo")}};
}

std::optional<QString> AerialIntegrationService::downloadPageUnavailable() const
{
    // Trimmed first, so an address of only spaces counts as empty.
    const QString address = SettingsStore::stringValue(SettingsStore::Keys::aerialDownloadPageURL).trimmed();
    if (address.isEmpty())
        return QStringLiteral("No download page is set (the setting \"%1\" is empty)").arg(SettingsStore::keyName(SettingsStore::Keys::aerialDownloadPageURL));
    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return QStringLiteral("The download page \"%1\" is not a web address").arg(address);
    return std::nullopt;
}

std::optional<QString> AerialIntegrationService::openDownloadPage() const
{
    // Each result is a reason for failure; nothing means the page was handed to a browser.
    if (auto why = downloadPageUnavailable())
        return why;
    const QString address = SettingsStore::stringValue(SettingsStore::Keys::aerialDownloadPageURL).trimmed();
    if (!Workspace::openWebAddress(QUrl(address, QUrl::StrictMode)))
        return QStringLiteral("No web browser could open %1").arg(address);
    return std::nullopt;
}

std::optional<QString> AerialIntegrationService::screenSaverSettingsUnavailable() const
{
    return Workspace::missingPrograms(screenSaverSettingsWhat, screenSaverSettingsPrograms);
}

std::optional<QString> AerialIntegrationService::openScreenSaverSettings() const
{
    return Workspace::startFirstAvailable(screenSaverSettingsWhat, screenSaverSettingsPrograms);
}

std::optional<QUrl> AerialIntegrationService::readLastKnownVideoURL() const
{
    // Read with the state format's size limit; any read failure gives nothing.
    const Result<QByteArray> bytes = readRegularFile(locations().stateFile, ScreensaverStateFormat::maximumFileSize);
    if (!bytes)
        return std::nullopt;
    // Invalid JSON gives a null document whose object has no "displays", so it also ends here.
    const QJsonDocument document = QJsonDocument::fromJson(*bytes);
    const QJsonValue displaysValue = document.object().value(QStringLiteral("displays"));
    if (!displaysValue.isObject())
        return std::nullopt;
    const QJsonObject displays = displaysValue.toObject();
    // QMap orders its keys as strings, which is why the ids are sorted again with displayIdLess
    // below.
    QMap<QString, QString> videos;
    for (auto it = displays.begin(); it != displays.end(); ++it) {
        const QJsonValue video = it.value().toObject().value(QStringLiteral("videoURL"));
        if (!it.value().isObject() || !video.isString())
            return std::nullopt; // one bad entry spoils the file
        videos.insert(it.key(), video.toString());
    }
    if (videos.isEmpty())
        return std::nullopt;
    QString chosen;
    // The main display's video is chosen when it has one; otherwise the first id by displayIdLess
    // is used. For example, ids "10" and "2" with no main display pick "2".
    if (const std::optional<QString> main = m_mainDisplay ? m_mainDisplay() : std::nullopt; main && videos.contains(*main))
        chosen = videos.value(*main);
    else {
        QStringList ids = videos.keys();
        std::sort(ids.begin(), ids.end(), displayIdLess);
        chosen = videos.value(ids.first());
    }
    // The stored value is taken as a local path; whether it exists is checked by the caller, not
    // here.
    return QUrl::fromLocalFile(chosen);
}

Result<QUrl> AerialIntegrationService::syncCurrentVideoToAerialFolder() const
{
    const std::optional<QUrl> source = readLastKnownVideoURL();
    if (!source)
        return serviceError(noCurrentVideo, QStringLiteral("No current video found. Start a video wallpaper first."));
    // Made absolute against the current directory, so the link created below does not depend on
    // the folder it sits in.
    const QString sourcePath = QFileInfo(source->toLocalFile()).absoluteFilePath();
    if (!QFileInfo::exists(sourcePath))
        return serviceError(currentVideoMissing, QStringLiteral("Current video file does not exist on disk."));
    Result<DirectoryHandle> folder = DirectoryHandle::openOwned(locations().sharedFolder);
    if (!folder)
        return folder.error();
    // A failed listing skips both the manifest check and the cleanup, and the sync goes on.
    const auto entries = folder->list(true);
    // The manifest is written last: a folder in its place fails the sync before anything changed.
    if (entries) {
        for (const DirectoryHandle::Entry& entry : *entries)
            if (entry.name == manifestName && entry.isDirectory)
                return fileSystemError(EISDIR, folder->path() + QLatin1Char('/') + manifestName);
        // Every earlier "Corvana Current." item goes, whatever its extension, so switching from
        // .mov to .mp4 leaves a single current item; removal failures are ignored here.
        for (const DirectoryHandle::Entry& entry : *entries)
            if (entry.name.startsWith(currentPrefix))
                (void)folder->remove(entry.name);
    }
    QString extension = QFileInfo(sourcePath).suffix();
    // A video without an extension is named "Corvana Current.mp4".
    if (extension.isEmpty())
        extension = QStringLiteral("mp4");
    const QString targetName = currentPrefix + extension;
    if (!folder->createSymLink(sourcePath, targetName)) {
        // No links here (or the name is taken): a copy plays just as well.
        if (Result<void> copied = folder->copyFileIn(sourcePath, targetName); !copied)
            return copied.error();
    }
    const QString target = folder->path() + QLatin1Char('/') + targetName;
    // The manifest names the item in the shared folder, not the original video path.
    if (Result<void> written = writeEntriesJSON(target); !written)
        return written.error();
    return QUrl::fromLocalFile(target);
}

// Builds a one-asset manifest in which "url-4K-SDR" is the only filled video field; the other url
// fields are present but empty. A blank custom title falls back to "Corvana".
QByteArray AerialIntegrationService::entriesJSON(const QString& videoPath)
{
    QString title = SettingsStore::stringValue(SettingsStore::Keys::aerialCustomTitle).trimmed();
    if (title.isEmpty())
        title = QStringLiteral("Corvana");
    QJsonObject asset{
        {QStringLiteral("id"), SettingsStore::aerialAssetUUID()},
        {QStringLiteral("title"), title},
        {QStringLiteral("accessibilityLabel"), QStringLiteral("Corvana for Aerial")},
        {QStringLiteral("type"), QStringLiteral("nature")},
        {QStringLiteral("timeOfDay"), QStringLiteral("day")},
        {QStringLiteral("scene"), QString()},
        {QStringLiteral("pointsOfInterest"), QJsonObject()},
        {QStringLiteral("url-4K-SDR"), videoPath},
    };
    for (const char* empty : {"url", "url-1080-H264", "url-1080-SDR", "url-1080-HDR", "url-4K-HDR", "url-4K-SDR-120FPS", "url-4K-SDR-240FPS"})
        asset.insert(QLatin1String(empty), QString());
    const QJsonObject manifest{
        {QStringLiteral("version"), 1},
        {QStringLiteral("initialAssetCount"), 1},
        {QStringLiteral("assets"), QJsonArray{asset}},
    };
    return QJsonDocument(manifest).toJson(QJsonDocument::Indented);
}

Result<void> AerialIntegrationService::writeEntriesJSON(const QString& videoPath) const
{
    // The manifest is first replaced atomically in the shared folder. The mirrors are written only
    // if that succeeds, and their failures are logged, never returned.
    Result<DirectoryHandle> folder = DirectoryHandle::openOwned(locations().sharedFolder);
    if (!folder)
        return folder.error();
    const QByteArray data = entriesJSON(videoPath);
    if (Result<void> written = folder->writeFileAtomically(manifestName, data); !written)
        return written;
    mirrorEntriesJSONToAerialContainers(data);
    return {};
}

void AerialIntegrationService::mirrorEntriesJSONToAerialContainers(const QByteArray& data) const
{
    const Locations where = locations();
    for (const QString& aerialFolder : {where.legacyContainerAerial, where.containerAerial}) {
        // A missing container folder is skipped without a warning.
        if (!QFileInfo(aerialFolder).isDir())
            continue;
        // Through the folder's own descriptor, as in the shared folder: a link planted in place of
        // the folder or of the manifest is refused, never written through.
        Result<DirectoryHandle> mirror = DirectoryHandle::openOwned(aerialFolder + QLatin1Char('/') + mirrorFolderName);
        if (!mirror) {
            qWarning("Aerial's copy of the manifest is not written: %s", qUtf8Printable(mirror.error().description));
            continue;
        }
        if (Result<void> written = mirror->writeFileAtomically(manifestName, data); !written)
            qWarning("Aerial's copy of the manifest is not written: %s", qUtf8Printable(written.error().description));
    }
}

// The enable flag is set under four key names and the folder path under three, and the path is
// added to four list keys. All of them are written by a single setValues call.
Result<void> AerialIntegrationService::autoConfigureAerialCustomFolder() const
{
    const Locations where = locations();
    Result<DirectoryHandle> folder = DirectoryHandle::openOwned(where.sharedFolder);
    if (!folder)
        return folder.error();
    const QString path = folder->path();
    UserDefaults aerial(where.aerialDomainFile);
    // Every key changes in memory and the file is written once: it may be large, and Aerial may
    // read it at any moment.
    QVariantMap changes;
    for (const char* key : {"localVideoEnabled", "localVideosEnabled", "customVideosEnabled", "enableLocalVideos"})
        changes.insert(QLatin1String(key), true);
    for (const char* key : {"localVideoPath", "customVideoPath", "videoFolder"})
        changes.insert(QLatin1String(key), path);
    // An existing list is kept only if every item is a string; otherwise it starts over. The path
    // is appended only if it is absent, so repeated runs keep one copy: ["a", 3] becomes [path],
    // and ["a"] becomes ["a", path].
    const auto addPathToArray = [&](const QString& key) {
        QVariantList list;
        const QVariant current = aerial.object(key);
        if (current.typeId() == QMetaType::QVariantList) {
            list = current.toList();
            const bool allStrings = std::all_of(list.begin(), list.end(), [](const QVariant& v) { return v.typeId() == QMetaType::QString; });
            if (!allStrings)
                list.clear();
        }
        if (!list.contains(QVariant(path)))
            list.append(path);
        changes.insert(key, list);
    };
    for (const char* key : {"localVideoPaths", "customVideoPaths", "localVideoFolders", "customVideoFolders"})
        addPathToArray(QLatin1String(key));
    // The returned result reports only whether the shared folder opened.
    aerial.setValues(changes);
    return {};
}

// Chooses the manifest's target in this order: the first listed "Corvana Current." item, then the
// state file's last video, then an empty path. This way a manifest is written even when there is
// no video.
Result<void> AerialIntegrationService::rewriteEntriesJSONUsingExistingTargetOrFallback() const
{
    Result<DirectoryHandle> folder = DirectoryHandle::openOwned(locations().sharedFolder);
    if (!folder)
        return folder.error();
    if (const auto entries = folder->list(true)) {
        for (const DirectoryHandle::Entry& entry : *entries)
            if (entry.name.startsWith(currentPrefix))
                return writeEntriesJSON(folder->path() + QLatin1Char('/') + entry.name);
    }
    if (const std::optional<QUrl> video = readLastKnownVideoURL())
        return writeEntriesJSON(video->toLocalFile());
    return writeEntriesJSON(QString());
}

void AerialIntegrationService::pruneAerialFolder() const
{
    const QString shared = locations().sharedFolder;
    // Returns quietly when the shared folder is missing, cannot be opened or cannot be listed.
    if (!QFileInfo(shared).isDir())
        return;
    Result<DirectoryHandle> folder = DirectoryHandle::openOwned(shared);
    if (!folder)
        return;
    const auto entries = folder->list(true);
    if (!entries)
        return;
    // Only items starting with "Corvana " are removed, so entries.json and anything else in the
    // folder stay.
    for (const DirectoryHandle::Entry& entry : *entries) {
        // "Corvana Current." stays, link or copy: the manifest names it.
        if (!entry.name.startsWith(ownPrefix) || entry.name.startsWith(currentPrefix))
            continue;
        (void)folder->remove(entry.name);
    }
}

Result<QString> AerialIntegrationService::syncRegisterAndPrune() const
{
    // A failed sync stops the chain; errors from the later steps are ignored.
    const Result<QUrl> entry = syncCurrentVideoToAerialFolder();
    if (!entry)
        return entry.error();
    (void)autoConfigureAerialCustomFolder(); // the user can still add the folder in Aerial by hand
    pruneAerialFolder();
    // Returns the folder that holds the current item, written with the platform's native
    // separators.
    return QDir::toNativeSeparators(QFileInfo(entry.value().toLocalFile()).path());
}
