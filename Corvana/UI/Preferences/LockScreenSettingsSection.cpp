/*
 * Adds the lock screen and screensaver switch with a three-step setup guide, or leaves the section
 * hidden and empty when the lock screen companion is unavailable. The switch starts from
 * SettingsStore. Toggling stores the new value, then either syncs the video deployment to the lock
 * screen or tears the lock screen wallpaper down. The guide is visible only while the switch is
 * on, and it ends with a button that opens the wallpaper settings through ActionReason.
 */
#include "LockScreenSettingsSection.h"

#include "Media/VideoProcessing/VideoWallpaperManager.h"
#include "Services/LockScreenWallpaperService.h"
#include "UI/Components/ActionReason.h"
#include "UI/Components/AppleSettingsButtonStyle.h"
#include "UI/Components/AppleSettingsGroup.h"
#include "UI/Components/AppleSettingsToggleRow.h"
#include "UI/Components/SymbolIcon.h"
#include "UI/Components/Theme.h"
#include "Utilities/LockScreenWallpaperSupport.h"
#include "Utilities/SettingsStore.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

LockScreenSettingsSection::LockScreenSettingsSection(QWidget* parent)
    : QWidget(parent), m_useLockScreen(SettingsStore::useLockScreen())
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    if (!VideoWallpaperManager::lockScreenCompanionAvailable()) {
        setVisible(false); // no companion: the section is absent
        return;
    }
    auto* content = new QWidget;
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(16); // 12 pt
    m_row = new AppleSettingsToggleRow(
        QStringLiteral("Use Lock Screen & Screensaver"),
        QStringLiteral("Syncs the underlying video to the desktop settings (widgets and effects stay on the desktop). "
                       "Quitting the app leaves your lock screen scene in place."),
        m_useLockScreen, content);
    stack->addWidget(m_row);
    m_guide = makeSetupGuide();
    // Follows the stored switch state at build time; handleToggle keeps it in step afterwards.
    m_guide->setVisible(m_useLockScreen);
    stack->addWidget(m_guide);
    connect(m_row, &AppleSettingsToggleRow::toggled, this, &LockScreenSettingsSection::handleToggle);
    outer->addWidget(new AppleSettingsGroup(QStringLiteral("Lock Screen & Screensaver"), QStringLiteral("lock.display"), content, this));
}

void LockScreenSettingsSection::handleToggle(bool on)
{
    // A repeated value does nothing: no store write, no sync and no teardown.
    if (on == m_useLockScreen)
        return;
    m_useLockScreen = on;
    m_guide->setVisible(on);
    // Stored first, so the engine's own check sees the new value.
    (void)SettingsStore::setValue(SettingsStore::Keys::useLockScreen, on);
    // On: syncs the lock screen deployment through the video wallpaper manager. Off: tears the
    // lock screen wallpaper down and ignores the result.
    if (on)
        VideoWallpaperManager::shared().syncLockScreenDeployment();
    else
        (void)LockScreenWallpaperService::shared().teardown();
}

QWidget* LockScreenSettingsSection::makeSetupGuide()
{
    // Built without a parent; it gets one when added to the section's layout.
    auto* guide = new QWidget;
    auto* column = new QVBoxLayout(guide);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(13); // 10 pt

    auto* divider = new QFrame(guide);
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    // The palette colour with autofill draws the rule as a filled one-pixel band.
    QPalette pal = divider->palette();
    pal.setColor(QPalette::Window, AppTheme::white(0.1));
    divider->setPalette(pal);
    column->addWidget(divider);
    column->addWidget(AppTheme::label(QStringLiteral("Setup"), AppTheme::font(12, QFont::DemiBold), AppTheme::white(0.7), guide));

    auto* steps = new QVBoxLayout;
    steps->setSpacing(8); // 6 pt
    const QString texts[] = {
        QStringLiteral("Enable this toggle (plain video wallpapers sync to Lock Screen automatically)"),
        QStringLiteral("Open desktop settings → Wallpaper"),
        QStringLiteral("Choose a Corvana scene for Lock Screen and Screen Saver"),
    };
    // The count of 3 must match the number of texts above.
    for (int i = 0; i < 3; ++i) {
        auto* row = new QHBoxLayout;
        row->setSpacing(11); // 8 pt
        QFont numberFont = AppTheme::font(11, QFont::DemiBold);
        auto* number = AppTheme::label(QString::number(i + 1) + QLatin1Char('.'), numberFont, AppTheme::accent(), guide,
                                       Qt::AlignRight | Qt::AlignTop);
        // A fixed width keeps the step texts aligned whatever width the number takes.
        number->setFixedWidth(21); // 16 pt
        auto* text = AppTheme::label(texts[i], AppTheme::font(11), AppTheme::white(0.55), guide, Qt::AlignLeft | Qt::AlignTop);
        // Long steps wrap instead of widening the panel.
        text->setWordWrap(true);
        row->addWidget(number, 0, Qt::AlignTop);
        row->addWidget(text, 1);
        steps->addLayout(row);
    }
    column->addLayout(steps);

    auto* open = new QPushButton(SymbolIcon::icon(QStringLiteral("gear")), QStringLiteral("Open Wallpaper Settings"), guide);
    AppleSettingsButtonStyle::apply(open, true);
    open->setCursor(Qt::PointingHandCursor);
    QLabel* note = ActionReason::makeNote(guide);
    // ActionReason is handed the button, the note label placed under it, and a lambda that opens
    // the wallpaper settings.
    ActionReason::onClick(open, note, [] { return LockScreenWallpaperSupport::openWallpaperSettings(); });
    // The button is disabled when the wallpaper settings cannot be opened.
    ActionReason::disableWhen(open, LockScreenWallpaperSupport::wallpaperSettingsUnavailable());
    column->addWidget(open, 0, Qt::AlignLeft);
    column->addWidget(note);
    return guide;
}
