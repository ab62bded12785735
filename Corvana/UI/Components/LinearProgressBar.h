#pragma once
#include <QWidget>

// A thin capsule progress bar: a dark track and an accent fill of the completed fraction.
class LinearProgressBar : public QWidget {
    Q_OBJECT
public:
    explicit LinearProgressBar(double value = 0, int height = 6, QWidget* parent = nullptr);

    double value() const { return m_value; }
    void setValue(double value);
    // The fill's width for a bar `width` wide: the fraction clamped to 0…1 (not a number: 0).
    static double fillWidth(double value, double width);

    QSize sizeHint() const override { return {200, m_height}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double m_value;
    int m_height;
};
