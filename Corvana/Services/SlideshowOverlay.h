#pragma once
#include <QPointer>
#include <QString>
#include <QWidget>

class QTimer;
class QVariantAnimation;

// The corner of the main screen's available area where the slideshow's label sits.
enum class OverlayPosition { topLeft, topRight, bottomLeft, bottomRight };
QString rawValue(OverlayPosition position);
QString displayLabel(OverlayPosition position);
// A stored raw value; anything else is bottom right.
OverlayPosition overlayPositionFrom(const QString& raw);

// The slideshow's file-name label: a photo symbol and the name in white on a dark rounded plate,
// at its ideal size (never cut). The settings show the same widget as their preview.
class SlideshowOverlayContent : public QWidget {
public:
    SlideshowOverlayContent(QString fileName, double fontSize, QWidget* parent = nullptr);
    void setContent(const QString& fileName, double fontSize);
    QString fileName() const { return m_fileName; }
    double fontSize() const { return m_fontSize; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString m_fileName;
    double m_fontSize;
};

// The floating label window: a tool window above everything on every workspace, outside the
// task bar, that never takes the focus or a click (clicks reach the window below). Fades in over
// 0.35 s to the configured opacity, holds for the configured duration and fades out over 0.5 s
// (the fades need a compositor). A fade-out of an earlier showing does nothing to a later one.
class SlideshowOverlayWindow : public QWidget {
    Q_OBJECT
public:
    explicit SlideshowOverlayWindow(QWidget* parent = nullptr);

    // Shows `fileName` with the stored font size, opacity, position and duration.
    void showLabel(const QString& fileName);
    // Re-places and refreshes a visible label (its opacity stays until the next showing).
    void updateAppearance();
    void fadeOut();
    // Ends everything at once (the slideshow stopped).
    void dismiss();

    SlideshowOverlayContent* content() const { return m_content; }
    int showings() const { return m_showings; }
    bool holdTimerActive() const;
    // Where the label goes for the stored position on the primary screen.
    QPoint placement() const;

    // The stored settings with their defaults (NaN, infinite, 0 or less: the default).
    static double fontSize();
    static double holdSeconds();
    static double opacity();
    static OverlayPosition position();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyNativeProperties();
    void place();

    SlideshowOverlayContent* m_content;
    QPointer<QTimer> m_hold;
    QPointer<QVariantAnimation> m_fade;
    int m_showings = 0;
    QString m_fileName;
    bool m_watchingExposure = false;
    bool m_inputShapeToRenew = false;
};
