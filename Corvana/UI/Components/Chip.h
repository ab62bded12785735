#pragma once
#include <QWidget>

// A small tag label: the text in 10 pt medium, secondary colour, on a faint capsule.
class Chip : public QWidget {
    Q_OBJECT
public:
    explicit Chip(const QString& text, QWidget* parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString& text);

    static QColor fillColor();
    static QColor textColor();
    // Padding around the text: 6 points left and right, 3 above and below.
    static constexpr int horizontalPadding = 6;
    static constexpr int verticalPadding = 3;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString m_text;
};
