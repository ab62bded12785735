#pragma once
#include <QImage>
#include <QWidget>

// A still picture scaled to fit (up or down) and centred, on nothing: the bottom of the previews.
class PosterView : public QWidget {
    Q_OBJECT
public:
    explicit PosterView(QWidget* parent = nullptr);
    void setImage(const QImage& image);
    const QImage& image() const { return m_image; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QImage m_image;
};
