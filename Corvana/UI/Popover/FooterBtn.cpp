/*
 * A text button that runs its stored callback on each click and does nothing when the callback is
 * empty. Enter and leave events flip the hover flag and repaint, and painting uses that flag for
 * both the faint fill and the text brightness.
 */
#include "UI/Popover/FooterBtn.h"

#include "UI/Popover/PopoverStyle.h"

FooterBtn::FooterBtn(const QString& title, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent)
    , m_action(std::move(action))
{
    setText(title);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    // Expanding both ways lets the button grow to fill whatever space its layout offers.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_action)
            m_action();
    });
}

void FooterBtn::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    if (m_hovered)
        p.fillRect(rect(), AppTheme::white(0.05));
    p.setFont(PopoverStyle::font(11, QFont::Medium));
    p.setPen(m_hovered ? QColor(Qt::white) : AppTheme::white(0.6));
    p.drawText(rect(), Qt::AlignCenter, text());
}

void FooterBtn::enterEvent(QEnterEvent*)
{
    m_hovered = true;
    update();
}

void FooterBtn::leaveEvent(QEvent*)
{
    m_hovered = false;
    update();
}
