#pragma once
// An OpenGL widget that shows one MpvPlayer: it owns the player, creates its render context in the
// widget's GL context and repaints only when mpv has a new frame (or Qt asks, e.g. on expose).
// Destroying the widget mid-play is safe: the render context goes with the GL context current,
// then the player.
//
// Plays only while a person can see it (OnScreenWatcher): minimised, hidden, closed to the tray,
// behind another tab or scrolled out of view, the player lets go of mpv (suspend) and the widget
// keeps its last picture; seen again, the video goes on from where it was. The player is made
// suspended: nothing of mpv exists before the widget is first seen.
//
// Subclasses may draw above the video: override paintGL(), call MpvVideoWidget::paintGL() first.
#include "MpvPlayer.h"

#include <QOpenGLWidget>

class OnScreenWatcher;

class MpvVideoWidget : public QOpenGLWidget {
    Q_OBJECT
public:
    explicit MpvVideoWidget(QWidget* parent = nullptr);
    ~MpvVideoWidget() override;

    MpvPlayer* player() const { return m_player; }
    // Frames drawn since the widget was made (paints with a render context).
    qint64 paintedFrames() const { return m_paintedFrames; }
    OnScreenWatcher* onScreenWatcher() const { return m_watcher; }

protected:
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;

private:
    void releaseRenderContext();
    void setSeen(bool seen);

    MpvPlayer* m_player = nullptr;
    OnScreenWatcher* m_watcher = nullptr;
    qint64 m_paintedFrames = 0;
    // After a resume: the last picture stays until the player draws a new one.
    bool m_holdPicture = false;
    bool m_frameArrived = false;
};
