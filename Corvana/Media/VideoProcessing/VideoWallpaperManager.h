#pragma once
#include "Models/WallpaperProject.h"
#include "Platform/Error.h"

#include <QColor>
#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

#include "Media/VideoProcessing/WallpaperOverlay.h"
#include "Media/VideoProcessing/WallpaperPlayerView.h"
#include "Media/VideoProcessing/WallpaperWindow.h"

class QScreen;
class QWidget;

// The engine that shows a looping, muted video behind the desktop icons of every display, with an
// optional HTML overlay and live particle views above it: its windows, players, pause and speed.
// The picture under the video is DesktopUnderlay's, playable files are PlayableVideo's and the
// lock-screen hand-off is LockScreenWallpaperService's; the members of the same names here pass
// through to them. One shared instance; main thread only.
class VideoWallpaperManager : public QObject {
    Q_OBJECT
public:
    using Project = std::optional<WallpaperProject>;
    using DisplaySet = QSet<QString>;

    static VideoWallpaperManager& shared();

    // Starting and stopping.
    void start(const QUrl& url, const std::optional<QString>& htmlOverlay, bool reverseLoop);
    void start(const QUrl& url, const std::optional<QString>& htmlOverlay, bool reverseLoop, const Project& project);
    void start(const QUrl& url, const std::optional<QString>& htmlOverlay, const DisplaySet& on);
    void start(const QUrl& url, const std::optional<QString>& htmlOverlay, bool reverseLoop, const Project& project,
               const DisplaySet& on);
    void stop(const DisplaySet& on, bool restoreDesktop);
    // Every display that has a window.
    void stopAll(bool restoreDesktop);

    // Playback control.
    void pause();
    void resume();
    void setPlaybackSpeed(float speed);
    void ensureVisible();
    void startMemoryClearTimer();
    // Frames every wallpaper window anew by "settings.wallpaper.respectSafeAreas" (the whole
    // monitor, or the part panels leave free); nothing restarts.
    void reframeWindows();
    void clearVideoMemoryCache();
    void clearAllCaches();

    // Desktop picture under the video.
    void setDesktopUnderlay(const QUrl& file, QScreen* screen);
    std::optional<QUrl> extractFirstFrameAsImage(const QUrl& url);
    std::optional<QColor> sampledTopColor(const QUrl& url);
    Result<QColor> extractAverageTopColor(const QUrl& url);
    Result<QUrl> makeSolidDesktopImage(const QColor& color);

    // Playable files.
    static bool isLocallyPlayableMP4(const QUrl& url);
    void preparePlayableURL(const QUrl& url, std::function<void(QUrl)> done);

    // Display changes.
    void updateWindowsForCurrentScreens();

    // Lock-screen hand-off with the running video.
    void syncLockScreenDeployment();
    // The hand-off of one video (the source as a start received it) and its project; every start
    // runs it. Does nothing unless the lock-screen option is on and the companion is available.
    void syncLockScreenDeployment(const QUrl& url, const Project& project);
    // The lock-screen companion can take videos here: its container folder exists.
    static bool lockScreenCompanionAvailable();
    static QString lockScreenCompanionContainer();
    // The lock-screen service installs its hand-off here at start-up (the engine sits below the
    // services); without one a sync does nothing.
    using LockScreenSync = std::function<void(const QUrl& url, const Project& project)>;
    void setLockScreenSync(LockScreenSync sync) { m_lockScreenSync = std::move(sync); }

    // State, read by the application's controls and by tests.
    bool pausedByUser() const { return m_pausedByUser; }
    bool pausedDueToSleep() const { return m_pausedDueToSleep; }
    bool pausedBySystemActivity() const { return m_pausedBySystemActivity; }
    float playbackSpeed() const { return m_playbackSpeed; }
    std::optional<QUrl> currentURL() const { return m_currentURL; }
    Project currentProject() const { return m_currentProject; }
    std::optional<QString> currentOverlayHTML() const { return m_currentOverlayHTML; }
    bool overlayInteractive() const { return m_overlayInteractive; }
    std::optional<DisplaySet> targetedDisplays() const { return m_targetedDisplays; }
    QList<QString> runningDisplays() const { return m_windows.keys(); }
    // What a display's window shows: the video as its start named it, the overlay and the project.
    // None for a display without a window.
    struct ShownContent {
        QUrl url;
        std::optional<QString> overlayHTML;
        Project project;
    };
    std::optional<ShownContent> shownContent(const QString& displayId) const;
    WallpaperWindow* window(const QString& displayId) const;
    WallpaperPlayerView* player(const QString& displayId) const;
    QWidget* overlay(const QString& displayId) const;
    bool reverseMode(const QString& displayId) const;
    std::optional<QUrl> previousDesktopImage(const QString& displayId) const;
    double memoryClearInterval() const { return m_memoryClearInterval; }
    bool memoryClearTimerActive() const { return m_memoryClearTimer && m_memoryClearTimer->isActive(); }
    int sampledColorCacheSize() const;
    // Underlays still being made off the main thread (a frame to decode), by video.
    int pendingUnderlayJobs() const;
    void insertSampledColorForTesting(const QString& path, const QColor& color);

    // Observes sleep, wake, display changes and the activity monitor's pause signals (once).
    void installObserversIfNeeded();

    // The handlers, public so that the application's own signals and tests can drive them.
    void handleWillSleep();
    void handleDidWake();
    void handleScreensDidSleep() { handleWillSleep(); }
    void handleScreensDidWake() { handleDidWake(); }
    void handleScreensChanged();
    void handleSystemPause();
    void handleSystemResume();

private:
    VideoWallpaperManager();

    struct DisplayEntry {
        QPointer<QWindow> handle;          // the window, while it exists
        WallpaperWindow* window = nullptr; // valid while `handle` is set
        QPointer<QWidget> overlay;
        ShownContent content;
    };

    void startPrepared(const QUrl& url, const QUrl& originalURL, const std::optional<QString>& htmlOverlay,
                       bool reverseLoop, const Project& project, const DisplaySet& on);
    WallpaperWindow* makeWindow(QScreen* screen, const QUrl& file, WallpaperPlayerView::Mode mode);
    QPointer<QWidget> addOverlay(WallpaperWindow* window, const QString& html, WallpaperOverlay::Layout layout);
    void closeWindow(const DisplayEntry& entry);
    void revealWallpaperWindow(WallpaperWindow* window, bool overlayInteractive);
    void showWindow(WallpaperWindow* window, bool interactive);
    void setScenesPaused(bool paused);
    // Keeps the display's window below other programs' icon windows and pauses or plays its player
    // as they cover or uncover it.
    void watchDesktopIcons(const QString& displayId, WallpaperWindow* window, const QUrl& video);
    void followDesktopIcons(const QString& displayId, const QUrl& video);
    // Runs `choose` for each of `displayIds` once all their windows show their first frame (or
    // their video failed, or after a few seconds), for the windows that still show there: the
    // picture under a video is painted and sampled off the path to its first frame.
    void chooseUnderlaysOnceShown(const QStringList& displayIds, std::function<void(QScreen*)> choose);
    // Reads the first picture of `path` kept from an earlier start (FirstPictureCache), else
    // decodes it and keeps it, on a worker, and shows it in the windows of `windows` (display, its
    // request count when the window was made) that still show there.
    void showFirstPictureSoon(const QString& path, std::shared_ptr<const QHash<QString, quint64>> windows);
    static DisplaySet connectedDisplayIds();
    // Brings the windows in line with the displays a moment from now (once the engine is not
    // setting a picture); later calls push it back.
    void scheduleWindowUpdate();
    // Gives the memory the allocator holds free back to the system a little after a start shows
    // its first frames, and after a clearing of the caches (a stop that leaves nothing playing, the
    // periodic clearing): what the players that went and the passing work of a start (decoding for
    // the picture under the video, probing the file) freed.
    // Not while a window waits for its first frame: its start asks again once the frames show.
    void releaseFreeMemorySoon();

    QHash<QString, DisplayEntry> m_windows;
    QHash<QString, bool> m_screenReverseMode;
    bool m_observersInstalled = false;
    bool m_pausedDueToSleep = false;
    bool m_pausedBySystemActivity = false;
    bool m_pausedByUser = false;
    std::optional<QUrl> m_currentURL;
    std::optional<QString> m_currentOverlayHTML;
    Project m_currentProject;
    bool m_overlayInteractive = false;
    std::optional<DisplaySet> m_targetedDisplays;
    LockScreenSync m_lockScreenSync;
    bool m_defaultReverseLoop = false;
    std::optional<QString> m_lastApplyKey;
    std::optional<QDateTime> m_lastApplyAt;
    QHash<QString, int> m_palindromeCache;
    // Counts the starts and stops asked of each display; a start that waited for its playable
    // copy goes only where its count is still the latest.
    QHash<QString, quint64> m_requests;
    float m_playbackSpeed = 1.0f;
    QPointer<QTimer> m_memoryClearTimer;
    QTimer m_memoryRelease;
    double m_memoryClearInterval = 300.0;
    QPointer<QTimer> m_screenParametersDebounceWork;
};
