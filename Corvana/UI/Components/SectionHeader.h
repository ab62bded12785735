#pragma once
#include <QWidget>

// The head of a row of cards: a symbol chosen from the title, the title and a subtitle.
class SectionHeader : public QWidget {
    Q_OBJECT
public:
    SectionHeader(const QString& title, const QString& subtitle, QWidget* parent = nullptr);

    // The first of "Marketplace", "Static", "Recent", "Featured", "Video" that the title holds
    // (letter case counts) gives "cart", "photo", "clock", "star.fill", "play.rectangle.fill";
    // else "sparkles".
    static QString iconName(const QString& title);

    QString title() const { return m_title; }
    QString subtitle() const { return m_subtitle; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString m_title;
    QString m_subtitle;
};
