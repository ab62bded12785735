#pragma once

// The particle shader functions ("particleSimulate", "particleVertex", "particleFragment",
// "effectPassthroughVertex", "effectPassthroughFragment") in the program's default shader library.
namespace ParticleShaders {
// Adds them to GLShaderLibrary::defaultLibrary(); cheap to call again.
void registerInDefaultLibrary();
}
