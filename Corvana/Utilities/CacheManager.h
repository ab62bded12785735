#pragma once
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>

class MemoryPressureSource;

// Clears the caches other parts of the program keep: the desktop engine's video caches, the
// marketplace client's caches, the network caches and stale "desktop_*.png" pictures under the
// application's folder. It does so on memory pressure (lightly on a warning, fully on a critical
// event), on request, and lightly when the application goes into the background. It owns no
// cache itself, so the owners of those caches register how to clear them.
class CacheManager : public QObject {
    Q_OBJECT
public:
    // What the owners of the caches offer; an empty function is skipped.
    struct CacheOwners {
        std::function<void()> clearVideoMemoryCache;      // engine, light
        std::function<void()> clearAllVideoCaches;        // engine, everything
        std::function<void()> clearMarketMemoryCache;     // marketplace, in memory
        std::function<void()> clearMarketPersistentCache; // marketplace, on disk
        std::function<void()> clearURLCaches;             // the network caches
        std::function<quint64()> urlCacheBytes;           // their size in memory and on disk
        // Absolute paths of files that library records name: never removed as temporary files.
        std::function<QSet<QString>()> referencedFilePaths;
    };

    // Created on first use; creation starts the memory-pressure watch.
    static CacheManager& shared();

    void setCacheOwners(CacheOwners owners);
    CacheOwners& cacheOwners() { return m_owners; }

    // Replaces the memory-pressure source (the system's by default; tests give their own).
    void setMemoryPressureSource(std::unique_ptr<MemoryPressureSource> source);

    void clearAllCaches(bool aggressive);
    void clearBackgroundModeCaches();
    quint64 getEstimatedCacheSize();

    // The application's cache folder ($XDG_CACHE_HOME/Corvana), counted whole by the estimate.
    static QString cachesFolder();

    ~CacheManager() override;

private:
    CacheManager();
    void startMemoryPressureMonitoring();
    void handlePressure(unsigned events);
    void clearURLCaches();
    void clearTemporaryFiles();

    CacheOwners m_owners;
    std::unique_ptr<MemoryPressureSource> m_memoryPressureSource;
};
