#include "ProcessMemory.h"

#include <QColorSpace>
#include <QFile>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <link.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

// Under a sanitizer its runtime stands in for the allocator, or watches the C library's: the
// program's allocation functions are not built then (the build also says so for the sanitizers a
// compiler does not announce), and what only they use is marked [[maybe_unused]].
#ifndef CORVANA_KEEPS_LARGE_BLOCKS
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define CORVANA_KEEPS_LARGE_BLOCKS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer) \
    || __has_feature(hwaddress_sanitizer) || __has_feature(undefined_behavior_sanitizer)
#define CORVANA_KEEPS_LARGE_BLOCKS 0
#endif
#endif
#endif
#ifndef CORVANA_KEEPS_LARGE_BLOCKS
#define CORVANA_KEEPS_LARGE_BLOCKS 1
#endif

namespace {
std::atomic<int> liveImagesInOwnPages{0};
std::atomic<int> releases{0};

// The allocator behind this program's allocation functions (below): the first one found past the
// program, the C library's unless another was loaded in front of it (LD_PRELOAD: another
// allocator, the C library's checker, a heap profiler). Every function of the program ends in
// six of its own, so a block made by any of them is freed, resized and measured by the allocator
// that made it; and only when all six are the C library's are freed frame-sized blocks kept (kept
// below reads the C library's record of a block).
namespace next {
struct Allocator {
    void* (*malloc)(size_t);
    void (*free)(void*);
    void* (*calloc)(size_t, size_t);
    void* (*realloc)(void*, size_t);
    int (*posixMemalign)(void**, size_t, size_t);
    size_t (*usableSize)(void*);
    bool cLibrary;
};
Allocator allocator{};
// Not looked up, being looked up, ready.
enum { unknown, lookingUp, ready };
std::atomic<int> state{unknown};

// Requests made before the allocator is known come from here and are never given back: the
// dynamic linker allocates before anything of the program runs, and the lookup itself may
// allocate. Each block has its size in the word before it.
namespace early {
alignas(64) char area[64 << 10];
std::atomic<size_t> used{0};

[[maybe_unused]] bool holds(const void* block) { return block >= area && block < area + sizeof area; }

[[maybe_unused]] size_t sizeOf(const void* block)
{
    size_t size;
    std::memcpy(&size, static_cast<const char*>(block) - sizeof size, sizeof size);
    return size;
}

// Null when the area is used up (or `alignment` is too large for it). Never reused, so cleared.
void* allocate(size_t size, size_t alignment)
{
    alignment = std::max(alignment, alignof(std::max_align_t));
    if (alignment > sizeof area || size > sizeof area)
        return nullptr;
    size_t from = used.load();
    size_t at;
    do {
        at = (from + sizeof(size_t) + alignment - 1) & ~(alignment - 1);
        if (at + size > sizeof area)
            return nullptr;
    } while (!used.compare_exchange_weak(from, at + size));
    std::memcpy(area + at - sizeof size, &size, sizeof size);
    return area + at;
}
}

[[noreturn]] void missing(const char* name)
{
    static const char text[] = "corvana: no allocator in the process supplies ";
    (void)!write(STDERR_FILENO, text, sizeof text - 1);
    (void)!write(STDERR_FILENO, name, std::strlen(name));
    (void)!write(STDERR_FILENO, "\n", 1);
    abort();
}

// The object (shared library) that defines the function at `address`, or null.
const void* objectOf(void* address)
{
    Dl_info info{};
    return address && dladdr(address, &info) ? info.dli_fbase : nullptr;
}

// The version of the C library's first allocation functions, on the machines it is known for.
#if defined(__x86_64__)
constexpr const char* firstVersion = "GLIBC_2.2.5";
#elif defined(__aarch64__)
constexpr const char* firstVersion = "GLIBC_2.17";
#elif defined(__i386__)
constexpr const char* firstVersion = "GLIBC_2.0";
#else
constexpr const char* firstVersion = nullptr;
#endif

// Whether the object that defines `a` is searched before the one that defines `b`.
bool searchedBefore(void* a, void* b)
{
    Dl_info info{};
    link_map* from = nullptr;
    link_map* to = nullptr;
    if (!dladdr1(a, &info, reinterpret_cast<void**>(&from), RTLD_DL_LINKMAP)
        || !dladdr1(b, &info, reinterpret_cast<void**>(&to), RTLD_DL_LINKMAP) || !from)
        return false;
    for (link_map* object = from->l_next; object; object = object->l_next)
        if (object == to)
            return true;
    return false;
}

// Of each function, the definition the libraries' references to it are bound to, past the
// program: the first, in the order objects are searched, of the default one and the one at the
// version of the C library's first allocation functions (what those references name). The C
// library's checker defines only the latter, which dlsym passes over; dlvsym passes over another
// allocator's, defined without a version.
void lookUp()
{
    int expected = unknown;
    // Under way already: this very lookup allocating (or, at most, another thread at the start).
    if (!state.compare_exchange_strong(expected, lookingUp))
        return;
    const auto find = [](const char* name) {
        void* plain = dlsym(RTLD_NEXT, name);
        void* versioned = firstVersion ? dlvsym(RTLD_NEXT, name, firstVersion) : nullptr;
        void* found = plain && versioned ? (searchedBefore(versioned, plain) ? versioned : plain) : plain ? plain : versioned;
        if (!found)
            missing(name);
        return found;
    };
    Allocator a{};
    a.malloc = reinterpret_cast<void* (*)(size_t)>(find("malloc"));
    a.free = reinterpret_cast<void (*)(void*)>(find("free"));
    a.calloc = reinterpret_cast<void* (*)(size_t, size_t)>(find("calloc"));
    a.realloc = reinterpret_cast<void* (*)(void*, size_t)>(find("realloc"));
    a.posixMemalign = reinterpret_cast<int (*)(void**, size_t, size_t)>(find("posix_memalign"));
    a.usableSize = reinterpret_cast<size_t (*)(void*)>(find("malloc_usable_size"));
    const void* cLibrary = objectOf(find("gnu_get_libc_version"));
    a.cLibrary = cLibrary;
    for (void* f : {reinterpret_cast<void*>(a.malloc), reinterpret_cast<void*>(a.free), reinterpret_cast<void*>(a.calloc),
                    reinterpret_cast<void*>(a.realloc), reinterpret_cast<void*>(a.posixMemalign),
                    reinterpret_cast<void*>(a.usableSize)})
        a.cLibrary = a.cLibrary && objectOf(f) == cLibrary;
    allocator = a;
    state.store(ready, std::memory_order_release);
}

// Whether the allocator is known (looked up on the first call).
bool known()
{
    if (state.load(std::memory_order_acquire) == ready)
        return true;
    lookUp();
    return state.load(std::memory_order_acquire) == ready;
}

// A block of `size` bytes at `alignment`, as memalign makes it (an alignment that is no power of
// two is raised to the next), from the allocator's posix_memalign.
[[maybe_unused]] void* aligned(size_t alignment, size_t size)
{
    size_t power = sizeof(void*);
    while (power < alignment) {
        if (power > SIZE_MAX / 2) {
            errno = EINVAL;
            return nullptr;
        }
        power <<= 1;
    }
    if (!known())
        return early::allocate(size, power);
    void* block = nullptr;
    if (const int failed = allocator.posixMemalign(&block, power, size)) {
        errno = failed;
        return nullptr;
    }
    return block;
}
}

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
        next::allocator.free(blocksOut[i]);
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
[[maybe_unused]] bool keep(void* block)
{
    if (!hasOwnPages(block))
        return false;
    const size_t usable = next::allocator.usableSize(block);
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

// A kept block for a request of `size` bytes at `alignment` when blocks are kept and it is one for
// them, else null.
[[maybe_unused]] void* served(size_t size, size_t alignment)
{
    if (size < size_t(ProcessMemory::largeBlockBytes) || !on.load(std::memory_order_relaxed) || !alignment
        || (alignment & (alignment - 1)))
        return nullptr;
    return take(size, alignment);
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

// Starts keeping blocks, unless another allocator serves the program.
void startKeeping()
{
    static bool started = false;
    if (started || !next::known() || !next::allocator.cLibrary)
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
// The program's allocation functions, all of them (the C library lets a program replace them so):
// each ends in the allocator behind them (next above), and for frame-sized blocks in the kept
// ones while they are kept.
extern "C" {
void* malloc(size_t size)
{
    if (!next::known())
        return next::early::allocate(size, alignof(std::max_align_t));
    if (void* block = kept::served(size, alignof(std::max_align_t)))
        return block;
    return next::allocator.malloc(size);
}

void free(void* block)
{
    // A block of the early area stays where it is; and none but those exists before the allocator is known.
    if (!block || next::early::holds(block) || !next::known())
        return;
    if (kept::on.load(std::memory_order_relaxed) && kept::keep(block))
        return;
    next::allocator.free(block);
}

void* calloc(size_t count, size_t size)
{
    if (next::known())
        return next::allocator.calloc(count, size);
    size_t bytes;
    if (__builtin_mul_overflow(count, size, &bytes)) {
        errno = ENOMEM;
        return nullptr;
    }
    return next::early::allocate(bytes, alignof(std::max_align_t));
}

void* realloc(void* block, size_t size)
{
    if (next::early::holds(block)) {
        void* moved = malloc(size);
        if (moved)
            std::memcpy(moved, block, std::min(size, next::early::sizeOf(block)));
        return moved;
    }
    if (!block || !next::known())
        return malloc(size);
    return next::allocator.realloc(block, size);
}

void* reallocarray(void* block, size_t count, size_t size)
{
    size_t bytes;
    if (__builtin_mul_overflow(count, size, &bytes)) {
        errno = ENOMEM;
        return nullptr;
    }
    return realloc(block, bytes);
}

size_t malloc_usable_size(void* block)
{
    if (next::early::holds(block))
        return next::early::sizeOf(block);
    return block && next::known() ? next::allocator.usableSize(block) : 0;
}

int posix_memalign(void** result, size_t alignment, size_t size)
{
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)))
        return EINVAL;
    void* block = kept::served(size, alignment);
    if (!block && next::known())
        return next::allocator.posixMemalign(result, alignment, size);
    if (!block && !(block = next::early::allocate(size, alignment)))
        return ENOMEM;
    *result = block;
    return 0;
}

void* memalign(size_t alignment, size_t size)
{
    if (void* block = kept::served(size, alignment))
        return block;
    return next::aligned(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

void* valloc(size_t size) { return next::aligned(size_t(sysconf(_SC_PAGESIZE)), size); }

void* pvalloc(size_t size)
{
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    if (size > SIZE_MAX - page) {
        errno = ENOMEM;
        return nullptr;
    }
    return next::aligned(page, std::max(page, (size + page - 1) & ~(page - 1)));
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
    // And such a block freed is kept a little for the next of its size (see kept above), when the
    // C library's allocator is the one that serves the program.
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
