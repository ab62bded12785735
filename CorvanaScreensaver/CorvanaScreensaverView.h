#pragma once
// The screen saver's only view: it covers one display, plays that display's current wallpaper
// video from the state file (muted, looping, filling the view) with the sanitised HTML overlay
// above it, and plays afresh whenever the state file changes.
#include "Utilities/ScreensaverState.h"

#include <QUrl>
#include <QWidget>
#include <functional>
#include <optional>

class GuardedWebView;
class MpvVideoWidget;
class StateFileWatcher;

class CorvanaScreensaverView : public QWidget {
    Q_OBJECT
public:
    // Gives the display id of the screen the view covers at this moment, or none.
    using DisplayLocator = std::function<std::optional<QString>()>;

    // isPreview is accepted and not used: the preview behaves like the full screen saver.
    CorvanaScreensaverView(const QRect& frame, bool isPreview, DisplayLocator locator, QWidget* parent = nullptr);
    ~CorvanaScreensaverView() override;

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
    void resizeEvent(QResizeEvent* event) override;

private:
    std::optional<QString> stateFileURL() const;
    void loadAndPlay();
    void startMonitoringStateChanges();
    void removeOverlay();

    DisplayLocator m_locateDisplay;
    // The player's widget is made once with the view: adding an OpenGL child to a window that
    // already exists makes Qt re-create the native window. Each play() loads afresh into it.
    MpvVideoWidget* m_player = nullptr;
    bool m_playing = false;
    GuardedWebView* m_overlayWebView = nullptr;
    StateFileWatcher* m_fileMonitor = nullptr;
    std::optional<QString> m_currentDisplayId;
};
