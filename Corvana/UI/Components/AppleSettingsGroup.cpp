/*
 * Builds a titled settings card. A header row of accent symbol and title sits above a CardWidget,
 * which paints the dark rounded background. The content is placed inside the card with a 21 px
 * inset on every side.
 */
#include "AppleSettingsGroup.h"

#include "SymbolIcon.h"
#include "Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace {
// Paints only the background; child widgets draw over it.
class CardWidget : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgbF(0.15, 0.15, 0.15, 1.0));
        p.drawRoundedRect(QRectF(rect()), 13, 13); // 10 pt
    }
};
}

AppleSettingsGroup::AppleSettingsGroup(const QString& title, const QString& icon, QWidget* content, QWidget* parent)
    : QWidget(parent), m_card(new CardWidget(this)), m_content(content)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16); // 12 pt

    auto* header = new QHBoxLayout;
    header->setContentsMargins(5, 0, 0, 0);
    header->setSpacing(11);
    auto* symbol = new QLabel(this);
    symbol->setPixmap(SymbolIcon::pixmap(icon, 16, AppTheme::accent()));
    auto* titleLabel = new QLabel(title, this);
    titleLabel->setObjectName(QStringLiteral("groupTitle"));
    titleLabel->setFont(AppTheme::font(13, QFont::DemiBold));
    QPalette pal = titleLabel->palette();
    pal.setColor(QPalette::WindowText, AppTheme::white(0.9));
    titleLabel->setPalette(pal);
    header->addWidget(symbol);
    header->addWidget(titleLabel);
    header->addStretch(1);
    column->addLayout(header);

    auto* inner = new QVBoxLayout(m_card);
    inner->setContentsMargins(21, 21, 21, 21); // 16 pt
    inner->setSpacing(0);
    // A null content is allowed and leaves an empty padded card.
    if (content)
        inner->addWidget(content);
    // The trailing spacer keeps the content at the top when the card is made taller.
    inner->addStretch(0);
    // Expanding horizontally lets the card span the group's full width.
    m_card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    column->addWidget(m_card);
}
