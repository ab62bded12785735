#pragma once
#include <QAbstractButton>
#include <QColor>

// A plain button drawn as a symbol centred on a filled circle: the popover's pause/resume, stop
// and expand buttons.
class CircleSymbolButton : public QAbstractButton {
    Q_OBJECT
public:
    struct Look {
        QString symbol;
        double symbolSize = 10;
        int frame = 24;
        QColor symbolColor = Qt::white;
        QColor circleColor;
    };
    explicit CircleSymbolButton(Look look, QWidget* parent = nullptr);

    const QString& symbol() const { return m_look.symbol; }
    void setSymbol(const QString& symbol);

    QSize sizeHint() const override { return QSize(m_look.frame, m_look.frame); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Look m_look;
};
