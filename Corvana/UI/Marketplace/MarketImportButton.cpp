/*
 * Shows an import button whose label and spinner follow an import state object observed for this
 * wallpaper's id and asset address. An "Imported" mark replaces the button when showsImportedMark
 * says so. Every change, whether a press, an observed update or setImported, goes through refresh.
 * refresh sets visibility, the enabled state, the text and the button's fixed size.
 */
#include "MarketImportButton.h"

#include "UI/Components/ModernButtonStyle.h"
#include "UI/Components/SmallSpinner.h"
#include "UI/Components/SymbolIcon.h"
#include "UI/Components/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

MarketImportButton::MarketImportButton(const MarketplaceModels::Wallpaper& wallpaper, bool isImported,
                                       std::function<void()> onImport, QWidget* parent)
    : QWidget(parent), m_id(wallpaper.id), m_isImported(isImported), m_onImport(std::move(onImport))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->setAlignment(Qt::AlignRight);

    m_button = new QPushButton(this);
    ModernButtonStyle::apply(m_button, ModernButtonStyle::Style::secondary);
    auto* inner = new QHBoxLayout(m_button);
    inner->setContentsMargins(10, 0, 10, 0);
    inner->setSpacing(4);
    m_spinner = new SmallSpinner(m_button, 12.0 / 32.0);
    // The spinner and the label sit in the button's own layout between two stretches, so they stay
    // centred. They ignore the mouse, so clicks land on the button.
    m_spinner->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_buttonLabel = AppTheme::label(QString(), AppTheme::font(12, QFont::Medium), AppTheme::primaryLabel(), m_button);
    m_buttonLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    inner->addStretch(1);
    inner->addWidget(m_spinner);
    inner->addWidget(m_buttonLabel);
    inner->addStretch(1);
    column->addWidget(m_button, 0, Qt::AlignRight);

    connect(m_button, &QPushButton::clicked, this, [this] {
        // A press that the state refuses leaves everything unchanged and starts no import.
        if (!m_state.press())
            return;
        // The import starts in a later pass, after the button shows that it is busy.
        refresh();
        QTimer::singleShot(0, this, [this] {
            if (m_onImport)
                m_onImport();
        });
    });
    m_state.observe(this, m_id, wallpaper.assetURL, [this] { refresh(); });
    refresh();
}

void MarketImportButton::setImported(bool isImported)
{
    if (m_isImported == isImported)
        return;
    m_isImported = isImported;
    refresh();
}

QString MarketImportButton::buttonText() const { return m_buttonLabel->text(); }

void MarketImportButton::addMark()
{
    // Above the button; made when first shown: most items of a grid are not in the library.
    m_mark = new QWidget(this);
    auto* markRow = new QHBoxLayout(m_mark);
    markRow->setContentsMargins(0, 0, 0, 0);
    markRow->setSpacing(4);
    auto* check = new QLabel(m_mark);
    check->setPixmap(SymbolIcon::pixmap(QStringLiteral("checkmark.circle.fill"), 14, AppTheme::green(), devicePixelRatioF()));
    markRow->addWidget(check);
    markRow->addWidget(AppTheme::label(QStringLiteral("Imported"), AppTheme::font(12, QFont::Medium), AppTheme::green(), m_mark));
    // Inserted at index 0 of the column, so the mark sits above the button.
    static_cast<QBoxLayout*>(layout())->insertWidget(0, m_mark, 0, Qt::AlignRight);
}

void MarketImportButton::refresh()
{
    const bool mark = showsImportedMark();
    if (mark && !m_mark)
        addMark();
    if (m_mark)
        m_mark->setVisible(mark);
    // The button and the mark are never shown together.
    m_button->setVisible(!mark);
    const bool importing = m_state.isImporting();
    // Disabled while importing, so a second press cannot start another import.
    m_button->setEnabled(!importing);
    m_spinner->setVisible(importing);
    m_buttonLabel->setText(importing ? QStringLiteral("Importing…") : QStringLiteral("Import"));
    const QSize label = m_buttonLabel->sizeHint();
    // The width is the label, plus the spinner and a 4 px gap while importing, plus 28 px of
    // padding; the height is the label plus 12, but at least 26. Example: an idle 40 x 15 label
    // gives 68 x 27, and a 10 x 12 label gives 38 x 26.
    m_button->setFixedSize(label.width() + (importing ? m_spinner->sizeHint().width() + 4 : 0) + 28,
                           std::max(label.height() + 12, 26));
}
