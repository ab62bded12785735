/*
 * Checks LocalVideoGenerator, which turns one still picture into a looping H.264 video with a slow
 * zoom and drift. The pure functions come first: progress maps a frame index to a fraction of the
 * loop, and pose turns that fraction into a scale k and an offset. The end-to-end tests then write
 * real files, probe them, and read frames back. Helpers build a four-colour test picture and score
 * how far two frames differ. Error cases cover an empty picture, a zero output size, and output
 * with no target path.
 */
#include "Media/VideoProcessing/LocalVideoGenerator.h"
#include "Platform/Media/VideoReader.h"
#include "support/MediaFixtures.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QPainter>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
// Seamless loops stop short of 1, e.g. 25 frames at index 24 gives 24/25, so the first frame can
// follow the last. Non-seamless loops reach 1.0 on the last index, e.g. 1/24 per step for 25
// frames. A single frame stays at 0.
TEST(LocalVideoGenerator, ProgressAndPose)
{
    const struct {
        int frames;
        bool seamless;
        int index;
        double p;
    } cases[] = {
        {25, true, 0, 0},     {25, true, 1, 1 / 25.0}, {25, true, 24, 24 / 25.0}, {25, false, 1, 1 / 24.0},
        {25, false, 24, 1.0}, {2, false, 1, 1.0},      {1, false, 0, 0},          {2, true, 1, 1.0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(LocalVideoGenerator::progress(c.index, c.frames, c.seamless), c.p)
            << c.frames << " " << c.seamless << " " << c.index;

    // 4000 × 3000 into 1920 × 1080: fill scale 0.48, zoom between 0.4848 and 0.504.
    const auto p0 = LocalVideoGenerator::pose(0, 4000, 3000, 1920, 1080);
    // The fill scale is max(1920/4000, 1080/3000) = max(0.48, 0.36) = 0.48. Here k is 1.03 × 0.48,
    // at p = 0.25 it is 1.05 × 0.48 = 0.504, and at p = 0.75 it is 1.01 × 0.48 = 0.4848.
    EXPECT_NEAR(p0.k, 1.03 * 0.48, 1e-12);
    EXPECT_NEAR(LocalVideoGenerator::pose(0.25, 4000, 3000, 1920, 1080).k, 0.504, 1e-12);
    EXPECT_NEAR(LocalVideoGenerator::pose(0.75, 4000, 3000, 1920, 1080).k, 0.4848, 1e-12);
    // At p = 0 the picture stands 12 k above the centred position; p = 1 is the same pose.
    EXPECT_NEAR(p0.dx, (1920 - 4000 * p0.k) / 2, 1e-9);
    EXPECT_NEAR(p0.dy, 12 * p0.k + (1080 - 3000 * p0.k) / 2, 1e-9);
    // p = 1 must give back the p = 0 pose, or the loop would jump at its seam.
    const auto p1 = LocalVideoGenerator::pose(1, 4000, 3000, 1920, 1080);
    EXPECT_NEAR(p1.k, p0.k, 1e-12);
    EXPECT_NEAR(p1.dx, p0.dx, 1e-9);
    EXPECT_NEAR(p1.dy, p0.dy, 1e-9);
}

// Four 200 × 150 blocks of red, green, blue and white, so both movement and colour show up in
// decoded frames.
QImage quadrants()
{
    QImage img(400, 300, QImage::Format_RGB32);
    QPainter p(&img);
    p.fillRect(0, 0, 200, 150, Qt::red);
    p.fillRect(200, 0, 200, 150, Qt::green);
    p.fillRect(0, 150, 200, 150, Qt::blue);
    p.fillRect(200, 150, 200, 150, Qt::white);
    return img;
}

// Returns the mean summed RGB difference over every fourth pixel in x and y. For 320 × 180 that is
// 80 × 45 = 3600 samples, so the divisor matches the loop count. Frame b must be at least as large
// as a.
double difference(const QImage& a, const QImage& b)
{
    double sum = 0;
    for (int y = 0; y < a.height(); y += 4)
        for (int x = 0; x < a.width(); x += 4) {
            const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
            sum += std::abs(p.red() - q.red()) + std::abs(p.green() - q.green()) + std::abs(p.blue() - q.blue());
        }
    return sum / ((a.height() / 4) * (a.width() / 4));
}

// The target already holds a short file, so generate must replace it rather than fail or append.
TEST(LocalVideoGenerator, WritesALoopThatReturnsToItsFirstPose)
{
    QTemporaryDir dir;
    const QUrl target = QUrl::fromLocalFile(dir.filePath(QStringLiteral("loop.mp4")));
    QFile old(target.toLocalFile());
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();

    // 12 fps and 25 frames, not seamless: 25 frames lasting 25 / 12 ≈ 2.08 s.
    auto url = LocalVideoGenerator::generate(quadrants(), QSizeF(320, 180), 12, 25, false, target);
    ASSERT_TRUE(url.ok()) << url.error().description.toStdString();
    EXPECT_EQ(url.value(), target);
    const auto probe = MediaFixtures::probeVideo(target.toLocalFile());
    ASSERT_TRUE(probe.ok);
    EXPECT_EQ(probe.codec, QStringLiteral("h264"));
    EXPECT_EQ(probe.width, 320);
    EXPECT_EQ(probe.height, 180);
    EXPECT_EQ(probe.frames, 25);
    EXPECT_NEAR(probe.duration, 25 / 12.0, 0.01);
    const auto prof = runProcess(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"),
                                                             QStringLiteral("-show_entries"), QStringLiteral("stream=profile"),
                                                             QStringLiteral("-of"), QStringLiteral("csv=p=0"),
                                                             target.toLocalFile()});
    EXPECT_EQ(prof.out.trimmed(), QByteArray("High"));

    auto reader = VideoReader::open(target.toLocalFile());
    ASSERT_TRUE(reader.ok());
    // At 12 fps these times are frame indices 0, 12 and 24.
    const QImage first = reader.value()->frameAt(0).value();
    const QImage middle = reader.value()->frameAt(12 / 12.0).value();
    const QImage last = reader.value()->frameAt(24 / 12.0).value();
    // Not seamless: the last frame repeats the first pose; half way the picture has moved.
    EXPECT_LT(difference(first, last), 3.0);
    EXPECT_GT(difference(first, middle), 10.0);
    // The colours of the picture are there: the top-left quadrant is red.
    const QColor tl = first.pixelColor(60, 40);
    EXPECT_GT(tl.red(), 200);
    EXPECT_LT(tl.green(), 60);
}

// For a seamless loop, frame 24 is one step before the start. The jump back to frame 0 must be no
// bigger than an ordinary step, with slack for encoding noise.
TEST(LocalVideoGenerator, SeamlessLoopEndsOneStepBeforeItsStart)
{
    QTemporaryDir dir;
    auto url = LocalVideoGenerator::generate(quadrants(), QSizeF(320, 180), 12, 25, true,
                                             QUrl::fromLocalFile(dir.filePath(QStringLiteral("s.mp4"))));
    ASSERT_TRUE(url.ok());
    auto reader = VideoReader::open(url.value().toLocalFile());
    ASSERT_TRUE(reader.ok());
    const QImage f0 = reader.value()->frameAt(0).value();
    const QImage f1 = reader.value()->frameAt(1 / 12.0).value();
    const QImage f12 = reader.value()->frameAt(12 / 12.0).value();
    const QImage f24 = reader.value()->frameAt(24 / 12.0).value();
    // The step from the last frame back to the first is as small as any other step.
    EXPECT_LT(difference(f24, f0), 2 * difference(f0, f1) + 2);
    EXPECT_GT(difference(f12, f0), difference(f24, f0));
}

TEST(LocalVideoGenerator, EmptyPictureAndUnwritablePlaces)
{
    TempHome home;
    QTemporaryDir dir;
    auto r = LocalVideoGenerator::generate(QImage(), QSizeF(320, 180), 12, 25, true,
                                           QUrl::fromLocalFile(dir.filePath(QStringLiteral("x.mp4"))));
    ASSERT_FALSE(r.ok());
    // An empty picture fails before anything is written. The error description is the bare case
    // name.
    EXPECT_EQ(r.error(), LocalVideoGenerator::makeError(LocalVideoGeneratorError::cannotCreatePixelBuffer));
    EXPECT_EQ(r.error().description, QStringLiteral("cannotCreatePixelBuffer"));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("x.mp4"))));
    // Writer errors come through unchanged.
    auto bad = LocalVideoGenerator::generate(quadrants(), QSizeF(0, 0), 12, 25, true,
                                             QUrl::fromLocalFile(dir.filePath(QStringLiteral("y.mp4"))));
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().domain, QStringLiteral("VideoWriter"));
    // Without a place the file goes to the temporary folder as loop_<UUID>.mp4.
    auto tmp = LocalVideoGenerator::generate(quadrants(), QSizeF(64, 36), 12, 3, true);
    ASSERT_TRUE(tmp.ok());
    EXPECT_TRUE(tmp.value().fileName().startsWith(QStringLiteral("loop_")));
    // The file name is "loop_" (5), then a 36-character UUID, then ".mp4" (4).
    EXPECT_EQ(tmp.value().fileName().size(), 5 + 36 + 4);
    EXPECT_TRUE(QFile::remove(tmp.value().toLocalFile()));
}
}
