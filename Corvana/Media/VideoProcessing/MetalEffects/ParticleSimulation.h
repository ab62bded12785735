#pragma once
#include "Media/VideoProcessing/MetalEffects/Particle.h"
#include "Media/VideoProcessing/MetalEffects/ParticleUniforms.h"

#include <cstdint>
#include <span>
#include <vector>

class QRandomGenerator;

// The particle rules on the processor. The simulation shader ("particleSimulate") does exactly
// the same arithmetic, so either can run a frame; this one is the reference.
namespace ParticleSimulation {
// The buffer always holds this many particles; the intensity decides how many run.
inline constexpr uint32_t maxParticles = 4000;
// A step is clamped to this; the first frame of a renderer runs with firstFrameStep.
inline constexpr float maxStep = 0.05f;
inline constexpr float firstFrameStep = 1.0f / 60.0f;
// Compute dispatches never use wider threadgroups than this.
inline constexpr uint32_t maxThreadgroupWidth = 256;

// The intensity limited to 0...1; NaN counts as 1.
float clampedIntensity(double intensity);
// round(clamped intensity x 4000), halves away from zero.
uint32_t particleCount(double intensity);
// Seconds for a frame at `now` after one at `previous` (0 = no previous frame), clamped.
float frameStep(double previous, double now);
// The pointer's reaction radius for a drawable of this height: max(0.14 x height, 140).
float cursorRadius(float drawableHeight);

// Threads per group and groups for a dispatch over `count` particles.
uint32_t threadgroupWidth(uint32_t maxThreadsPerThreadgroup);
uint32_t threadgroupCount(uint32_t count, uint32_t width);

// 4000 particles spread uniformly over a drawable of this size.
std::vector<Particle> seedParticles(float width, float height, QRandomGenerator& random);

// Advances particle `index` by one frame (particles at or above the count stay as they are).
void simulate(Particle& particle, uint32_t index, const ParticleUniforms& uniforms);
// Advances the first `particleCount` particles by one frame.
void simulate(std::span<Particle> particles, const ParticleUniforms& uniforms);
}
