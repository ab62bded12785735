/*
 * Keeps the per-display ScreenAssignment rows in the library store and puts them back on the
 * desktop. Each read and write fetches every row afresh from WallpaperManager's model context and
 * does nothing when there is none. start restores at once, then screen changes and wakes feed a
 * single-shot timer, so a burst of events leads to one restore. Each restore hands a matching row
 * and screen to WallpaperApplyService. While that service is applying, both the event handler and
 * the timer's callback skip their restore.
 */
#include "Platform/Store/ModelContext.h"
#include "WallpaperAssignmentController.h"

#include "Media/VideoProcessing/VideoWallpaperManager.h"
#include "Models/ScreenAssignment.h"
#include "Platform/System/SystemSleepMonitor.h"
#include "Services/WallpaperApplyService.h"
#include "Services/WallpaperManager.h"
#include "Utilities/AppLog.h"
#include "Utilities/ScreenManager.h"

#include <QDateTime>
#include <QTimer>

WallpaperAssignmentController& WallpaperAssignmentController::shared()
{
    // Created on first call and never destroyed, so the connections made in start stay valid for
    // the whole run.
    static WallpaperAssignmentController* instance = new WallpaperAssignmentController;
    return *instance;
}

WallpaperAssignmentController::WallpaperAssignmentController()
{
    // Parented to the controller; the single-shot timer restarted on each event is what turns a
    // burst of screen events into one restore, 250 ms after the last.
    m_restoreDebounceWork = new QTimer(this);
    m_restoreDebounceWork->setSingleShot(true);
    m_restoreDebounceWork->setInterval(kRestoreDebounceMs);
    connect(m_restoreDebounceWork, &QTimer::timeout, this, [this] {
        // An apply that began meanwhile makes its own changes; this restore gives way.
        if (!WallpaperApplyService::shared().isApplying())
            restoreAssignments();
    });
}

void WallpaperAssignmentController::start()
{
    // Restores before connecting, so the first restore never waits for a screen event.
    restoreAssignments();
    connect(&ScreenManager::shared(), &ScreenManager::screensChanged, this,
            &WallpaperAssignmentController::handleScreensChanged);
    connect(&SystemSleepMonitor::shared(), &SystemSleepMonitor::screensDidWake, this,
            &WallpaperAssignmentController::handleScreensChanged);
}

void WallpaperAssignmentController::handleScreensChanged()
{
    if (WallpaperApplyService::shared().isApplying())
        return;
    // start() on an active QTimer restarts its interval: events at 0, 100 and 200 ms give one
    // restore at 450 ms.
    m_restoreDebounceWork->start(); // restarts a pending one
}

bool WallpaperAssignmentController::hasPendingRestore() const { return m_restoreDebounceWork->isActive(); }

QList<ScreenAssignment*> WallpaperAssignmentController::assignments()
{
    ModelContext* context = WallpaperManager::shared().modelContext();
    if (!context)
        return {};
    // A failed fetch and an empty store both come back as an empty list; callers cannot tell them
    // apart.
    Result<QList<ScreenAssignment*>> rows = context->fetch<ScreenAssignment>();
    return rows ? *rows : QList<ScreenAssignment*>{};
}

void WallpaperAssignmentController::upsertAssignment(const QString& displayId, const QString& displayName,
                                                     const QUuid& wallpaperId, const QString& mode,
                                                     const std::optional<QString>& overlayHTML, bool reverseLoop)
{
    // The flag is never read: an updated row's flag is cleared below and a new row gets false.
    Q_UNUSED(reverseLoop);
    ModelContext* context = WallpaperManager::shared().modelContext();
    if (!context)
        return;
    Result<QList<ScreenAssignment*>> rows = context->fetch<ScreenAssignment>();
    // Without the rows we cannot tell whether the display has one: inserting could double it.
    if (!rows) {
        AppLog::wallpaper.error("assignment upsert skipped display=%{public}s: %{public}s", displayId,
                                rows.error().description);
        return;
    }
    ScreenAssignment* row = nullptr;
    // Only the first row with this display id is updated; any later duplicates are left as they
    // are.
    for (ScreenAssignment* candidate : *rows)
        if (candidate->displayId() == displayId) {
            row = candidate;
            break;
        }
    if (row) {
        row->setWallpaperId(wallpaperId);
        row->setDisplayName(displayName);
        row->setMode(mode);
        row->setOverlayHTML(overlayHTML);
        row->setReverseLoop(std::nullopt);
        row->setUpdatedAt(QDateTime::currentDateTimeUtc());
    } else {
        // The context takes the new row; updatedAt is set only on the update path.
        context->insert(new ScreenAssignment(displayId, displayName, wallpaperId, mode, overlayHTML, false));
    }
    (void)context->save();
}

void WallpaperAssignmentController::clearAssignment(const QString& displayId)
{
    ModelContext* context = WallpaperManager::shared().modelContext();
    if (!context)
        return;
    Result<QList<ScreenAssignment*>> rows = context->fetch<ScreenAssignment>();
    if (!rows)
        return;
    bool removed = false;
    // No break here, unlike upsert: every row of the display is removed, duplicates included.
    for (ScreenAssignment* row : *rows)
        if (row->displayId() == displayId) {
            context->remove(row);
            removed = true;
        }
    if (removed)
        (void)context->save();
}

void WallpaperAssignmentController::restoreAssignments()
{
    // An empty list, whether none stored, no context or a failed fetch, returns before the video
    // engine is resumed.
    const QList<ScreenAssignment*> rows = assignments();
    if (rows.isEmpty())
        return;
    const QList<ScreenManager::ScreenInfo> screens = ScreenManager::shared().screens();
    // Rows whose display is not connected are skipped and stay stored for when it comes back.
    for (ScreenAssignment* row : rows)
        for (const ScreenManager::ScreenInfo& screen : screens)
            if (screen.id == row->displayId()) {
                WallpaperApplyService::shared().restore(*row, screen);
                break;
            }
    // The delay lets the restores above start their work before playback resumes; the lambda is
    // bound to the engine object as its context.
    QTimer::singleShot(kResumeDelayMs, &VideoWallpaperManager::shared(), [] { VideoWallpaperManager::shared().resume(); });
}
