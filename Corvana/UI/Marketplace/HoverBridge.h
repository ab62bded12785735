#pragma once
#include <QUrl>
#include <QWidget>
#include <optional>

class AnimatedGIFPreview;
class HoverPreviewContainer;
class QToolButton;

// A grid card's preview: the animated GIF preview when the item has one, else the hover preview,
// whose whole area toggles playback on a click when there is a video. While the pointer is over
// it an enlarge button in its top-right corner opens the large preview (as a double click does).
// Each time it comes on screen it asks for the poster in the background, so the picture is cached
// before it is shown.
class HoverBridge : public QWidget {
    Q_OBJECT
public:
    HoverBridge(const QUrl& posterURL, const std::optional<QUrl>& videoURL, const std::optional<QUrl>& gifPreviewURL,
                const QString& overlayHTML, QWidget* parent = nullptr);

    bool isPlaying() const { return m_isPlaying; }
    // Web views and players exist only while live.
    void setLive(bool live);
    HoverPreviewContainer* hoverContainer() const { return m_hover; }
    AnimatedGIFPreview* gifPreview() const { return m_gif; }
    QToolButton* enlargeButton() const { return m_enlarge; }

Q_SIGNALS:
    // A double click or the enlarge button: the browser opens its large preview of the item.
    void previewRequested();

protected:
    void mousePressEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    QUrl m_posterURL;
    std::optional<QUrl> m_videoURL;
    bool m_isPlaying = false;
    HoverPreviewContainer* m_hover = nullptr;
    AnimatedGIFPreview* m_gif = nullptr;
    QToolButton* m_enlarge = nullptr;
};
