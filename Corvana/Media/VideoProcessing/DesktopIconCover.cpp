/*
 * Tracks, for each display, which icon manager's opaque desktop window covers it, and gives icon
 * managers that paint their own picture the covered video's first frame. update takes the
 * display's current icon windows and reports only changes, and forget ends a display's playback.
 * Both share m_covered, m_earlier and m_shown. m_earlier is filled at most once per icon manager
 * and is emptied only by forget, which puts that picture back.
 */
#include "DesktopIconCover.h"

#include "Media/VideoProcessing/DesktopUnderlay.h"
#include "Utilities/AppLog.h"

#include <algorithm>

DesktopIconCover& DesktopIconCover::shared()
{
    static DesktopIconCover instance;
    return instance;
}

DesktopIconCover::Change DesktopIconCover::update(const QString& displayId, const DesktopIconWindows::Cover& cover,
                                                  const QUrl& video)
{
    // A transparent or absent cover reports Uncovered only for a display recorded as covered;
    // otherwise nothing changes.
    if (!cover.opaque) {
        if (!m_covered.contains(displayId))
            return Change::None;
        const QString was = m_covered.take(displayId);
        AppLog::wallpaper.info("display=%{public}s no longer covered by the desktop window of %{public}s; playing again",
                               displayId, was);
        return Change::Uncovered;
    }
    const QString iconManager = cover.opaque->wmInstance.toLower();
    const bool wasCovered = m_covered.contains(displayId);
    // The same icon manager seen again does nothing and is not logged again; a different one
    // replaces the entry.
    if (wasCovered && m_covered.value(displayId) == iconManager)
        return Change::None;
    m_covered.insert(displayId, iconManager);

    bool handed = false;
    if (DesktopPicture::paintsOwnPicture(iconManager)) {
        // The picture is recorded only before the first change, so later frames never overwrite
        // what is put back.
        if (!m_earlier.contains(iconManager))
            if (const auto earlier = DesktopPicture::iconManagerPicture(iconManager))
                m_earlier.insert(iconManager, *earlier);
        // The same video already shown by this icon manager is not decoded or set again.
        handed = m_shown.value(iconManager) == video;
        if (!handed) {
            const FrameSource frames = m_frameSource ? m_frameSource : [](const QUrl& url) {
                return DesktopUnderlay::shared().extractFirstFrameAsImage(url);
            };
            if (const std::optional<QUrl> frame = frames(video)) {
                handed = DesktopPicture::setIconManagerPicture(
                    iconManager, DesktopPicture::fillingPicture(iconManager, frame->toLocalFile()));
                if (handed)
                    m_shown.insert(iconManager, video);
            }
        }
    }
    AppLog::wallpaper.info("display=%{public}s covered by the opaque desktop window of %{public}s; player paused, %{public}s",
                           displayId, iconManager,
                           handed ? "the first frame is its picture" : "its own picture stays");
    // A display moving from one icon manager to another reports None, because it stays covered.
    return wasCovered ? Change::None : Change::Covered;
}

void DesktopIconCover::forget(const QString& displayId, bool restorePicture)
{
    m_covered.remove(displayId);
    if (!restorePicture)
        return;
    const QList<QString> iconManagers = m_shown.keys();
    for (const QString& iconManager : iconManagers) {
        // std::find walks the hash's values, the icon managers still covering some display.
        if (std::find(m_covered.cbegin(), m_covered.cend(), iconManager) != m_covered.cend())
            continue; // another display still shows its frame
        m_shown.remove(iconManager);
        const bool known = m_earlier.contains(iconManager);
        // take() on an unknown key yields a default picture, which `known` keeps from being set.
        const DesktopPicture::IconManagerPicture earlier = m_earlier.take(iconManager);
        // Only a running icon manager: its command would start a new one otherwise.
        bool running = false;
        for (const DesktopIconWindows::Window& w : DesktopIconWindows::shared().windows())
            running = running || w.wmInstance.toLower() == iconManager;
        if (running && known) {
            DesktopPicture::setIconManagerPicture(iconManager, earlier);
            AppLog::wallpaper.info("desktop window of %{public}s shows its earlier picture again", iconManager);
        }
    }
}
