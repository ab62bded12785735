#pragma once
// The memory of this process: how the C library's allocator keeps it.
namespace ProcessMemory {
// Caps the allocator's per-thread arenas at a few. Every video player decodes on threads of its
// own; without a cap each new thread may get an arena of its own, and memory freed in an arena
// that no thread uses any more stays with the process, so the resident set grows with every
// start and stop of the players. Call it first thing in main, before any thread exists (arenas
// made before it are not merged).
void limitAllocatorArenas();
}
