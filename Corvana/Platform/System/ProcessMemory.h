#pragma once

#include <QImage>

// The memory of this process: how the C library's allocator keeps it.
namespace ProcessMemory {
// Caps the allocator's per-thread arenas at a few. Every video player decodes on threads of its
// own; without a cap each new thread may get an arena of its own, and memory freed in an arena
// that no thread uses any more stays with the process, so the resident set grows with every
// start and stop of the players. Call it first thing in main, before any thread exists (arenas
// made before it are not merged).
void limitAllocatorArenas();

// A copy of the picture whose pixels live in pages of their own, given back to the system when the
// last copy goes. For pictures let go in an order of their own (a cache's least recently used
// first): on the heap they would leave holes that the allocator keeps after they go. The picture
// itself when no pages could be had.
QImage imageInOwnPages(const QImage& image);
// Pictures made by imageInOwnPages that are still alive, whoever holds them.
int imagesInOwnPages();
}
