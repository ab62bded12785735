/*
 * Runs one piece of HTML as the wallpaper of every display. start first stops the video wallpaper
 * and any earlier HTML, then builds one desktop-level, non-interactive window per screen, keyed by
 * its display id, with the HTML overlay placed in the window's content view. The windows are held
 * through QPointer, so both stop overloads skip any window already destroyed and hide the rest
 * before handing them to deleteLater.
 */
#include "WebWallpaperManager.h"

#include "Media/VideoProcessing/VideoWallpaperManager.h"
#include "Media/VideoProcessing/WallpaperOverlay.h"
#include "Platform/Desktop/DesktopWindow.h"
#include "Utilities/ScreenManager.h"

#include <QGuiApplication>
#include <QScreen>

WebWallpaperManager& WebWallpaperManager::shared()
{
    // Created on first use and never deleted, so it lives until the process ends.
    static WebWallpaperManager* instance = new WebWallpaperManager;
    return *instance;
}

void WebWallpaperManager::start(const QString& html)
{
    // Both the video wallpaper and this manager's own windows go first, so no display ends up with
    // two wallpapers at once.
    VideoWallpaperManager::shared().stopAll(true);
    stop();
    m_currentHTML = html;
    for (QScreen* screen : QGuiApplication::screens()) {
        const QString id = displayId(*screen);
        auto* window = new DesktopWindow(screen, screen->geometry(), false);
        window->followScreen(DesktopWindow::ScreenArea::Whole);
        window->setLevel(DesktopWindow::desktopIconWindowLevel);
        QWidget* content = window->contentView();
        // The same guardrails as a video's overlay: sanitised, no network, navigation confined.
        WallpaperOverlay::add(html, false, content, WallpaperOverlay::Layout::Start);
        window->orderFront(false);
        m_windows.insert(id, window);
    }
}

void WebWallpaperManager::stop()
{
    for (const QPointer<DesktopWindow>& w : std::as_const(m_windows))
        if (w) {
            w->orderOut();
            w->deleteLater();
        }
    m_windows.clear();
    m_currentHTML.reset();
}

// Stops only the listed displays; ids with no window are skipped, and currentHTML stays set even
// if no window is left.
void WebWallpaperManager::stop(const QSet<QString>& on)
{
    for (const QString& id : on) {
        const QPointer<DesktopWindow> w = m_windows.take(id);
        if (w) {
            w->orderOut();
            w->deleteLater();
        }
    }
}
