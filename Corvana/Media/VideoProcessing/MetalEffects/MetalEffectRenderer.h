#pragma once
// On Linux: OpenGL compute and draw passes through Platform/GL, with a processor fallback.
#include "Media/VideoProcessing/MetalEffects/Particle.h"
#include "Media/VideoProcessing/MetalEffects/ParticleUniforms.h"
#include "Models/ParticleConfig.h"
#include "Platform/GL/GLEffectView.h"

#include <QPointF>
#include <QSizeF>
#include <memory>
#include <optional>
#include <vector>

class GLBuffer;
class GLComputePipeline;
class GLDevice;
class GLRenderPipeline;

// Draws one rain or snow effect into its view on every frame: moves up to 4000 particles (on the
// graphics processor where the context can, else on the processor by the same rules) and draws
// each as one quad with premultiplied blending over the transparent frame.
class MetalEffectRenderer : public GLEffectView::Delegate {
public:
    MetalEffectRenderer();
    ~MetalEffectRenderer() override;

    // None draws nothing. Read on every frame; changing it never reseeds.
    std::optional<ParticleConfig> config;
    // The pointer in drawable pixels (top-left origin), none when it is outside the view.
    std::optional<QPointF> cursorPositionPixels;

    void drawInView(GLEffectView& view) override;
    void releaseGraphics() override;

    // The uniforms of a frame drawn at `now` (seconds of a monotonic clock); advances the clock
    // state (lastFrameTime, elapsedTime).
    ParticleUniforms makeUniforms(QSizeF viewportSize, double now);

    // Read-only state, for the owning view and for checks.
    bool simulatesOnGPU() const { return m_simulateOnGPU; }
    bool hasParticleBuffer() const { return m_particleBuffer != nullptr; }
    bool didBuildParticlePipelines() const { return m_didBuildParticlePipelines; }
    QSizeF seededViewportSize() const { return m_seededViewportSize; }
    float elapsedTime() const { return m_elapsedTime; }
    // The particles as the last frame left them (reads graphics memory back).
    std::vector<Particle> particles() const;

private:
    void buildPipelineIfNeeded();
    void buildParticlePipelinesIfNeeded();
    void seedParticlesIfNeeded(QSizeF viewportSize);
    void encodeParticleSimulation(const ParticleUniforms& uniforms);

    GLDevice* m_device = nullptr;
    std::shared_ptr<GLRenderPipeline> m_pipelineState;
    bool m_didBuildPipeline = false;
    std::shared_ptr<GLComputePipeline> m_simulatePipelineState;
    std::shared_ptr<GLRenderPipeline> m_particlePipelineState;
    bool m_didBuildParticlePipelines = false;
    bool m_simulateOnGPU = false;
    std::unique_ptr<GLBuffer> m_particleBuffer;
    std::vector<Particle> m_cpuParticles; // the processor's copy when it runs the simulation
    QSizeF m_seededViewportSize{0, 0};
    double m_lastFrameTime = 0;
    float m_elapsedTime = 0;
};
