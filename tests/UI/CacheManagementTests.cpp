// The cache view's state: the size as the cache manager measures it, a clear with its result
// line, and clears made elsewhere. Real files in a fresh home.
#include "Platform/NotificationCenter.h"
#include "Platform/System/MemoryPressure.h"
#include "UI/AppleCacheManagementViewModel.h"
#include "Utilities/CacheManager.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {
void writeFile(const QString& path, qint64 bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(bytes, 'x'));
}

class CacheManagementTest : public ::testing::Test {
protected:
    CacheManagementTest()
    {
        CacheManager::shared().setCacheOwners({});
        // The machine's own memory pressure (a loaded test machine has some) clears nothing here.
        CacheManager::shared().setMemoryPressureSource(std::make_unique<MemoryPressureSource>());
        // Cleared: stale desktop pictures. Counted but kept: other temporary names and the cache folder.
        writeFile(home.supportFolder() + "/desktop_1.png", 200'000);
        writeFile(home.supportFolder() + "/Sub/desktop_2.png", 100'000);
        writeFile(home.supportFolder() + "/temp_clip.mov", 150'000);
        writeFile(CacheManager::cachesFolder() + "/net/entry", 50'000);
    }
    bool waitForSize(AppleCacheManagementViewModel& model, const QString& text)
    {
        return QTest::qWaitFor([&] { return model.cacheSize() == text; }, 3000);
    }
    TempHome home;
};
}

TEST(CacheManagementFormat, BytesAreWrittenInKilobytesMegabytesOrGigabytes)
{
    struct Case { quint64 bytes; const char* text; };
    const Case cases[] = {
        {0, "Zero KB"}, {1, "1 KB"}, {499, "1 KB"}, {1'500, "2 KB"}, {512'000, "512 KB"}, {999'999, "1 MB"},
        {1'500'000, "1.5 MB"}, {2'000'000, "2 MB"}, {999'960'000, "1 GB"}, {2'250'000'000ull, "2.25 GB"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AppleCacheManagementViewModel::formattedByteCount(c.bytes), QString::fromLatin1(c.text)) << c.bytes;
}

TEST_F(CacheManagementTest, AClearReportsWhatItFreedAndTheLineGoesAway)
{
    AppleCacheManagementViewModel model;
    EXPECT_EQ(model.cacheSize(), QStringLiteral("Calculating..."));
    model.appeared();
    EXPECT_EQ(model.cacheSize(), QStringLiteral("Calculating...")) << "the estimate arrives a moment later";
    ASSERT_TRUE(waitForSize(model, QStringLiteral("500 KB")));

    model.clearCaches();
    EXPECT_TRUE(model.isClearing());
    EXPECT_FALSE(model.lastClearedMessage().has_value());
    model.clearCaches(); // ignored while one runs
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.isClearing(); }, 3000));
    EXPECT_EQ(model.lastClearedMessage(), std::optional<QString>(QStringLiteral("Cleared 300 KB")));
    EXPECT_FALSE(QFile::exists(home.supportFolder() + "/desktop_1.png"));
    ASSERT_TRUE(waitForSize(model, QStringLiteral("200 KB")));

    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.lastClearedMessage(); }, 7000)) << "the line leaves after 5 s";
    EXPECT_EQ(model.cacheSize(), QStringLiteral("200 KB"));
}

TEST_F(CacheManagementTest, GrowthDuringAClearReadsAsZeroAndOutsideClearsUpdateTheSize)
{
    AppleCacheManagementViewModel model;
    model.appeared();
    ASSERT_TRUE(waitForSize(model, QStringLiteral("500 KB")));

    model.clearCaches();
    writeFile(home.supportFolder() + "/temp_big.mov", 1'000'000); // grows while the clear settles
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.isClearing(); }, 3000));
    EXPECT_EQ(model.lastClearedMessage(), std::optional<QString>(QStringLiteral("Cleared Zero KB")));
    ASSERT_TRUE(waitForSize(model, QStringLiteral("1.2 MB")));

    // A clear made elsewhere (memory pressure) updates the size without a result line.
    AppleCacheManagementViewModel other;
    other.appeared();
    ASSERT_TRUE(waitForSize(other, QStringLiteral("1.2 MB")));
    QFile::remove(home.supportFolder() + "/temp_big.mov");
    CacheManager::shared().clearAllCaches(false);
    ASSERT_TRUE(waitForSize(other, QStringLiteral("200 KB")));
    EXPECT_FALSE(other.lastClearedMessage().has_value());
}
