#pragma once
#include <QWidget>

class QLabel;
class LinearProgressBar;

// The card shown over the whole editor while a project renders: a spinner, "Rendering Wallpaper",
// an optional status line, a progress bar and the percentage. Display only.
class RenderingOverlay : public QWidget {
    Q_OBJECT
public:
    explicit RenderingOverlay(QWidget* parent = nullptr);

    void setProgress(double progress);
    void setMessage(const QString& message);
    double progress() const { return m_progress; }

    // "42%" for 0.424: the fraction times 100, truncated toward zero ("0%" when not a number).
    static QString percentText(double progress);

    QString messageText() const;
    bool isMessageVisible() const;
    QString shownPercent() const;

protected:
    void paintEvent(QPaintEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void followParent();

    double m_progress = 0;
    QWidget* m_card;
    QLabel* m_message;
    QLabel* m_percent;
    LinearProgressBar* m_bar;
};
