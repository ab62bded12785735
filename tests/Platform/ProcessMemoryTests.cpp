// The allocator as the programs set it up: blocks the size of a frame, made and let go of one after
// another between the small allocations of everything else (as an animated overlay's textures and
// pictures are, many times a second), never come from the shared heap, so none leaves a
// frame-sized hole there; after the first few, each is served by one let go before it, pages and
// all, instead of new pages; and what is kept goes back to the system with the free memory.
#include "Platform/System/ProcessMemory.h"

#include <QImage>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>
#include <memory>
#include <vector>
#include <gtest/gtest.h>

TEST(ProcessMemory, FrameSizedBlocksLetGoOfAreServedAgainOutsideTheSharedHeap)
{
    ProcessMemory::limitAllocatorArenas();
    ProcessMemory::releaseFreeMemory();
    constexpr size_t frame = 1920 * 1080 * 4;
    const size_t heapBefore = mallinfo2().arena;
    const size_t mappedBefore = mallinfo2().hblks;
    const quint64 newBefore = ProcessMemory::largeBlocksMapped();
    const quint64 askedBefore = ProcessMemory::largeBlocksAsked();
    // Small allocations that stay, made between the blocks (as other threads make them).
    std::vector<std::unique_ptr<char[]>> small;
    // Pages newly given to this thread: a frame-sized block on new pages costs one for every 4 KiB.
    const auto faults = [] {
        rusage usage{};
        getrusage(RUSAGE_THREAD, &usage);
        return long(usage.ru_minflt);
    };
    const long framePages = long(frame / size_t(sysconf(_SC_PAGESIZE)));
    long faultsAfterFirstRounds = 0;
    constexpr int rounds = 60;
    for (int i = 0; i < rounds; ++i) {
        if (i == 5)
            faultsAfterFirstRounds = faults();
        // A picture, and a texture's pixels as the drawing API keeps them (aligned).
        QImage picture(1920, 1080, QImage::Format_ARGB32_Premultiplied);
        picture.fill(Qt::transparent);
        void* texture = nullptr;
        ASSERT_EQ(posix_memalign(&texture, 64, frame), 0);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(texture) % 64, 0u) << "round " << i;
        std::memset(texture, i, frame);
        small.push_back(std::make_unique<char[]>(200 + i));
        free(texture);
    }
    EXPECT_LT(faults() - faultsAfterFirstRounds, framePages * (rounds - 5) / 4)
        << "the blocks were given new pages round after round (a frame is " << framePages << " pages)";
    EXPECT_EQ(ProcessMemory::largeBlocksAsked() - askedBefore, quint64(2 * rounds));
    EXPECT_LE(ProcessMemory::largeBlocksMapped() - newBefore, 4u) << "frame-sized blocks were given new pages each time";
    EXPECT_LT(mallinfo2().arena - heapBefore, size_t(1) << 20) << "frame-sized blocks were made in the shared heap";

    // A kept block is never handed out as cleared memory: what must be cleared is cleared.
    auto* cleared = static_cast<unsigned char*>(calloc(1, frame));
    ASSERT_NE(cleared, nullptr);
    EXPECT_TRUE(std::all_of(cleared, cleared + frame, [](unsigned char c) { return c == 0; }));
    free(cleared);

    // Nothing kept stays once the free memory goes back.
    ProcessMemory::releaseFreeMemory();
    EXPECT_EQ(mallinfo2().hblks, mappedBefore);
}
