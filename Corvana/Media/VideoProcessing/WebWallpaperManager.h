#pragma once
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <optional>

#include "Platform/Desktop/DesktopWindow.h"

// A piece of HTML alone as the wallpaper of every display: one transparent, click-through desktop
// window per display with a guarded web view. Starting HTML stops the video wallpaper; a video
// start stops the HTML on its displays.
class WebWallpaperManager : public QObject {
    Q_OBJECT
public:
    static WebWallpaperManager& shared();

    void start(const QString& html);
    void stop();
    void stop(const QSet<QString>& on);

    std::optional<QString> currentHTML() const { return m_currentHTML; }
    QList<QString> displays() const { return m_windows.keys(); }
    DesktopWindow* window(const QString& displayId) const { return m_windows.value(displayId); }

private:
    WebWallpaperManager() = default;

    QHash<QString, QPointer<DesktopWindow>> m_windows;
    std::optional<QString> m_currentHTML;
};
