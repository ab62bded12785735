/*
 * Paints the editor toolbar's capsule buttons. The fill comes from the primary and active flags,
 * and the symbol and title are drawn as one centred label through ComponentPainting. pillLabel
 * fixes the font, symbol size and spacing, so sizeHint and paintEvent measure the same label.
 */
#include "EditorPillButton.h"

#include "ComponentPainting.h"
#include "Theme.h"

#include <QPainter>

namespace {
ComponentPainting::Label pillLabel(const QString& icon, const QString& title, const QColor& color)
{
    // Gives a 13 pt medium title, a 12 pt symbol and 6 px between them.
    return {icon, 12, title, AppTheme::font(13, QFont::Medium), color, 6};
}
}

EditorPillButton::EditorPillButton(const QString& title, const QString& icon, bool isActive, bool isPrimary,
                                   std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), m_icon(icon), m_active(isActive), m_primary(isPrimary)
{
    setText(title);
    setCursor(Qt::PointingHandCursor);
    // Without an action the button still emits clicked, but nothing is connected to it here.
    if (action)
        connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
}

void EditorPillButton::setActive(bool active)
{
    m_active = active;
    // Only a repaint is needed, because the active flag changes colours and not the size.
    update();
}

void EditorPillButton::setSymbol(const QString& icon)
{
    m_icon = icon;
    // A different symbol can change the label's width, so the layout is asked again.
    updateGeometry();
    update();
}

QColor EditorPillButton::fillColor() const
{
    if (m_primary)
        return AppTheme::accent();
    if (m_active)
        return AppTheme::white(0.15);
    return Qt::transparent;
}

QColor EditorPillButton::labelColor() const { return (m_primary || m_active) ? QColor(Qt::white) : AppTheme::white(0.6); }

QSize EditorPillButton::sizeHint() const
{
    // The colour does not affect the size. The hint adds 14 px of padding on each side and 8 px
    // above and below.
    return ComponentPainting::labelSize(pillLabel(m_icon, text(), Qt::white)) + QSize(28, 16);
}

void EditorPillButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF capsule(rect());
    p.setPen(Qt::NoPen);
    p.setBrush(fillColor());
    p.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
    ComponentPainting::drawLabel(p, capsule, pillLabel(m_icon, text(), labelColor()));
}
