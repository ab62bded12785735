#pragma once
#include <QWidget>

// A small dark capsule with a symbol and a short text (a wallpaper's resolution over a grid image).
class GridBadge : public QWidget {
    Q_OBJECT
public:
    GridBadge(const QString& text, const QString& icon, QWidget* parent = nullptr);

    QString text() const { return m_text; }
    QString icon() const { return m_icon; }
    static QColor fillColor();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString m_text;
    QString m_icon;
};
