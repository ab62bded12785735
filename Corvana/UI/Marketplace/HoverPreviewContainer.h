#pragma once
#include <QImage>
#include <QPointer>
#include <QSizeF>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <optional>

#include "Platform/Video/MpvVideoWidget.h"
#include "Platform/Web/GuardedWebView.h"

class PosterView;

// One card's live preview: the poster, the item's overlay scaled onto a stage above it, and while
// hovered (or clicked on) the preview video playing muted between them. A native player that is not
// ready within 3 s, or fails, gives way to the video in a web page, unless the address leads to
// this machine or a local network (and the marketplace's rule does not allow it): then the poster
// stays. Web views and players exist only while the card is live (in view or near it); at most
// four players live at once in the program, the least recently hovered one goes first.
class HoverPreviewContainer : public QWidget {
    Q_OBJECT
public:
    static constexpr int fallbackMs = 3000;
    static constexpr int hoverEndDelayMs = 100;
    static constexpr int posterDelayMs = 50;
    static constexpr int maxLivePlayers = 4;

    explicit HoverPreviewContainer(QWidget* parent = nullptr);
    ~HoverPreviewContainer() override;

    void updateContent(const QUrl& posterURL, const std::optional<QUrl>& videoURL, const QString& overlayHTML);
    // Starts playback at once, or ends it after a short delay (a quick leave and return keeps it).
    void setHovering(bool hovering);
    // Off: the web views and the player go (the poster stays); on: the overlay comes back.
    void setLive(bool live);
    bool isLive() const { return m_live; }

    // What a test or a screenshot looks at.
    bool isCurrentlyHovering() const { return m_isCurrentlyHovering; }
    bool isPreparingPlayer() const { return m_isPreparingPlayer; }
    bool isPosterVisible() const;
    QSizeF stageSize() const { return {m_stageWidth, m_stageHeight}; }
    GuardedWebView* overlayView() const { return m_webView; }
    MpvVideoWidget* playerView() const { return m_playerView; }
    GuardedWebView* videoWebView() const { return m_videoWebView; }
    const QImage& posterImage() const;
    static int livePlayerCount();

protected:
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void loadImage(const QUrl& url);
    void showOverlay();
    void updateStageSize(double width, double height);
    void startHoverPlayback();
    void stopHoverPlayback();
    void useWebVideo(const QUrl& url);
    void showWebVideo(const QUrl& url);
    void releaseViews();
    void releasePlayer();
    void restack();
    void onPlayerReady();

    PosterView* m_imageView;
    QPointer<GuardedWebView> m_webView;
    QPointer<MpvVideoWidget> m_playerView;
    QPointer<GuardedWebView> m_videoWebView;
    QTimer m_fallback;
    QTimer m_hoverEnd;
    QTimer m_posterDelay;
    std::optional<QUrl> m_currentPosterURL;
    std::optional<QUrl> m_currentVideoURL;
    QString m_currentOverlayHTML;
    bool m_isCurrentlyHovering = false;
    bool m_isPreparingPlayer = false;
    bool m_playerReady = false;
    bool m_showingPlayer = false;
    bool m_live = true;
    double m_stageWidth = 1920;
    double m_stageHeight = 1080;
};
