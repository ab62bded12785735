#pragma once
#include <QWidget>

class QVariantAnimation;

// An open ring that turns once every 0.8 s while it is on screen. 24 x 24 points, scalable.
class SmallSpinner : public QWidget {
    Q_OBJECT
public:
    explicit SmallSpinner(QWidget* parent = nullptr, double scale = 1.0);

    bool isAnimating() const;
    double angle() const { return m_angle; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    QVariantAnimation* m_animation;
    double m_scale;
    double m_angle = 0;
};
