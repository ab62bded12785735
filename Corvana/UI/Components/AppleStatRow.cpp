/*
 * Shows a dim title on the left and a bright medium value on the right. Only the value label is
 * kept, so setValue and value work through its text.
 */
#include "AppleStatRow.h"

#include "Theme.h"

#include <QHBoxLayout>
#include <QLabel>

AppleStatRow::AppleStatRow(const QString& title, const QString& value, QWidget* parent) : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    auto* titleLabel = new QLabel(title, this);
    titleLabel->setFont(AppTheme::font(13));
    QPalette dim = titleLabel->palette();
    dim.setColor(QPalette::WindowText, AppTheme::white(0.7));
    titleLabel->setPalette(dim);
    m_value = new QLabel(value, this);
    m_value->setFont(AppTheme::font(13, QFont::Medium));
    QPalette bright = m_value->palette();
    bright.setColor(QPalette::WindowText, Qt::white);
    m_value->setPalette(bright);
    row->addWidget(titleLabel);
    // The stretch pushes the value to the row's right edge.
    row->addStretch(1);
    row->addWidget(m_value);
}

void AppleStatRow::setValue(const QString& value) { m_value->setText(value); }
QString AppleStatRow::value() const { return m_value->text(); }
