/*
 * Clears caches through callbacks that their owners register with setCacheOwners; an unset
 * callback is skipped, so without owners only the desktop_*.png sweep does any work. The
 * constructor attaches a memory-pressure source whose signal reaches handlePressure, which picks
 * light or aggressive clearing and queues clearAllCaches. The background variant drops only the
 * marketplace memory cache and the network caches. The size estimate adds the network caches' own
 * count to a scan of both folders.
 */
#include "CacheManager.h"

#include "Platform/Paths.h"
#include "Platform/System/MemoryPressure.h"
#include "Platform/NotificationCenter.h"
#include "Utilities/AppLog.h"
#include "Utilities/NotificationNames.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

namespace {
// Names of library files that the sweep skips; they are checked before the prefix test.
const QStringList& protectedNames()
{
    static const QStringList names{QStringLiteral("WallpaperData.sqlite"), QStringLiteral("WallpaperData.sqlite-shm"),
                                   QStringLiteral("WallpaperData.sqlite-wal"), QStringLiteral("entries.json")};
    return names;
}

// The application's folder in the data folder, not created.
QString supportFolder()
{
    // Empty when the data folder is unknown, so the sweep and the estimate skip this folder.
    const QString data = Paths::dataHome();
    return data.isEmpty() ? QString() : data + QStringLiteral("/Corvana");
}

QString elapsedText(const QElapsedTimer& timer)
{
    // Nanoseconds shown as seconds with three decimals: 1234567890 ns gives "1.235".
    return QString::number(double(timer.nsecsElapsed()) / 1e9, 'f', 3);
}
}

CacheManager& CacheManager::shared()
{
    static CacheManager* instance = new CacheManager;
    return *instance;
}

CacheManager::CacheManager()
{
    startMemoryPressureMonitoring();
}

CacheManager::~CacheManager() = default;

QString CacheManager::cachesFolder()
{
    return Paths::cacheHome() + QStringLiteral("/Corvana");
}

void CacheManager::setCacheOwners(CacheOwners owners)
{
    m_owners = std::move(owners);
}

void CacheManager::startMemoryPressureMonitoring()
{
    setMemoryPressureSource(makeSystemMemoryPressureSource());
    AppLog::wallpaper.info("Memory pressure monitoring started");
}

void CacheManager::setMemoryPressureSource(std::unique_ptr<MemoryPressureSource> source)
{
    m_memoryPressureSource = std::move(source);
    // A null source leaves monitoring off. Replacing the source deletes the old object, which also
    // drops its connection.
    if (m_memoryPressureSource)
        connect(m_memoryPressureSource.get(), &MemoryPressureSource::pressure, this, &CacheManager::handlePressure);
}

void CacheManager::handlePressure(unsigned events)
{
    // Only decide here; the clearing runs in its own pass of the main event loop.
    bool aggressive;
    // Warning is tested first, so an event with both bits set gets light clearing:
    // Warning|Critical gives aggressive false.
    if (events & MemoryPressureSource::Warning) {
        AppLog::wallpaper.error("Memory pressure WARNING detected - clearing caches");
        aggressive = false;
    } else if (events & MemoryPressureSource::Critical) {
        AppLog::wallpaper.error("Memory pressure CRITICAL detected - aggressive cache clearing");
        aggressive = true;
    } else {
        return;
    }
    // The queued call checks the guard, so clearing is skipped if the manager is gone before the
    // loop reaches it.
    QPointer<CacheManager> self(this);
    QTimer::singleShot(0, this, [self, aggressive] {
        if (self)
            self->clearAllCaches(aggressive);
    });
}

void CacheManager::clearURLCaches()
{
    if (m_owners.clearURLCaches)
        m_owners.clearURLCaches();
}

void CacheManager::clearAllCaches(bool aggressive)
{
    AppLog::wallpaper.info("CacheManager: Clearing all caches aggressive=%{bool}d", aggressive);
    QElapsedTimer timer;
    timer.start();
    // Aggressive clearing clears every video cache in place of the light one; the two engine calls
    // are never both made.
    if (aggressive) {
        if (m_owners.clearAllVideoCaches)
            m_owners.clearAllVideoCaches();
    } else if (m_owners.clearVideoMemoryCache) {
        m_owners.clearVideoMemoryCache();
    }
    if (m_owners.clearMarketMemoryCache)
        m_owners.clearMarketMemoryCache();
    // The marketplace disk cache is dropped only when aggressive, while its memory cache is
    // dropped every time.
    if (aggressive && m_owners.clearMarketPersistentCache)
        m_owners.clearMarketPersistentCache();
    clearURLCaches();
    clearTemporaryFiles();
    AppLog::wallpaper.info("CacheManager: All caches cleared elapsed=%ss", elapsedText(timer));
    NotificationCenter::defaultCenter().post(NotificationNames::cachesCleared,
                                             {{QStringLiteral("aggressive"), aggressive}});
}

void CacheManager::clearBackgroundModeCaches()
{
    AppLog::wallpaper.info("CacheManager: Clearing background mode caches");
    QElapsedTimer timer;
    timer.start();
    if (m_owners.clearMarketMemoryCache)
        m_owners.clearMarketMemoryCache();
    clearURLCaches();
    AppLog::wallpaper.info("CacheManager: Background mode caches cleared elapsed=%ss", elapsedText(timer));
}

void CacheManager::clearTemporaryFiles()
{
    const QString folder = supportFolder();
    if (folder.isEmpty() || !QFileInfo::exists(folder))
        return;
    QSet<QString> referenced;
    // Both sides go through cleanPath, so a reference to /a/./b.png matches the walked /a/b.png.
    if (m_owners.referencedFilePaths)
        for (const QString& path : m_owners.referencedFilePaths())
            referenced.insert(QDir::cleanPath(path));
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = it.fileName();
        // Only files named desktop_*.png anywhere below the folder qualify. For example,
        // desktop_12.png in a subfolder is removed, while desktop_12.jpg and a.png stay.
        if (protectedNames().contains(name) || !name.startsWith(QLatin1String("desktop_"))
            || !name.endsWith(QLatin1String(".png")))
            continue;
        // A picture the library still names is the user's, not ours to clear.
        if (referenced.contains(QDir::cleanPath(path)))
            continue;
        if (QFile::remove(path))
            AppLog::wallpaper.info("Removed temp file: %s", name);
    }
}

quint64 CacheManager::getEstimatedCacheSize()
{
    quint64 total = m_owners.urlCacheBytes ? m_owners.urlCacheBytes() : 0;
    static const QStringList patterns{QStringLiteral("desktop_"), QStringLiteral("temp_"), QStringLiteral("cache_"),
                                      QStringLiteral(".tmp")};
    auto walk = [&total](const QString& folder, bool matchNames) {
        if (folder.isEmpty() || !QFileInfo::exists(folder))
            return;
        QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            const QFileInfo info = it.fileInfo();
            if (matchNames) {
                const QString name = info.fileName();
                // The match is on substrings, not prefixes. In the application folder a file
                // counts when its name contains any pattern, so notes.tmp.bak and my_cache_file
                // both count.
                const bool matches = std::any_of(patterns.begin(), patterns.end(),
                                                 [&name](const QString& p) { return name.contains(p); });
                if (!matches)
                    continue;
            }
            // Symbolic links that the iterator lists are left out so their targets are not
            // counted, and a negative size adds 0.
            if (info.isFile() && !info.isSymLink())
                total += quint64(std::max<qint64>(info.size(), 0));
        }
    };
    // Only matching names count in the application folder, while the cache folder counts whole.
    walk(supportFolder(), true);
    walk(cachesFolder(), false);
    return total;
}
