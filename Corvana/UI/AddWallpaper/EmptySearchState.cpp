/*
 * Builds the placeholder the sheet shows before any search: a column with equal stretch above and
 * below, so the tinted globe and its white caption stay centred vertically whatever the sheet's
 * height.
 */
#include "EmptySearchState.h"

#include "UI/Components/SymbolIcon.h"
#include "UI/Components/Theme.h"

#include <QLabel>
#include <QVBoxLayout>

EmptySearchState::EmptySearchState(QWidget* parent) : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(40, 0, 40, 0);
    column->setSpacing(16);
    column->addStretch(1);
    auto* globe = new QLabel(this);
    QColor blue(0x0A, 0x84, 0xFF);
    blue.setAlphaF(0.6);
    // Drawn at this widget's device pixel ratio, so the 64-point symbol stays sharp on dense
    // screens.
    globe->setPixmap(SymbolIcon::pixmap(QStringLiteral("globe.americas.fill"), 64, blue, devicePixelRatioF()));
    globe->setAlignment(Qt::AlignCenter);
    column->addWidget(globe);
    column->addWidget(AppTheme::label(QStringLiteral("Ready to Discover"), AppTheme::font(17, QFont::Medium), Qt::white, this,
                                      Qt::AlignCenter));
    column->addStretch(1);
}
