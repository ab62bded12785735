#pragma once
#include <QWidget>

// A dark capsule with a symbol and a short message, sized by its content.
class ToastView : public QWidget {
    Q_OBJECT
public:
    ToastView(const QString& title, const QString& systemImage, QWidget* parent = nullptr);

    QString title() const { return m_title; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString m_title;
    QString m_systemImage;
};
