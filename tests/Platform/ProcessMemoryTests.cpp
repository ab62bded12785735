// The allocator as the programs set it up: blocks the size of a frame, made and let go of one after
// another between the small allocations of everything else (as an animated overlay's textures and
// pictures are, many times a second), never come from the shared heap, so none leaves a
// frame-sized hole there; after the first few, each is served by one let go before it, pages and
// all, instead of new pages; and what is kept goes back to the system with the free memory.
#include "Platform/System/ProcessMemory.h"
#include "support/AllocatorsInFront.h"

#include <QCoreApplication>
#include <QImage>
#include <QProcess>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <new>
#include <sys/resource.h>
#include <unistd.h>
#include <memory>
#include <string>
#include <vector>
#include <gtest/gtest.h>

TEST(ProcessMemory, FrameSizedBlocksLetGoOfAreServedAgainOutsideTheSharedHeap)
{
    if (builtWithSanitizer)
        GTEST_SKIP() << "under a sanitizer the program's own allocation functions are not built";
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

// What the programs do with memory, every allocation function's way, with frame-sized blocks let go
// of and asked again: run by the test below in a process of its own, under an allocator in front.
// CORVANA_TEST_TURN_ON: the program turns the keeping on; CORVANA_TEST_KEEPS: it should keep.
TEST(ProcessMemoryHelper, DISABLED_AllocatesEveryWay)
{
    if (qEnvironmentVariableIsSet("CORVANA_TEST_TURN_ON"))
        ProcessMemory::limitAllocatorArenas();
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    constexpr size_t frame = 1920 * 1080 * 4;
    const auto aligned = [](void* block, size_t alignment) { return reinterpret_cast<uintptr_t>(block) % alignment == 0; };
    for (int round = 0; round < 6; ++round) {
        for (const size_t size : {size_t(24), size_t(5000), frame}) {
            SCOPED_TRACE(size);
            struct Made {
                void* block;
                size_t alignment;
            };
            std::vector<Made> made;
            made.push_back({malloc(size), alignof(std::max_align_t)});
            auto* cleared = static_cast<unsigned char*>(calloc(size / 8, 8));
            ASSERT_NE(cleared, nullptr);
            EXPECT_TRUE(std::all_of(cleared, cleared + size, [](unsigned char c) { return c == 0; }));
            made.push_back({cleared, alignof(std::max_align_t)});
            void* posix = nullptr;
            ASSERT_EQ(posix_memalign(&posix, 64, size), 0);
            made.push_back({posix, 64});
            made.push_back({memalign(256, size), 256});
            made.push_back({aligned_alloc(64, size), 64});
            made.push_back({valloc(size), page});
            made.push_back({pvalloc(size), page});
            made.push_back({reallocarray(nullptr, size / 8, 8), alignof(std::max_align_t)});
            for (Made& m : made) {
                ASSERT_NE(m.block, nullptr);
                EXPECT_TRUE(aligned(m.block, m.alignment)) << m.alignment;
                EXPECT_GE(malloc_usable_size(m.block), size);
                std::memset(m.block, round + 1, size);
            }
            // Resized, what was written stays.
            made[0].block = realloc(made[0].block, size * 2);
            made[1].block = reallocarray(made[1].block, size / 4, 8);
            for (int i : {0, 1}) {
                ASSERT_NE(made[i].block, nullptr);
                EXPECT_EQ(static_cast<unsigned char*>(made[i].block)[size - 1], round + 1);
            }
            for (const Made& m : made)
                free(m.block);
        }
    }
    // Blocks the C library makes itself, and C++'s.
    free(strdup("a copy"));
    delete new std::string(300, 'x');
    delete[] new (std::align_val_t(128)) char[frame];
    // Nonsense asked gets an error, and the program goes on.
    void* none = nullptr;
    EXPECT_EQ(posix_memalign(&none, 3, 64), EINVAL);
    errno = 0;
    volatile size_t many = SIZE_MAX / 2; // more than there is room for, seen only when it runs
    EXPECT_EQ(reallocarray(nullptr, many, 4), nullptr);
    EXPECT_EQ(errno, ENOMEM);
    ProcessMemory::releaseFreeMemory();
    if (qEnvironmentVariableIsSet("CORVANA_TEST_KEEPS"))
        EXPECT_GT(ProcessMemory::largeBlocksAsked(), 0u) << "frame-sized blocks were not kept";
    else
        EXPECT_EQ(ProcessMemory::largeBlocksAsked(), 0u) << "frame-sized blocks were kept beside another allocator";
}

// Another allocator loaded in front of the C library's (or the C library's checker): a program of
// ours, whether it turned the keeping on or not, starts, allocates every way and ends cleanly, each
// block going to the allocator that made it; only the C library's own allocator keeps blocks.
TEST(ProcessMemory, EveryAllocationGoesToTheAllocatorInFront)
{
    if (builtWithSanitizer)
        GTEST_SKIP() << "under a sanitizer no allocator can be loaded in front of its own";
    // The C library's own allocator first: no allocator in front (no name).
    for (const AllocatorInFront& allocator : QList<AllocatorInFront>{{}} + allocatorsInFront()) {
        const bool own = allocator.name.isEmpty();
        for (const bool turnedOn : {false, true}) {
            SCOPED_TRACE((own ? std::string("the C library's own allocator") : allocator.name.toStdString())
                         + (turnedOn ? ", turned on" : ", never turned on"));
            ASSERT_TRUE(own || !allocator.library.isEmpty()) << "not installed (scripts/packages.txt lists it for the tests)";
            QProcessEnvironment env = allocator.environment();
            if (turnedOn)
                env.insert(QStringLiteral("CORVANA_TEST_TURN_ON"), QStringLiteral("1"));
            if (turnedOn && own)
                env.insert(QStringLiteral("CORVANA_TEST_KEEPS"), QStringLiteral("1"));
            QProcess program;
            program.setProcessEnvironment(env);
            program.setProcessChannelMode(QProcess::MergedChannels);
            program.start(QCoreApplication::applicationFilePath(),
                          {QStringLiteral("--gtest_also_run_disabled_tests"),
                           QStringLiteral("--gtest_filter=ProcessMemoryHelper.DISABLED_AllocatesEveryWay")});
            ASSERT_TRUE(program.waitForStarted(10000));
            const bool ended = program.waitForFinished(120000);
            if (!ended)
                program.kill();
            const QByteArray output = program.readAll();
            EXPECT_TRUE(ended);
            EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << output.toStdString();
            EXPECT_EQ(program.exitCode(), 0) << output.toStdString();
            EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
        }
    }
}
