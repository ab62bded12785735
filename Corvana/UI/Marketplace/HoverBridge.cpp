/*
 * Builds one of two preview widgets for a card, keeps it filling the bridge, and adds a painted
 * round enlarge button that shows only while the pointer is inside. With the hover preview,
 * presses toggle m_isPlaying and pass it to the container as hovering, so a clicked video keeps
 * playing after the pointer leaves. The event filter forwards enter and leave on the button only
 * while that toggle is off. A double click and the button both emit previewRequested.
 */
#include "HoverBridge.h"

#include "AnimatedGIFContainer.h"
#include "HoverPreviewContainer.h"
#include "UI/Components/SymbolIcon.h"
#include "UI/Discover/MarketplaceImages.h"

#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>

namespace {
constexpr int enlargeSize = 26;
constexpr int enlargeInset = 6;

// A round dark button with a faint rim, darker under the pointer; its icon in the middle. Painted
// here rather than styled: a style sheet on each card's button costs more than the rest of the card.
class EnlargeButton : public QToolButton {
public:
    explicit EnlargeButton(QWidget* parent) : QToolButton(parent) { setAttribute(Qt::WA_Hover); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(255, 255, 255, 60), 1));
        // Alpha 200 under the pointer and 150 otherwise; the half-pixel inset keeps the 1 px rim
        // inside the widget's edge.
        p.setBrush(QColor(0, 0, 0, underMouse() ? 200 : 150));
        p.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
        const QRect iconRect(QPoint(0, 0), iconSize());
        // Centres the icon. Example: a 26 px button has its centre at (12, 12) and a 12 px icon
        // has its centre at (5, 5), so the icon is drawn from (7, 7).
        icon().paint(&p, QRect(rect().center() - iconRect.center(), iconSize()), Qt::AlignCenter,
                     isEnabled() ? QIcon::Normal : QIcon::Disabled);
    }
};
}

HoverBridge::HoverBridge(const QUrl& posterURL, const std::optional<QUrl>& videoURL, const std::optional<QUrl>& gifPreviewURL,
                         const QString& overlayHTML, QWidget* parent)
    : QWidget(parent), m_posterURL(posterURL), m_videoURL(videoURL)
{
    // An empty GIF address counts as none, so such an item gets the hover preview instead.
    if (gifPreviewURL && !gifPreviewURL->isEmpty()) {
        m_gif = new AnimatedGIFPreview(*gifPreviewURL, posterURL, overlayHTML, this);
    } else {
        m_hover = new HoverPreviewContainer(this);
        m_hover->updateContent(posterURL, videoURL, overlayHTML);
        // Only a card with a video gets the pointing hand; without one a press is still accepted
        // but does nothing.
        if (videoURL)
            setCursor(Qt::PointingHandCursor);
    }
    m_enlarge = new EnlargeButton(this);
    m_enlarge->setObjectName(QStringLiteral("enlargePreviewButton"));
    m_enlarge->setIcon(SymbolIcon::icon(QStringLiteral("arrow.up.left.and.arrow.down.right")));
    m_enlarge->setIconSize(QSize(12, 12));
    m_enlarge->setFixedSize(enlargeSize, enlargeSize);
    m_enlarge->setToolTip(QStringLiteral("Enlarge preview (or double-click the preview)"));
    m_enlarge->setAccessibleName(QStringLiteral("Enlarge preview"));
    m_enlarge->setCursor(Qt::PointingHandCursor);
    m_enlarge->hide();
    m_enlarge->installEventFilter(this);
    connect(m_enlarge, &QToolButton::clicked, this, &HoverBridge::previewRequested);
}

void HoverBridge::enterEvent(QEnterEvent*)
{
    m_enlarge->raise();
    m_enlarge->show();
}

void HoverBridge::leaveEvent(QEvent*) { m_enlarge->hide(); }

bool HoverBridge::eventFilter(QObject* watched, QEvent* event)
{
    // The pointer moving onto the button keeps the hovered video playing, and leaving the button
    // ends it as leaving the preview does.
    if (watched == m_enlarge && m_hover && !m_isPlaying) {
        if (event->type() == QEvent::Enter)
            m_hover->setHovering(true);
        else if (event->type() == QEvent::Leave)
            m_hover->setHovering(false);
    }
    return QWidget::eventFilter(watched, event);
}

void HoverBridge::setLive(bool live)
{
    if (m_hover)
        m_hover->setLive(live);
    if (m_gif)
        m_gif->container()->setLive(live);
    // Going off also clears the click toggle, so a card that comes back starts stopped.
    if (!live)
        m_isPlaying = false;
}

void HoverBridge::mousePressEvent(QMouseEvent* event)
{
    // Presses on the GIF preview and presses with other buttons go to the default handling. With
    // the hover preview a left press is accepted even when there is no video, so it does not reach
    // the parent.
    if (!m_hover || event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    event->accept();
    if (!m_videoURL)
        return;
    // Each press flips playback. The first press passes hovering true, which starts it at once;
    // the second passes false, which ends it after the container's short delay.
    m_isPlaying = !m_isPlaying;
    m_hover->setHovering(m_isPlaying);
}

void HoverBridge::mouseDoubleClickEvent(QMouseEvent* event)
{
    event->accept();
    Q_EMIT previewRequested();
}

// The fetched data is dropped; only the request matters, and it is made again on every show.
void HoverBridge::showEvent(QShowEvent*) { MarketplaceImages::fetch(m_posterURL, 8000, this, [](const QByteArray&) {}); }

void HoverBridge::resizeEvent(QResizeEvent*)
{
    if (m_hover)
        m_hover->setGeometry(rect());
    if (m_gif)
        m_gif->setGeometry(rect());
    // Example: a card 300 px wide puts the button at x = 268 (300 - 6 - 26), y = 6.
    m_enlarge->move(width() - enlargeInset - enlargeSize, enlargeInset);
}
