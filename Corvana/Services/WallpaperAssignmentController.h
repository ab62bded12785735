#pragma once
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>
#include <optional>

class ScreenAssignment;
class QTimer;

// Keeps one ScreenAssignment row per display (which library wallpaper it shows, in which mode,
// with which overlay) in the library's store, and puts the rows back on the desktop at start,
// after the screens change and after they wake. Without a library context every operation does
// nothing. Main thread only.
class WallpaperAssignmentController : public QObject {
    Q_OBJECT
public:
    static WallpaperAssignmentController& shared();

    static constexpr int kRestoreDebounceMs = 250;
    static constexpr int kResumeDelayMs = 100;

    // Restores the rows at once, then follows screen changes and screen wake.
    void start();

    // Every row, in the store's order; empty without a context or when the fetch fails.
    QList<ScreenAssignment*> assignments();
    // Updates the first row of the display, else inserts one, and saves. The `reverseLoop`
    // argument is not stored: an updated row's flag is cleared, a new row's is false.
    void upsertAssignment(const QString& displayId, const QString& displayName, const QUuid& wallpaperId,
                          const QString& mode, const std::optional<QString>& overlayHTML, bool reverseLoop);
    // Deletes the display's rows and saves.
    void clearAssignment(const QString& displayId);
    // Re-applies the rows of the connected displays, then resumes the video engine 0.1 s later.
    void restoreAssignments();

    // A screen change or wake: restores 0.25 s after the last one, unless an apply is running.
    void handleScreensChanged();
    bool hasPendingRestore() const;

private:
    WallpaperAssignmentController();
    QTimer* m_restoreDebounceWork = nullptr;
};
