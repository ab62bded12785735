/*
 * Builds the search row and wires it up. Typing in either field is re-emitted as queryEdited or
 * tagInputEdited. Return in either field and the Search button all call onSearch, and Clear calls
 * onClear. textEdited fires only for user edits, so setTexts can change the fields without echoing
 * these signals.
 */
#include "MarketplaceToolbar.h"

#include "UI/Components/ModernButtonStyle.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>

MarketplaceToolbar::MarketplaceToolbar(std::function<void()> onSearch, std::function<void()> onClear, QWidget* parent)
    : QWidget(parent), m_query(new QLineEdit(this)), m_tags(new QLineEdit(this)),
      m_search(new QPushButton(QStringLiteral("Search"), this)), m_clear(new QPushButton(QStringLiteral("Clear"), this))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    m_query->setPlaceholderText(QStringLiteral("Search title or description"));
    m_tags->setPlaceholderText(QStringLiteral("Tags (comma separated)"));
    // Both fields share the spare width equally through stretch 1, while the buttons keep their
    // own size.
    for (QLineEdit* field : {m_query, m_tags}) {
        field->setClearButtonEnabled(false);
        row->addWidget(field, 1);
    }
    ModernButtonStyle::apply(m_search, ModernButtonStyle::Style::primary);
    ModernButtonStyle::apply(m_clear, ModernButtonStyle::Style::secondary);
    row->addWidget(m_search);
    row->addWidget(m_clear);

    connect(m_query, &QLineEdit::textEdited, this, &MarketplaceToolbar::queryEdited);
    connect(m_tags, &QLineEdit::textEdited, this, &MarketplaceToolbar::tagInputEdited);
    // The callbacks may be empty; each is checked before it is called.
    auto search = [onSearch] {
        if (onSearch)
            onSearch();
    };
    connect(m_query, &QLineEdit::returnPressed, this, search);
    connect(m_tags, &QLineEdit::returnPressed, this, search);
    connect(m_search, &QPushButton::clicked, this, search);
    connect(m_clear, &QPushButton::clicked, this, [onClear] {
        if (onClear)
            onClear();
    });
}

void MarketplaceToolbar::setTexts(const QString& query, const QString& tagInput)
{
    // Setting only on a change keeps the cursor and selection in place while the user is typing.
    if (m_query->text() != query)
        m_query->setText(query);
    if (m_tags->text() != tagInput)
        m_tags->setText(tagInput);
}
