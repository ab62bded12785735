#include "MarketImportButton.h"

#include "Platform/NotificationCenter.h"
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

    m_mark = new QWidget(this);
    auto* markRow = new QHBoxLayout(m_mark);
    markRow->setContentsMargins(0, 0, 0, 0);
    markRow->setSpacing(4);
    auto* check = new QLabel(m_mark);
    check->setPixmap(SymbolIcon::pixmap(QStringLiteral("checkmark.circle.fill"), 14, AppTheme::green(), devicePixelRatioF()));
    markRow->addWidget(check);
    markRow->addWidget(AppTheme::label(QStringLiteral("Imported"), AppTheme::font(12, QFont::Medium), AppTheme::green(), m_mark));
    column->addWidget(m_mark, 0, Qt::AlignRight);

    m_button = new QPushButton(this);
    ModernButtonStyle::apply(m_button, ModernButtonStyle::Style::secondary);
    auto* inner = new QHBoxLayout(m_button);
    inner->setContentsMargins(10, 0, 10, 0);
    inner->setSpacing(4);
    m_spinner = new SmallSpinner(m_button, 12.0 / 32.0);
    m_spinner->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_buttonLabel = AppTheme::label(QString(), AppTheme::font(12, QFont::Medium), AppTheme::primaryLabel(), m_button);
    m_buttonLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    inner->addStretch(1);
    inner->addWidget(m_spinner);
    inner->addWidget(m_buttonLabel);
    inner->addStretch(1);
    column->addWidget(m_button, 0, Qt::AlignRight);

    connect(m_button, &QPushButton::clicked, this, [this] {
        // The import starts in a later pass, after the button shows that it is busy.
        m_isImporting = true;
        refresh();
        QTimer::singleShot(0, this, [this] {
            if (m_onImport)
                m_onImport();
        });
    });
    NotificationCenter::defaultCenter().addObserver(QStringLiteral("marketImportDone"), this, [this](const Notification& n) {
        const auto it = n.userInfo.constFind(QStringLiteral("id"));
        if (it == n.userInfo.constEnd())
            return;
        const int type = it->typeId();
        if (type != QMetaType::Int && type != QMetaType::LongLong && type != QMetaType::UInt && type != QMetaType::ULongLong)
            return;
        if (it->toLongLong() != m_id)
            return;
        m_isImporting = false;
        m_justImported = true;
        refresh();
    });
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

void MarketImportButton::refresh()
{
    const bool mark = showsImportedMark();
    m_mark->setVisible(mark);
    m_button->setVisible(!mark);
    m_button->setEnabled(!m_isImporting);
    m_spinner->setVisible(m_isImporting);
    m_buttonLabel->setText(m_isImporting ? QStringLiteral("Importing…") : QStringLiteral("Import"));
    const QSize label = m_buttonLabel->sizeHint();
    m_button->setFixedSize(label.width() + (m_isImporting ? m_spinner->sizeHint().width() + 4 : 0) + 28,
                           std::max(label.height() + 12, 26));
}
