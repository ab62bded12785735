#pragma once
#include "Platform/Video/MpvVideoWidget.h"

#include <QUrl>

// The preview sheet's video: the address it was made with (a local file or an http(s) address,
// streamed), muted, looping without end, fitted into the frame, without controls. It never
// changes address. cleanup() stops it at once and may run any number of times.
class PreviewVideoPlayer : public MpvVideoWidget {
    Q_OBJECT
public:
    explicit PreviewVideoPlayer(const QUrl& url, QWidget* parent = nullptr);
    ~PreviewVideoPlayer() override;

    const QUrl& url() const { return m_url; }
    void cleanup();
    bool isCleanedUp() const { return m_cleanedUp; }

private:
    QUrl m_url;
    bool m_cleanedUp = false;
};
