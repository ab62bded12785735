/*
 * Holds one image and paints it scaled to fit the widget, keeping its aspect ratio, and centred; a
 * null image paints nothing over the translucent background.
 */
#include "PosterView.h"

#include <QPainter>

PosterView::PosterView(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
}

void PosterView::setImage(const QImage& image)
{
    m_image = image;
    update();
}

void PosterView::paintEvent(QPaintEvent*)
{
    if (m_image.isNull())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // A 400x200 image in a 300x300 view becomes 300x150, drawn at x = 0, y = 75.
    const QSizeF size = QSizeF(m_image.size()).scaled(QSizeF(this->size()), Qt::KeepAspectRatio);
    const QRectF target(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size);
    p.drawImage(target, m_image);
}
