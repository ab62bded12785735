#pragma once
#include <QAbstractButton>
#include <QColor>
#include <QFont>

// The plain-style buttons of the Home screens: an optional symbol and a text on a capsule, a
// circle or a rounded rectangle, with an optional outline and soft shadow. Its look is set as
// one value and can change (selection, favourite, hover growth).
class HomeButton : public QAbstractButton {
    Q_OBJECT
public:
    enum class Shape { capsule, circle, roundedRect };
    struct Look {
        QString symbol;
        double symbolSize = 14;
        QFont font;
        QColor content = Qt::white;
        QColor symbolColor;  // the content colour when invalid
        QColor fill = Qt::transparent;
        QColor stroke = Qt::transparent;
        Shape shape = Shape::capsule;
        double cornerRadius = 8;
        int paddingH = 16;
        int paddingV = 8;
        int spacing = 8;
        double shadowRadius = 0;
        QColor shadowColor = QColor(0, 0, 0, 84);
        QPointF shadowOffset;
        double scale = 1.0;  // the content drawn grown or shrunk about its centre
    };
    HomeButton(const QString& text, const Look& look, QWidget* parent = nullptr);

    const Look& look() const { return m_look; }
    void setLook(const Look& look);
    QSize sizeHint() const override;

Q_SIGNALS:
    void hoverChanged(bool hovering);

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    Look m_look;
};
