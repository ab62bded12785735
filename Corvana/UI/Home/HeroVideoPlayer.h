#pragma once
#include "Platform/Video/MpvVideoWidget.h"

#include <QUrl>

// The hero's video surface: one file or http(s) address looping muted, filling its frame (cropping what overflows),
// without controls. Setting the URL it already plays changes nothing; another URL replaces what
// plays at once.
class HeroVideoPlayer : public MpvVideoWidget {
    Q_OBJECT
public:
    explicit HeroVideoPlayer(const QUrl& url, QWidget* parent = nullptr);
    ~HeroVideoPlayer() override;

    const QUrl& currentURL() const { return m_currentURL; }
    void setUrl(const QUrl& url);
    // How many times playback was (re)started.
    int startCount() const { return m_startCount; }
    // Stops looping and lets go of the file.
    void cleanup();

private:
    void start();

    QUrl m_currentURL;
    int m_startCount = 0;
};
