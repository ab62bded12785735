/*
 * A proxy style over Fusion that replaces only push-button drawing and sizing and forwards
 * everything else. apply installs a separate instance on each button, owned by that button, and
 * also sets the button's font and cursor. Drawing paints the rounded fill, then hands the label
 * and icon to ComponentPainting under the combined opacity.
 */
#include "AppleSettingsButtonStyle.h"

#include "ComponentPainting.h"
#include "Theme.h"

#include <QAbstractButton>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOptionButton>

AppleSettingsButtonStyle::AppleSettingsButtonStyle(bool isPrimary, QObject* owner)
    : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))), m_primary(isPrimary)
{
    // Parented to the owner, so the style is deleted along with it.
    setParent(owner);
}

void AppleSettingsButtonStyle::apply(QAbstractButton* button, bool isPrimary)
{
    button->setStyle(new AppleSettingsButtonStyle(isPrimary, button));
    button->setFont(AppTheme::font(12, QFont::Medium));
    button->setCursor(Qt::PointingHandCursor);
}

QColor AppleSettingsButtonStyle::fillColor() const { return m_primary ? AppTheme::accent() : AppTheme::white(0.1); }
QColor AppleSettingsButtonStyle::textColor() const { return m_primary ? QColor(Qt::white) : AppTheme::white(0.9); }

void AppleSettingsButtonStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                                           const QWidget* widget) const
{
    if (element != CE_PushButton) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
    if (!button)
        return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // Opacities multiply: a pressed and disabled button draws at 0.7 times 0.5, which is 0.35.
    double o = opacity(button->state & State_Sunken);
    if (!(button->state & State_Enabled))
        o *= 0.5;
    painter->setOpacity(o);
    const QRectF shape(button->rect);
    painter->setPen(Qt::NoPen);
    painter->setBrush(fillColor());
    painter->drawRoundedRect(shape, 8, 8); // 6 pt
    ComponentPainting::drawButtonContents(*painter, *button, shape, widget ? widget->font() : painter->font(), textColor(), 8);
    painter->restore();
}

QSize AppleSettingsButtonStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                                 const QWidget* widget) const
{
    if (type != CT_PushButton)
        return QProxyStyle::sizeFromContents(type, option, size, widget);
    // Adds 16 px to each side and 8 px above and below the content size.
    return size + QSize(2 * 16, 2 * 8); // 12 x 6 pt
}
