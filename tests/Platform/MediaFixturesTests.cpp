#include "support/MediaFixtures.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
// The fixtures other tests build on: a clip of the asked size and length comes out of ffmpeg.
TEST(MediaFixtures, MakesAProbeableClip)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("clip.mp4"));
    ASSERT_TRUE(MediaFixtures::makeTestVideo(path, 160, 120, 10, 1.0));
    const auto probe = MediaFixtures::probeVideo(path);
    ASSERT_TRUE(probe.ok);
    EXPECT_EQ(probe.codec, QStringLiteral("h264"));
    EXPECT_EQ(probe.width, 160);
    EXPECT_EQ(probe.height, 120);
    EXPECT_EQ(probe.frames, 10);
    EXPECT_FALSE(MediaFixtures::probeVideo(dir.filePath(QStringLiteral("missing.mp4"))).ok);
}
}
