#pragma once
#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

class QPainter;

// A small set of symbols drawn with vector paths, named as the screens name them ("trash",
// "checkmark.circle.fill", "play.fill" ...). An unknown name draws a plain dot, so a screen never
// shows a hole.
namespace SymbolIcon {
bool has(const QString& name);
// Draws the symbol into `rect`.
void paint(QPainter& painter, const QString& name, const QRectF& rect, const QColor& color);
QPixmap pixmap(const QString& name, int size, const QColor& color, qreal devicePixelRatio = 1.0);
QIcon icon(const QString& name, const QColor& color = Qt::white);
}
