#pragma once

#include <QImage>

// The memory of this process: how the C library's allocator keeps it.
namespace ProcessMemory {
// Makes every thread allocate from the allocator's one main arena. Every video player decodes on
// threads of its own; without a cap each new thread may get an arena of its own, and memory freed
// in an arena that no thread uses any more stays with the process, so the resident set grows with
// every start and stop of the players. Call it first thing in main, before any thread exists
// (arenas made before it stay). Blocks of largeBlockBytes or more are given pages of their own,
// and from then on a few such blocks freed are kept, with their pages, for a couple of seconds for
// the next request of about their size (a page that animates makes a frame-sized block many times
// a second): such a request is served without new pages and without the shared heap. Nothing is
// kept when another allocator was loaded in front of the C library's (LD_PRELOAD: another
// allocator, the C library's checker, a heap profiler), nor in a build with a sanitizer: every
// allocation then goes to that allocator untouched, as in a program that never calls this.
void limitAllocatorArenas();
inline constexpr int largeBlockBytes = 1 << 20;
// Requests for blocks of largeBlockBytes or more since limitAllocatorArenas, and of them the ones
// that no kept block served (the allocator then gave new pages).
quint64 largeBlocksAsked();
quint64 largeBlocksMapped();

// Gives the pages of the memory the allocator holds free back to the system (the kept blocks too). The
// allocator keeps memory that was freed for its next requests, so a player that went, or the
// passing work of a start, would otherwise stay in the resident set. Takes a few milliseconds and
// briefly holds up other threads' allocations: call it when nothing is being started.
void releaseFreeMemory();
// How many times releaseFreeMemory ran in this process.
int freeMemoryReleases();
// The resident set of this process, in bytes (0 when it cannot be read).
qint64 residentBytes();

// A copy of the picture whose pixels live in pages of their own, given back to the system when the
// last copy goes. For pictures let go in an order of their own (a cache's least recently used
// first): on the heap they would leave holes that the allocator keeps after they go. The picture
// itself when no pages could be had.
QImage imageInOwnPages(const QImage& image);
// Pictures made by imageInOwnPages that are still alive, whoever holds them.
int imagesInOwnPages();
}
