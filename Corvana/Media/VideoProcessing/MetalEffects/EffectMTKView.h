#pragma once
// On Linux: a plain QWidget that hosts one OpenGL particle view (EffectMetalView) in the editor.
#include "Models/ParticleConfig.h"

#include <QWidget>
#include <optional>

class EffectMetalView;

// The editor canvas's view of one particle layer: an EffectMetalView filling the space the
// canvas gives it, showing the configuration it was last given.
class EffectMTKView : public QWidget {
    Q_OBJECT
public:
    explicit EffectMTKView(std::optional<ParticleConfig> config = std::nullopt, QWidget* parent = nullptr);

    // Takes effect from the next frame; nothing is reseeded and the frames keep their rhythm.
    void setConfig(std::optional<ParticleConfig> config);
    const std::optional<ParticleConfig>& config() const { return m_config; }
    EffectMetalView* effectView() const { return m_view; }

private:
    std::optional<ParticleConfig> m_config;
    EffectMetalView* m_view = nullptr;
};
