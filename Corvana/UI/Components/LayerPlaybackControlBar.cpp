/*
 * Draws a floating capsule holding one round button that pauses or resumes a single layer, and
 * keeps no paused state of its own. Every query runs the getter it was built with. A click copies
 * that set, flips the layer's id in it, hands the whole set back through the setter and repaints.
 * Around the capsule the widget leaves transparent room for a shadow that falls 7 pixels down.
 * Painting, presses and tooltips all take the button's area from buttonRect.
 */
#include "LayerPlaybackControlBar.h"

#include "ComponentPainting.h"
#include "Theme.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

namespace {
constexpr int shadowRoom = 14;
constexpr int inset = 8; // 6 pt around the button
// Built afresh on each call from the current paused state, so the painted title and symbol always
// match isPaused.
ComponentPainting::Label buttonLabel(const LayerPlaybackControlBar& bar)
{
    return {bar.buttonSymbol(), 12, bar.buttonTitle(), AppTheme::font(13, QFont::Medium), Qt::white, 8};
}
}

LayerPlaybackControlBar::LayerPlaybackControlBar(QUuid layerId, PausedSetGetter get, PausedSetSetter set, QWidget* parent)
    : QWidget(parent), m_layerId(layerId), m_get(std::move(get)), m_set(std::move(set))
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    // Sized here so the bar has its final size before any layout handles it; the fixed policy
    // keeps layouts from stretching it.
    resize(sizeHint());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Runs the getter on each call, so the answer follows the owner's set as it is now; one paint asks
// several times.
bool LayerPlaybackControlBar::isPaused() const { return m_get().contains(m_layerId); }
QString LayerPlaybackControlBar::buttonTitle() const { return isPaused() ? QStringLiteral("Play Layer") : QStringLiteral("Pause Layer"); }
QString LayerPlaybackControlBar::buttonSymbol() const { return isPaused() ? QStringLiteral("play.fill") : QStringLiteral("pause.fill"); }
QString LayerPlaybackControlBar::buttonTooltip() const
{
    return isPaused() ? QStringLiteral("Play this video layer") : QStringLiteral("Pause this video layer");
}

void LayerPlaybackControlBar::toggle()
{
    // Works on a copy: the owner's set changes only through the setter, which receives the whole
    // set with the id added or removed.
    QSet<QUuid> paused = m_get();
    if (paused.contains(m_layerId))
        paused.remove(m_layerId);
    else
        paused.insert(m_layerId);
    m_set(paused);
    // The repaint reads the state back through the getter, so it shows whatever the setter stored.
    update();
}

QSize LayerPlaybackControlBar::sizeHint() const
{
    // Wide enough for the longer of the two titles, so the bar does not jump when it toggles.
    ComponentPainting::Label longest = buttonLabel(*this);
    longest.text = QStringLiteral("Pause Layer");
    // Example: a label 100 x 16 gives 100 + 43 + 16 + 28 = 187 wide and 16 + 21 + 16 + 28 = 81
    // high.
    return ComponentPainting::labelSize(longest) + QSize(43 + 2 * inset + 2 * shadowRoom, 21 + 2 * inset + 2 * shadowRoom);
}

QRectF LayerPlaybackControlBar::buttonRect() const
{
    // The capsule's rectangle inset by a further 8 on every side: in a 187 x 81 widget the capsule
    // spans x 14…173, y 7…60, and the button x 22…165, y 15…52.
    return QRectF(rect()).adjusted(shadowRoom + inset, shadowRoom - 7 + inset, -shadowRoom - inset, -shadowRoom - 7 - inset);
}

void LayerPlaybackControlBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Slightly faded unless hovered; m_hovered is kept by the enter and leave handlers.
    p.setOpacity(m_hovered ? 1.0 : 0.85);
    // The top margin is shadowRoom - 7 and the bottom one shadowRoom + 7, so the extra room lies
    // below, where the shadow falls 7 down.
    const QRectF bar = QRectF(rect()).adjusted(shadowRoom, shadowRoom - 7, -shadowRoom, -shadowRoom - 7);
    const double r = bar.height() / 2;
    ComponentPainting::drawShadow(p, bar, r, AppTheme::black(0.2), 10, QPointF(0, 7));
    // The thin material: a blurred dark glass is approximated by a translucent dark fill.
    p.setPen(QPen(RizodiTheme::stroke(), 1));
    p.setBrush(QColor(40, 40, 44, 215));
    p.drawRoundedRect(bar, r, r);
    const QRectF button = buttonRect();
    p.setPen(Qt::NoPen);
    p.setBrush(isPaused() ? RizodiTheme::surface() : RizodiTheme::surfaceHighlight());
    p.drawRoundedRect(button, button.height() / 2, button.height() / 2);
    ComponentPainting::drawLabel(p, button, buttonLabel(*this));
}

void LayerPlaybackControlBar::mousePressEvent(QMouseEvent* e)
{
    // Other mouse buttons, and presses inside the capsule but beside the button, do nothing.
    if (e->button() == Qt::LeftButton && buttonRect().contains(e->position()))
        toggle();
}

void LayerPlaybackControlBar::enterEvent(QEnterEvent*)
{
    m_hovered = true;
    update();
}

void LayerPlaybackControlBar::leaveEvent(QEvent*)
{
    m_hovered = false;
    update();
}

bool LayerPlaybackControlBar::event(QEvent* e)
{
    // Handled here so the text follows the current state and shows only over the button; returning
    // true keeps QWidget from showing its own tooltip property.
    if (e->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(e);
        if (buttonRect().contains(help->pos()))
            QToolTip::showText(help->globalPos(), buttonTooltip(), this);
        else
            QToolTip::hideText();
        return true;
    }
    return QWidget::event(e);
}
