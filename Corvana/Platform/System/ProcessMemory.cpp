#include "ProcessMemory.h"

#include <QColorSpace>
#include <QFile>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

// Under the address sanitizer (the fuzz targets' build) its own allocator stands in for all of this.
#if defined(__SANITIZE_ADDRESS__)
#define CORVANA_KEEPS_LARGE_BLOCKS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORVANA_KEEPS_LARGE_BLOCKS 0
#endif
#endif
#ifndef CORVANA_KEEPS_LARGE_BLOCKS
#define CORVANA_KEEPS_LARGE_BLOCKS 1
#endif

extern "C" {
void* __libc_malloc(size_t bytes);
void* __libc_memalign(size_t alignment, size_t bytes);
void __libc_free(void* block);
}

namespace {
std::atomic<int> liveImagesInOwnPages{0};
std::atomic<int> releases{0};

// Blocks of a frame's size, freed lately and kept with their pages for the next request of their
// size. A page that animates over the video makes such blocks many times a second (the drawing
// API's texture of each of its drawings): each of them given new pages would cost the kernel a
// fault and a cleared page for every 4 KiB of it, and each of them made in the shared heap would
// leave a frame-sized hole there when freed. A kept block has pages of its own (the allocator maps
// every block of largeBlockBytes or more), so keeping it leaves no hole either. A few are kept, for
// a couple of seconds at most; releaseFreeMemory gives them all back.
namespace kept {
constexpr int blocksMax = 4;
constexpr size_t bytesMax = size_t(64) << 20;
constexpr qint64 keptForMs = 2000;

struct Block {
    void* pointer;
    size_t usable;
    qint64 keptAtMs;
};

Block blocks[blocksMax];
int count = 0;
size_t bytes = 0;
std::atomic<bool> on{false};
std::atomic<quint64> asked{0};
std::atomic<quint64> mapped{0};
// Guards the blocks; waited on by the thread that gives back blocks kept too long.
pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t firstKept = PTHREAD_COND_INITIALIZER;

qint64 nowMs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Whether the allocator gave `block` pages of its own (the flag beside its size, in the word before it).
bool hasOwnPages(void* block)
{
    size_t header;
    std::memcpy(&header, static_cast<char*>(block) - sizeof header, sizeof header);
    return header & 2;
}

// Gives blocks taken out of the kept ones back to the C library; without the mutex held.
void giveBack(void* const* blocksOut, int n)
{
    for (int i = 0; i < n; ++i)
        __libc_free(blocksOut[i]);
}

// Takes out the blocks kept since before `before` (all of them with `before` 0) into `out`; with
// the mutex held.
int takeOutOlderThan(qint64 before, void** out)
{
    int n = 0;
    for (int i = 0; i < count;) {
        if (before && blocks[i].keptAtMs >= before) {
            ++i;
            continue;
        }
        out[n++] = blocks[i].pointer;
        bytes -= blocks[i].usable;
        blocks[i] = blocks[--count];
    }
    return n;
}

// Keeps a freed block; false when it is not one to keep (it is then freed as any other).
bool keep(void* block)
{
    if (!hasOwnPages(block))
        return false;
    const size_t usable = malloc_usable_size(block);
    if (usable < size_t(ProcessMemory::largeBlockBytes) || usable > bytesMax)
        return false;
    void* givenBack[blocksMax];
    int n = 0;
    pthread_mutex_lock(&mutex);
    // Room for it: the blocks kept longest go first.
    while (count && (count == blocksMax || bytes + usable > bytesMax)) {
        int oldest = 0;
        for (int i = 1; i < count; ++i)
            if (blocks[i].keptAtMs < blocks[oldest].keptAtMs)
                oldest = i;
        givenBack[n++] = blocks[oldest].pointer;
        bytes -= blocks[oldest].usable;
        blocks[oldest] = blocks[--count];
    }
    blocks[count++] = Block{block, usable, nowMs()};
    bytes += usable;
    if (count == 1)
        pthread_cond_signal(&firstKept);
    pthread_mutex_unlock(&mutex);
    giveBack(givenBack, n);
    return true;
}

// A kept block for a request of `size` bytes at `alignment`, or null. One that is much larger than
// asked is left for a request of its own size, and of those that fit the least aligned is taken
// (an aligned one is left for a request that needs it).
void* take(size_t size, size_t alignment)
{
    asked.fetch_add(1, std::memory_order_relaxed);
    void* found = nullptr;
    pthread_mutex_lock(&mutex);
    int best = -1;
    const auto aligned = [](const Block& b) { return __builtin_ctzll(reinterpret_cast<uintptr_t>(b.pointer)); };
    for (int i = 0; i < count; ++i) {
        const Block& b = blocks[i];
        if (b.usable < size || b.usable - size > size / 4 || reinterpret_cast<uintptr_t>(b.pointer) % alignment != 0)
            continue;
        if (best < 0 || aligned(b) < aligned(blocks[best])
            || (aligned(b) == aligned(blocks[best]) && b.usable < blocks[best].usable))
            best = i;
    }
    if (best >= 0) {
        found = blocks[best].pointer;
        bytes -= blocks[best].usable;
        blocks[best] = blocks[--count];
    }
    pthread_mutex_unlock(&mutex);
    if (!found)
        mapped.fetch_add(1, std::memory_order_relaxed);
    return found;
}

// Gives back, a couple of seconds after they were kept, the blocks nobody asked for meanwhile
// (a page that stopped drawing leaves its last ones); sleeps while none is kept.
void* giveBackUnused(void*)
{
    pthread_mutex_lock(&mutex);
    for (;;) {
        if (!count) {
            pthread_cond_wait(&firstKept, &mutex);
            continue;
        }
        timespec until{};
        clock_gettime(CLOCK_MONOTONIC, &until);
        until.tv_sec += keptForMs / 1000;
        pthread_cond_timedwait(&firstKept, &mutex, &until);
        void* givenBack[blocksMax];
        const int n = takeOutOlderThan(nowMs() - keptForMs, givenBack);
        pthread_mutex_unlock(&mutex);
        giveBack(givenBack, n);
        pthread_mutex_lock(&mutex);
    }
    return nullptr;
}

void startKeeping()
{
    static bool started = false;
    if (started)
        return;
    started = true;
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_destroy(&firstKept);
    pthread_cond_init(&firstKept, &attributes);
    pthread_condattr_destroy(&attributes);
    // A child made by fork() starts with the mutex free.
    pthread_atfork([] { pthread_mutex_lock(&mutex); }, [] { pthread_mutex_unlock(&mutex); },
                   [] { pthread_mutex_unlock(&mutex); });
    pthread_t thread;
    if (pthread_create(&thread, nullptr, &giveBackUnused, nullptr) != 0)
        return;
    pthread_setname_np(thread, "corvana-memory");
    pthread_detach(thread);
    on.store(true);
}

void giveBackAll()
{
    void* givenBack[blocksMax];
    pthread_mutex_lock(&mutex);
    const int n = takeOutOlderThan(0, givenBack);
    pthread_mutex_unlock(&mutex);
    giveBack(givenBack, n);
}
}
}

#if CORVANA_KEEPS_LARGE_BLOCKS
// The program's allocation functions: everything goes to the C library's allocator, but for the
// frame-sized blocks kept above. The C library lets a program replace them this way; the ones not
// replaced here (calloc, realloc, ...) are its own and work on the same blocks.
extern "C" {
void* malloc(size_t size)
{
    if (size >= size_t(ProcessMemory::largeBlockBytes) && kept::on.load(std::memory_order_relaxed))
        if (void* block = kept::take(size, alignof(std::max_align_t)))
            return block;
    return __libc_malloc(size);
}

void free(void* block)
{
    if (block && kept::on.load(std::memory_order_relaxed) && kept::keep(block))
        return;
    __libc_free(block);
}

void* memalign(size_t alignment, size_t size)
{
    if (size >= size_t(ProcessMemory::largeBlockBytes) && kept::on.load(std::memory_order_relaxed) && alignment
        && !(alignment & (alignment - 1)))
        if (void* block = kept::take(size, alignment))
            return block;
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

int posix_memalign(void** result, size_t alignment, size_t size)
{
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)))
        return EINVAL;
    const int saved = errno;
    void* block = memalign(alignment, size);
    if (!block)
        return ENOMEM;
    errno = saved;
    *result = block;
    return 0;
}
}
#endif

namespace ProcessMemory {
void limitAllocatorArenas()
{
    // One arena, shared by every thread. Decoders allocate little per frame (their frames come
    // from pools), so sharing costs them next to nothing; and only the first arena can give the
    // free memory at its end back to the system (releaseFreeMemory), so with a second arena up to
    // its unused end stays resident and the resident set wanders by tens of MiB from one stop to
    // the next.
    mallopt(M_ARENA_MAX, 1);
    // Blocks of a megabyte or more (pictures and frames: a 1920x1080 one is 8 MB) always get pages
    // of their own, given back to the system when they are freed. Left to itself the allocator
    // raises this bound to the size of the first such block freed, and from then on serves them
    // from the shared arena: each picture freed there leaves a frame-sized hole that the small
    // allocations of every other thread split up, so the next picture no longer fits and the
    // arena grows, by megabytes a second while a page animates over the video.
    mallopt(M_MMAP_THRESHOLD, largeBlockBytes);
    // And such a block freed is kept a little for the next of its size (see kept above).
    if (CORVANA_KEEPS_LARGE_BLOCKS)
        kept::startKeeping();
}

quint64 largeBlocksAsked() { return kept::asked.load(); }
quint64 largeBlocksMapped() { return kept::mapped.load(); }

void releaseFreeMemory()
{
    kept::giveBackAll();
    malloc_trim(0);
    releases.fetch_add(1);
}

int freeMemoryReleases() { return releases.load(); }

qint64 residentBytes()
{
    // "size resident shared ..." in pages.
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

QImage imageInOwnPages(const QImage& image)
{
    const size_t bytes = size_t(image.sizeInBytes());
    void* pages = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED)
        return image;
    std::memcpy(pages, image.constBits(), bytes);
    struct Mapping {
        void* pages;
        size_t bytes;
    };
    QImage own(static_cast<uchar*>(pages), image.width(), image.height(), image.bytesPerLine(), image.format(),
               [](void* info) {
                   auto* mapping = static_cast<Mapping*>(info);
                   munmap(mapping->pages, mapping->bytes);
                   delete mapping;
                   liveImagesInOwnPages.fetch_sub(1);
               },
               new Mapping{pages, bytes});
    liveImagesInOwnPages.fetch_add(1);
    own.setColorSpace(image.colorSpace());
    own.setDevicePixelRatio(image.devicePixelRatio());
    return own;
}

int imagesInOwnPages() { return liveImagesInOwnPages.load(); }
}
