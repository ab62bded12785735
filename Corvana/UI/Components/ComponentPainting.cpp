/*
 * Measures and paints the small components' contents: a symbol followed by text as one centred
 * label, a push button's icon and text, and a layered drop shadow. labelSize and drawLabel use the
 * same arithmetic, so the space a sizeHint reserves is the space that gets painted. Symbol sizes
 * are given in points and turned into pixels by pixels().
 */
#include "ComponentPainting.h"

#include "SymbolIcon.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStyleOptionButton>

namespace ComponentPainting {
// Uses a fixed 96/72 ratio, so 12 points always gives 16 pixels, whatever the screen.
double pixels(double points) { return points * 96.0 / 72.0; }

QSize labelSize(const Label& label)
{
    const QFontMetrics fm(label.font);
    const int textWidth = label.text.isEmpty() ? 0 : fm.horizontalAdvance(label.text);
    const int symbol = label.symbol.isEmpty() ? 0 : qRound(pixels(label.symbolPointSize));
    // The spacing counts only when both a symbol and a text are present.
    const int gap = (symbol && textWidth) ? label.spacing : 0;
    // Example: a 12 pt symbol (16 px), spacing 6 and text 40 px wide in a 15 px font give 62 x 16.
    return QSize(symbol + gap + textWidth, qMax(fm.height(), symbol));
}

void drawLabel(QPainter& painter, const QRectF& rect, const Label& label)
{
    const QSize size = labelSize(label);
    // This is the left edge that centres the whole group of symbol, gap and text within rect.
    double x = rect.center().x() - size.width() / 2.0;
    const double symbol = label.symbol.isEmpty() ? 0 : pixels(label.symbolPointSize);
    if (symbol > 0) {
        SymbolIcon::paint(painter, label.symbol, QRectF(x, rect.center().y() - symbol / 2, symbol, symbol), label.color);
        x += symbol + (label.text.isEmpty() ? 0 : label.spacing);
    }
    if (!label.text.isEmpty()) {
        painter.save();
        painter.setFont(label.font);
        painter.setPen(label.color);
        // The text box runs from x to rect's right edge and is left-aligned, so the text starts
        // right after the symbol.
        painter.drawText(QRectF(x, rect.top(), rect.right() - x, rect.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         label.text);
        painter.restore();
    }
}

void drawButtonContents(QPainter& painter, const QStyleOptionButton& button, const QRectF& rect, const QFont& font,
                        const QColor& color, int gap)
{
    const QPixmap icon = button.icon.isNull() ? QPixmap() : button.icon.pixmap(button.iconSize);
    const int textWidth = QFontMetrics(font).horizontalAdvance(button.text);
    const int iconWidth = icon.isNull() ? 0 : button.iconSize.width();
    const int space = (iconWidth && textWidth) ? gap : 0;
    // The icon, gap and text are centred as one group, the same way drawLabel does it.
    double x = rect.center().x() - (iconWidth + space + textWidth) / 2.0;
    if (iconWidth) {
        painter.drawPixmap(QPointF(x, rect.center().y() - button.iconSize.height() / 2.0), icon);
        x += iconWidth + space;
    }
    painter.save();
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(QRectF(x, rect.top(), textWidth + 2, rect.height()), Qt::AlignLeft | Qt::AlignVCenter, button.text);
    painter.restore();
}

void drawShadow(QPainter& painter, const QRectF& shape, double radius, const QColor& color, double blur, QPointF offset)
{
    // A fully transparent colour or a blur of zero or less draws nothing.
    if (color.alpha() == 0 || blur <= 0)
        return;
    painter.save();
    painter.setPen(Qt::NoPen);
    const int layers = 6;
    // Draws six rounded rectangles from widest to narrowest, each with a sixth of the colour's
    // alpha. Where they overlap near the shape the shadow is darkest, and it fades outward. With
    // blur 12 the outermost layer reaches 6 px past each side and the innermost 1 px.
    for (int i = layers; i >= 1; --i) {
        const double grow = blur * i / layers;
        QColor c = color;
        c.setAlphaF(color.alphaF() / layers);
        painter.setBrush(c);
        // The corner radius grows with the rectangle, so the layers stay concentric.
        painter.drawRoundedRect(shape.translated(offset).adjusted(-grow / 2, -grow / 2, grow / 2, grow / 2),
                                radius + grow / 2, radius + grow / 2);
    }
    painter.restore();
}
}
