#pragma once
#include <QObject>
#include <QUrl>

class MpvPlayer;

// The player of one display, with the signed rate the engine thinks in: 0 paused, positive
// forward, negative backward. Muted, aspect-fill; loops forward, or plays forward then backward
// (ping-pong). Its display's wallpaper window draws it.
class WallpaperPlayerView : public QObject {
    Q_OBJECT
public:
    enum class Mode { ForwardLoop, PingPong };

    WallpaperPlayerView(const QUrl& file, Mode mode, QObject* parent = nullptr);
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
    // The file's frame rate, 30 before it is known (or when the file gives none).
    double frameRate() const;

    MpvPlayer* mpvPlayer() const { return m_player; }

Q_SIGNALS:
    void readyToPlay();
    void statusChanged(int status, const QString& error);

private:
    void markReady();

    Mode m_mode;
    MpvPlayer* m_player = nullptr;
    bool m_ready = false;
    bool m_paused = false;
    double m_speed = 1.0;
    bool m_backward = false;
    QString m_error;
};
