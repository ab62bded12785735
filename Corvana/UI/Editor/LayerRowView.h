#pragma once
#include "UI/Editor/EffectsEditorSheet.h"

#include <QPointer>
#include <QUuid>
#include <QWidget>

class LayersPanelView;
class QComboBox;
class QLabel;
class QMenu;
class QPushButton;
class QSlider;

// One layer's row in the layers panel: expand chevron (selected row only), visibility eye, kind
// symbol, name, blend and "fx" badges; expanded, the blend picker, the opacity slider and the
// effects button. Dragging the row carries the layer id as plain text.
class LayerRowView : public QWidget {
    Q_OBJECT
public:
    LayerRowView(LayersPanelView* panel, QUuid layerId, QWidget* parent = nullptr);

    QUuid layerId() const { return m_layerId; }
    bool isSelected() const;
    bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded);
    bool isHovered() const { return m_hovered; }

    // What the row shows (for tests and accessibility).
    QString nameText() const;
    QStringList badges() const;
    QString eyeSymbol() const;
    QString opacityText() const;
    QString effectsButtonText() const;
    QComboBox* blendPicker() const { return m_blend; }
    QSlider* opacitySlider() const { return m_opacity; }

    // Actions of the row and its menu.
    void select();
    void toggleVisibility();
    void duplicate();
    void remove();
    void showEffects();
    QMenu* contextMenu();
    EffectsEditorSheet* effectsSheet() const { return m_effects; }

    // Re-reads the layer and the selection.
    void refresh();

    // Hit areas of the main row.
    QRect chevronRect() const;
    QRect eyeRect() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void contextMenuEvent(QContextMenuEvent*) override;
    void dragEnterEvent(QDragEnterEvent*) override;
    void dragMoveEvent(QDragMoveEvent*) override;
    void dragLeaveEvent(QDragLeaveEvent*) override;
    void dropEvent(QDropEvent*) override;

private:
    static constexpr int mainHeight = 38;
    void buildExpandedControls();
    void startDrag();
    qsizetype targetIndex() const;

    LayersPanelView* m_panel;
    QUuid m_layerId;
    bool m_hovered = false;
    bool m_expanded = false;
    bool m_wasSelected = false;
    QPoint m_pressPos;
    bool m_pressed = false;
    QWidget* m_controls = nullptr;
    QComboBox* m_blend = nullptr;
    QSlider* m_opacity = nullptr;
    QLabel* m_opacityLabel = nullptr;
    QPushButton* m_effectsButton = nullptr;
    QPointer<EffectsEditorSheet> m_effects;
};
