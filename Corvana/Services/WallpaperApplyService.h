#pragma once
#include "Platform/Error.h"
#include "Utilities/ResolvedWallpaperPlayback.h"
#include "Utilities/ScreenManager.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>

class ScreenAssignment;
class Wallpaper;
class WallpaperVersion;

// The single path by which a library wallpaper goes on the desktop of all or some displays: it
// records the version in use, asks the resolver how the wallpaper plays, then starts the video
// engine, first makes a base loop from a still picture, or stops the engine and sets the desktop
// picture; and it records one assignment per display when asked. Main thread only; nothing is
// reported to the caller (problems go to the "Wallpaper" log).
class WallpaperApplyService : public QObject {
    Q_OBJECT
public:
    using DisplaySet = QSet<QString>;

    static WallpaperApplyService& shared();

    // The base loop made from a still picture: 1920 × 1080, 12 fps, 25 frames, seamless.
    static constexpr int kBaseLoopWidth = 1920;
    static constexpr int kBaseLoopHeight = 1080;
    static constexpr int kBaseLoopFps = 12;
    static constexpr int kBaseLoopFrames = 25;

    // True from the start of an apply until the main loop next runs; the assignment controller
    // ignores screen changes meanwhile.
    bool isApplying() const { return m_isApplying; }

    // `displays` none: every connected screen. `version` none: the wallpaper's active version.
    // Every choice in the program (the Displays tab, the menu-bar popover, the "Apply To" menu, the
    // library's own changes) comes through here. A local file that is not there cannot be shown:
    // its displays keep their earlier assignments. `withOverlay` false: the displays show the
    // wallpaper without any overlay, whatever it has, and their assignments record the widgets
    // switched off (the detail pane with "Show Widgets" off), which a restore keeps.
    void apply(Wallpaper& wallpaper, const std::optional<DisplaySet>& displays, WallpaperVersion* version,
               bool updateAssignments, const std::optional<QString>& assignmentOverlay, bool withOverlay = true);
    // Makes this service what the "Apply To" menu's choices do (done once at start-up).
    static void attachToMenuBridge();
    // Re-applies one stored assignment to the connected screen that carries its display id; a row
    // that records the widgets switched off shows the wallpaper without any overlay.
    void restore(ScreenAssignment& assignment, const ScreenManager::ScreenInfo& screen);

    // One call of `apply`, as it was made.
    struct ApplyRequest {
        QPointer<Wallpaper> wallpaper;
        std::optional<DisplaySet> displays;
        QPointer<WallpaperVersion> version;
        bool updateAssignments = false;
        std::optional<QString> assignmentOverlay;
        bool withOverlay = true;
    };
    // For tests: while a handler is set, each apply is handed to it instead of being carried out.
    using ApplyHandler = std::function<void(const ApplyRequest&)>;
    void setApplyHandler(ApplyHandler handler) { m_applyHandler = std::move(handler); }

    // Base loops still being made.
    int pendingLoopGenerations() const { return m_pendingGenerations; }

Q_SIGNALS:
    // A base-loop task ended: started with the loop, or stopped (the still picture stays).
    void loopGenerationFinished(bool started);

private:
    WallpaperApplyService() = default;

    void applyAnimated(Wallpaper& wallpaper, const ResolvedWallpaperPlayback& resolved, WallpaperVersion* version,
                       const DisplaySet& on, bool updateAssignments, bool withOverlay);
    void applyStatic(const ResolvedWallpaperPlayback& resolved, Wallpaper& wallpaper, const DisplaySet& on);
    void setStaticPlaceholder(const QUrl& imageURL, const DisplaySet& on);
    void persistAssignments(const Wallpaper& wallpaper, const ResolvedWallpaperPlayback& resolved, const DisplaySet& on,
                            bool withOverlay);
    void startVideo(const QUrl& url, const ResolvedWallpaperPlayback& resolved, const DisplaySet& on);

    // Base loops: shows the still picture, obtains the loop (cached per version, else fresh) off
    // the main thread, then starts it and records the rows.
    void applyAnimatedWithLoopGeneration(Wallpaper& wallpaper, const ResolvedWallpaperPlayback& resolved,
                                         const QUrl& imageURL, WallpaperVersion* version, const DisplaySet& on,
                                         bool updateAssignments, bool withOverlay);
    void queueLoopGeneration(Wallpaper& wallpaper, const ResolvedWallpaperPlayback& resolved, const QUrl& imageURL,
                             WallpaperVersion* version, const DisplaySet& on, bool updateAssignments, bool withOverlay);
    // The version's loop when one exists (its rendered video, else its VersionLoops file), else
    // `generate` is called with the URL to write to; `done` receives the loop or the error.
    void resolveOrGenerateBaseLoop(Wallpaper& wallpaper, WallpaperVersion& version, const QUrl& imageURL,
                                   std::function<void(Result<QUrl>)> done);
    void generateLoop(const QImage& image, const std::optional<QUrl>& outputURL,
                      std::function<void(Result<QUrl>)> done);
    void finishLoopGeneration(bool started);

    ApplyHandler m_applyHandler;
    bool m_isApplying = false;
    int m_pendingGenerations = 0;
};
