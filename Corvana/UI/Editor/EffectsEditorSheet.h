#pragma once
#include "Models/LayerEffect.h"

#include <QDialog>
#include <QUuid>
#include <memory>
#include <optional>

class QLabel;
class QListWidget;
class QSlider;
class QStackedWidget;
class QToolButton;
class WallpaperEditorViewModel;

// One named number with its slider: the name above left, "%.2f" above right, a continuous
// slider over the range below.
class ParameterSlider : public QWidget {
    Q_OBJECT
public:
    ParameterSlider(const QString& label, double value, ClosedRange range, std::function<void(double)> onChange,
                    QWidget* parent = nullptr);
    void setValue(double value);
    QString valueText() const;
    QString labelText() const;
    QSlider* slider() const { return m_slider; }

private:
    double valueAt(int position) const;
    ClosedRange m_range;
    std::function<void(double)> m_onChange;
    QLabel* m_label;
    QLabel* m_value;
    QSlider* m_slider;
};

// The selected effect's parameters: one slider per name of the type's defaults, in ascending
// name order, and "Reset to Defaults".
class EffectParametersView : public QWidget {
    Q_OBJECT
public:
    EffectParametersView(std::shared_ptr<WallpaperEditorViewModel> model, QUuid layerId, QUuid effectId,
                         QWidget* parent = nullptr);
    QList<ParameterSlider*> sliders() const { return m_sliders; }
    QUuid effectId() const { return m_effectId; }
    void resetToDefaults();
    // Shows the stored values again (a slider being dragged keeps its place).
    void refresh();
    // Label of a parameter name: each word capitalised ("radius" → "Radius").
    static QString label(const QString& name);

private:
    void write(const std::function<void(LayerEffect&)>& edit);
    std::shared_ptr<WallpaperEditorViewModel> m_model;
    QUuid m_layerId;
    QUuid m_effectId;
    QList<ParameterSlider*> m_sliders;
};

// The effect stack of one layer: list with on/off boxes, reorder by drag, delete, "Add Effect"
// with the 22 types, and the selected effect's parameters. Window-modal; every change is written
// to the layer at once; "Done" closes it.
class EffectsEditorSheet : public QDialog {
    Q_OBJECT
public:
    EffectsEditorSheet(std::shared_ptr<WallpaperEditorViewModel> model, QUuid layerId, QWidget* parent);

    // Opens a new sheet for the layer over `window`, with no effect selected, closing any sheet
    // still open there: one at a time. The sheet deletes itself when closed.
    static EffectsEditorSheet* present(std::shared_ptr<WallpaperEditorViewModel> model, QUuid layerId, QWidget* window);

    void addEffect(LayerEffect::EffectType type);
    void removeSelectedEffect();
    std::optional<QUuid> selectedEffectId() const { return m_selected; }
    void setSelectedEffectId(const std::optional<QUuid>& id);
    QListWidget* list() const { return m_list; }
    QToolButton* trashButton() const { return m_trash; }
    EffectParametersView* parametersView() const;
    QString placeholderText() const;

private:
    QList<LayerEffect> effects() const;
    void writeEffects(const QList<LayerEffect>& effects);
    void rebuildList();
    void rebuildParameters();
    void listReordered();
    void scheduleRefresh();

    std::shared_ptr<WallpaperEditorViewModel> m_model;
    QUuid m_layerId;
    std::optional<QUuid> m_selected;
    QLabel* m_title;
    QListWidget* m_list;
    QToolButton* m_trash;
    QWidget* m_right;
    QLabel* m_placeholder;
    EffectParametersView* m_parameters = nullptr;
    bool m_syncing = false;
    bool m_refreshPending = false;
};
