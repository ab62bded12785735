#pragma once
// The screen saver's only view: it covers one display, plays that display's current wallpaper
// video from the state file (muted, looping, filling the view) with the sanitised HTML overlay
// above it, and plays afresh whenever the state file changes. It draws as the desktop's wallpaper
// windows do: straight into its own window (a VideoWindow), the overlay page's pictures in the
// same frames; software drawing under a software OpenGL renderer, OpenGL with a graphics device
// (CORVANA_DRAWING_PATH=software or opengl chooses one).
#include "Platform/Video/VideoWindow.h"
#include "Utilities/ScreensaverState.h"

#include <QObject>
#include <QRect>
#include <QUrl>
#include <functional>
#include <optional>

class GuardedWebView;
class MpvPlayer;
class OffscreenWebPicture;
class QWindow;
class StateFileWatcher;

class CorvanaScreensaverView : public QObject {
    Q_OBJECT
public:
    // Gives the display id of the screen the view covers at this moment, or none.
    using DisplayLocator = std::function<std::optional<QString>()>;

    // isPreview is accepted and not used: the preview behaves like the full screen saver.
    CorvanaScreensaverView(const QRect& frame, bool isPreview, DisplayLocator locator, QObject* parent = nullptr);
    ~CorvanaScreensaverView() override;

    // The window the view draws into (not shown yet).
    QWindow* window() const;
    // The path its window draws with: CORVANA_DRAWING_PATH, else the one the renderer suits.
    static VideoDrawingPath drawingPath();

    void startAnimation();
    void stopAnimation();

    // Replaces what the view shows with `url` from its beginning and the overlay above it (none
    // when absent or blank).
    void play(const QUrl& url, const std::optional<QString>& overlayHTML);

    // The document the overlay web view shows for `overlayHTML`.
    static QString overlayDocument(const QString& overlayHTML);

    std::optional<QString> currentDisplayId() const { return m_currentDisplayId; }
    bool isPlaying() const { return m_playing; }
    bool hasOverlay() const { return m_overlayWebView != nullptr; }

Q_SIGNALS:
    // A reading of the state file reached play().
    void played(const QString& videoPath, bool withOverlay);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::optional<QString> stateFileURL() const;
    void loadAndPlay();
    void startMonitoringStateChanges();
    void removeOverlay();

    DisplayLocator m_locateDisplay;
    // The player and its window are made once with the view; each play() loads afresh into it.
    MpvPlayer* m_player = nullptr;
    VideoWindow* m_video = nullptr;
    bool m_playing = false;
    OffscreenWebPicture* m_overlay = nullptr;
    GuardedWebView* m_overlayWebView = nullptr;
    StateFileWatcher* m_fileMonitor = nullptr;
    std::optional<QString> m_currentDisplayId;
};
