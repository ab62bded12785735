#pragma once
#include <QSet>
#include <QUuid>
#include <QWidget>
#include <functional>

// A floating capsule with one button that pauses or resumes one video layer of the editor's
// preview. It only edits the editor's set of paused layer ids, handed in and back.
class LayerPlaybackControlBar : public QWidget {
    Q_OBJECT
public:
    using PausedSetGetter = std::function<QSet<QUuid>()>;
    using PausedSetSetter = std::function<void(const QSet<QUuid>&)>;

    LayerPlaybackControlBar(QUuid layerId, PausedSetGetter get, PausedSetSetter set, QWidget* parent = nullptr);

    bool isPaused() const;
    QString buttonTitle() const;   // "Play Layer" / "Pause Layer"
    QString buttonSymbol() const;  // "play.fill" / "pause.fill"
    QString buttonTooltip() const; // "Play this video layer" / "Pause this video layer"
    bool isHovered() const { return m_hovered; }

    // What the button does: the layer's id goes into the set when absent, out when present.
    void toggle();

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    bool event(QEvent* e) override;

private:
    QRectF buttonRect() const;

    QUuid m_layerId;
    PausedSetGetter m_get;
    PausedSetSetter m_set;
    bool m_hovered = false;
};
