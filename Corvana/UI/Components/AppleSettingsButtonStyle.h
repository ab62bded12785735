#pragma once
// On Linux: a QProxyStyle for Qt buttons.
#include <QProxyStyle>

class QAbstractButton;

// The settings screens' button look: 12 pt medium text on an accent (primary) or faint white
// (secondary) rounded rectangle; the whole button is drawn at 70 % while pressed.
class AppleSettingsButtonStyle : public QProxyStyle {
    Q_OBJECT
public:
    explicit AppleSettingsButtonStyle(bool isPrimary, QObject* owner = nullptr);
    static void apply(QAbstractButton* button, bool isPrimary);

    bool isPrimary() const { return m_primary; }
    QColor fillColor() const;
    QColor textColor() const;
    static double opacity(bool pressed) { return pressed ? 0.7 : 1.0; }

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override;

private:
    bool m_primary;
};
