#pragma once
#include "Models/ParticleConfig.h"
#include "UI/Editor/EffectsEditorSheet.h"

#include <QHash>
#include <QLocale>
#include <QPointer>
#include <QUuid>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class EditorLayer;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QSlider;
class QVBoxLayout;
class WallpaperEditorViewModel;

// A number field in the user's locale: shows the value, takes only finite numbers of the
// locale's format; anything else is refused and the shown value comes back.
class LocaleNumberField : public QWidget {
    Q_OBJECT
public:
    LocaleNumberField(std::function<void(double)> onCommit, QWidget* parent = nullptr);
    void setValue(double value);
    QLineEdit* edit() const { return m_edit; }
    // The number a text means in `locale`, or none.
    static std::optional<double> parse(const QString& text, const QLocale& locale);
    // How a value is shown in `locale`.
    static QString format(double value, const QLocale& locale);

private:
    void commit();
    QLineEdit* m_edit;
    std::function<void(double)> m_onCommit;
    double m_value = 0;
};

// The particle settings: kind, intensity, wind, gravity, size and reaction to the pointer.
class ParticleInspector : public QWidget {
    Q_OBJECT
public:
    ParticleInspector(std::function<ParticleConfig()> read, std::function<void(const ParticleConfig&)> write,
                      QWidget* parent = nullptr);
    void refresh();
    QSlider* slider(const QString& label) const;
    QString valueText(const QString& label) const;

private:
    std::function<ParticleConfig()> m_read;
    std::function<void(const ParticleConfig&)> m_write;
    QComboBox* m_kind;
    QCheckBox* m_cursor;
    struct Row {
        QString label;
        QSlider* slider;
        QLabel* value;
        double low, high;
        double ParticleConfig::*field;
    };
    QList<Row> m_rows;
};

// The selected layer's inspector: name, blend, opacity, transform, the effect summary with
// "Edit", the perfect loop of a video layer and the particle settings of a particle layer. Every
// control writes through the view-model at once.
class LayerInspectorView : public QWidget {
    Q_OBJECT
public:
    explicit LayerInspectorView(std::shared_ptr<WallpaperEditorViewModel> model, QWidget* parent = nullptr);

    QUuid layerId() const { return m_layerId; }
    QLineEdit* nameField() const { return m_name; }
    QComboBox* blendPicker() const { return m_blend; }
    QSlider* opacitySlider() const { return m_opacity; }
    QSlider* rotationSlider() const { return m_rotation; }
    LocaleNumberField* field(const QString& axis) const; // "X", "Y", "W", "H"
    QString opacityText() const;
    QString rotationText() const;
    QCheckBox* perfectLoopSwitch() const { return m_loopSwitch; }
    QSlider* crossfadeSlider() const { return m_crossfade; }
    QString crossfadeText() const;
    QWidget* perfectLoopBox() const { return m_loopBox; }
    ParticleInspector* particleInspector() const { return m_particles; }
    QStringList effectRows() const;
    EffectsEditorSheet* effectsSheet() const { return m_effects; }
    void showEffectsSheet();

    // The particle binding: the layer's configuration, or the default one for other kinds;
    // writing changes a particle layer only.
    ParticleConfig particleConfig() const;
    void setParticleConfig(const ParticleConfig& config);

    void refresh();

private:
    void editLayer(const std::function<void(EditorLayer&)>& edit);
    void rebuildEffectRows();

    std::shared_ptr<WallpaperEditorViewModel> m_model;
    QUuid m_layerId;
    QLabel* m_header = nullptr;
    QLineEdit* m_name = nullptr;
    QComboBox* m_blend = nullptr;
    QSlider* m_opacity = nullptr;
    QLabel* m_opacityLabel = nullptr;
    QSlider* m_rotation = nullptr;
    QLabel* m_rotationLabel = nullptr;
    QHash<QString, LocaleNumberField*> m_fields;
    QVBoxLayout* m_effectRows = nullptr;
    QWidget* m_loopBox = nullptr;
    QCheckBox* m_loopSwitch = nullptr;
    QWidget* m_loopDetails = nullptr;
    QSlider* m_crossfade = nullptr;
    QLabel* m_crossfadeLabel = nullptr;
    ParticleInspector* m_particles = nullptr;
    QPointer<EffectsEditorSheet> m_effects;
};
