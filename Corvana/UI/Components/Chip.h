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

    // The chip's font, its size for a text, and the chip drawn in a rectangle.
    static QFont chipFont();
    static QSize sizeFor(const QString& text, const QFontMetrics& metrics);
    static void paint(QPainter& painter, const QRectF& rect, const QString& text, const QFont& font);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString m_text;
};

// Chips in a row, `spacing` apart from the left, drawn by one widget: a row of many chips costs
// one widget instead of one each. Its accessible name lists the texts.
class ChipRow : public QWidget {
    Q_OBJECT
public:
    explicit ChipRow(const QStringList& texts, int spacing, QWidget* parent = nullptr);

    const QStringList& texts() const { return m_texts; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QStringList m_texts;
    int m_spacing;
};
