#pragma once
#include "Media/VideoProcessing/MetalEffects/MetalParticleOfflineRenderer.h"
#include "Media/VideoProcessing/PageRest.h"
#include "Media/VideoProcessing/WallpaperPlayerView.h"
#include "Platform/Video/VideoWindow.h"

#include <QElapsedTimer>
#include <QImage>
#include <QPointer>
#include <QRect>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <optional>

class GuardedWebView;
class OffscreenWebPicture;
class QPainter;
class QWidget;
struct WallpaperProject;

// How the wallpaper windows draw, chosen once per run: with a software OpenGL renderer (llvmpipe,
// softpipe) libmpv's software renderer draws each frame straight into the window's raster
// backing store; with a real graphics device mpv draws into the back buffer of an OpenGL window,
// decoding on the device where it can. The setting "settings.engine.drawingPath" ("software" or
// "opengl") forces one of them.
using WallpaperDrawingPath = VideoDrawingPath;

// What one display's wallpaper window shows above the video: the particles of the project (the
// processor simulation, advanced only while playing) and the overlay page's latest picture. It
// asks for a frame on a particle tick and when the overlay's picture changed, only while the video
// brings none (a video frame draws them too), and never faster than the video's frame rate. The
// overlay's page draws its next picture only once its last one went into a frame (paced), and while
// the video plays only after a rest that grows while the video's frames come late (PageRest). Paused,
// the overlay's page is frozen with the video (it runs and draws nothing until the scene plays
// again); a picture of it still under way when the pause came is drawn over the paused picture
// kept from the last frame, only where it changed, and one that was waiting for the video's next
// frame when the pause came (a frame that will not come now) is drawn at the pause.
class WallpaperScene : public QObject {
    Q_OBJECT
public:
    WallpaperScene(const QUrl& file, WallpaperPlayerView::Mode mode, QObject* parent);

    WallpaperPlayerView* player() const { return m_player; }
    // Replaces the particle layers with the project's visible ones (none without a project).
    void setParticles(const WallpaperProject* project);
    bool hasParticles() const { return m_hasParticles; }
    // The overlay page's pictures, drawn above the particles from now on.
    void setOverlay(OffscreenWebPicture* overlay);
    OffscreenWebPicture* overlay() const;
    // Particles or an overlay picture to draw above the video.
    bool hasLayersAbove() const;
    void setPaused(bool paused);
    bool isPaused() const { return m_paused; }

    // Draws the particles and the overlay over a frame of the player's (software path) or over
    // the back buffer (OpenGL path).
    // `drawnApart`: what drawApart gave was drawn over this frame already.
    void drawOver(QImage& frame, bool drawnApart = false);
    // The particles, drawn on the window's drawing thread (see VideoWindow::Layers::drawApart).
    std::function<void(QImage&)> drawApart();
    void paintOver(QPainter& painter, const QSize& size);
    // Paused: draws `area` of the frame anew from the paused picture and the overlay's; false
    // when no paused picture is kept for this frame's size yet.
    bool redrawArea(QImage& frame, const QRect& area);

    // Whole frames the window drew so far (video, particles or overlay), parts of frames drawn
    // while paused, and the size of the last frame.
    quint64 framesDrawn() const { return m_video ? m_video->framesDrawn() : 0; }
    quint64 areasDrawn() const { return m_video ? m_video->areasDrawn() : 0; }
    QSize lastFrameSize() const { return m_video ? m_video->lastFrameSize() : QSize(); }
    void setVideoWindow(VideoWindow* video) { m_video = video; }

Q_SIGNALS:
    // Something new is to be shown: the window draws a frame.
    void frameWanted();
    // Paused, only this part of the window shows something new.
    void areaWanted(const QRect& area);

private:
    void updateTicking();
    float nextStep();
    // No video frame came for a frame's time and a half: the video stands still or lags.
    bool videoIsIdle() const;
    void overlayChanged();
    // The overlay's latest picture went into a frame: its page may draw its next one.
    void overlayShown();
    void drawOverlay(QImage& frame, const QRect& area) const;

    WallpaperPlayerView* m_player;
    VideoWindow* m_video = nullptr;
    QPointer<OffscreenWebPicture> m_overlay;
    MetalParticleOfflineRenderer m_particles;
    bool m_hasParticles = false;
    QImage m_particleLayer;
    // Paused with an overlay: the last frame as it was under the overlay's picture.
    QImage m_underOverlay;
    QTimer m_tick;
    QElapsedTimer m_clock;
    qint64 m_lastStepNs = -1;
    qint64 m_lastVideoFrameNs = 0;
    // How long the overlay's page rests after a picture shown while the video plays, and the video
    // frame last counted for it.
    PageRest m_pageRest;
    qint64 m_lastCountedFrameNs = 0;
    bool m_paused = false;
    // The overlay's latest picture waits for the video's next frame to be drawn.
    bool m_overlayAwaitsFrame = false;
};

// The window of one display's video wallpaper: a desktop-type window (below everything, on every
// workspace, out of task bars and pagers, click-through unless interactive, WM_CLASS
// "CorvanaWallpaperWindow") that follows its monitor and draws its scene directly, without widgets
// (a VideoWindow). The HTML overlay lives in a web view that is never shown itself: its pictures
// are drawn into the window's frames, and an interactive window passes the pointer on to it.
// Owned by its QWindow: deleteLater() ends both.
class WallpaperWindow : public QObject {
    Q_OBJECT
public:
    // The path the next window draws with (forced, else the setting, else the system's renderer).
    static WallpaperDrawingPath drawingPath();
    // Overrides the setting for the whole process (the test programs run every window test on
    // both paths); nothing goes back to the setting.
    static void forceDrawingPath(std::optional<WallpaperDrawingPath> path);
    static WallpaperWindow* create(QScreen* screen, const QRect& frame, const QUrl& file, WallpaperPlayerView::Mode mode);

    QWindow* qwindow() const { return m_window; }
    WallpaperScene* scene() const { return m_scene; }
    WallpaperPlayerView* player() const { return m_scene->player(); }
    QScreen* targetScreen() const { return m_screen; }
    quint32 nativeWindowId() const;
    QRect geometry() const { return qwindow()->geometry(); }
    // Moves the window; the overlay's page is laid out at the new size at once.
    void setGeometry(const QRect& frame);
    QSize size() const { return qwindow()->size(); }

    // The widget the overlay's web view goes into: window-sized, never on screen itself.
    QWidget* overlayHost();
    // Draws the overlay view's pictures into the window's frames from now on.
    void attachOverlay(GuardedWebView* webView);

    void setIgnoresMouseEvents(bool ignores);
    bool ignoresMouseEvents() const { return m_ignoresMouse; }
    void setLevel(long level);
    long level() const { return m_level; }
    void setOpacity(qreal opacity) { qwindow()->setOpacity(opacity); }
    void orderFront(bool makeKey);
    void orderOut();
    bool isVisible() const { return qwindow()->isVisible(); }
    // Keeps the window on its monitor's whole or available area; a later call replaces an earlier one.
    void followScreen(bool availableAreaOnly);
    void deleteLater();
    // Shows `picture` (the video's first) until the player's own first frame; firstPictureShown
    // says when it went to the screen. Nothing once the player shows frames of its own.
    void showFirstPicture(const QImage& picture);
    bool holdsFirstPicture() const { return m_video->holdsFirstPicture(); }

Q_SIGNALS:
    void firstPictureShown();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    WallpaperWindow(QScreen* screen, VideoWindow* video, WallpaperScene* scene);
    // The desktop-window properties, on the native window once it exists.
    void applyDesktopProperties();

    QPointer<QScreen> m_screen;
    // The window itself (the VideoWindow's QWindow, kept apart: its events reach the filter while
    // the VideoWindow part is already gone).
    QWindow* m_window;
    VideoWindow* m_video;
    WallpaperScene* m_scene;
    OffscreenWebPicture* m_overlay = nullptr;
    bool m_ignoresMouse = true;
    long m_level = 0;
    QList<QMetaObject::Connection> m_following;
};
