/*
 * Builds the cache section as a column: a size readout and clear button on top, a green result
 * line under them, and a footnote at the bottom. The view keeps no state of its own. Every
 * changed() signal from the view model runs applyState, which copies the size text, the clearing
 * flag and the result message into the widgets. A click goes straight to the model's clearCaches,
 * and each show asks the model to measure again.
 */
#include "UI/AppleCacheManagementView.h"

#include "UI/AppleCacheManagementViewModel.h"
#include "UI/Components/AppleSettingsButtonStyle.h"
#include "UI/Components/SmallSpinner.h"
#include "UI/Components/SymbolIcon.h"
#include "UI/Components/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// A transparent 12 by 12 icon that keeps the button's icon slot filled while the spinner covers
// it, so the label does not shift when the trash symbol is removed.
QIcon blankIcon()
{
    QPixmap pixmap(12, 12);
    pixmap.fill(Qt::transparent);
    return QIcon(pixmap);
}
}

AppleCacheManagementView::AppleCacheManagementView(QWidget* parent)
    : QWidget(parent)
    , m_model(new AppleCacheManagementViewModel(this))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    auto* top = new QHBoxLayout;
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(AppTheme::label(QStringLiteral("Cache Size"), AppTheme::font(13, QFont::Medium), Qt::white));
    m_size = AppTheme::label(m_model->cacheSize(), AppTheme::font(24, QFont::DemiBold), AppTheme::accent());
    texts->addWidget(m_size);
    top->addLayout(texts);
    top->addStretch(1);
    m_clear = new QPushButton(QStringLiteral("Clear Caches"));
    AppleSettingsButtonStyle::apply(m_clear, false);
    m_clear->setIconSize(QSize(12, 12));
    // The spinner takes the symbol's place while a clear runs.
    m_spinner = new SmallSpinner(m_clear, 0.5);
    // Stays hidden until applyState sees a clear in progress.
    m_spinner->hide();
    top->addWidget(m_clear, 0, Qt::AlignVCenter);
    column->addLayout(top);
    connect(m_clear, &QPushButton::clicked, m_model, &AppleCacheManagementViewModel::clearCaches);

    m_result = new QWidget;
    auto* result = new QHBoxLayout(m_result);
    result->setContentsMargins(0, 0, 0, 0);
    result->setSpacing(6);
    auto* check = new QLabel;
    check->setPixmap(SymbolIcon::pixmap(QStringLiteral("checkmark.circle.fill"), 12, AppTheme::green(), devicePixelRatioF()));
    result->addWidget(check);
    m_resultText = AppTheme::label(QString(), AppTheme::font(11), AppTheme::green());
    result->addWidget(m_resultText, 1);
    column->addWidget(m_result);

    column->addWidget(AppTheme::label(QStringLiteral("Caches are automatically cleared when system memory is low."),
                                AppTheme::font(11), AppTheme::white(0.4)));

    connect(m_model, &AppleCacheManagementViewModel::changed, this, &AppleCacheManagementView::applyState);
    // Run once now so the widgets match the model before its first signal; the size shows the
    // model's initial placeholder text.
    applyState();
}

// Runs on every show; the model guards against registering its observer more than once.
void AppleCacheManagementView::showEvent(QShowEvent*) { m_model->appeared(); }

void AppleCacheManagementView::applyState()
{
    m_size->setText(m_model->cacheSize());
    const bool clearing = m_model->isClearing();
    m_clear->setEnabled(!clearing);
    m_clear->setIcon(clearing ? blankIcon() : SymbolIcon::icon(QStringLiteral("trash"), AppTheme::white(0.9)));
    m_spinner->setVisible(clearing);
    if (clearing) {
        // Over the icon: the label is centred, so the icon sits where text and icon begin.
        const int textWidth = m_clear->fontMetrics().horizontalAdvance(m_clear->text());
        // Assumes a 12 px icon and a 6 px gap centred with the text. Example: a button 200 wide
        // with text 100 wide gives left = (200 - 118) / 2 = 41, and the spinner's centre lands 6
        // px further in, over the icon's middle.
        const int left = (m_clear->width() - (12 + 6 + textWidth)) / 2;
        m_spinner->move(std::max(0, left) + 6 - m_spinner->width() / 2, (m_clear->height() - m_spinner->height()) / 2);
    }
    // The line is hidden when there is no message, and its text is emptied at the same time.
    m_result->setVisible(m_model->lastClearedMessage().has_value());
    m_resultText->setText(m_model->lastClearedMessage().value_or(QString()));
}
