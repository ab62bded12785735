#pragma once
#include <QWidget>

class AppleSettingsToggleRow;

// The "Lock Screen & Screensaver" group of the settings: the switch of the lock-screen option and,
// while it is on, a short setup guide. Switching on stores the option and has the engine hand its
// current video to the lock-screen companion; switching off stores it and removes the companion's
// library. Without the companion installed (its container folder) the section shows nothing.
class LockScreenSettingsSection : public QWidget {
    Q_OBJECT
public:
    explicit LockScreenSettingsSection(QWidget* parent = nullptr);

    bool useLockScreen() const { return m_useLockScreen; }
    // The switch row and the guide; null without the companion.
    AppleSettingsToggleRow* toggleRow() const { return m_row; }
    QWidget* setupGuide() const { return m_guide; }

private:
    void handleToggle(bool on);
    QWidget* makeSetupGuide();

    bool m_useLockScreen = false;
    AppleSettingsToggleRow* m_row = nullptr;
    QWidget* m_guide = nullptr;
};
