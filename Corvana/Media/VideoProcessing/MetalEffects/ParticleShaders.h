#pragma once
// On Linux: GLSL sources registered in Platform/GL/GLShaderLibrary.

// The particle shader functions ("particleSimulate", "particleVertex", "particleFragment",
// "effectPassthroughVertex", "effectPassthroughFragment") in the program's default shader library.
namespace ParticleShaders {
// Adds them to GLShaderLibrary::defaultLibrary(); cheap to call again.
void registerInDefaultLibrary();
}
