/*
 * Checks the timing of StateFileWatcher against a real file in a temporary folder. Each test
 * writes the state file the way a producer would, either atomically through QSaveFile or in place,
 * and counts the watcher's changed signals with a QSignalSpy. The spy is attached only after the
 * first write and after watch succeeds, so that first write is never counted. settle lets late
 * notifications arrive before the count is read.
 */
#include "StateFileWatcher.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {
class StateFileWatcherTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // dir must be declared first: members are initialised in declaration order, and filePath needs
    // dir's path already chosen.
    QString path = dir.filePath(QStringLiteral("screensaver_state.json"));

    // As the engine writes it: a temporary file renamed over the old one.
    void writeAtomically(const QByteArray& content)
    {
        QSaveFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        ASSERT_TRUE(f.commit());
    }
    // Truncates and rewrites the same file, keeping its inode; the file is closed when f leaves
    // scope.
    void writeInPlace(const QByteArray& content)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    }
    // Waits for the changes of one update (at least `expected` in all, however late a loaded
    // machine reports them), then a second more, far past the watcher's own settling (50 ms), for
    // any further one, and returns how many changes were reported.
    static int settle(QSignalSpy& spy, int expected)
    {
        (void)QTest::qWaitFor([&] { return spy.count() >= expected; }, 15000);
        QTest::qWait(1000);
        return int(spy.count());
    }
};

TEST_F(StateFileWatcherTest, EveryAtomicReplacementIsReportedOnce)
{
    writeAtomically("0");
    StateFileWatcher watcher;
    ASSERT_TRUE(watcher.watch(path));
    QSignalSpy changed(&watcher, &StateFileWatcher::changed);
    for (int i = 1; i <= 3; ++i) {
        writeAtomically(QByteArray::number(i));
        // Write i must bring the total to exactly i; a higher count means one replacement was
        // reported twice.
        EXPECT_EQ(settle(changed, i), i) << "after write " << i;
    }
}

TEST_F(StateFileWatcherTest, InPlaceWritesDeletionAndRecreationAreReported)
{
    writeAtomically("first");
    StateFileWatcher watcher;
    ASSERT_TRUE(watcher.watch(path));
    QSignalSpy changed(&watcher, &StateFileWatcher::changed);
    writeInPlace("second, longer");
    EXPECT_EQ(settle(changed, 1), 1);
    // Deleting the file counts as a change, and the atomic write after it recreates the file. The
    // last in-place write checks that the watcher follows the new file.
    ASSERT_TRUE(QFile::remove(path));
    EXPECT_EQ(settle(changed, 2), 2);
    writeAtomically("back");
    EXPECT_EQ(settle(changed, 3), 3);
    writeInPlace("in place after the rename");
    EXPECT_EQ(settle(changed, 4), 4);
}

TEST_F(StateFileWatcherTest, OtherFilesInTheFolderAreNotChanges)
{
    writeAtomically("x");
    StateFileWatcher watcher;
    ASSERT_TRUE(watcher.watch(path));
    QSignalSpy changed(&watcher, &StateFileWatcher::changed);
    QFile other(dir.filePath(QStringLiteral("Logs.txt")));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write("noise");
    other.close();
    // Neither a new file nor a new subfolder beside the state file may count as a change.
    QDir(dir.path()).mkdir(QStringLiteral("FirstFrames"));
    EXPECT_EQ(settle(changed, 0), 0);
}

TEST_F(StateFileWatcherTest, WatchingAgainLeavesOneWatcherAndCancelStopsIt)
{
    writeAtomically("x");
    StateFileWatcher watcher;
    ASSERT_TRUE(watcher.watch(path));
    ASSERT_TRUE(watcher.watch(path)); // a second start
    QSignalSpy changed(&watcher, &StateFileWatcher::changed);
    writeAtomically("y");
    // Watching the same path twice must not double the notifications: one write gives one change.
    EXPECT_EQ(settle(changed, 1), 1);
    watcher.cancel();
    EXPECT_FALSE(watcher.isWatching());
    writeAtomically("z");
    // After cancel, the count stays at one.
    EXPECT_EQ(settle(changed, 1), 1);
    // watch fails when the folder does not exist.
    EXPECT_FALSE(watcher.watch(dir.filePath(QStringLiteral("no/such/folder/state.json"))));
}
}
