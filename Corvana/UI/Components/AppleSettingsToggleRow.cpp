/*
 * Lays out a stretched text column beside a right-aligned switch. The switch's toggled signal is
 * forwarded as the row's own toggled. setOn updates the switch without emitting it, so only user
 * changes reach the owner.
 */
#include "AppleSettingsToggleRow.h"

#include "Theme.h"
#include "ToggleSwitch.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

AppleSettingsToggleRow::AppleSettingsToggleRow(const QString& title, const QString& subtitle, bool isOn, QWidget* parent)
    : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16); // 12 pt
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3); // 2 pt
    texts->addWidget(AppTheme::label(title, AppTheme::font(13, QFont::Medium), Qt::white, this));
    m_subtitle = AppTheme::label(subtitle, AppTheme::font(11), AppTheme::white(0.5), this);
    m_subtitle->setWordWrap(true);
    // Two lines at most: anything beyond the second line is cut.
    m_subtitle->setMaximumHeight(QFontMetrics(m_subtitle->font()).lineSpacing() * 2);
    m_subtitle->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    texts->addWidget(m_subtitle);
    row->addLayout(texts, 1);
    m_switch = new ToggleSwitch(this);
    m_switch->setChecked(isOn);
    m_switch->setAccessibleName(title);
    row->addWidget(m_switch, 0, Qt::AlignVCenter);
    // A signal-to-signal connection, so every switch toggle re-emits as the row's toggled.
    connect(m_switch, &ToggleSwitch::toggled, this, &AppleSettingsToggleRow::toggled);
}

bool AppleSettingsToggleRow::isOn() const { return m_switch->isChecked(); }

void AppleSettingsToggleRow::setOn(bool on)
{
    // Blocking the switch's signals keeps a programmatic update from coming back as a user change
    // through toggled.
    const QSignalBlocker block(m_switch);
    m_switch->setChecked(on);
}
