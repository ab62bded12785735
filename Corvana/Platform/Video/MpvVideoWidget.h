#pragma once
// A widget that shows one MpvPlayer: it owns the player and repaints only when mpv has a new frame
// (or Qt asks, e.g. on expose). Destroying the widget mid-play is safe: the render context goes
// first (with its GL context current on the OpenGL path), then the player.
//
// Two drawing paths, chosen once per process as the wallpaper windows choose theirs
// (VideoWindow::pathForRenderer):
// - Software, where the system's OpenGL is a software renderer or there is none: libmpv's software
//   renderer draws each new frame into an image the widget paints. Nothing of OpenGL is loaded;
//   the window keeps drawing through shared memory as a window without video does.
// - OpenGL: an OpenGL surface filling the widget, that mpv draws into.
//
// Plays only while a person can see it (OnScreenWatcher): minimised, hidden, closed to the tray,
// behind another tab or scrolled out of view, the player lets go of mpv (suspend) and the widget
// keeps its last picture; seen again, the video goes on from where it was. The player is made
// suspended: nothing of mpv exists before the widget is first seen.
#include "MpvPlayer.h"
#include "VideoWindow.h"

#include <QImage>
#include <QWidget>
#include <optional>

class OnScreenWatcher;

class MpvVideoWidget : public QWidget {
    Q_OBJECT
public:
    explicit MpvVideoWidget(QWidget* parent = nullptr);
    ~MpvVideoWidget() override;

    MpvPlayer* player() const { return m_player; }
    // Frames drawn since the widget was made (with a render context and a video).
    qint64 paintedFrames() const { return m_paintedFrames; }
    OnScreenWatcher* onScreenWatcher() const { return m_watcher; }

    VideoDrawingPath path() const { return m_path; }
    // The path every widget made from now on draws with (tests run both); nullopt: the system's.
    static void forceDrawingPath(std::optional<VideoDrawingPath> path);
    static VideoDrawingPath drawingPath();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    class Surface;
    friend class Surface;

    void setSeen(bool seen);
    void releaseRenderContext();
    // Software path: draws the player's current frame into m_frame and shows it.
    void drawSoftwareFrame();
    // OpenGL path, called by the surface with its context current.
    void initializeSurface();
    void paintSurface();

    VideoDrawingPath m_path;
    MpvPlayer* m_player = nullptr;
    OnScreenWatcher* m_watcher = nullptr;
    Surface* m_surface = nullptr;
    QImage m_frame;
    qint64 m_paintedFrames = 0;
    // After a resume: the last picture stays until the player draws a new one.
    bool m_holdPicture = false;
    bool m_frameArrived = false;
};
