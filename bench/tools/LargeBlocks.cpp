// A profile of the large blocks a program allocates: loaded into it with LD_PRELOAD, it counts
// every allocation of at least CORVANA_LARGE_BLOCKS_MIN bytes (1 MiB unless set) by the call stack
// that made it, and writes the table to CORVANA_LARGE_BLOCKS_OUT.<pid> every 10 s and at exit:
// how many blocks each stack made since the start and since the table before, their sizes, and the
// stack itself (module and symbol of each frame). Only the process whose name is
// CORVANA_LARGE_BLOCKS_PROCESS (when set) keeps a table; its children inherit the library idle.
// A program that keeps freed large blocks for reuse itself (corvana, ProcessMemory) keeps none with
// this library in front of the C library's allocator: the table counts all its requests.
//   CORVANA_SOAK_WRAPPER="env LD_PRELOAD=build/bench/libcorvana_large_blocks.so
//       CORVANA_LARGE_BLOCKS_OUT=/tmp/blocks CORVANA_LARGE_BLOCKS_PROCESS=corvana" (on one line)
//     scripts/headless.sh build/bench/bench_WallpaperSoakBench 60
// Small requests go straight to the C library's allocator; the large ones cost a stack walk each.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

#include <dlfcn.h>

// The C library's own functions, found past this library; a program that calls them by these
// names is counted as well, as this library stands in for them too.
namespace {
using Malloc = void* (*)(size_t);
using Calloc = void* (*)(size_t, size_t);
using Realloc = void* (*)(void*, size_t);
using Memalign = void* (*)(size_t, size_t);
using Free = void (*)(void*);
Free realFree;
Malloc realMalloc;
Calloc realCalloc;
Realloc realRealloc;
Memalign realMemalign;

// Looked up before anything else of this library runs (the lookup itself may allocate: those few
// requests are served from a small static area, and never freed).
alignas(64) char bootstrap[64 * 1024];
size_t bootstrapUsed = 0;
bool resolving = false;

void* fromBootstrap(size_t bytes, size_t alignment = 16)
{
    size_t at = (bootstrapUsed + alignment - 1) & ~(alignment - 1);
    if (at + bytes > sizeof bootstrap)
        return nullptr;
    bootstrapUsed = at + bytes;
    return bootstrap + at;
}

void resolve()
{
    if (realMalloc || resolving)
        return;
    resolving = true;
    realCalloc = reinterpret_cast<Calloc>(dlsym(RTLD_NEXT, "__libc_calloc"));
    realRealloc = reinterpret_cast<Realloc>(dlsym(RTLD_NEXT, "__libc_realloc"));
    realMemalign = reinterpret_cast<Memalign>(dlsym(RTLD_NEXT, "__libc_memalign"));
    realFree = reinterpret_cast<Free>(dlsym(RTLD_NEXT, "__libc_free"));
    realMalloc = reinterpret_cast<Malloc>(dlsym(RTLD_NEXT, "__libc_malloc"));
    resolving = false;
}

bool inBootstrap(void* block) { return block >= bootstrap && block < bootstrap + sizeof bootstrap; }
}


namespace {
constexpr int depth = 24;
constexpr int slots = 1024;

struct Site {
    void* frames[depth];
    int count = 0; // frames kept
    unsigned long long blocks = 0;
    unsigned long long blocksAtLastTable = 0;
    size_t smallest = 0;
    size_t largest = 0;
};

Site sites[slots];
std::atomic_flag lock = ATOMIC_FLAG_INIT;
size_t threshold = 1 << 20;
bool active = false;
char outPath[512];
thread_local bool inside = false;
timespec started{};
timespec lastTable{};

double secondsSince(const timespec& t)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec - t.tv_sec) + double(now.tv_nsec - t.tv_nsec) / 1e9;
}

void writeTable()
{
    const int fd = open(outPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    const double window = secondsSince(lastTable);
    dprintf(fd, "large blocks (>= %zu bytes) by stack, %.1f s since the start, %.1f s since the table before\n\n",
            threshold, secondsSince(started), window);
    for (Site& site : sites) {
        if (!site.blocks)
            continue;
        const unsigned long long recent = site.blocks - site.blocksAtLastTable;
        dprintf(fd, "%llu blocks in all, %llu in the last %.1f s (%.1f/s), %zu to %zu bytes\n", site.blocks, recent, window,
                window > 0 ? double(recent) / window : 0.0, site.smallest, site.largest);
        backtrace_symbols_fd(site.frames, site.count, fd);
        dprintf(fd, "\n");
        site.blocksAtLastTable = site.blocks;
    }
    // Frames in modules the dynamic linker does not name (a driver's stripped code) are told by
    // the mappings.
    dprintf(fd, "mappings:\n");
    const int maps = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    char chunk[4096];
    for (ssize_t n; maps >= 0 && (n = read(maps, chunk, sizeof chunk)) > 0;)
        if (write(fd, chunk, size_t(n)) != n)
            break;
    if (maps >= 0)
        close(maps);
    close(fd);
    clock_gettime(CLOCK_MONOTONIC, &lastTable);
}

void record(size_t bytes)
{
    if (!active || bytes < threshold || inside)
        return;
    inside = true;
    void* frames[depth + 2];
    // The first two frames are this function and the hook.
    const int count = backtrace(frames, depth + 2) - 2;
    unsigned long long hash = 1469598103934665603ull;
    for (int i = 0; i < count; ++i)
        hash = (hash ^ reinterpret_cast<unsigned long long>(frames[i + 2])) * 1099511628211ull;
    while (lock.test_and_set(std::memory_order_acquire)) {
    }
    for (int probe = 0; probe < slots; ++probe) {
        Site& site = sites[(hash + probe) % slots];
        const bool empty = site.blocks == 0;
        if (!empty && (site.count != count || std::memcmp(site.frames, frames + 2, sizeof(void*) * count) != 0))
            continue;
        if (empty) {
            std::memcpy(site.frames, frames + 2, sizeof(void*) * count);
            site.count = count;
            site.smallest = bytes;
        }
        ++site.blocks;
        site.smallest = bytes < site.smallest ? bytes : site.smallest;
        site.largest = bytes > site.largest ? bytes : site.largest;
        break;
    }
    if (secondsSince(lastTable) >= 10)
        writeTable();
    lock.clear(std::memory_order_release);
    inside = false;
}

__attribute__((constructor)) void start()
{
    const char* out = getenv("CORVANA_LARGE_BLOCKS_OUT");
    if (!out)
        return;
    if (const char* only = getenv("CORVANA_LARGE_BLOCKS_PROCESS")) {
        char name[64] = {};
        const int fd = open("/proc/self/comm", O_RDONLY | O_CLOEXEC);
        const ssize_t n = fd < 0 ? 0 : read(fd, name, sizeof name - 1);
        if (fd >= 0)
            close(fd);
        if (n > 0 && name[n - 1] == '\n')
            name[n - 1] = 0;
        if (std::strcmp(name, only) != 0)
            return;
    }
    if (const char* min = getenv("CORVANA_LARGE_BLOCKS_MIN"))
        threshold = size_t(std::strtoull(min, nullptr, 10));
    std::snprintf(outPath, sizeof outPath, "%s.%d", out, int(getpid()));
    // The first stack walk loads the unwinder, which allocates: done here, before any hook needs it.
    void* warm[2];
    backtrace(warm, 2);
    clock_gettime(CLOCK_MONOTONIC, &started);
    lastTable = started;
    active = true;
}

__attribute__((destructor)) void finish()
{
    if (!active)
        return;
    while (lock.test_and_set(std::memory_order_acquire)) {
    }
    writeTable();
    active = false;
    lock.clear(std::memory_order_release);
}
}

extern "C" {
void* __libc_malloc(size_t bytes)
{
    resolve();
    if (!realMalloc)
        return fromBootstrap(bytes);
    record(bytes);
    return realMalloc(bytes);
}

void* __libc_memalign(size_t alignment, size_t bytes)
{
    resolve();
    if (!realMemalign)
        return fromBootstrap(bytes, alignment);
    record(bytes);
    return realMemalign(alignment, bytes);
}

void* __libc_calloc(size_t count, size_t size)
{
    resolve();
    size_t bytes = 0;
    if (__builtin_mul_overflow(count, size, &bytes))
        return nullptr;
    if (!realCalloc)
        return fromBootstrap(bytes); // static, so cleared
    record(bytes);
    return realCalloc(count, size);
}

void* __libc_realloc(void* block, size_t bytes)
{
    resolve();
    if (!realRealloc)
        return nullptr;
    record(bytes);
    return realRealloc(block, bytes);
}

void* malloc(size_t bytes) { return __libc_malloc(bytes); }
void* calloc(size_t count, size_t size) { return __libc_calloc(count, size); }
void* realloc(void* block, size_t bytes) { return __libc_realloc(block, bytes); }
void* memalign(size_t alignment, size_t bytes) { return __libc_memalign(alignment, bytes); }
void* aligned_alloc(size_t alignment, size_t bytes) { return __libc_memalign(alignment, bytes); }

void __libc_free(void* block)
{
    resolve();
    if (block && !inBootstrap(block) && realFree)
        realFree(block);
}

void free(void* block) { __libc_free(block); }

int posix_memalign(void** result, size_t alignment, size_t bytes)
{
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)))
        return EINVAL;
    record(bytes);
    void* block = __libc_memalign(alignment, bytes);
    if (!block && bytes)
        return ENOMEM;
    *result = block;
    return 0;
}
}
