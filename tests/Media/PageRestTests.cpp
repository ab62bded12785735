// How long an overlay's page rests after each picture while a video plays under it: half a frame's
// time while the video's frames come on time, longer while many are lost (skipped, or late), back
// again once they come on time.
#include "Media/VideoProcessing/PageRest.h"

#include <gtest/gtest.h>
#include <vector>

namespace {
// Frames `gapsMs` apart, one after the other from `atMs` on, `times` over; returns when the last came.
qint64 frames(PageRest& rest, qint64 atMs, const std::vector<int>& gapsMs, int times = 1)
{
    for (int t = 0; t < times; ++t)
        for (int gap : gapsMs)
            rest.frameCame(atMs += gap);
    return atMs;
}
}

TEST(PageRest, TheVideoComesFirstThePageRestsLongerWhileManyFramesAreLost)
{
    PageRest rest;
    rest.setFrameRate(30);
    const int shortest = 16;
    // The first frame starts the count. On time, with some jitter and a frame lost now and then:
    // half a frame's time.
    rest.frameCame(0);
    qint64 at = frames(rest, 0, {33, 30, 45, 33, 36, 33, 70, 33, 33, 33}, 6);
    EXPECT_EQ(rest.restMs(), shortest);

    // Every other frame skipped: the rest doubles with every ten frames, up to the limit.
    at = frames(rest, at, {66}, 10);
    EXPECT_EQ(rest.restMs(), 33);
    at = frames(rest, at, {66}, 10);
    EXPECT_EQ(rest.restMs(), 66);
    at = frames(rest, at, {66}, 40);
    EXPECT_EQ(rest.restMs(), PageRest::restLimitMs);
    // Three late ones in ten (a quarter of their time's frames lost) keep it long; two (a sixth)
    // neither lengthen nor shorten it.
    at = frames(rest, at, {33, 33, 70, 33, 33, 70, 33, 33, 70, 33}, 5);
    EXPECT_EQ(rest.restMs(), PageRest::restLimitMs);
    at = frames(rest, at, {33, 33, 33, 70, 33, 33, 33, 33, 70, 33}, 5);
    EXPECT_EQ(rest.restMs(), PageRest::restLimitMs);

    // On time again: it halves with every ten frames, back to the shortest within a second or so.
    at = frames(rest, at, {33}, 10);
    EXPECT_EQ(rest.restMs(), PageRest::restLimitMs / 2);
    at = frames(rest, at, {33}, 40);
    EXPECT_EQ(rest.restMs(), shortest);

    // A video that stood still (paused, loading) and plays again has not come late.
    at = frames(rest, at, {5000, 33, 33, 33, 33, 33, 33, 33, 33, 33, 33});
    EXPECT_EQ(rest.restMs(), shortest);
}

TEST(PageRest, AFrameIsTheVideosOwnFrameTime)
{
    struct Case {
        double framesPerSecond;
        int gapMs;    // frames come this far apart
        int expected; // the rest once they have
    };
    for (const Case& c : {Case{60, 16, 8}, Case{60, 30, PageRest::restLimitMs}, Case{10, 100, 50}, Case{10, 105, 50},
                          Case{10, 160, PageRest::restLimitMs}, Case{24 * 2.0, 21, 10}}) {
        PageRest rest;
        rest.setFrameRate(c.framesPerSecond);
        frames(rest, 0, {c.gapMs}, 100);
        EXPECT_EQ(rest.restMs(), c.expected) << c.framesPerSecond << " frames a second, " << c.gapMs << " ms apart";
    }
}
