#pragma once
#include "Utilities/ScreenManager.h"

#include <QList>
#include <QUuid>
#include <QWidget>

class QVBoxLayout;
class ScreenAssignment;
class Wallpaper;

// The Displays tab's page: one row per connected display with the library wallpaper stored as its
// assignment ("Actions": Clear, Preview, Show in File Manager) or "Not assigned", and "Reapply Now".
// The rows follow displays as they come and go; the assignments are read when the page is made
// and after a Clear.
class DisplaysPreferencesView : public QWidget {
    Q_OBJECT
public:
    explicit DisplaysPreferencesView(QWidget* parent = nullptr);

    // The library wallpaper with this id, looked up by key in the store.
    static Wallpaper* fetchWallpaper(const QUuid& id);
    // Plays the assignment on its display without writing an assignment.
    static void preview(const ScreenManager::ScreenInfo& info, const ScreenAssignment& a, Wallpaper& w);

    void reloadAssignments();

private:
    void rebuildRows();

    QList<ScreenAssignment*> m_assignments;
    QVBoxLayout* m_rows = nullptr;
};
