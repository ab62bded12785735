#pragma once
#include <QColor>
#include <QFont>
#include <QRectF>
#include <QSize>
#include <QString>

class QPainter;
class QStyleOptionButton;

// Drawing shared by the small components: a symbol followed by a text, as one centred label.
namespace ComponentPainting {
struct Label {
    QString symbol; // empty: text only
    double symbolPointSize = 12;
    QString text;
    QFont font;
    QColor color;
    int spacing = 6;
};
// The size the label needs (without padding).
QSize labelSize(const Label& label);
// Draws the label centred in `rect`.
void drawLabel(QPainter& painter, const QRectF& rect, const Label& label);
// A push button's icon and text, centred in `rect` as one label.
void drawButtonContents(QPainter& painter, const QStyleOptionButton& button, const QRectF& rect, const QFont& font,
                        const QColor& color, int gap);
// A soft drop shadow under a rounded shape (a few widening translucent layers).
void drawShadow(QPainter& painter, const QRectF& shape, double radius, const QColor& color, double blur, QPointF offset);
// Pixels of a point size on this screen.
double pixels(double points);
}
