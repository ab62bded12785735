#include "Platform/Image/ParallelRows.h"

#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

TEST(ParallelRows, EveryRowRunsExactlyOnce)
{
    struct Case {
        int count;
        int minRowsPerBand;
    };
    for (const Case c : {Case{1, 8}, Case{7, 8}, Case{8, 1}, Case{100, 1}, Case{1081, 8}, Case{2160, 2}}) {
        std::vector<std::atomic<int>> visits(size_t(c.count));
        ParallelRows::run(c.count, [&](int begin, int end) {
            for (int row = begin; row < end; ++row)
                visits[size_t(row)].fetch_add(1);
        }, c.minRowsPerBand);
        for (int row = 0; row < c.count; ++row)
            ASSERT_EQ(visits[size_t(row)].load(), 1) << "row " << row << " of " << c.count;
    }
}

// While every pool thread is busy with another caller's bands, a caller does its own bands on its
// own thread instead of waiting for a pool thread to come free.
TEST(ParallelRows, BandsDoNotWaitForABusyPool)
{
    const int helpers = ParallelRows::threadCount() - 1;
    ASSERT_GE(helpers, 1);
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::atomic<int> blocked{0};
    std::atomic<std::thread::id> holder{};
    // The holder's bands on pool threads stay until released; the holder itself waits until they all
    // have started, so that no pool thread is free.
    std::thread holding([&] {
        holder = std::this_thread::get_id();
        ParallelRows::run(helpers * 64, [&](int, int) {
            if (std::this_thread::get_id() == holder.load()) {
                const auto deadline = std::chrono::steady_clock::now() + 60s;
                while (blocked.load() < helpers && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(1ms);
                return;
            }
            blocked.fetch_add(1);
            released.wait();
        }, 1);
    });
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (blocked.load() < helpers && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(blocked.load(), helpers);

    std::atomic<int> rows{0};
    auto other = std::async(std::launch::async, [&] {
        ParallelRows::run(1000, [&](int begin, int end) { rows.fetch_add(end - begin); }, 1);
    });
    const bool finished = other.wait_for(60s) == std::future_status::ready;
    release.set_value();
    other.wait();
    holding.join();
    EXPECT_TRUE(finished) << "the caller waited for the busy pool";
    EXPECT_EQ(rows.load(), 1000);
}

// A render leaves the encoder its cores while it runs and gives them back when it ends.
TEST(ParallelRows, AnEncoderShareLeavesCoresToTheEncoder)
{
    const int all = ParallelRows::threadCount();
    {
        const ParallelRows::EncoderShare share;
        EXPECT_EQ(ParallelRows::threadCount(), std::max(2, all - ParallelRows::encoderThreads()));
        std::atomic<int> rows{0};
        ParallelRows::run(500, [&](int begin, int end) { rows.fetch_add(end - begin); }, 1);
        EXPECT_EQ(rows.load(), 500);
    }
    EXPECT_EQ(ParallelRows::threadCount(), all);
}

// An import's encoder: alone it leaves the number of threads to the encoder (as the ffmpeg
// command line does); beside a render or other imports the cores are shared out, one thread at least.
TEST(ParallelRows, AnImportsEncoderTakesTheMachineAloneAndSharesItBesideOthers)
{
    struct Case {
        int cores, beside, threads;
    };
    for (const Case c : {Case{8, 0, 0}, Case{2, 0, 0}, Case{8, 1, 4}, Case{8, 2, 2}, Case{4, 1, 2}, Case{2, 1, 1}, Case{2, 3, 1},
                         Case{1, 1, 1}})
        EXPECT_EQ(ParallelRows::importEncoderThreads(c.cores, c.beside), c.threads)
            << c.cores << " cores, " << c.beside << " encoders beside";

    // The encoders at work are counted as they start and end: alone, beside a render, beside the
    // render and another import, and alone again once they have ended.
    const int cores = std::max(1, QThread::idealThreadCount());
    {
        const ParallelRows::EncoderShare alone;
        EXPECT_EQ(ParallelRows::importEncoderThreads(alone), 0);
    }
    const ParallelRows::EncoderShare render;
    {
        const ParallelRows::EncoderShare besideRender;
        EXPECT_EQ(ParallelRows::importEncoderThreads(besideRender), std::max(1, cores / 2));
        const ParallelRows::EncoderShare besideBoth;
        EXPECT_EQ(ParallelRows::importEncoderThreads(besideBoth), std::max(1, cores / 3));
    }
    const ParallelRows::EncoderShare afterwards;
    EXPECT_EQ(ParallelRows::importEncoderThreads(afterwards), std::max(1, cores / 2)) << "only the render is still at work";
}
