/*
 * Restyles push buttons as rounded, shadowed shapes and leaves every other control to a Fusion
 * base style. look turns the variant and the hover and press states into colors and sizes.
 * drawControl paints a push button from that look, and sizeFromContents grows the button so the
 * shape and its shadow fit inside the margins below.
 */
#include "ModernButtonStyle.h"

#include "ComponentPainting.h"
#include "Theme.h"

#include <QAbstractButton>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOptionButton>

namespace {
// Room around the 16 x 8 padded shape for the hover shadow (radius 8, 3 down).
constexpr int marginX = 4;
constexpr int marginTop = 3;
constexpr int marginBottom = 7;
}

ModernButtonStyle::ModernButtonStyle(Style style, QObject* owner)
    : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))), m_style(style)
{
    // Parenting to the owner ties this style's lifetime to it; apply relies on this.
    setParent(owner);
}

void ModernButtonStyle::apply(QAbstractButton* button, Style style)
{
    // Each button gets its own style object, owned by the button.
    button->setStyle(new ModernButtonStyle(style, button));
    button->setFont(AppTheme::font(11, QFont::Medium));
    button->setCursor(Qt::PointingHandCursor);
}

ModernButtonStyle::Look ModernButtonStyle::look(Style style, bool hovered, bool pressed)
{
    Look l;
    if (style == Style::primary) {
        l.fill = AppTheme::accent();
        l.outline = AppTheme::white(hovered ? 0.35 : 0.25);
        l.text = Qt::white;
    } else {
        l.fill = AppTheme::controlFill();
        l.outline = AppTheme::black(hovered ? 0.15 : 0.08);
        l.text = AppTheme::primaryLabel();
    }
    // Example: a hovered, unpressed primary button gets the accent fill, a white 0.35 outline 1
    // wide, a black 0.18 shadow of radius 8 drawn 3 down, and scale 1.
    l.outlineWidth = pressed ? 2 : 1;
    l.shadow = hovered ? AppTheme::black(0.18) : QColor(Qt::transparent);
    l.shadowRadius = hovered ? 8 : 0;
    l.shadowOffsetY = hovered ? 3 : 0;
    l.scale = pressed ? 0.98 : 1.0;
    return l;
}

void ModernButtonStyle::polish(QWidget* widget)
{
    widget->setAttribute(Qt::WA_Hover); // hover state reaches the style only with this
    QProxyStyle::polish(widget);
}

void ModernButtonStyle::unpolish(QWidget* widget) { QProxyStyle::unpolish(widget); }

void ModernButtonStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                                    const QWidget* widget) const
{
    if (element != CE_PushButton) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
    if (!button)
        return;
    const bool hovered = button->state & State_MouseOver;
    // A checked button (State_On) also looks pressed.
    const bool pressed = button->state & (State_Sunken | State_On);
    const Look l = look(m_style, hovered, pressed);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (!(button->state & State_Enabled))
        painter->setOpacity(0.5);
    // The shadow margins come off the button rectangle, so the shape and its shadow stay inside
    // the button.
    const QRectF shape = QRectF(button->rect).adjusted(marginX, marginTop, -marginX, -marginBottom);
    // Scales about the shape's center: a 100-wide shape pressed at 0.98 becomes 98 wide, one pixel
    // in from each side.
    painter->translate(shape.center());
    painter->scale(l.scale, l.scale);
    painter->translate(-shape.center());
    ComponentPainting::drawShadow(*painter, shape, 6, l.shadow, l.shadowRadius, QPointF(0, l.shadowOffsetY));
    painter->setPen(Qt::NoPen);
    painter->setBrush(l.fill);
    painter->drawRoundedRect(shape, 6, 6);
    painter->setPen(QPen(l.outline, l.outlineWidth));
    painter->setBrush(Qt::NoBrush);
    // Inset by half a pixel, so a 1-wide outline lies wholly inside the shape's edge.
    painter->drawRoundedRect(shape.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    ComponentPainting::drawButtonContents(*painter, *button, shape, widget ? widget->font() : painter->font(), l.text, 6);
    painter->restore();
}

QSize ModernButtonStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                          const QWidget* widget) const
{
    // Only push buttons are resized. Example: a 60 x 14 label gives 60 + 42 + 8 = 110 wide and 14
    // + 22 + 10 = 46 high.
    if (type != CT_PushButton)
        return QProxyStyle::sizeFromContents(type, option, size, widget);
    // `size` is the label's own size: pad 16 x 8 points and leave room for the shadow.
    return size + QSize(2 * 21 + 2 * marginX, 2 * 11 + marginTop + marginBottom);
}
