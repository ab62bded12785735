#pragma once
#include "Models/WallpaperProject.h"

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QUuid>
#include <optional>

class ModelContext;
class QMenu;
class ScreenAssignment;
class Wallpaper;
class WallpaperVersion;

// The state and the operations of one library wallpaper's detail pane: versions and the overlay
// that goes with them, the "Apply To" display menu, pause, speed, stop, widgets, the editor and
// the source page, and the video's sync to Aerial. Main thread; changed() announces every change of
// the state below.
class WallpaperDetailViewModel : public QObject {
    Q_OBJECT
public:
    WallpaperDetailViewModel(Wallpaper* wallpaper, ModelContext* context, QObject* parent = nullptr);

    Wallpaper* wallpaper() const { return m_wallpaper; }
    std::optional<QUuid> selectedVersionId() const { return m_selectedVersionId; }
    bool showWidgets() const { return m_showWidgets; }
    float playbackSpeed() const { return m_playbackSpeed; }
    bool isPaused() const { return m_isPaused; }
    // Whether Aerial was found when the pane was made: the "Sync with Aerial" row shows only then.
    bool aerialInstalled() const { return m_aerialInstalled; }
    bool aerialSyncEnabled() const { return m_aerialSyncEnabled; }
    // A video wallpaper window shows on some display: there is something to pause or play.
    bool videoIsShown() const { return m_videoIsShown; }

    void selectVersion(const std::optional<QUuid>& id);
    // "Latest": the current version, else the last one in stored order, else none.
    void useLatest();
    void setShowWidgets(bool show);
    void setPlaybackSpeed(float speed);
    void resetPlaybackSpeed();
    // Reads the engine's speed and pause state (on appear and on every pause change).
    void refreshFromEngine();

    // Actions.
    void toggleFavorite();
    void togglePause();
    void stop();
    // The "Apply To" menu for the displays of this moment (configured on the menu bridge).
    QMenu* makeApplyMenu(QWidget* parent = nullptr);
    void applyWallpaper();
    void openEditor();
    // http(s): the default browser; file: shown in the file manager; anything else: nothing.
    // Returns what was done: "open", "reveal" or "none".
    QString openSource();
    void reapplyWidgetsSetting();
    // The "Sync with Aerial" switch: stores the value, then (when on) makes this wallpaper's video
    // the screen saver's current one on every display and links it into Aerial's folder. What
    // the pane should tell the user comes back; a wallpaper without a video turns the switch off.
    struct AerialSyncOutcome {
        enum Kind { nothing, needsVideo, failed, synced } kind = nothing;
        QString message;
        QString informativeText;
    };
    AerialSyncOutcome setAerialSyncEnabled(bool enabled);
    // Removes the selected version: saved first, the rendered video removed only after the save.
    void deleteSelectedVersion();

    // The rules, without a pane.
    static QString formattedTitle(const QString& title);
    static QUrl previewSource(const Wallpaper& wallpaper);
    static std::optional<QUrl> videoURL(const Wallpaper& wallpaper);
    static bool isVideoURL(const QUrl& url);
    // The project the editor opens: the stored one when it reads, else one layer of the video
    // (counted by the local copy's own extension) or the image.
    static WallpaperProject editorProject(const Wallpaper& wallpaper);
    static std::optional<QString> overlayHTMLFor(const Wallpaper& wallpaper, const std::optional<QUuid>& selectedVersionId);
    // What "Show Widgets" reads when the pane opens: whether the wallpaper's displays show its
    // widgets, as their assignments have it (and a restore brings back). Off only when the
    // wallpaper is on displays whose rows all record the widgets switched off; on otherwise.
    static bool displaysShowWidgets(const Wallpaper& wallpaper, const QList<ScreenAssignment*>& assignments);
    // The paused rule over the engine's state.
    static bool engineIsPaused();

Q_SIGNALS:
    void changed();

private:
    // The overlay `overlayHTMLFor` picks and where it was found, without the log line.
    struct FoundOverlay {
        std::optional<QString> html;
        const char* source = nullptr;
    };
    static FoundOverlay findOverlay(const Wallpaper& wallpaper, const std::optional<QUuid>& selectedVersionId);
    Wallpaper* reread() const;
    static WallpaperVersion* versionWithId(const Wallpaper& w, const std::optional<QUuid>& id);

    QPointer<Wallpaper> m_wallpaper;
    QPointer<ModelContext> m_context;
    std::optional<QUuid> m_selectedVersionId;
    bool m_showWidgets = true;
    float m_playbackSpeed = 1.0f;
    bool m_isPaused = false;
    bool m_aerialInstalled = false;
    bool m_aerialSyncEnabled = false;
    bool m_videoIsShown = false;
};
