#pragma once
#include "Models/EditorLayer.h"

#include <QHash>
#include <QUuid>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class LayerRowView;
class QMenu;
class QVBoxLayout;
class WallpaperEditorViewModel;

// The layers panel: header with the add menu, and one row per layer, topmost first. Every edit
// goes through binding() or the project's layer operations on the view-model.
class LayersPanelView : public QWidget {
    Q_OBJECT
public:
    explicit LayersPanelView(std::shared_ptr<WallpaperEditorViewModel> model, QWidget* parent = nullptr);

    // "Import Image/Video" runs this; without it the entry does nothing.
    void setOnAddLayer(std::function<void()> action) { m_onAddLayer = std::move(action); }

    // The layer a row edits: the first with the id, else a "Particles" snow layer that is never
    // added. Writing replaces the first layer with the id, or does nothing.
    EditorLayer binding(const QUuid& id) const;
    void setBinding(const QUuid& id, const EditorLayer& layer);

    // The add menu's entries.
    void importMedia();
    void addRainLayer();
    void addSnowLayer();
    void addWebLayer();
    QMenu* addMenu() const { return m_addMenu; }

    // Rows in list order (topmost layer first).
    QList<LayerRowView*> rows() const;
    LayerRowView* row(const QUuid& layerId) const;

    // The drag in progress from one of the rows, and the row index it is over.
    std::optional<QUuid> draggedLayerId;
    std::optional<qsizetype> dropTargetIndex;
    void setDropTargetIndex(const std::optional<qsizetype>& index);

    static EditorLayer newParticleLayer(EffectKind kind, const QString& name);
    static QString newWebLayerHTML();

    const std::shared_ptr<WallpaperEditorViewModel>& model() const { return m_model; }

private:
    void syncRows();

    std::shared_ptr<WallpaperEditorViewModel> m_model;
    std::function<void()> m_onAddLayer;
    QMenu* m_addMenu = nullptr;
    QWidget* m_list = nullptr;
    QVBoxLayout* m_rowsLayout = nullptr;
    QHash<QUuid, LayerRowView*> m_rows;
    QList<QUuid> m_order;
};

// The drop target behind one row: accepts only a drag started from a row of the same panel (the
// dragged text is never read) and moves that layer directly beneath the row's own layer.
class LayerDropDelegate {
public:
    LayerDropDelegate(qsizetype targetIndex, LayersPanelView* panel) : m_targetIndex(targetIndex), m_panel(panel) {}

    bool validateDrop() const;
    void dropEntered();
    void dropExited();
    bool performDrop();

private:
    qsizetype m_targetIndex;
    LayersPanelView* m_panel;
};
