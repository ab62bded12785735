#pragma once
#include <QUrl>
#include <QWidget>

class MpvVideoWidget;

// The player of one display and the view that shows it, with the signed rate the engine thinks
// in: 0 paused, positive forward, negative backward. Muted, aspect-fill; loops forward, or plays
// forward then backward (ping-pong).
class WallpaperPlayerView : public QWidget {
    Q_OBJECT
public:
    enum class Mode { ForwardLoop, PingPong };

    WallpaperPlayerView(const QUrl& file, Mode mode, QWidget* parent = nullptr);
    ~WallpaperPlayerView() override;

    Mode mode() const { return m_mode; }
    void play();
    void pause();
    // 0 pauses; the sign sets the direction.
    void setRate(double rate);
    double rate() const;
    double currentTime() const;
    void seek(double seconds);
    // True once the first frame has been shown (or the file failed to open).
    bool isReadyToPlay() const { return m_ready; }
    QString errorDescription() const { return m_error; }

Q_SIGNALS:
    void readyToPlay();
    void statusChanged(int status, const QString& error);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void markReady();

    Mode m_mode;
    MpvVideoWidget* m_video = nullptr;
    bool m_ready = false;
    bool m_paused = false;
    double m_speed = 1.0;
    bool m_backward = false;
    QString m_error;
};
