#pragma once
// On Linux: a Qt widget with the app's own painted switch (ToggleSwitch).
#include <QWidget>

class QLabel;
class ToggleSwitch;

// A settings row: a title over a dimmer subtitle (two lines at most) and a switch on the right.
// `isOn` is the owner's value: the row shows it and reports the user's changes through toggled().
class AppleSettingsToggleRow : public QWidget {
    Q_OBJECT
public:
    AppleSettingsToggleRow(const QString& title, const QString& subtitle, bool isOn, QWidget* parent = nullptr);

    bool isOn() const;
    void setOn(bool on);
    ToggleSwitch* toggle() const { return m_switch; }
    QLabel* subtitleLabel() const { return m_subtitle; }

Q_SIGNALS:
    void toggled(bool on);

private:
    QLabel* m_subtitle;
    ToggleSwitch* m_switch;
};
