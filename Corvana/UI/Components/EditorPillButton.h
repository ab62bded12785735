#pragma once
#include <QAbstractButton>
#include <functional>

// The capsule buttons of the editor's toolbar. Primary wins over active; no hover effect.
class EditorPillButton : public QAbstractButton {
    Q_OBJECT
public:
    EditorPillButton(const QString& title, const QString& icon, bool isActive, bool isPrimary,
                     std::function<void()> action, QWidget* parent = nullptr);

    void setActive(bool active);
    // The symbol shown before the title (for buttons whose symbol follows their state).
    void setSymbol(const QString& icon);
    QString symbol() const { return m_icon; }
    bool isActive() const { return m_active; }
    bool isPrimary() const { return m_primary; }

    // Capsule fill (transparent when none) and label colour for the current flags.
    QColor fillColor() const;
    QColor labelColor() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString m_icon;
    bool m_active;
    bool m_primary;
};
