#include "ProcessMemory.h"

#include <malloc.h>

namespace ProcessMemory {
void limitAllocatorArenas()
{
    // Two arenas: the main thread's and one the other threads share. Decoders allocate little per
    // frame (their frames come from pools), so sharing costs them next to nothing.
    mallopt(M_ARENA_MAX, 2);
}
}
