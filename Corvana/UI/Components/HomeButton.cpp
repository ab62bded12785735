/*
 * Paints the Home screens' buttons from one Look value. Each paint insets the widget by a shadow
 * margin, scales the shape about its centre, then draws the shadow, fill, outline and label in
 * that order. sizeHint computes the same margin, so the shadow has room inside the widget. Hover
 * enter and leave are reported through hoverChanged, so the owner can swap in another Look.
 */
#include "UI/Components/HomeButton.h"

#include "UI/Components/ComponentPainting.h"
#include "UI/Components/SymbolIcon.h"

#include <QPainter>
#include <QPainterPath>

HomeButton::HomeButton(const QString& text, const Look& look, QWidget* parent)
    : QAbstractButton(parent)
    , m_look(look)
{
    setText(text);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
}

void HomeButton::setLook(const Look& look)
{
    m_look = look;
    updateGeometry();
    update();
}

QSize HomeButton::sizeHint() const
{
    const QSize label = ComponentPainting::labelSize(
        {m_look.symbol, m_look.symbolSize, text(), m_look.font, m_look.content, m_look.spacing});
    int w = label.width() + 2 * m_look.paddingH;
    // The button is at least one font line tall, even when it shows only a symbol.
    int h = std::max(label.height(), QFontMetrics(m_look.font).height()) + 2 * m_look.paddingV;
    // A circle becomes a square whose side is the larger of the two sizes.
    if (m_look.shape == Shape::circle)
        w = h = std::max(w, h);
    // The margin is half the shadow radius plus the vertical offset, rounded up. Example: radius
    // 10 and offset y 3 give 8 px on every side.
    const int margin = qCeil(m_look.shadowRadius / 2 + std::abs(m_look.shadowOffset.y()));
    return QSize(w + 2 * margin, h + 2 * margin);
}

void HomeButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int margin = qCeil(m_look.shadowRadius / 2 + std::abs(m_look.shadowOffset.y()));
    QRectF shape = QRectF(rect()).adjusted(margin, margin, -margin, -margin);
    // Scaling resizes only the painted shape and content, not the widget. Above 1 the shape grows
    // into the shadow margin.
    if (m_look.scale != 1.0) {
        const QPointF c = shape.center();
        shape = QRectF(0, 0, shape.width() * m_look.scale, shape.height() * m_look.scale);
        shape.moveCenter(c);
    }
    // Only roundedRect uses cornerRadius. A capsule and a circle use half the height.
    const double radius = m_look.shape == Shape::roundedRect ? m_look.cornerRadius : shape.height() / 2;
    if (m_look.shadowRadius > 0)
        ComponentPainting::drawShadow(p, shape, radius, m_look.shadowColor, m_look.shadowRadius, m_look.shadowOffset);
    QPainterPath path;
    if (m_look.shape == Shape::circle)
        path.addEllipse(shape);
    else
        path.addRoundedRect(shape, radius, radius);
    p.fillPath(path, m_look.fill);
    if (m_look.stroke.alpha() > 0) {
        p.setPen(QPen(m_look.stroke, 1));
        p.drawPath(path);
    }
    QFont font = m_look.font;
    if (m_look.scale != 1.0)
        font.setPointSizeF(font.pointSizeF() * m_look.scale);
    ComponentPainting::Label label{m_look.symbol, m_look.symbolSize * m_look.scale, text(), font, m_look.content,
                                   m_look.spacing};
    // symbolColor is used only when a symbol is shown without text. Otherwise the whole label
    // takes the content colour.
    if (m_look.symbolColor.isValid() && !m_look.symbol.isEmpty() && text().isEmpty()) {
        const double s = m_look.symbolSize * m_look.scale;
        SymbolIcon::paint(p, m_look.symbol, QRectF(shape.center() - QPointF(s / 2, s / 2), QSizeF(s, s)), m_look.symbolColor);
        return;
    }
    ComponentPainting::drawLabel(p, shape, label);
}

void HomeButton::enterEvent(QEnterEvent* e)
{
    QAbstractButton::enterEvent(e);
    // setAttribute(Qt::WA_Hover) in the constructor lets these events arrive. The signal leaves
    // the hover look to the owner.
    Q_EMIT hoverChanged(true);
}

void HomeButton::leaveEvent(QEvent* e)
{
    QAbstractButton::leaveEvent(e);
    Q_EMIT hoverChanged(false);
}
