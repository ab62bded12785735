#pragma once
#include "Platform/Video/MpvVideoWidget.h"

#include <QTimer>
#include <QUrl>

// The one player of a marketplace item's preview video (the Discover preview sheet): the address
// it was made with (a local file, or an http(s) address streamed with 2 s of read-ahead), muted,
// looping without end, fitted into the frame, without controls. It never changes address. A
// failed playback prints "Video playback failed: …" and starts again from the beginning, at most
// three times, 1, 2 and 4 s apart. cleanup() stops it at once (and any restart still to come) and
// may run any number of times.
class PreviewVideoPlayer : public MpvVideoWidget {
    Q_OBJECT
public:
    static constexpr int maxRestarts = 3;
    static constexpr double readAheadSeconds = 2.0;

    explicit PreviewVideoPlayer(const QUrl& url, QWidget* parent = nullptr);
    ~PreviewVideoPlayer() override;

    const QUrl& url() const { return m_url; }
    int restarts() const { return m_restarts; }
    void cleanup();
    bool isCleanedUp() const { return m_cleanedUp; }

Q_SIGNALS:
    // Playback failed again after the last restart: the preview cannot be played.
    void gaveUp(const QString& message);

private:
    void start();

    QUrl m_url;
    bool m_cleanedUp = false;
    int m_restarts = 0;
    QTimer m_restart;
};
