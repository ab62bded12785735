/*
 * Tests how the shared assignment controller keeps one library row per display and how it restores
 * wallpapers when screens change. Each test gets a temporary home and a library store over a
 * SQLite file. Rows are written through the controller and then checked through the store or a
 * freshly opened container. Other tests break the setup on purpose, by renaming the table or
 * removing the model context, and check that nothing is written. The last tests cover the debounce
 * timer and the apply service's busy flag.
 */
#include "EngineFixtures.h"
#include "Media/VideoProcessing/VideoWallpaperManager.h"
#include "Services/WallpaperApplyService.h"
#include "Services/WallpaperAssignmentController.h"
#include "../Utilities/PlaybackFixtures.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QThread>
#include <QTest>
#include <sqlite3.h>

using engine::LibraryStore;

namespace {

WallpaperAssignmentController& controller() { return WallpaperAssignmentController::shared(); }

// Opens the database file directly, outside the store, so a test can change the schema under the
// controller. Returns false if either the open or the statement fails, and closes the handle after
// the statement runs.
bool runSql(const QString& file, const char* sql)
{
    sqlite3* db = nullptr;
    if (sqlite3_open(QFile::encodeName(file).constData(), &db) != SQLITE_OK)
        return false;
    const bool ok = sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

// home is declared before store, so it is constructed first and destroyed last.
class AssignmentControllerTest : public ::testing::Test {
protected:
    TempHome home;
    LibraryStore store;
    // Two fresh ids per test, so a row's wallpaper shows which upsert wrote it.
    const QUuid first = QUuid::createUuid();
    const QUuid second = QUuid::createUuid();
};

TEST_F(AssignmentControllerTest, UpsertKeepsOneRowPerDisplayOnDisk)
{
    controller().upsertAssignment(QStringLiteral("1"), QStringLiteral("HDMI-1"), first, QStringLiteral("video"),
                                  QStringLiteral("<b>"), true);
    ScreenAssignment* row = store.row(QStringLiteral("1"));
    ASSERT_NE(row, nullptr);
    // The call passed true, but the test expects false on a newly created row.
    EXPECT_EQ(row->reverseLoop(), std::optional<bool>(false)) << "a new row's flag is false whatever was asked";
    const QUuid rowId = row->id();
    const QDateTime firstWrite = row->updatedAt();

    // Waits until the clock passes the first write, so the strictly-greater check on updatedAt
    // below cannot fail on equal timestamps.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QDateTime::currentDateTime() > firstWrite; }, 30000)) << "the clock moves on";
    controller().upsertAssignment(QStringLiteral("1"), QStringLiteral("DP-2"), second, QStringLiteral("static"),
                                  std::nullopt, true);
    controller().upsertAssignment(QStringLiteral("2"), QStringLiteral("DP-3"), first, QStringLiteral("video"),
                                  std::nullopt, false);
    ASSERT_EQ(store.rows().size(), 2);
    // The same pointer still has the same id, so the existing row was updated in place rather than
    // replaced.
    EXPECT_EQ(row->id(), rowId);
    EXPECT_EQ(row->displayName(), QStringLiteral("DP-2"));
    EXPECT_EQ(row->wallpaperId(), second);
    EXPECT_EQ(row->mode(), QStringLiteral("static"));
    EXPECT_EQ(row->overlayHTML(), std::nullopt) << "the overlay is replaced, also by none";
    EXPECT_EQ(row->reverseLoop(), std::nullopt) << "an updated row's flag is cleared";
    EXPECT_GT(row->updatedAt(), firstWrite);

    // What was saved is what another run reads.
    Result<std::unique_ptr<ModelContainer>> reopened = WallpaperData::makeContainer();
    // A second container opened over the same file must see both rows, so the writes reached disk.
    ASSERT_TRUE(reopened.ok());
    auto onDisk = (*reopened)->mainContext().fetch<ScreenAssignment>();
    ASSERT_TRUE(onDisk.ok());
    ASSERT_EQ(onDisk->size(), 2);
    EXPECT_EQ(controller().assignments().size(), 2);
}

TEST_F(AssignmentControllerTest, DuplicateRowsOfADisplay)
{
    // Inserting through the context bypasses the upsert, which gives display "7" two rows.
    for (const QUuid& id : {first, second})
        store.context().insert(new ScreenAssignment(QStringLiteral("7"), QStringLiteral("Left"), id,
                                                    QStringLiteral("video"), std::nullopt, false));
    ASSERT_TRUE(store.context().save().ok());
    controller().upsertAssignment(QStringLiteral("7"), QStringLiteral("Left"), QUuid::createUuid(),
                                  QStringLiteral("static"), std::nullopt, false);
    const QList<ScreenAssignment*> rows = store.rows();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0]->mode(), QStringLiteral("static")) << "the first row is the one updated";
    EXPECT_EQ(rows[1]->wallpaperId(), second) << "the second stays as it was";

    controller().clearAssignment(QStringLiteral("7"));
    EXPECT_TRUE(store.rows().isEmpty()) << "clearing a display removes every row it has";
    // Clearing a display with no rows must not fail.
    controller().clearAssignment(QStringLiteral("nothing here"));
}

TEST_F(AssignmentControllerTest, AFailedFetchDoesNotAddADuplicateRow)
{
    controller().upsertAssignment(QStringLiteral("1"), QStringLiteral("HDMI-1"), first, QStringLiteral("video"),
                                  std::nullopt, false);
    const QString file = home.supportFolder() + QStringLiteral("/WallpaperData.sqlite");
    // With the table renamed, every fetch of ScreenAssignment fails.
    ASSERT_TRUE(runSql(file, "ALTER TABLE ScreenAssignment RENAME TO Hidden"));
    EXPECT_TRUE(controller().assignments().isEmpty()) << "a failing fetch reads as no rows";
    // The failed fetch reads as no rows, yet this upsert must not insert a second row for display
    // "1".
    controller().upsertAssignment(QStringLiteral("1"), QStringLiteral("HDMI-1"), second, QStringLiteral("video"),
                                  std::nullopt, false);
    ASSERT_TRUE(runSql(file, "ALTER TABLE Hidden RENAME TO ScreenAssignment"));
    const QList<ScreenAssignment*> rows = store.rows();
    ASSERT_EQ(rows.size(), 1);
    // Only the row from before the failure remains, still holding first.
    EXPECT_EQ(rows[0]->wallpaperId(), first);
}

TEST_F(AssignmentControllerTest, WithoutALibraryContextNothingHappens)
{
    // Without a model context, upsert, clear and restore all do nothing. The context is put back
    // before the store is read.
    WallpaperManager::shared().setModelContext(nullptr);
    controller().upsertAssignment(QStringLiteral("1"), QStringLiteral("HDMI-1"), first, QStringLiteral("video"),
                                  std::nullopt, false);
    controller().clearAssignment(QStringLiteral("1"));
    controller().restoreAssignments();
    EXPECT_TRUE(controller().assignments().isEmpty());
    WallpaperManager::shared().setModelContext(&store.context());
    EXPECT_TRUE(store.rows().isEmpty());
}

// Screen changes are debounced: one restore 0.25 s after the last one, then the engine resumes
// 0.1 s later (also ending a pause the user had set). Rows of displays that are not connected
// are kept and skipped.
TEST_F(AssignmentControllerTest, ScreenChangesAreDebouncedIntoOneRestore)
{
    // Only display "1" is connected, so the row for "99" must be skipped by a restore but kept.
    ScreenManager::shared().setScreens({engine::screenInfo(QStringLiteral("1"), QStringLiteral("HDMI-1"))});
    controller().upsertAssignment(QStringLiteral("99"), QStringLiteral("Unplugged"), first, QStringLiteral("video"),
                                  std::nullopt, false);
    VideoWallpaperManager& videos = VideoWallpaperManager::shared();

    // The pause is the user flag that the delayed resume is expected to clear.
    videos.pause();
    // Takes the controller's direct child QTimer as the restore debounce.
    auto* debounce = controller().findChild<QTimer*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(debounce, nullptr);
    int restores = 0;
    QObject::connect(debounce, &QTimer::timeout, [&restores] { ++restores; });
    controller().handleScreensChanged();
    // A moment passes without the event loop, so the pending restore cannot run meanwhile.
    QThread::msleep(100);
    // About 250 − 100 = 150 ms are left here, so a restart to about 250 ms reads as greater.
    const int leftBefore = debounce->remainingTime();
    controller().handleScreensChanged();
    QElapsedTimer sinceLast;
    sinceLast.start();
    EXPECT_TRUE(controller().hasPendingRestore());
    EXPECT_GT(debounce->remainingTime(), leftBefore) << "the second change starts the wait again";
    // The resume after the restore clears pausedByUser, so waiting for that covers both timers.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !videos.pausedByUser(); }, 20000));
    EXPECT_EQ(restores, 1) << "one restore for both changes";
    // Timers never fire much before their time (a coarse one at most 5 % early), whatever the load.
    EXPECT_GE(sinceLast.elapsed(), WallpaperAssignmentController::kRestoreDebounceMs
                                       + WallpaperAssignmentController::kResumeDelayMs - 20);
    // The restore skipped the unplugged display but did not delete its row.
    EXPECT_EQ(store.rows().size(), 1) << "the row of the unplugged display stays";

    // No rows: a restore does nothing, not even resume.
    controller().clearAssignment(QStringLiteral("99"));
    videos.pause();
    controller().restoreAssignments();
    // 300 ms is well past the 100 ms resume delay, so a resume would already have cleared the
    // pause.
    QTest::qWait(300);
    EXPECT_TRUE(videos.pausedByUser());
}

TEST_F(AssignmentControllerTest, ScreenChangesDuringAnApplyAreDropped)
{
    std::unique_ptr<Wallpaper> still(playback::newWallpaper({}));
    // Applies to an empty display set; the busy flag stays set until control returns to the event
    // loop.
    WallpaperApplyService::shared().apply(*still, WallpaperApplyService::DisplaySet{}, nullptr, false, std::nullopt);
    ASSERT_TRUE(WallpaperApplyService::shared().isApplying()) << "set until the main loop runs again";
    // A screen change while an apply runs is dropped, not queued for later.
    controller().handleScreensChanged();
    EXPECT_FALSE(controller().hasPendingRestore());
    // Lets the event loop run so the apply finishes and the flag clears.
    QCoreApplication::processEvents();
    EXPECT_FALSE(WallpaperApplyService::shared().isApplying());
    controller().handleScreensChanged();
    EXPECT_TRUE(controller().hasPendingRestore());
}
}
