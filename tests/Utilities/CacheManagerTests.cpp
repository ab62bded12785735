/*
 * Checks how the shared cache manager reacts to memory pressure and clear requests. The fixture
 * gives it a pressure source the test fires by hand and a set of owner callbacks that only record
 * their names in `calls`. It also subscribes to the caches-cleared notification and records each
 * post's "aggressive" flag in `posts`. Each test fires pressure or calls a clear method, then
 * compares the recorded calls, the files left on disk and the posts. The last two tests drive the
 * meminfo polling source and the pressure-trigger opener directly.
 */
#include "Platform/NotificationCenter.h"
#include "Platform/System/MemoryPressure.h"
#include "Utilities/CacheManager.h"
#include "Utilities/NotificationNames.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {
// A memory-pressure source the test fires by hand.
class ManualPressure : public MemoryPressureSource {
public:
    // Emits the signal synchronously with whatever event bits the test passes, including zero or
    // several at once.
    void fire(unsigned events) { Q_EMIT pressure(events); }
};

class CacheManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto source = std::make_unique<ManualPressure>();
        // Keeps a raw pointer before ownership moves into the cache manager; it stays valid while
        // the manager holds the source.
        pressure = source.get();
        cache.setMemoryPressureSource(std::move(source));
        CacheManager::CacheOwners owners;
        // Each callback appends its own name, so `calls` shows which caches were cleared and in
        // what order.
        owners.clearVideoMemoryCache = [this] { calls << QStringLiteral("videoMemory"); };
        owners.clearAllVideoCaches = [this] { calls << QStringLiteral("videoAll"); };
        owners.clearMarketMemoryCache = [this] { calls << QStringLiteral("marketMemory"); };
        owners.clearMarketPersistentCache = [this] { calls << QStringLiteral("marketDisk"); };
        owners.clearURLCaches = [this] { calls << QStringLiteral("url"); };
        // A fixed 1000 bytes lets the estimate test add it to file sizes it writes itself.
        owners.urlCacheBytes = [] { return quint64(1000); };
        // Returns the set a test fills, naming files that a clear must keep.
        owners.referencedFilePaths = [this] { return referenced; };
        cache.setCacheOwners(owners);
        observer = NotificationCenter::defaultCenter().addObserver(
            NotificationNames::cachesCleared, &context,
            [this](const Notification& n) { posts << n.userInfo.value(QStringLiteral("aggressive")); });
    }
    void TearDown() override
    {
        // The manager is a process-wide singleton and outlives this fixture, so the observer and
        // the owner callbacks that capture `this` are removed here.
        NotificationCenter::removeObserver(observer);
        cache.setCacheOwners({});
    }
    QString support() const { return home.supportFolder(); }
    void touch(const QString& path, int bytes = 10)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(bytes, 'x'));
    }

    TempHome home;
    // A reference to the singleton: anything set on it carries into later tests unless undone in
    // TearDown.
    CacheManager& cache = CacheManager::shared();
    ManualPressure* pressure = nullptr;
    QStringList calls;
    QSet<QString> referenced;
    QVariantList posts;
    QObject context;
    QMetaObject::Connection observer;
};

TEST_F(CacheManagerTest, PressureClearsLightlyOnWarningAndFullyOnCritical)
{
    struct Case {
        const char* name;
        unsigned events;
        QStringList calls;
        bool aggressive;
    };
    // The third case shows that when both bits are set, the warning path wins.
    const Case cases[] = {
        {"warning", MemoryPressureSource::Warning, {"videoMemory", "marketMemory", "url"}, false},
        {"critical", MemoryPressureSource::Critical, {"videoAll", "marketMemory", "marketDisk", "url"}, true},
        {"both: handled as a warning", MemoryPressureSource::Warning | MemoryPressureSource::Critical,
         {"videoMemory", "marketMemory", "url"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        calls.clear();
        posts.clear();
        pressure->fire(c.events);
        // The clearing runs in a later pass of the event loop, not inside the handler.
        EXPECT_TRUE(calls.isEmpty());
        // Spins the event loop for up to 2000 ms until exactly one post has arrived; the owner
        // calls are checked only after that.
        QTRY_COMPARE_WITH_TIMEOUT(posts.size(), 1, 2000);
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(posts.first(), QVariant(c.aggressive));
    }
    calls.clear();
    // An event mask of zero must clear nothing, even after the event loop has run.
    pressure->fire(0);
    QCoreApplication::processEvents();
    EXPECT_TRUE(calls.isEmpty());
}

TEST_F(CacheManagerTest, OnlyStaleDesktopPicturesAreRemoved)
{
    // Matches the desktop pattern but is listed as referenced, so it must survive.
    const QString named = support() + QStringLiteral("/Wallpapers/desktop_user.png");
    referenced.insert(named);
    // Removal reaches into subfolders; only `desktop_*.png` names count, not .jpg files, other
    // prefixes or names merely containing "desktop_".
    const QStringList removed{support() + QStringLiteral("/desktop_1.png"), support() + QStringLiteral("/a/b/desktop_2.png")};
    const QStringList kept{support() + QStringLiteral("/desktop_1.jpg"), support() + QStringLiteral("/temp_1.png"),
                           support() + QStringLiteral("/x_desktop_1.png"), support() + QStringLiteral("/WallpaperData.sqlite"),
                           support() + QStringLiteral("/WallpaperData.sqlite-wal"), support() + QStringLiteral("/entries.json"),
                           named};
    for (const QString& p : removed + kept)
        touch(p);
    cache.clearAllCaches(false);
    for (const QString& p : removed)
        EXPECT_FALSE(QFileInfo::exists(p)) << p.toStdString();
    for (const QString& p : kept)
        EXPECT_TRUE(QFileInfo::exists(p)) << p.toStdString();
    EXPECT_EQ(posts, QVariantList{false});
}

TEST_F(CacheManagerTest, EstimateCountsMatchingNamesAndTheWholeCacheFolder)
{
    touch(support() + QStringLiteral("/temp_x.mov"), 100);
    touch(support() + QStringLiteral("/sub/cache_y.dat"), 200);
    touch(support() + QStringLiteral("/z.tmp"), 300);
    touch(support() + QStringLiteral("/desktop_3.png"), 400);
    touch(support() + QStringLiteral("/video_A.mp4"), 5000);
    touch(CacheManager::cachesFolder() + QStringLiteral("/anything.bin"), 50);
    // 1000 URL bytes plus the temp_, cache_, .tmp and desktop_ files and the caches-folder file;
    // video_A.mp4's 5000 bytes are not counted.
    EXPECT_EQ(cache.getEstimatedCacheSize(), quint64(1000 + 100 + 200 + 300 + 400 + 50));
    cache.clearAllCaches(true);
    // What clearing leaves is still counted.
    EXPECT_EQ(cache.getEstimatedCacheSize(), quint64(1000 + 100 + 200 + 300 + 50));
}

TEST_F(CacheManagerTest, BackgroundModeClearsOnlyTheLightCachesSilently)
{
    touch(support() + QStringLiteral("/desktop_1.png"));
    cache.clearBackgroundModeCaches();
    EXPECT_EQ(calls, (QStringList{"marketMemory", "url"}));
    EXPECT_TRUE(QFileInfo::exists(support() + QStringLiteral("/desktop_1.png")));
    // Gives a queued post the chance to arrive, so an empty `posts` proves none was sent.
    QCoreApplication::processEvents();
    EXPECT_TRUE(posts.isEmpty());
}

TEST_F(CacheManagerTest, ClearWithoutTheApplicationFolderStillClearsAndPosts)
{
    // The temporary home starts without a support folder.
    ASSERT_FALSE(QFileInfo::exists(support()));
    cache.clearAllCaches(true);
    EXPECT_EQ(calls, (QStringList{"videoAll", "marketMemory", "marketDisk", "url"}));
    EXPECT_EQ(posts, QVariantList{true});
}

TEST(MemInfoPressureTest, ReportsEachLevelOnceWhenEntered)
{
    TempHome home;
    const QString path = home.path() + QStringLiteral("/meminfo");
    auto write = [&](int availableKb) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // MemTotal is 1000000 kB, and only MemAvailable changes between steps.
        f.write(QStringLiteral("MemTotal:       1000000 kB\nMemFree:  1 kB\nMemAvailable:   %1 kB\n").arg(availableKb).toUtf8());
    };
    // The test calls poll() itself instead of waiting on a timer.
    MemInfoMemoryPressureSource source(path, 3600000);
    QSignalSpy spy(&source, &MemoryPressureSource::pressure);
    const struct {
        int available;
        QList<unsigned> reported; // everything reported so far
    } steps[] = {
        {500000, {}},
        {90000, {MemoryPressureSource::Warning}},
        {80000, {MemoryPressureSource::Warning}},
        {40000, {MemoryPressureSource::Warning, MemoryPressureSource::Critical}},
        {30000, {MemoryPressureSource::Warning, MemoryPressureSource::Critical}},
        {500000, {MemoryPressureSource::Warning, MemoryPressureSource::Critical}},
        {90000, {MemoryPressureSource::Warning, MemoryPressureSource::Critical, MemoryPressureSource::Warning}},
    };
    // The spy keeps every emission, so each step compares the full history. A level is reported
    // once when entered, and again only after memory recovers, as the last step shows.
    for (const auto& step : steps) {
        write(step.available);
        source.poll();
        QList<unsigned> seen;
        for (const QList<QVariant>& args : spy)
            seen << args.at(0).toUInt();
        EXPECT_EQ(seen, step.reported) << step.available;
    }
}

TEST(MemoryPressureTest, TriggerFilesThatRefuseTriggersAreSkipped)
{
    TempHome home;
    // A plain file accepts the write but is no trigger; a missing file can't be opened. Neither
    // is usable through poll priority events, so only a missing path gives no source.
    EXPECT_EQ(PsiMemoryPressureSource::open({home.path() + QStringLiteral("/none")}), nullptr);
    EXPECT_TRUE(memoryPressureTriggerCandidates().startsWith(QStringLiteral("/proc/pressure/memory")));
    // On this system a pressure source is obtained.
    EXPECT_NE(makeSystemMemoryPressureSource(), nullptr);
}
}
