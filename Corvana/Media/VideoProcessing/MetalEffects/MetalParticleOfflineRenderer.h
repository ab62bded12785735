#pragma once
// On Linux: a processor-only renderer; it needs no graphics device.
#include "Media/VideoProcessing/MetalEffects/Particle.h"
#include "Media/VideoProcessing/MetalEffects/ParticleUniforms.h"
#include "Models/ParticleConfig.h"
#include "Platform/Image/Raster.h"

#include <QImage>
#include <QList>
#include <QSizeF>
#include <memory>
#include <vector>

// The particle pass of the lock-screen bake: one rain or snow system per particle layer, seeded
// deterministically, advanced by a step the caller gives, drawn layer after layer over a frame.
// It follows the live renderer's rules (the shared ParticleSimulation step, the same quads,
// shading and premultiplied source-over blending), drawn on the processor so that the same
// project gives the same frames on every machine, with or without a graphics device.
class MetalParticleOfflineRenderer {
public:
    struct LayerState {
        ParticleConfig config;
        std::shared_ptr<std::vector<Particle>> buffer;  // 4000 particles; none until seeded
        QSizeF seededViewportSize{0, 0};
    };

    MetalParticleOfflineRenderer() = default;

    // One layer per config, in that order, replacing earlier ones; seeds them all for the size.
    void configure(const QList<ParticleConfig>& particleConfigs, const QSizeF& viewportSize);
    // Gives layer `index` new settings from its next step; its particles stay where they are.
    void setLayerConfig(qsizetype index, const ParticleConfig& config);
    // Seeds every layer for the size and restarts time; nothing when a side is not above 0.
    void seedAllLayers(const QSizeF& viewportSize);
    // Advances every layer by `deltaTime` (unclamped) and draws them over the frame, in order.
    // A frame more than 1 pixel off the seeded size reseeds first. When no layer has particles,
    // the frame is left as it is and time does not advance.
    void compositeParticles(Raster& frame, float deltaTime);
    // The same over an 8-bit frame (QImage::Format_RGB32 or Format_ARGB32_Premultiplied, y down),
    // as the live desktop draws under a software renderer.
    void compositeParticles(QImage& frame, float deltaTime);

    const QList<LayerState>& layers() const { return m_layers; }
    float elapsedTime = 0;

    // The uniforms of one layer for the next frame of this size.
    ParticleUniforms uniforms(const ParticleConfig& config, float width, float height, float deltaTime) const;
    // The deterministic seed value h(v) = fract(sin(v × 12989) × 43758.547), in 32-bit floats.
    static float seedHash(float v);
    // Particle k of layer i for a drawable of this size.
    static Particle seededParticle(int layerIndex, int particleIndex, float width, float height);
    // Draws the first particleCount particles over a frame (y up), as the particle shaders do.
    static void drawParticles(Raster& frame, const std::vector<Particle>& particles, const ParticleUniforms& uniforms);
    static void drawParticles(QImage& frame, const std::vector<Particle>& particles, const ParticleUniforms& uniforms);

private:
    // Reseeds for a new size, advances every layer with particles and lists them with their
    // uniforms; false (and time stands) when none has particles.
    bool stepLayers(float width, float height, float deltaTime,
                    QList<std::pair<ParticleUniforms, const std::vector<Particle>*>>& drawn);
    // compositeParticles for either kind of frame.
    template <typename Frame>
    void compositeOver(Frame& frame, float deltaTime);

    QList<LayerState> m_layers;
};
