/*
 * Exercises VideoWriter and VideoReader on real files. Frames are written as BGRA with their index
 * held in the red value, then read back to check that each time lands on the right frame. Further
 * cases check that an unfinished writer leaves the destination as it was, that bad sizes and
 * missing or hostile input are refused, and that rotation metadata is applied. The last case
 * checks that awkward sizes convert within the picture. ffmpeg runs as an outside process both to
 * build fixtures and to make the reference picture the rotated read is compared with.
 */
#include "Platform/Media/VideoReader.h"
#include "Platform/Media/VideoWriter.h"
#include "support/MediaFixtures.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <vector>

namespace {
// Frame i is one colour whose red part is 8 i, so a decoded frame tells which frame it is.
Result<void> writeNumberedFrames(VideoWriter& w, int count)
{
    // One tightly packed buffer of width*height*4 bytes is reused for every frame, passed with a
    // stride of width*4.
    std::vector<uint8_t> bgra(std::size_t(w.width()) * w.height() * 4);
    for (int i = 0; i < count; ++i) {
        for (std::size_t p = 0; p < bgra.size(); p += 4) {
            bgra[p] = 40;
            bgra[p + 1] = 90;
            // Red is the third byte in BGRA order. 8*i fits a byte up to frame 31 (30 frames reach
            // 232), and the spacing of 8 leaves room for encoder error before frameNumber rounds
            // to a neighbour.
            bgra[p + 2] = uint8_t(8 * i);
            bgra[p + 3] = 255;
        }
        auto r = w.appendBGRA(bgra.data(), w.width() * 4, i);
        // The first failed append is returned as it is, and no later frame is tried.
        if (!r.ok())
            return r;
    }
    return {};
}

// Samples the centre pixel and divides by the spacing of 8, rounding: a decoded red of 123 gives
// 15.375, which rounds to 15. An error under 4 either way still names the right frame.
int frameNumber(const QImage& img) { return qRound(img.pixelColor(img.width() / 2, img.height() / 2).red() / 8.0); }

QStringList entries(const QString& dir)
{
    // Hidden files are listed too, so a leftover temporary file beside the output shows up in the
    // comparisons.
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}

TEST(VideoWriter, WritesH264WithExactFrameTimesAndFrameAccurateReads)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.mp4"));
    VideoWriterSettings s;
    s.width = 65;  // odd sizes lose a column and a row
    s.height = 49;
    s.fps = 30;
    s.crf = 10;
    s.preset = QStringLiteral("ultrafast");
    auto w = VideoWriter::create(path, s);
    ASSERT_TRUE(w.ok()) << w.error().description.toStdString();
    // Nothing stands at the destination until finish, so the output appears only once complete.
    EXPECT_FALSE(QFile::exists(path));
    ASSERT_TRUE(writeNumberedFrames(*w.value(), 30).ok());
    ASSERT_TRUE(w.value()->finish().ok());
    // After finish no temporary file is left beside the output.
    EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("out.mp4")});

    const auto probe = MediaFixtures::probeVideo(path);
    ASSERT_TRUE(probe.ok);
    EXPECT_EQ(probe.codec, QStringLiteral("h264"));
    // 65x49 comes out as 64x48.
    EXPECT_EQ(probe.width, 64);
    EXPECT_EQ(probe.height, 48);
    EXPECT_EQ(probe.frames, 30);
    // 30 frames at 30 fps make one second.
    EXPECT_NEAR(probe.duration, 1.0, 0.05);

    auto r = VideoReader::open(path);
    ASSERT_TRUE(r.ok());
    VideoReader& reader = *r.value();
    EXPECT_EQ(reader.width(), 64);
    EXPECT_NEAR(reader.frameRate(), 30, 0.01);
    // Forward, backward (a seek), inside a frame's interval and past the end.
    const std::pair<double, int> times[] = {{0, 0}, {0.5, 15}, {0.51, 15}, {0.1, 3}, {29 / 30.0, 29}, {5.0, 29}, {0.0, 0}};
    // 0.51 s lies inside frame 15's interval (0.5 to about 0.533 s), so it still gives 15. Reading
    // 0.1 s after that forces a backward seek to frame 3. 5.0 s, past the end, gives the last
    // frame, 29.
    for (const auto& [t, n] : times) {
        auto img = reader.frameAt(t);
        ASSERT_TRUE(img.ok()) << t;
        EXPECT_EQ(frameNumber(img.value()), n) << "at " << t;
    }
    auto still = VideoReader::stillFrame(path, 0.2);
    ASSERT_TRUE(still.ok());
    // 0.2 s at 30 fps is frame 6.
    EXPECT_EQ(frameNumber(still.value()), 6);
}

TEST(VideoWriter, LeavesNothingBehindUnlessFinished)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.mp4"));
    // A file already at the destination must outlast both an abandoned writer and a cancelled one.
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("previous");
    old.close();
    VideoWriterSettings s{64, 48, 10};
    {
        auto w = VideoWriter::create(path, s);
        ASSERT_TRUE(w.ok());
        ASSERT_TRUE(writeNumberedFrames(*w.value(), 3).ok());
        // Frames go to a separate temporary path, which exists before finish.
        EXPECT_TRUE(QFile::exists(w.value()->temporaryPath()));
    }  // dropped unfinished
    // Dropping the writer without finish removes its temporary file and leaves the earlier out.mp4
    // alone.
    EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("out.mp4")});
    {
        auto w = VideoWriter::create(path, s);
        ASSERT_TRUE(w.ok());
        w.value()->cancel();
        // After cancel, appends fail even though no frame was written.
        EXPECT_FALSE(w.value()->appendBGRA(nullptr, 0, 0).ok());
    }
    QFile kept(path);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("previous"));
}

TEST(VideoWriter, RejectsSizesItCannotEncode)
{
    QTemporaryDir dir;
    // Zero size, a width of 1, zero fps and a negative width are each refused in the VideoWriter
    // domain.
    for (const auto& [w, h, fps] : {std::tuple{0, 0, 30}, std::tuple{1, 64, 30}, std::tuple{64, 64, 0},
                                     std::tuple{-64, 64, 30}}) {
        auto r = VideoWriter::create(dir.filePath(QStringLiteral("x.mp4")), VideoWriterSettings{w, h, fps});
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().domain, QStringLiteral("VideoWriter"));
    }
    // Refused sizes leave no file in the folder, not even a temporary one.
    EXPECT_TRUE(entries(dir.path()).isEmpty());
    // A folder that does not exist.
    EXPECT_FALSE(VideoWriter::create(dir.filePath(QStringLiteral("no/such/x.mp4")), VideoWriterSettings{64, 48, 30}).ok());
}

TEST(VideoReader, RefusesMissingCorruptAndNonFileInput)
{
    QTemporaryDir dir;
    EXPECT_FALSE(VideoReader::open(dir.filePath(QStringLiteral("missing.mp4"))).ok());
    const QString junk = dir.filePath(QStringLiteral("junk.mp4"));
    QFile f(junk);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // 4096 bytes of 'x' hold no container, so opening fails in the VideoReader domain.
    f.write(QByteArray(4096, 'x'));
    f.close();
    auto r = VideoReader::open(junk);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().domain, QStringLiteral("VideoReader"));
    // A playlist that points at the network is not followed.
    const QString list = dir.filePath(QStringLiteral("list.m3u8"));
    QFile l(list);
    ASSERT_TRUE(l.open(QIODevice::WriteOnly));
    // The playlist is well formed, but its only segment is at a network address, so opening must
    // fail.
    l.write("#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nhttp://127.0.0.1:9/a.ts\n#EXT-X-ENDLIST\n");
    l.close();
    EXPECT_FALSE(VideoReader::open(list).ok());
}

TEST(VideoReader, AppliesTheStreamRotation)
{
    QTemporaryDir dir;
    const QString plain = dir.filePath(QStringLiteral("plain.mp4"));
    ASSERT_TRUE(MediaFixtures::makeTestVideo(plain, 64, 32, 10, 0.5));
    const QString turned = dir.filePath(QStringLiteral("turned.mp4"));
    // A stream copy with rotate=90 changes no pixels, only the rotation tag, so any turn in the
    // read comes from the reader.
    const auto res = runProcess(QStringLiteral("ffmpeg"), {QStringLiteral("-loglevel"), QStringLiteral("error"),
                                                           QStringLiteral("-i"), plain, QStringLiteral("-c"),
                                                           QStringLiteral("copy"), QStringLiteral("-metadata:s:v:0"),
                                                           QStringLiteral("rotate=90"), turned});
    ASSERT_EQ(res.exitCode, 0) << res.err.toStdString();
    // The picture stands as ffmpeg itself shows it.
    const QString png = dir.filePath(QStringLiteral("shown.png"));
    // ffmpeg's own decode of the first frame to PNG is the reference for how the turned picture
    // should stand.
    ASSERT_EQ(runProcess(QStringLiteral("ffmpeg"), {QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-i"),
                                                    turned, QStringLiteral("-frames:v"), QStringLiteral("1"), png})
                  .exitCode,
              0);
    const QImage shown(png);
    auto r = VideoReader::open(turned);
    ASSERT_TRUE(r.ok());
    // Taken modulo 180, a stored 90 or 270 both pass; either way the 64x32 clip reads as 32x64.
    EXPECT_EQ(r.value()->rotation() % 180, 90);
    EXPECT_EQ(r.value()->width(), 32);
    EXPECT_EQ(r.value()->height(), 64);
    auto img = r.value()->frameAt(0);
    ASSERT_TRUE(img.ok());
    ASSERT_EQ(img.value().size(), shown.size());
    // Points spread over the picture are compared with a tolerance of 40 per channel, allowing for
    // differences between the two decodes.
    for (const QPoint p : {QPoint(4, 4), QPoint(27, 8), QPoint(5, 58), QPoint(26, 40)}) {
        const QColor a = img.value().pixelColor(p), b = shown.pixelColor(p);
        EXPECT_NEAR(a.red(), b.red(), 40) << p.x() << "," << p.y();
        EXPECT_NEAR(a.green(), b.green(), 40) << p.x() << "," << p.y();
        EXPECT_NEAR(a.blue(), b.blue(), 40) << p.x() << "," << p.y();
    }
}
}

namespace {
// A short solid-colour video made by ffmpeg: H.264 4:2:0 for ".mp4", lossless FFV1 4:4:4 (odd sizes
// too) for ".mkv", a palette GIF for ".gif".
bool makeColourClip(const QString& path, int width, int height)
{
    // The source is asked for the final pixel format, so that odd sizes are kept; the colour is one of
    // the GIF encoder's fixed palette.
    const QString format = path.endsWith(QLatin1String(".mp4")) ? QStringLiteral("yuv420p")
        : path.endsWith(QLatin1String(".mkv"))                   ? QStringLiteral("yuv444p")
                                                                  : QStringLiteral("rgb24");
    // The colour source makes 0.3 s at 10 fps. format= converts within the filter graph, so the
    // encoder receives the final pixel layout.
    QStringList args{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y"),
                     QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                     QStringLiteral("color=c=0x2492aa:size=%1x%2:rate=10:duration=0.3,format=%3").arg(width).arg(height).arg(format)};
    // No codec is named for .gif, so ffmpeg chooses one from the extension.
    if (path.endsWith(QLatin1String(".mp4")))
        args << QStringLiteral("-c:v") << QStringLiteral("libx264") << QStringLiteral("-preset") << QStringLiteral("ultrafast");
    else if (path.endsWith(QLatin1String(".mkv")))
        args << QStringLiteral("-c:v") << QStringLiteral("ffv1");
    args << path;
    // Success is judged only by ffmpeg's exit code.
    return runProcess(QStringLiteral("ffmpeg"), args).exitCode == 0;
}
}

// Widths whose rows are no multiple of libswscale's vector size (portrait phone videos are 1080
// wide) once made every conversion write past the picture's last row and corrupt the heap.
TEST(VideoReader, ConvertsEveryWidthAndHeightWithinThePicture)
{
    QTemporaryDir dir;
    // The sizes mix odd and even widths and heights, a 1080-wide portrait frame, and GIFs. Odd
    // sizes use .mkv, whose 4:4:4 keeps them, while .mp4 gets only even ones.
    const struct {
        int width, height;
        const char* suffix;
    } sizes[] = {{200, 150, "mp4"}, {206, 151, "mkv"}, {208, 117, "mkv"}, {360, 203, "mkv"},
                 {1082, 61, "mkv"}, {1080, 1920, "mp4"}, {200, 150, "gif"}, {201, 99, "gif"}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(QStringLiteral("%1x%2 %3").arg(size.width).arg(size.height).arg(size.suffix).toStdString());
        const QString path = dir.filePath(QStringLiteral("clip%1x%2.%3").arg(size.width).arg(size.height).arg(size.suffix));
        ASSERT_TRUE(makeColourClip(path, size.width, size.height));
        // Twice over, as an import and its preview read the same file.
        for (int pass = 0; pass < 2; ++pass) {
            auto reader = VideoReader::open(path);
            ASSERT_TRUE(reader.ok()) << reader.error().description.toStdString();
            int frames = 0;
            for (;;) {
                auto frame = reader.value()->nextFrame();
                // A failed read or a null image marks the end of the stream.
                if (!frame.ok() || frame.value().isNull())
                    break;
                ++frames;
                const QImage& img = frame.value();
                // The decoded picture must keep the source's exact size, odd sizes included.
                ASSERT_EQ(img.size(), QSize(size.width, size.height));
                // These pixels lie on the last column and row, the edges that a conversion writing
                // outside the picture would disturb.
                for (const QPoint p : {QPoint(0, 0), QPoint(size.width - 1, 0), QPoint(size.width - 1, size.height - 1)}) {
                    const QColor c = img.pixelColor(p);
                    // Each channel may drift up to 12 from the source colour, covering YUV
                    // rounding and GIF palette error.
                    EXPECT_NEAR(c.red(), 0x24, 12);
                    EXPECT_NEAR(c.green(), 0x92, 12);
                    EXPECT_NEAR(c.blue(), 0xaa, 12);
                }
            }
            // 0.3 s at 10 fps gives about three frames, and at least two must decode.
            EXPECT_GE(frames, 2);
        }
    }
}
