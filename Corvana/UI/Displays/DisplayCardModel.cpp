/*
 * Holds one display's data and its assigned library wallpaper for a Displays-tab card, and applies
 * a chosen wallpaper to that display. loadAssignedWallpaper finds the first stored
 * ScreenAssignment with this display's id, takes its mode, looks up the named wallpaper in the
 * store, and emits changed. Every model observes the wallpaperChanged notification and reloads,
 * and applyWallpaper posts that notification after applying, so one card's choice refreshes every
 * card. The picker flag lives here and is emitted only when it actually changes.
 */
#include "DisplayCardModel.h"

#include "Models/ScreenAssignment.h"
#include "Models/Wallpaper.h"
#include "Platform/NotificationCenter.h"
#include "Platform/Store/ModelContext.h"
#include "Services/WallpaperApplyService.h"
#include "Services/WallpaperAssignmentController.h"
#include "Services/WallpaperManager.h"
#include "Utilities/NotificationNames.h"
#include "Utilities/ScreenManager.h"
#include "Utilities/WallpaperPlaybackResolver.h"

#include <QGuiApplication>

DisplayCardModel::Display DisplayCardModel::Display::of(QScreen& screen)
{
    // isMain compares against the primary screen at the moment of the call.
    return Display{displayId(screen), screen.name(), screen.geometry(), &screen == QGuiApplication::primaryScreen(),
                   &screen};
}

DisplayCardModel::DisplayCardModel(Display display, QObject* parent) : QObject(parent), m_display(std::move(display))
{
    // Any card's apply makes every card read its display's stored assignment again.
    NotificationCenter::defaultCenter().addObserver(NotificationNames::wallpaperChanged, this,
                                                    [this](const Notification&) { loadAssignedWallpaper(); });
}

QString DisplayCardModel::sizeText(const QSizeF& size)
{
    // Each side is truncated through qint64 and joined with a multiplication sign (U+00D7); for
    // example, 1512.5 by 982.9 gives "1512×982".
    return QString::number(qint64(size.width())) + QChar(0x00D7) + QString::number(qint64(size.height()));
}

QString DisplayCardModel::sizeText() const { return sizeText(QSizeF(m_display.frame.size())); }

QString DisplayCardModel::symbolName() const
{
    return m_display.isMain ? QStringLiteral("display") : QStringLiteral("rectangle.on.rectangle");
}

Wallpaper* DisplayCardModel::assignedWallpaper() const { return m_assignedWallpaper.data(); }

std::optional<QUrl> DisplayCardModel::previewURL() const
{
    if (!m_assignedWallpaper)
        return std::nullopt;
    return m_assignedWallpaper->previewURL().value_or(m_assignedWallpaper->imageURL());
}

QList<Wallpaper*> DisplayCardModel::libraryWallpapers()
{
    ModelContext* context = WallpaperManager::shared().modelContext();
    if (!context)
        return {};
    Result<QList<Wallpaper*>> rows = context->fetch<Wallpaper>();
    return rows ? *rows : QList<Wallpaper*>{};
}

bool DisplayCardModel::isVideoWallpaper(const Wallpaper& wallpaper)
{
    return wallpaper.generatedVideoURL().has_value() || WallpaperPlaybackResolver::hasVideoExtension(wallpaper.imageURL());
}

void DisplayCardModel::loadAssignedWallpaper()
{
    const QList<ScreenAssignment*> rows = WallpaperAssignmentController::shared().assignments();
    const auto found = std::find_if(rows.begin(), rows.end(),
                                    [&](const ScreenAssignment* row) { return row->displayId() == m_display.id; });
    // With no assignment for this display, the model falls back to no wallpaper in static mode.
    if (found == rows.end()) {
        m_assignedWallpaper = nullptr;
        m_wallpaperMode = QStringLiteral("static");
        Q_EMIT changed();
        return;
    }
    // The mode comes from the assignment even when the wallpaper lookup below fails.
    m_wallpaperMode = (*found)->mode();
    ModelContext* context = WallpaperManager::shared().modelContext();
    // Without a model context, the result is an empty success, so the wallpaper is cleared rather
    // than kept.
    Result<QList<Wallpaper*>> wallpapers = context ? context->fetch<Wallpaper>() : Result<QList<Wallpaper*>>(QList<Wallpaper*>{});
    // A failed fetch keeps the wallpaper shown so far.
    if (wallpapers) {
        const QUuid wanted = (*found)->wallpaperId();
        // Cleared before the search, so an id missing from the library leaves no wallpaper.
        m_assignedWallpaper = nullptr;
        for (Wallpaper* w : *wallpapers)
            if (w->id() == wanted) {
                m_assignedWallpaper = w;
                break;
            }
    }
    Q_EMIT changed();
}

void DisplayCardModel::applyWallpaper(Wallpaper& wallpaper)
{
    // The apply service decides video or still and records the choice, so that the display keeps
    // it after display changes, wake and the next start; the card shows what was recorded.
    WallpaperApplyService::shared().apply(wallpaper, WallpaperApplyService::DisplaySet{m_display.id}, nullptr, true,
                                          std::nullopt);
    loadAssignedWallpaper();
    // Every model observing wallpaperChanged, this one included, reads its stored assignment
    // again.
    NotificationCenter::defaultCenter().post(NotificationNames::wallpaperChanged);
}

void DisplayCardModel::setShowingPicker(bool showing)
{
    // Equal values emit nothing, so the card's showPicker runs once for each real open or close.
    if (m_showingPicker == showing)
        return;
    m_showingPicker = showing;
    Q_EMIT showingPickerChanged(showing);
}

void DisplayCardModel::choose(Wallpaper& wallpaper)
{
    // The apply runs first, so the sheet closes only after the assignment has been recorded and
    // read back.
    applyWallpaper(wallpaper);
    setShowingPicker(false);
}
