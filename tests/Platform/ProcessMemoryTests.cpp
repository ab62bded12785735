// The allocator as the programs set it up: pictures the size of a frame, made and let go of one
// after another between the small allocations of everything else (as an animated overlay's
// pictures are, many times a second), each get pages of their own and give them back when they
// go, so none of them leaves a frame-sized hole in the shared heap.
#include "Platform/System/ProcessMemory.h"

#include <QImage>
#include <malloc.h>
#include <memory>
#include <vector>
#include <gtest/gtest.h>

TEST(ProcessMemory, EveryFrameSizedPictureHasPagesOfItsOwnHoweverManyCameBefore)
{
    ProcessMemory::limitAllocatorArenas();
    const auto mappedBlocks = [] { return mallinfo2().hblks; };
    // Small allocations that stay, made between the pictures (as other threads make them).
    std::vector<std::unique_ptr<char[]>> small;
    int inOwnPages = 0;
    constexpr int rounds = 60;
    for (int i = 0; i < rounds; ++i) {
        const size_t before = mappedBlocks();
        {
            QImage picture(1920, 1080, QImage::Format_ARGB32_Premultiplied);
            picture.fill(Qt::transparent);
            small.push_back(std::make_unique<char[]>(200 + i));
            inOwnPages += mappedBlocks() == before + 1;
        }
        // Gone with the picture, pages and all.
        EXPECT_EQ(mappedBlocks(), before) << "round " << i;
    }
    EXPECT_EQ(inOwnPages, rounds) << "pictures made in the shared heap instead of pages of their own";
}
