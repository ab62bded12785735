#pragma once
#include <QColor>
#include <QProxyStyle>

class QAbstractButton;

// The look of prominent action buttons, applied to any push button as its style: a filled
// primary or a quieter secondary variant, an outline that strengthens on hover, a shadow while
// hovered and a slight shrink while pressed. The button keeps its own text, icon and action.
class ModernButtonStyle : public QProxyStyle {
    Q_OBJECT
public:
    enum class Style { primary, secondary };

    explicit ModernButtonStyle(Style style, QObject* owner = nullptr);
    // Gives `button` this look (the style object is owned by the button).
    static void apply(QAbstractButton* button, Style style);

    Style style() const { return m_style; }

    struct Look {
        QColor fill;
        QColor outline;
        double outlineWidth;
        QColor text;
        QColor shadow;
        double shadowRadius;
        double shadowOffsetY;
        double scale;
    };
    static Look look(Style style, bool hovered, bool pressed);

    void polish(QWidget* widget) override;
    void unpolish(QWidget* widget) override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override;

private:
    Style m_style;
};
