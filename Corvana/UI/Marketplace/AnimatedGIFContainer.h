#pragma once
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <optional>

#include "Platform/Web/GuardedWebView.h"

class PosterView;

// A card's animated preview: the poster at once, the GIF in a transparent page above it that takes
// the poster's place 0.15 s after the page loaded, and the overlay on a 1920 x 1080 stage on top.
// A GIF that fails is tried once more after 1 s; then the poster stays. A GIF whose host leads to
// this machine or a local network (unless the marketplace's rule allows it) is never fetched.
class AnimatedGIFContainer : public QWidget {
    Q_OBJECT
public:
    static constexpr int showDelayMs = 150;
    static constexpr int retryDelayMs = 1000;

    explicit AnimatedGIFContainer(QWidget* parent = nullptr);
    ~AnimatedGIFContainer() override;

    void loadGIF(const QUrl& url, const QUrl& posterURL, const QString& overlayHTML);
    // Off: the web pages go, the poster stays; on: the next loadGIF rebuilds them.
    void setLive(bool live);

    bool isGIFLoaded() const { return m_isGIFLoaded; }
    qint64 loadAttemptCount() const { return m_loadAttemptCount; }
    bool isPosterVisible() const;
    GuardedWebView* gifView() const { return m_webView; }
    GuardedWebView* overlayView() const { return m_overlayWebView; }

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    void setupPosterImage(const QUrl& posterURL);
    void loadAnimatedGIF(const QUrl& url);
    void showAnimatedGIF(const QUrl& url);
    void setupOverlay(const QString& html);
    void pageFinished(bool ok);
    void handleGIFLoadError(const QString& description);
    void cleanupWebViews();
    void restack();

    PosterView* m_imageView;
    QPointer<GuardedWebView> m_webView;
    QPointer<GuardedWebView> m_overlayWebView;
    std::optional<QUrl> m_currentGIFURL;
    std::optional<QUrl> m_currentPosterURL;
    QString m_currentOverlayHTML;
    bool m_isGIFLoaded = false;
    bool m_attemptFailed = false;
    bool m_live = true;
    qint64 m_loadAttemptCount = 0;
    QTimer m_showGIFTimer;
};

// The GIF container with its "GIF" badge in the bottom-left corner.
class AnimatedGIFPreview : public QWidget {
    Q_OBJECT
public:
    AnimatedGIFPreview(const QUrl& gifURL, const QUrl& posterURL, const QString& overlayHTML, QWidget* parent = nullptr);
    AnimatedGIFContainer* container() const { return m_container; }
    QWidget* badge() const { return m_badge; }

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    AnimatedGIFContainer* m_container;
    QWidget* m_badge;
};
