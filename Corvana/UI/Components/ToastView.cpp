/*
 * Paints a translucent toast that mouse clicks pass through: a dark capsule with a drop shadow and
 * a symbol-and-title label. Its size comes from that label plus fixed padding and a margin for the
 * shadow.
 */
#include "ToastView.h"

#include "ComponentPainting.h"
#include "Theme.h"

#include <QPainter>

namespace {
constexpr int shadowRoom = 20;
ComponentPainting::Label toastLabel(const QString& title, const QString& symbol)
{
    return {symbol, 13, title, AppTheme::font(13, QFont::DemiBold), Qt::white, 10};
}
}

ToastView::ToastView(const QString& title, const QString& systemImage, QWidget* parent)
    : QWidget(parent), m_title(title), m_systemImage(systemImage)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    resize(sizeHint());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize ToastView::sizeHint() const
{
    // Label size plus 28 by 20 of padding and 20 on every side for the shadow; a 100x16 label
    // gives a 168x76 widget.
    return ComponentPainting::labelSize(toastLabel(m_title, m_systemImage)) + QSize(28 + 2 * shadowRoom, 20 + 2 * shadowRoom);
}

void ToastView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Insets 20 at the sides, 12 at the top and 28 at the bottom, lifting the capsule 8 points so
    // the shadow, offset 8 downwards, still fits.
    const QRectF capsule = QRectF(rect()).adjusted(shadowRoom, shadowRoom - 8, -shadowRoom, -shadowRoom - 8);
    const double r = capsule.height() / 2;
    ComponentPainting::drawShadow(p, capsule, r, AppTheme::black(0.25), 12, QPointF(0, 8));
    p.setPen(Qt::NoPen);
    p.setBrush(AppTheme::black(0.7));
    p.drawRoundedRect(capsule, r, r);
    ComponentPainting::drawLabel(p, capsule, toastLabel(m_title, m_systemImage));
}
