#pragma once
#include <QAbstractButton>

// A button of the detail pane's action row: a symbol over a short caption on a rounded tile,
// blue for the primary action; it grows a little and brightens while hovered.
class CompactActionButton : public QAbstractButton {
    Q_OBJECT
public:
    enum class Style { primary, secondary };
    CompactActionButton(const QString& icon, const QString& label, const QColor& color, Style style, QWidget* parent = nullptr);

    void setIcon(const QString& icon);
    void setLabel(const QString& label);
    void setColor(const QColor& color);
    QString iconName() const { return m_icon; }
    QString label() const { return text(); }
    bool isHovering() const { return m_hovering; }
    QSize sizeHint() const override { return {64, 52}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    QString m_icon;
    QColor m_color;
    Style m_style;
    bool m_hovering = false;
};
