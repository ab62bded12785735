#include "ProcessMemory.h"

#include <QColorSpace>
#include <atomic>
#include <cstring>
#include <malloc.h>
#include <sys/mman.h>

namespace {
std::atomic<int> liveImagesInOwnPages{0};
}

namespace ProcessMemory {
void limitAllocatorArenas()
{
    // Two arenas: the main thread's and one the other threads share. Decoders allocate little per
    // frame (their frames come from pools), so sharing costs them next to nothing.
    mallopt(M_ARENA_MAX, 2);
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
