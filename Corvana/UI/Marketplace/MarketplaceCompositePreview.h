#pragma once
#include <QPointer>
#include <QUrl>
#include <QWidget>

class GuardedWebView;
class MpvVideoWidget;
class PosterView;

// One marketplace item large: its media (a looping muted video for a video address, else the
// still picture), with its overlay on a 1920 x 1080 stage scaled to fit above it. Made once; it
// does not follow later changes of its inputs.
class MarketplaceCompositePreview : public QWidget {
    Q_OBJECT
public:
    MarketplaceCompositePreview(const QUrl& url, const QString& overlayHTML, QWidget* parent = nullptr);

    MpvVideoWidget* playerView() const { return m_player; }
    PosterView* imageView() const { return m_image; }
    GuardedWebView* overlayView() const { return m_overlay; }

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    MpvVideoWidget* m_player = nullptr;
    PosterView* m_image = nullptr;
    GuardedWebView* m_overlay = nullptr;
};
