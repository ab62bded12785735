/*
 * Draws one particle effect per frame. drawInView builds its pipelines once and derives the
 * frame's uniforms from the config and a monotonic clock. It seeds a particle buffer for the
 * drawable size, advances the particles, and draws one instanced quad per particle. The particles
 * advance either through a compute dispatch on that buffer, or on the processor's copy in
 * m_cpuParticles, which is then written into the buffer. m_simulateOnGPU decides which of the two
 * holds the live particles. releaseGraphics clears the built flags, the buffer and the seeded
 * size, so the next draw builds and seeds again.
 */
#include "MetalEffectRenderer.h"

#include "Media/VideoProcessing/MetalEffects/MetalEffectsDevice.h"
#include "Media/VideoProcessing/MetalEffects/ParticleShaders.h"
#include "Media/VideoProcessing/MetalEffects/ParticleSimulation.h"
#include "Platform/GL/GLBuffer.h"
#include "Platform/GL/GLDevice.h"
#include "Platform/GL/GLPipelines.h"
#include "Utilities/AppLog.h"

#include <QRandomGenerator>
#include <chrono>
#include <cmath>

namespace {
// Seconds on the steady clock from an unspecified epoch; only the gaps between calls matter, since
// makeUniforms turns them into frame steps.
double mediaTime()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}
}

// The shared device may be null; drawInView then returns before computing uniforms, seeding or
// drawing anything.
MetalEffectRenderer::MetalEffectRenderer() : m_device(MetalEffectsDevice::shared().device()) {}

MetalEffectRenderer::~MetalEffectRenderer() = default;

void MetalEffectRenderer::releaseGraphics()
{
    // These objects belong to the context being released; m_cpuParticles is kept but is replaced
    // at the next seeding.
    m_particleBuffer.reset();
    m_pipelineState.reset();
    m_simulatePipelineState.reset();
    m_particlePipelineState.reset();
    // A later context builds everything again and starts the effect afresh.
    m_didBuildPipeline = false;
    m_didBuildParticlePipelines = false;
    m_seededViewportSize = QSizeF(0, 0);
}

ParticleUniforms MetalEffectRenderer::makeUniforms(QSizeF viewportSize, double now)
{
    ParticleUniforms u;
    // elapsedTime grows by the clamped step that frameStep returns, not by wall time, so u.time is
    // the sum of the steps actually simulated.
    u.deltaTime = ParticleSimulation::frameStep(m_lastFrameTime, now);
    m_lastFrameTime = now;
    m_elapsedTime += u.deltaTime;
    u.viewportSize[0] = float(viewportSize.width());
    u.viewportSize[1] = float(viewportSize.height());
    u.time = m_elapsedTime;
    // Without a config only the clock, viewport and a unit sizeScale are set; intensity, count and
    // kind keep ParticleUniforms' defaults.
    if (!config) {
        u.sizeScale = 1.f;
        return u;
    }
    u.intensity = ParticleSimulation::clampedIntensity(config->intensity);
    u.particleCount = ParticleSimulation::particleCount(config->intensity);
    u.windX = float(config->windX);
    u.gravity = float(config->gravity);
    u.sizeScale = float(config->sizeScale);
    u.kind = config->kind == EffectKind::snow ? 1u : 0u;
    // The position is passed whenever it is known, but only cursorEnabled below lets it push
    // particles.
    if (cursorPositionPixels) {
        u.cursorPos[0] = float(cursorPositionPixels->x());
        u.cursorPos[1] = float(cursorPositionPixels->y());
    }
    if (config->cursorInteractive && cursorPositionPixels) {
        u.cursorEnabled = 1;
        u.cursorRadius = ParticleSimulation::cursorRadius(u.viewportSize[1]);
        // Strength scales with the radius, which comes from the viewport height: a radius of 100
        // px would give a strength of 700.
        u.cursorStrength = 7.f * u.cursorRadius;
    }
    return u;
}

void MetalEffectRenderer::drawInView(GLEffectView& view)
{
    buildPipelineIfNeeded();
    if (!m_device)
        return;
    const QSize drawable = view.drawableSize();
    const QSizeF viewport(drawable.width(), drawable.height());
    // The clock advances even on frames that then draw nothing, so elapsed time keeps running
    // while the count is zero.
    const ParticleUniforms uniforms = makeUniforms(viewport, mediaTime());
    if (uniforms.particleCount == 0)
        return;
    // This has to come before seeding, because seeding reads m_simulateOnGPU to decide whether to
    // keep a processor copy.
    buildParticlePipelinesIfNeeded();
    seedParticlesIfNeeded(viewport);
    encodeParticleSimulation(uniforms);
    // Six vertices per instance make each particle's quad; if the render pipeline failed to build,
    // nothing is drawn.
    if (m_particlePipelineState && m_particleBuffer)
        m_particlePipelineState->drawInstanced(*m_particleBuffer, &uniforms, sizeof uniforms, 6, int(uniforms.particleCount));
}

void MetalEffectRenderer::buildPipelineIfNeeded()
{
    if (m_didBuildPipeline || !m_device)
        return;
    // The flag is set before any step can fail, so a failure is logged once and not retried on
    // every frame.
    m_didBuildPipeline = true;
    ParticleShaders::registerInDefaultLibrary();
    const GLShaderLibrary& library = GLShaderLibrary::defaultLibrary();
    const auto vertex = library.function(QStringLiteral("effectPassthroughVertex"));
    const auto fragment = library.function(QStringLiteral("effectPassthroughFragment"));
    if (!vertex || !fragment) {
        AppLog::metal.error("Effects.metal passthrough functions not found in default library");
        return;
    }
    auto pipeline = GLRenderPipeline::make(*vertex, *fragment, false);
    if (!pipeline) {
        AppLog::metal.error("Failed to build effect pipeline state: %s", pipeline.error().description);
        return;
    }
    m_pipelineState = *pipeline;
}

void MetalEffectRenderer::buildParticlePipelinesIfNeeded()
{
    if (m_didBuildParticlePipelines || !m_device)
        return;
    m_didBuildParticlePipelines = true;
    ParticleShaders::registerInDefaultLibrary();
    const GLShaderLibrary& library = GLShaderLibrary::defaultLibrary();
    const auto simulate = library.function(QStringLiteral("particleSimulate"));
    const auto vertex = library.function(QStringLiteral("particleVertex"));
    const auto fragment = library.function(QStringLiteral("particleFragment"));
    if (!simulate || !vertex || !fragment) {
        AppLog::metal.error("Effects.metal particle functions not found in default library");
        return;
    }
    // The processor runs the simulation when the switch says so or the context has no compute
    // functions; that is a choice, not a failure.
    if (MetalEffectsDevice::gpuSimulationEnabled() && GLDevice::currentContextSupportsCompute()) {
        // The thread group width is derived from the largest group this device's compute pipelines
        // allow.
        const uint32_t width = ParticleSimulation::threadgroupWidth(GLComputePipeline::maxTotalThreadsPerThreadgroup());
        auto compute = GLComputePipeline::make(*simulate, width);
        if (!compute) {
            AppLog::metal.error("Failed to build particle compute pipeline: %s", compute.error().description);
            // Returning here leaves the render pipeline unbuilt, so this renderer never simulates
            // or draws.
            return;
        }
        m_simulatePipelineState = *compute;
        // When this branch is skipped, the compute pipeline stays null and
        // encodeParticleSimulation runs the processor path.
        m_simulateOnGPU = true;
    }
    auto render = GLRenderPipeline::make(*vertex, *fragment, true);
    if (!render) {
        AppLog::metal.error("Failed to build particle render pipeline: %s", render.error().description);
        return;
    }
    m_particlePipelineState = *render;
}

void MetalEffectRenderer::seedParticlesIfNeeded(QSizeF viewportSize)
{
    const double w = viewportSize.width(), h = viewportSize.height();
    // The negated comparisons also reject NaN sizes.
    if (!m_device || !(w > 0) || !(h > 0))
        return;
    // Sizes within one pixel keep the buffer: seeded at 1920×1080, a 1921×1080 drawable reuses it,
    // while 1922×1080 reseeds.
    if (m_particleBuffer && std::abs(w - m_seededViewportSize.width()) <= 1.0
        && std::abs(h - m_seededViewportSize.height()) <= 1.0)
        return;
    // The system generator makes each seeding differ from the previous one.
    std::vector<Particle> particles = ParticleSimulation::seedParticles(float(w), float(h), *QRandomGenerator::system());
    m_particleBuffer = std::make_unique<GLBuffer>(particles.data(), particles.size() * sizeof(Particle));
    // On the graphics processor the buffer alone holds the state, so no processor copy is kept.
    m_cpuParticles = m_simulateOnGPU ? std::vector<Particle>() : std::move(particles);
    m_seededViewportSize = viewportSize;
}

void MetalEffectRenderer::encodeParticleSimulation(const ParticleUniforms& uniforms)
{
    if (!m_particleBuffer)
        return;
    if (m_simulateOnGPU) {
        if (!m_simulatePipelineState)
            return;
        const uint32_t width = m_simulatePipelineState->threadgroupWidth();
        // The compute pass updates the particles in place in the buffer that the draw then reads.
        m_simulatePipelineState->dispatch(*m_particleBuffer, &uniforms, sizeof uniforms,
                                          ParticleSimulation::threadgroupCount(uniforms.particleCount, width));
        return;
    }
    // The processor path needs the render pipeline too; without it there would be nothing to draw.
    if (!m_particlePipelineState)
        return;
    ParticleSimulation::simulate(m_cpuParticles, uniforms);
    // Only the first particleCount particles are written back, and never more than the copy holds;
    // the rest of the buffer keeps older values.
    const size_t count = std::min<size_t>(uniforms.particleCount, m_cpuParticles.size());
    m_particleBuffer->write(m_cpuParticles.data(), count * sizeof(Particle));
}

std::vector<Particle> MetalEffectRenderer::particles() const
{
    if (!m_simulateOnGPU)
        return m_cpuParticles;
    std::vector<Particle> out;
    if (m_particleBuffer) {
        // The whole buffer is read back, seeded particles beyond the active count included; a
        // failed read yields an empty vector.
        out.resize(m_particleBuffer->length() / sizeof(Particle));
        if (!m_particleBuffer->read(out.data(), out.size() * sizeof(Particle)))
            out.clear();
    }
    return out;
}
