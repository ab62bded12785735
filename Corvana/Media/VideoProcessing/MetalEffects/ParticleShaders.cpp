/*
 * Holds the GLSL sources of the particle pass and registers them by name in the default shader
 * library. One std140 uniform block mirroring ParticleUniforms is put in front of the simulation,
 * vertex and fragment sources. The compute stage moves particles in a std430 buffer with
 * ParticleSimulation's arithmetic. The vertex stage reads each instance's particle as one buffer
 * texel and spreads six corners into a quad, flipping y from drawable pixels into clip space. The
 * fragment stage writes premultiplied colour. Two passthrough sources stand alone with their own
 * version line and no uniforms.
 */
#include "ParticleShaders.h"

#include "Platform/GL/GLShaderLibrary.h"

namespace {
// ParticleUniforms as a std140 block: the same 64 bytes, the same offsets.
constexpr char uniformBlock[] = R"(
layout(std140) uniform Buffer1 {
    vec2 viewportSize;
    float deltaTime;
    float time;
    float intensity;
    float windX;
    float gravity;
    float sizeScale;
    uint kind;
    uint particleCount;
    vec2 cursorPos;
    float cursorRadius;
    float cursorStrength;
    uint cursorEnabled;
} u;
)";

// The same arithmetic as ParticleSimulation::simulate, step for step.
constexpr char simulateSource[] = R"(
layout(local_size_x = THREADGROUP_WIDTH) in;
struct Particle { vec2 position; float size; float seed; };
layout(std430, binding = 0) buffer Buffer0 { Particle particles[]; };

uint hashBits(uint x)
{
    x ^= x >> 16u;
    x *= 0x7feb352du;
    x ^= x >> 15u;
    x *= 0x846ca68bu;
    x ^= x >> 16u;
    return x;
}

float respawnRandom(float seed, float time, uint index)
{
    uint h = hashBits(floatBitsToUint(seed) ^ hashBits(floatBitsToUint(time) + index));
    return float(h >> 8u) * (1.0 / 16777216.0);
}

void main()
{
    uint index = gl_GlobalInvocationID.x;
    if (index >= u.particleCount)
        return;
    Particle p = particles[index];
    float w = u.viewportSize.x;
    float h = u.viewportSize.y;
    float dt = u.deltaTime;
    float scale = p.size * u.sizeScale;
    bool snow = u.kind == 1u;

    float vx;
    float vy;
    if (snow) {
        vx = u.windX * 60.0 + sin(u.time * 1.3 + p.seed * 6.2831853) * 20.0;
        vy = u.gravity * (60.0 + 50.0 * p.seed);
    } else {
        float weight = 0.75 + 0.25 * p.size;
        vx = u.windX * 160.0 * weight;
        vy = u.gravity * (900.0 + 600.0 * p.seed) * weight;
    }
    float x = p.position.x + vx * dt;
    float y = p.position.y + vy * dt;

    if (u.cursorEnabled != 0u) {
        float dx = x - u.cursorPos.x;
        float dy = y - u.cursorPos.y;
        float d2 = dx * dx + dy * dy;
        float r = u.cursorRadius;
        if (d2 < r * r && d2 > 1e-6) {
            float d = sqrt(d2);
            float push = (1.0 - d / r) * u.cursorStrength * dt / d;
            x += dx * push;
            y += dy * push;
        }
    }

    float margin = (snow ? 8.0 : 40.0) * scale;
    if (y > h + margin) {
        y -= h + 2.0 * margin;
        x = respawnRandom(p.seed, u.time, index) * w;
    } else if (y < -margin) {
        y += h + 2.0 * margin;
        x = respawnRandom(p.seed, u.time, index) * w;
    }
    if (x > w + margin)
        x -= w + 2.0 * margin;
    else if (x < -margin)
        x += w + 2.0 * margin;

    particles[index].position = vec2(x, y);
}
)";

// One quad (two triangles) per particle: a streak along the fall for rain, a round flake for snow.
constexpr char vertexSource[] = R"(
uniform samplerBuffer buffer0;
out vec2 local;
out float alpha;

const vec2 corners[6] = vec2[6](vec2(-1.0, -1.0), vec2(1.0, -1.0), vec2(1.0, 1.0),
                                vec2(-1.0, -1.0), vec2(1.0, 1.0), vec2(-1.0, 1.0));

void main()
{
    vec4 particle = texelFetch(buffer0, gl_InstanceID);
    vec2 position = particle.xy;
    float size = particle.z;
    float seed = particle.w;
    float scale = size * u.sizeScale;
    vec2 c = corners[gl_VertexID % 6];
    vec2 offset;
    if (u.kind == 1u) {
        float radius = max(1.0, (1.6 + 1.4 * seed) * scale);
        offset = c * radius;
        alpha = 0.55 + 0.35 * seed;
    } else {
        float weight = 0.75 + 0.25 * size;
        vec2 velocity = vec2(u.windX * 160.0 * weight, u.gravity * (900.0 + 600.0 * seed) * weight);
        vec2 along = length(velocity) > 0.001 ? normalize(velocity) : vec2(0.0, 1.0);
        vec2 across = vec2(-along.y, along.x);
        float len = (14.0 + 16.0 * seed) * scale;
        float halfWidth = max(0.75, 0.6 * scale);
        offset = along * (c.y * len * 0.5) + across * (c.x * halfWidth);
        alpha = 0.3 + 0.35 * seed;
    }
    local = c;
    vec2 pixel = position + offset;
    gl_Position = vec4(pixel.x / u.viewportSize.x * 2.0 - 1.0, 1.0 - pixel.y / u.viewportSize.y * 2.0, 0.0, 1.0);
}
)";

// Premultiplied colour: the drawing blends with (one, one minus source alpha).
constexpr char fragmentSource[] = R"(
in vec2 local;
in float alpha;
out vec4 color;

void main()
{
    float a;
    vec3 rgb;
    if (u.kind == 1u) {
        float d = length(local);
        if (d > 1.0)
            discard;
        a = alpha * (1.0 - smoothstep(0.45, 1.0, d));
        rgb = vec3(1.0);
    } else {
        float headward = (local.y + 1.0) * 0.5;
        a = alpha * (0.25 + 0.75 * headward) * (1.0 - 0.5 * abs(local.x));
        rgb = vec3(0.78, 0.85, 0.95);
    }
    color = vec4(rgb * a, a);
}
)";

// Bits 0 and 1 of gl_VertexID pick the corner: vertices 0 to 3 give (-1,-1), (1,-1), (-1,1) and
// (1,1), which as a four-vertex triangle strip span clip space; uv maps -1...1 to 0...1.
constexpr char passthroughVertexSource[] = R"(#version 330 core
out vec2 uv;
void main()
{
    vec2 p = vec2((gl_VertexID & 1) == 1 ? 1.0 : -1.0, (gl_VertexID & 2) == 2 ? 1.0 : -1.0);
    uv = p * 0.5 + 0.5;
    gl_Position = vec4(p, 0.0, 1.0);
}
)";

// Writes transparent black for every fragment; uv is not read.
constexpr char passthroughFragmentSource[] = R"(#version 330 core
in vec2 uv;
out vec4 color;
void main()
{
    color = vec4(0.0);
}
)";
}

namespace ParticleShaders {
// Rain quads run (14 + 16 × seed) × scale pixels along the fall, so seed 0.5 at scale 1 gives 22
// pixels. Snow radius is max(1, (1.6 + 1.4 × seed) × scale), so seed 0 at scale 0.5 still gives 1
// pixel.
void registerInDefaultLibrary()
{
    using Stage = GLShaderLibrary::Stage;
    GLShaderLibrary& library = GLShaderLibrary::defaultLibrary();
    // Only the first name is checked: once "particleSimulate" exists, all five are taken to be
    // registered and nothing is added again.
    if (library.function(QStringLiteral("particleSimulate")))
        return;
    // The block goes after each "#version" line, because GLSL requires the version directive
    // before anything else; every field is then read through the instance name u.
    const QByteArray block(uniformBlock);
    // Compute shaders and std430 storage buffers need GLSL 4.30, while the two drawing stages are
    // built as 3.30.
    library.add(QStringLiteral("particleSimulate"), Stage::Compute, "#version 430 core\n" + block + simulateSource);
    library.add(QStringLiteral("particleVertex"), Stage::Vertex, "#version 330 core\n" + block + vertexSource);
    library.add(QStringLiteral("particleFragment"), Stage::Fragment, "#version 330 core\n" + block + fragmentSource);
    // The passthrough sources already begin with their own version line, so neither the version
    // prefix nor the uniform block is added.
    library.add(QStringLiteral("effectPassthroughVertex"), Stage::Vertex, passthroughVertexSource);
    library.add(QStringLiteral("effectPassthroughFragment"), Stage::Fragment, passthroughFragmentSource);
}
}
