/*
 * Shows one row per display from ScreenManager, each with the wallpaper its stored assignment
 * names, plus a Reapply Now button. Assignments are read from WallpaperAssignmentController into
 * m_assignments at construction and after a Clear. Rows are rebuilt from those cached assignments
 * whenever the displays change. Each wallpaper is looked up in the store by id through
 * fetchWallpaper. A row whose assignment or wallpaper is not found reads "Not assigned".
 */
#include "DisplaysPreferencesView.h"

#include "Media/VideoProcessing/WebWallpaperManager.h"
#include "Models/ScreenAssignment.h"
#include "Models/Wallpaper.h"
#include "Platform/Store/ModelContext.h"
#include "Platform/Store/StoreValue.h"
#include "Platform/Workspace.h"
#include "Services/WallpaperApplyService.h"
#include "Services/WallpaperAssignmentController.h"
#include "Services/WallpaperManager.h"
#include "UI/Components/ModernButtonStyle.h"
#include "UI/Components/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

DisplaysPreferencesView::DisplaysPreferencesView(QWidget* parent) : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto* rows = new QWidget;
    m_rows = new QVBoxLayout(rows);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(12);
    column->addWidget(rows);
    auto* reapply = new QPushButton(QStringLiteral("Reapply Now"));
    reapply->setObjectName(QStringLiteral("reapplyButton"));
    ModernButtonStyle::apply(reapply, ModernButtonStyle::Style::secondary);
    column->addWidget(reapply, 0, Qt::AlignLeft);
    // Reapplies all stored assignments through the controller; the rows are not rebuilt.
    connect(reapply, &QPushButton::clicked, this, [] { WallpaperAssignmentController::shared().restoreAssignments(); });
    // A display change rebuilds the rows from the cached assignments without reading them again.
    connect(&ScreenManager::shared(), &ScreenManager::screensChanged, this, &DisplaysPreferencesView::rebuildRows);
    reloadAssignments();
}

Wallpaper* DisplaysPreferencesView::fetchWallpaper(const QUuid& id)
{
    ModelContext* context = WallpaperManager::shared().modelContext();
    // Returns null without a store context, on a failed fetch, or when no row matches.
    if (!context)
        return nullptr;
    FetchDescriptor<Wallpaper> byId;
    byId.where = SqlFilter{QStringLiteral("\"id\" = ?"), {StoreValues::toStore(id)}};
    // One row is enough, since the filter is on id.
    byId.fetchLimit = 1;
    auto found = context->fetch<Wallpaper>(byId);
    return found.ok() && !found->isEmpty() ? found->first() : nullptr;
}

void DisplaysPreferencesView::preview(const ScreenManager::ScreenInfo& info, const ScreenAssignment& a, Wallpaper& w)
{
    // A web assignment with non-empty overlay HTML is started through the web wallpaper manager
    // and skips the apply below.
    if (a.mode() == QLatin1String("web") && a.overlayHTML() && !a.overlayHTML()->isEmpty()) {
        WebWallpaperManager::shared().start(*a.overlayHTML());
        return;
    }
    // Applies only to this display. Widgets are requested unless ScreenAssignment::widgetsOff
    // reports them off for this overlay HTML.
    WallpaperApplyService::shared().apply(w, WallpaperApplyService::DisplaySet{info.id}, nullptr, false, a.overlayHTML(),
                                          !ScreenAssignment::widgetsOff(a.overlayHTML()));
}

void DisplaysPreferencesView::reloadAssignments()
{
    m_assignments = WallpaperAssignmentController::shared().assignments();
    rebuildRows();
}

void DisplaysPreferencesView::rebuildRows()
{
    // Deletes every old row widget and its layout item before the new rows are added.
    while (QLayoutItem* item = m_rows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const ScreenManager::ScreenInfo& info : ScreenManager::shared().screens()) {
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("displayRow:") + info.id);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 6, 0, 6);
        h->setSpacing(12);
        h->addWidget(AppTheme::label(info.name, AppTheme::font(12, info.isMain ? QFont::DemiBold : QFont::Normal), Qt::white));
        h->addStretch(1);
        ScreenAssignment* assignment = nullptr;
        // The first assignment found for this display wins.
        for (ScreenAssignment* a : std::as_const(m_assignments))
            if (a->displayId() == info.id) {
                assignment = a;
                break;
            }
        Wallpaper* wallpaper = assignment ? fetchWallpaper(assignment->wallpaperId()) : nullptr;
        // Covers both a display without an assignment and an assignment whose wallpaper is not
        // found in the store.
        if (!wallpaper) {
            h->addWidget(AppTheme::label(QStringLiteral("Not assigned"), AppTheme::font(12), AppTheme::white(0.6)));
            m_rows->addWidget(row);
            continue;
        }
        QLabel* title = AppTheme::label(wallpaper->title(), AppTheme::font(12), AppTheme::white(0.6));
        title->setObjectName(QStringLiteral("assignedTitle"));
        h->addWidget(title);
        auto* actions = new QToolButton;
        actions->setObjectName(QStringLiteral("actionsButton"));
        actions->setText(QStringLiteral("Actions"));
        actions->setPopupMode(QToolButton::InstantPopup);
        auto* menu = new QMenu(actions);
        const QString displayId = info.id;
        const QUuid wallpaperId = wallpaper->id();
        menu->addAction(QStringLiteral("Clear"), this, [this, displayId] {
            WallpaperAssignmentController::shared().clearAssignment(displayId);
            // Deferred: the menu that runs this belongs to a row about to go.
            QMetaObject::invokeMethod(this, &DisplaysPreferencesView::reloadAssignments, Qt::QueuedConnection);
        });
        const ScreenManager::ScreenInfo screen = info;
        // The wallpaper is looked up again when Preview is chosen; if it is no longer found,
        // nothing happens.
        menu->addAction(QStringLiteral("Preview"), this, [screen, wallpaperId, assignment] {
            if (Wallpaper* w = fetchWallpaper(wallpaperId))
                preview(screen, *assignment, *w);
        });
        // A stored local file URL is preferred. Otherwise the image URL is used, but only when it
        // is a local file; with neither, the menu has no "Show in File Manager" item.
        std::optional<QString> file;
        if (wallpaper->localFileURL())
            file = wallpaper->localFileURL()->toLocalFile();
        else if (wallpaper->imageURL().isLocalFile())
            file = wallpaper->imageURL().toLocalFile();
        if (file)
            menu->addAction(QStringLiteral("Show in File Manager"), this, [path = *file] { Workspace::selectFile(path); });
        actions->setMenu(menu);
        h->addWidget(actions);
        m_rows->addWidget(row);
    }
}
