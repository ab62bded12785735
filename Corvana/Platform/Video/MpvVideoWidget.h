#pragma once
// An OpenGL widget that shows one MpvPlayer: it owns the player, creates its render context in the
// widget's GL context and repaints only when mpv has a new frame (or Qt asks, e.g. on expose).
// Destroying the widget mid-play is safe: the render context goes with the GL context current,
// then the player.
//
// Subclasses may draw above the video: override paintGL(), call MpvVideoWidget::paintGL() first.
#include "MpvPlayer.h"

#include <QOpenGLWidget>

class MpvVideoWidget : public QOpenGLWidget {
    Q_OBJECT
public:
    explicit MpvVideoWidget(QWidget* parent = nullptr);
    ~MpvVideoWidget() override;

    MpvPlayer* player() const { return m_player; }
    // Frames drawn since the widget was made (paints with a render context).
    qint64 paintedFrames() const { return m_paintedFrames; }

protected:
    void initializeGL() override;
    void paintGL() override;

private:
    void releaseRenderContext();

    MpvPlayer* m_player = nullptr;
    qint64 m_paintedFrames = 0;
};
