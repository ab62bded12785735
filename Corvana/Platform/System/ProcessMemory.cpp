#include "ProcessMemory.h"

#include <QColorSpace>
#include <QFile>
#include <atomic>
#include <cstring>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {
std::atomic<int> liveImagesInOwnPages{0};
std::atomic<int> releases{0};
}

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
}

void releaseFreeMemory()
{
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
