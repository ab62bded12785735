/*
 * Paints a fixed-size round button: a filled circle the size of the frame with the symbol centred
 * on it. Setting the same symbol again skips the repaint.
 */
#include "UI/Popover/CircleSymbolButton.h"

#include "UI/Components/SymbolIcon.h"

#include <QPainter>

CircleSymbolButton::CircleSymbolButton(Look look, QWidget* parent)
    : QAbstractButton(parent)
    , m_look(std::move(look))
{
    setFixedSize(m_look.frame, m_look.frame);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
}

void CircleSymbolButton::setSymbol(const QString& symbol)
{
    if (symbol == m_look.symbol)
        return;
    m_look.symbol = symbol;
    update();
}

void CircleSymbolButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(m_look.circleColor);
    p.drawEllipse(QRectF(rect()));
    const double s = m_look.symbolSize;
    // Centring example: a frame of 24 and a symbol size of 10 give a 10 by 10 rect at (7, 7).
    const QRectF symbolRect((width() - s) / 2.0, (height() - s) / 2.0, s, s);
    SymbolIcon::paint(p, m_look.symbol, symbolRect, m_look.symbolColor);
}
