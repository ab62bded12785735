/*
 * Tests the media import layer directly: GIF timing rules; the GIF decoder's canvas, compositing
 * and size limits; conversion of GIFs and videos to H.264 MP4; image copying or conversion to PNG
 * with previews; refusal of named pipes and undecodable input; and the times tried for video
 * previews. Each fixture test gets a fresh home with a src folder for inputs, and uses the managed
 * wallpapers folder as the destination. Most failure tests then require that folder to be
 * unchanged. importUnlessStuck runs an import on a worker thread, so an open that blocks cannot
 * hang the suite.
 */
#include "ImportSupport.h"

#include "Platform/Image/ImageImport.h"
#include "Platform/Media/GifDecoder.h"
#include "Platform/Media/GifTiming.h"
#include "Platform/Media/VideoReader.h"
#include "Services/LibraryFiles.h"
#include "Services/MediaImport.h"
#include "UI/Discover/GIFPreviewContainer.h"
#include "support/MediaFixtures.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace ImportSupport;

namespace {
class ImportFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto dir = LibraryFiles::managedWallpapersDirectory();
        ASSERT_TRUE(dir.ok());
        folder = dir.value();
        // Inputs are written under home/src, apart from the managed folder, so entries(folder)
        // shows only what an import wrote.
        QDir().mkpath(sources());
    }
    QString sources() const { return home.path() + QStringLiteral("/src"); }
    QString src(const QString& name) const { return sources() + QLatin1Char('/') + name; }

    TempHome home;
    QString folder;
};

// Returns the open error when the file cannot be created, and NoError otherwise. An empty byte
// array produces a zero-length file, which the empty-file cases use.
QFile::FileError writeText(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return f.error();
    f.write(bytes);
    return QFile::NoError;
}

using ImportResult = Result<MediaImport::ImportedMedia>;

// Runs `import` on a thread of its own and gives its result, or nothing when it still runs after
// 20 s. A stuck import is released before that is given: the write end of `pipe` is opened and
// closed again and again until the import ends (each open lets a reader waiting on the pipe go on
// and read its end), so that the test program can still end.
std::optional<ImportResult> importUnlessStuck(std::function<ImportResult()> import, const QString& pipe)
{
    // The promise is held in a shared_ptr, so a detached worker can still set its value after this
    // function has returned.
    auto promise = std::make_shared<std::promise<ImportResult>>();
    std::future<ImportResult> outcome = promise->get_future();
    std::thread worker([promise, import = std::move(import)] { promise->set_value(import()); });
    const auto ready = [&outcome](std::chrono::milliseconds wait) { return outcome.wait_for(wait) == std::future_status::ready; };
    // The first wait is 20 s. Only an import that finishes within it has its result returned.
    if (ready(std::chrono::seconds(20))) {
        worker.join();
        return outcome.get();
    }
    const QByteArray name = QFile::encodeName(pipe);
    // Up to 600 rounds of a 50 ms wait plus one open of the pipe, so about 30 s more of releasing
    // attempts.
    for (int i = 0; i < 600 && !ready(std::chrono::milliseconds(50)); ++i) {
        // A non-blocking write open of a FIFO fails at once while no reader has it open, and
        // succeeds while one waits. Closing it then gives that reader end of file.
        if (const int fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0)
            ::close(fd);
    }
    // A released worker is joined, and one still running is detached. Either way the result is
    // nullopt, so the caller counts the import as stuck.
    if (ready(std::chrono::milliseconds(0)))
        worker.join();
    else
        worker.detach();
    return std::nullopt;
}

TEST(GifTimingTest, FrameDelaysFollowTheBrowserRules)
{
    struct Case {
        const char* name;
        std::optional<double> seconds;
        int ms;
    };
    // Delays of 0.01 s or less become 11 ms, 0.02 s stays 20 ms, a frame with no control block
    // gets 33 ms, and longer delays are kept in milliseconds.
    const Case cases[] = {
        {"zero is as fast as allowed", 0.0, 11},   {"one hundredth", 0.01, 11}, {"just above the floor", 0.02, 20},
        {"no control block", std::nullopt, 33},   {"a tenth", 0.1, 100},       {"two seconds", 2.0, 2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GifTiming::frameDelayMs(c.seconds), c.ms);
    }
}

TEST(GifTimingTest, RatesComeFromTotalAndShortestDelay)
{
    struct Case {
        const char* name;
        std::vector<int> delays;
        long long total;
        int average;
        int hint;
    };
    // averageFps is the frame count over the total, rounded and kept within 1 to 60. hintFps is
    // 1000 over the shortest delay, kept within the same range. Example "mixed": 3 frames in 220
    // ms ≈ 13.6 → 14, and 1000 / 20 = 50. In "fastest frames", 1000 / 11 ≈ 91 is capped to 60.
    const Case cases[] = {
        {"ten frames of 100 ms", std::vector<int>(10, 100), 1000, 10, 10},
        {"fastest frames", std::vector<int>(4, 11), 44, 60, 60},
        {"no delay information", std::vector<int>(3, 33), 99, 30, 30},
        {"slow frames", {2000, 3000}, 5000, 1, 1},
        {"mixed", {20, 100, 100}, 220, 14, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GifTiming::Rates r = GifTiming::rates(c.delays);
        EXPECT_EQ(r.totalMs, c.total);
        EXPECT_EQ(r.averageFps, c.average);
        EXPECT_EQ(r.hintFps, c.hint);
    }
}

TEST_F(ImportFilesTest, GifDecoderReadsDelaysAndCanvasFromTheFile)
{
    const QString path = src(QStringLiteral("timing.gif"));
    // Each frame's last field is written in hundredths of a second, with -1 writing no control
    // block. The expected delays below bear this out: 0 and 1 → 11 ms, -1 → 33 ms, 200 → 2000 ms.
    ASSERT_TRUE(writeGif(path, QSize(0, 0),
                         {{QRect(0, 0, 30, 20), Qt::red, 0},
                          {QRect(0, 0, 30, 20), Qt::green, 1},
                          {QRect(0, 0, 30, 20), Qt::blue, -1},
                          {QRect(0, 0, 30, 20), Qt::white, 200}}));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    auto gif = GifDecoder::open(f.readAll());
    ASSERT_TRUE(gif);
    ASSERT_EQ(gif->frameCount(), 4);
    // No screen size in the header: the first frame's size.
    EXPECT_EQ(gif->canvasSize(), QSize(30, 20));
    std::vector<int> ms;
    for (int i = 0; i < 4; ++i)
        ms.push_back(GifTiming::frameDelayMs(gif->frame(i).delaySeconds));
    EXPECT_EQ(ms, (std::vector<int>{11, 11, 33, 2000}));
    // The shortest delay, 11 ms, would give about 91 fps, and the hint is capped at 60.
    EXPECT_EQ(GifTiming::rates(ms).hintFps, 60);
    // The comma operator drops the first decoded frame and keeps the second.
    const QImage second = (gif->nextFrame(), gif->nextFrame());
    ASSERT_FALSE(second.isNull());
    EXPECT_EQ(QColor(second.pixel(5, 5)), QColor(Qt::green));
}

TEST_F(ImportFilesTest, AnimatedGifBecomesH264VideoWithPreview)
{
    const QString path = src(QStringLiteral("anim.gif"));
    ASSERT_TRUE(MediaFixtures::makeAnimatedGif(path, 10, 10, 64, 48));
    // Probing must first classify the file as Animated, since that is the kind that becomes a
    // video.
    ASSERT_EQ(MediaImport::probeGif(path), MediaImport::GifKind::Animated);
    std::vector<double> progress;
    // The callback returns true on every call and records each fraction it is given.
    auto result = MediaImport::importGif(path, folder, [&](double f) {
        progress.push_back(f);
        return true;
    });
    ASSERT_TRUE(result.ok()) << result.error().description.toStdString();
    const auto& media = result.value();
    EXPECT_TRUE(QFileInfo(media.destination).fileName().startsWith(QLatin1String("video_")));
    EXPECT_TRUE(media.destination.endsWith(QLatin1String(".mp4")));
    const auto probe = MediaFixtures::probeVideo(media.destination);
    ASSERT_TRUE(probe.ok);
    EXPECT_EQ(probe.codec, QStringLiteral("h264"));
    EXPECT_EQ(probe.width, 64);
    EXPECT_EQ(probe.height, 48);
    EXPECT_EQ(probe.frames, 10);
    EXPECT_NEAR(probe.duration, 1.0, 0.15);
    EXPECT_EQ(media.width, 64);
    EXPECT_EQ(media.height, 48);
    EXPECT_EQ(media.fileType, QStringLiteral("mp4"));
    EXPECT_EQ(media.fileSize, QFileInfo(media.destination).size());
    ASSERT_TRUE(media.preview.has_value());
    // The preview sits where LibraryFiles::previewLocation puts it for the destination, and has
    // the video's size.
    EXPECT_EQ(*media.preview, LibraryFiles::previewLocation(folder, media.destination));
    EXPECT_EQ(QImageReader(*media.preview).size(), QSize(64, 48));
    ASSERT_FALSE(progress.empty());
    EXPECT_DOUBLE_EQ(progress.back(), 1.0);
}

// The GIF's video keeps its frames in showing order (no B-frames) with a key frame at least every
// 30 frames.
TEST_F(ImportFilesTest, GifVideoHasNoReorderedFramesAndFrequentKeyFrames)
{
    const QString path = src(QStringLiteral("long.gif"));
    // 75 frames make room for at least two key-frame intervals of 30 frames.
    ASSERT_TRUE(MediaFixtures::makeAnimatedGif(path, 75, 4, 32, 24));
    auto result = MediaImport::importGif(path, folder);
    ASSERT_TRUE(result.ok()) << result.error().description.toStdString();
    const ProcessResult probe = runProcess(QStringLiteral("ffprobe"),
                                           {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                                            QStringLiteral("v:0"), QStringLiteral("-show_entries"), QStringLiteral("frame=pict_type"),
                                            QStringLiteral("-of"), QStringLiteral("csv=p=0"), result.value().destination});
    ASSERT_EQ(probe.exitCode, 0) << probe.err.constData();
    const QStringList types = QString::fromUtf8(probe.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(types.size(), 75);
    EXPECT_FALSE(types.contains(QStringLiteral("B")));
    qsizetype sinceKey = 0, longest = 0;
    for (const QString& type : types) {
        sinceKey = type.trimmed() == QLatin1String("I") ? 0 : sinceKey + 1;
        longest = std::max(longest, sinceKey);
    }
    EXPECT_LT(longest, 30) << qPrintable(types.join(QLatin1Char(' ')));
}

TEST_F(ImportFilesTest, GifFramesAreFittedOntoTheCanvasOverBlack)
{
    // A 200 x 100 frame in the corner of a 400 x 400 screen: frames are composited onto the GIF's
    // screen as a browser shows them, and what the frame does not cover is black.
    const QString path = src(QStringLiteral("fit.gif"));
    // The header declares a 400 × 400 screen, and the two white frames cover only its top-left 200
    // × 100.
    ASSERT_TRUE(writeGif(path, QSize(400, 400),
                         {{QRect(0, 0, 200, 100), Qt::white, 10}, {QRect(0, 0, 200, 100), Qt::white, 10}}));
    auto result = MediaImport::importGif(path, folder);
    ASSERT_TRUE(result.ok()) << result.error().description.toStdString();
    auto reader = VideoReader::open(result.value().destination);
    ASSERT_TRUE(reader.ok());
    auto frame = reader.value()->frameAt(0);
    ASSERT_TRUE(frame.ok());
    const QImage img = frame.value();
    ASSERT_EQ(img.size(), QSize(400, 400));
    // Grey thresholds rather than exact values allow for H.264 loss. (200, 300) lies outside the
    // frame and must be dark; (100, 50) lies inside it and must be bright.
    EXPECT_LT(qGray(img.pixel(200, 300)), 40);
    EXPECT_GT(qGray(img.pixel(100, 50)), 200);
}

// Files that declare a canvas or a frame beyond what an import takes are refused with the size
// they declare, before anything of that size is allocated or decoded (a 65535 x 65535 canvas is
// 17 GB; an 8192 x 8192 one is 256 MB a frame, each to be encoded).
TEST_F(ImportFilesTest, GifsDeclaringMoreThanAnImportTakesAreRefusedWithTheirSize)
{
    // Every size below goes over the 4096 × 4096 limit through the screen or through one frame.
    // For example, 4097 × 4096 is 4096 pixels more than 4096 × 4096. The error must quote exactly
    // the declared size.
    const struct {
        const char* name;
        quint16 screenW, screenH, frameW, frameH;
        int frames;
        const char* declared;
    } bombs[] = {
        {"still 8192.gif", 8192, 8192, 1, 1, 1, "8192 × 8192"},   {"animated 8192.gif", 8192, 8192, 1, 1, 2, "8192 × 8192"},
        {"one over.gif", 4097, 4096, 1, 1, 2, "4097 × 4096"},     {"screen.gif", 65535, 65535, 1, 1, 1, "65535 × 65535"},
        {"frame.gif", 0, 0, 65535, 65535, 2, "65535 × 65535"},    {"wide frame.gif", 16, 16, 65535, 2000, 2, "65535 × 2000"},
    };
    for (const auto& bomb : bombs) {
        SCOPED_TRACE(bomb.name);
        const QString path = src(QString::fromLatin1(bomb.name));
        // gifDeclaring writes only the declarations, with no image data of that size.
        ASSERT_EQ(writeText(path, gifDeclaring(bomb.screenW, bomb.screenH, bomb.frameW, bomb.frameH, bomb.frames)), QFile::NoError);
        EXPECT_EQ(MediaImport::probeGif(path), MediaImport::GifKind::TooLarge);
        auto gif = MediaImport::importGif(path, folder);
        ASSERT_FALSE(gif.ok());
        EXPECT_EQ(gif.error(), (Error{QStringLiteral("gif"), 2,
                                      QStringLiteral("The GIF is too large to import: it declares %1 pixels, and at most 4096 × 4096 "
                                                     "(16.8 megapixels) can be imported.")
                                          .arg(QString::fromUtf8(bomb.declared))}));
        // A refused GIF leaves nothing in the managed folder.
        EXPECT_EQ(entries(folder), QStringList());
    }
    // At the limit, the same file is read.
    ASSERT_EQ(writeText(src(QStringLiteral("at the limit.gif")), gifDeclaring(4096, 4096, 1, 1, 2)), QFile::NoError);
    // At exactly 4096 × 4096, the same kind of file probes as Animated.
    EXPECT_EQ(MediaImport::probeGif(src(QStringLiteral("at the limit.gif"))), MediaImport::GifKind::Animated);
    auto small = GifDecoder::open(gifDeclaring(4, 4, 1, 1));
    ASSERT_TRUE(small);
    EXPECT_EQ(small->canvasSize(), QSize(4, 4));
    // The area no frame covers is opaque black on the decoded canvas.
    EXPECT_EQ(small->nextFrame().pixel(0, 0), qRgba(0, 0, 0, 255));
}

// A 35-byte file declaring 8192 x 8192 is within what the decoder can hold but beyond what a
// Discover card holds: opened with the card's limit it is refused before its 256 MB canvas is allocated.
TEST_F(ImportFilesTest, AGifBeyondTheCallersLimitIsRefusedBeforeItsCanvasIsAllocated)
{
    const QByteArray bomb = gifDeclaring(8192, 8192, 1, 1);
    ASSERT_EQ(bomb.size(), 35);
    // Restarting the peak makes the measurement cover only this open.
    restartPeakResident();
    const long before = peakResidentKiB();
    EXPECT_FALSE(GifDecoder::open(bomb, GIFPreviewContainer::maxCanvasPixels));
    // An 8192 × 8192 canvas at 4 bytes a pixel is 256 MiB. A rise below 32 MiB shows it was never
    // allocated.
    EXPECT_LT(peakResidentKiB() - before, 32 * 1024) << "KiB more at the peak";
    // A 2048 × 1024 canvas passes the same limit and opens at its declared size.
    auto fits = GifDecoder::open(gifDeclaring(2048, 1024, 1, 1), GIFPreviewContainer::maxCanvasPixels);
    ASSERT_TRUE(fits);
    EXPECT_EQ(fits->canvasSize(), QSize(2048, 1024));
}

// A frame larger than the screen is drawn clipped to it, row by row.
TEST_F(ImportFilesTest, GifFramesBeyondTheScreenAreClipped)
{
    const QString path = src(QStringLiteral("beyond.gif"));
    // The first frame starts at (30, 20) and is 3000 wide on a 40 × 30 screen. After clipping it
    // covers only x 30–39 and y 20–29.
    ASSERT_TRUE(writeGif(path, QSize(40, 30), {{QRect(30, 20, 3000, 50), Qt::white, 10}, {QRect(0, 0, 10, 10), Qt::red, 10}}));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    auto gif = GifDecoder::open(f.readAll());
    ASSERT_TRUE(gif);
    const QImage first = gif->nextFrame();
    ASSERT_EQ(first.size(), QSize(40, 30));
    EXPECT_EQ(first.pixel(35, 25), qRgba(255, 255, 255, 255));
    // (29, 25) lies left of the frame and (35, 19) above it, so both stay fully transparent.
    EXPECT_EQ(first.pixel(29, 25), 0u);
    EXPECT_EQ(first.pixel(35, 19), 0u);
    const QImage second = gif->nextFrame();
    EXPECT_EQ(second.pixel(5, 5), qRgba(255, 0, 0, 255));
    // (39, 29) keeps the first frame's white under the second frame, so an earlier frame persists
    // outside what the next one covers.
    EXPECT_EQ(second.pixel(39, 29), qRgba(255, 255, 255, 255));
}

// A named pipe, or a link to one, named like a picture, a GIF or a video is refused at once with
// "Not a regular file", before anything (a copy, a decoder, a probe) opens it and waits for a
// writer that never comes, keeping the program from ending; nothing lands in the library and what
// it holds stays. A link to a real file of each kind still imports.
TEST_F(ImportFilesTest, NamedPipesAreRefusedAtOnceByEveryImport)
{
    struct Door {
        const char* name;
        const char* extension;
        std::function<bool(const QString&)> make; // a real file of the kind
        std::function<ImportResult(const QString& source, const QString& folder)> import;
    };
    const Door doors[] = {
        {"picture", "png", [](const QString& p) { return MediaFixtures::makeSolidImage(p, Qt::red, 40, 30); },
         [](const QString& s, const QString& f) { return MediaImport::importImage(s, f); }},
        {"picture converted to PNG", "heic", [](const QString& p) { return writeHeic(p, QSize(64, 48), Qt::blue); },
         [](const QString& s, const QString& f) { return MediaImport::importImage(s, f); }},
        // The library looks at a GIF first, to import it as a video or as a picture: a pipe is no GIF.
        {"GIF", "gif", [](const QString& p) { return MediaFixtures::makeAnimatedGif(p, 4, 10, 32, 24); },
         [](const QString& s, const QString& f) {
             // A real file, even through a link, must probe as Animated, and a pipe as Invalid. A
             // mismatch gets its own error, so it cannot pass as the refusal checked below.
             const auto kind = QFileInfo(s).isFile() ? MediaImport::GifKind::Animated : MediaImport::GifKind::Invalid;
             if (MediaImport::probeGif(s) != kind)
                 return ImportResult(Error{QStringLiteral("test"), 1, QStringLiteral("probeGif took the file for another kind")});
             return MediaImport::importGif(s, f);
         }},
        {"video", "mp4", [](const QString& p) { return MediaFixtures::makeTestVideo(p, 64, 48, 10, 0.5); },
         [](const QString& s, const QString& f) { return MediaImport::importVideo(s, f); }},
    };
    // A file is imported first, so the folder is not empty and the "what it holds stays" check has
    // something to compare.
    ASSERT_TRUE(MediaFixtures::makeSolidImage(src(QStringLiteral("held.png")), Qt::green));
    ASSERT_TRUE(MediaImport::importImage(src(QStringLiteral("held.png")), folder).ok());
    for (const Door& door : doors) {
        SCOPED_TRACE(door.name);
        const QString pipe = src(QStringLiteral("pipe.") + QLatin1String(door.extension));
        ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0644), 0);
        const QString link = src(QStringLiteral("link to pipe.") + QLatin1String(door.extension));
        ASSERT_TRUE(QFile::link(pipe, link));
        for (const QString& source : {pipe, link}) {
            SCOPED_TRACE(source.toStdString());
            const QStringList before = entries(folder);
            // The pipe is given as the release target, so a blocked read of either the pipe or the
            // link to it can be released.
            const auto result = importUnlessStuck([import = door.import, source, f = folder] { return import(source, f); }, pipe);
            if (!result) {
                ADD_FAILURE() << "the import still waited on the pipe after 20 s";
                continue;
            }
            ASSERT_FALSE(result->ok());
            // Only the phrase is required, not the whole description.
            EXPECT_TRUE(result->error().description.contains(QLatin1String("Not a regular file")))
                << result->error().description.toStdString();
            EXPECT_EQ(entries(folder), before);
        }
        // After the refusals, a link to a real file of the same kind must still import.
        const QString real = src(QStringLiteral("real.") + QLatin1String(door.extension));
        ASSERT_TRUE(door.make(real));
        const QString linkToReal = src(QStringLiteral("link to real.") + QLatin1String(door.extension));
        ASSERT_TRUE(QFile::link(real, linkToReal));
        const auto imported = importUnlessStuck([import = door.import, linkToReal, f = folder] { return import(linkToReal, f); }, pipe);
        ASSERT_TRUE(imported.has_value());
        ASSERT_TRUE(imported->ok()) << imported->error().description.toStdString();
        EXPECT_TRUE(QFileInfo(imported->value().destination).isFile());
        // The library must get a regular file, not the link itself.
        EXPECT_FALSE(QFileInfo(imported->value().destination).isSymLink());
    }
}

TEST_F(ImportFilesTest, BadVideoInputsFailCleanly)
{
    // PNG bytes under a .mp4 name.
    const QString png = src(QStringLiteral("picture.mp4"));
    ASSERT_TRUE(MediaFixtures::makeSolidImage(src(QStringLiteral("p.png")), Qt::red));
    QFile::copy(src(QStringLiteral("p.png")), png);
    ASSERT_EQ(writeText(src(QStringLiteral("empty.mp4")), QByteArray()), QFile::NoError);
    ASSERT_EQ(writeText(src(QStringLiteral("notes.mov")), "just some text\n"), QFile::NoError);
    // An MP4 cut in half, with its index at the end: nothing to read.
    const QString full = src(QStringLiteral("full.mp4"));
    ASSERT_TRUE(MediaFixtures::makeTestVideo(full, 160, 120, 30, 1.0));
    QFile whole(full);
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    ASSERT_EQ(writeText(src(QStringLiteral("cut.mp4")), whole.read(whole.size() / 2)), QFile::NoError);

    // Each of the five inputs, including a file that does not exist, must fail with
    // managerError(101) and leave the folder empty.
    for (const char* name : {"picture.mp4", "empty.mp4", "notes.mov", "cut.mp4", "missing.avi"}) {
        SCOPED_TRACE(name);
        auto result = MediaImport::importVideo(src(QString::fromLatin1(name)), folder);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), MediaImport::managerError(101));
        EXPECT_EQ(entries(folder), QStringList());
    }
    // A text file named .gif is no GIF.
    ASSERT_EQ(writeText(src(QStringLiteral("text.gif")), "GIF? no."), QFile::NoError);
    EXPECT_EQ(MediaImport::probeGif(src(QStringLiteral("text.gif"))), MediaImport::GifKind::Invalid);
    auto gif = MediaImport::importGif(src(QStringLiteral("text.gif")), folder);
    ASSERT_FALSE(gif.ok());
    EXPECT_EQ(gif.error().domain, QStringLiteral("gif"));
    // Code 1 marks a file that is not a GIF; code 2 above marks one that is too large.
    EXPECT_EQ(gif.error().code, 1);
    EXPECT_EQ(entries(folder), QStringList());
}

TEST_F(ImportFilesTest, VideosAreRemuxedOrReencodedToH264)
{
    struct Case {
        const char* name;
        QStringList extraArgs; // ffmpeg output options
        int width, height;
    };
    const Case cases[] = {
        {"clip.mp4", {QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p")}, 800, 450},
        {"clip.mkv", {QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p")}, 320, 240},
        {"clip.avi", {QStringLiteral("-c:v"), QStringLiteral("mpeg4")}, 320, 240},
        {"portrait.mp4", {QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p")}, 240, 320},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = src(QString::fromLatin1(c.name));
        // The portrait source is encoded as 320 × 240 (w and h swapped) and then tagged rotate=90.
        // The import must report it upright as 240 × 320.
        const bool rotated = QString::fromLatin1(c.name).startsWith(QLatin1String("portrait"));
        const int w = rotated ? c.height : c.width;
        const int h = rotated ? c.width : c.height;
        auto made = runProcess(QStringLiteral("ffmpeg"),
                               QStringList{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                                           QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                                           QStringLiteral("-i"), QStringLiteral("testsrc=size=%1x%2:rate=30:duration=1").arg(w).arg(h)}
                                   + c.extraArgs + QStringList{path});
        ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
        if (rotated) {
            // A phone clip: landscape pictures with a quarter-turn display matrix.
            const QString turned = src(QStringLiteral("turned.mp4"));
            auto turn = runProcess(QStringLiteral("ffmpeg"),
                                   {QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-i"), path,
                                    QStringLiteral("-c"), QStringLiteral("copy"), QStringLiteral("-metadata:s:v:0"),
                                    QStringLiteral("rotate=90"), turned});
            ASSERT_EQ(turn.exitCode, 0) << turn.err.toStdString();
            QFile::remove(path);
            QFile::rename(turned, path);
        }
        auto result = MediaImport::importVideo(path, folder);
        ASSERT_TRUE(result.ok()) << result.error().description.toStdString();
        const auto& media = result.value();
        const auto probe = MediaFixtures::probeVideo(media.destination);
        EXPECT_EQ(probe.codec, QStringLiteral("h264"));
        // 30 frames come from the source's rate of 30 over one second, whether the video is
        // remuxed or re-encoded.
        EXPECT_EQ(probe.frames, 30);
        EXPECT_EQ(media.width, c.width);
        EXPECT_EQ(media.height, c.height);
        ASSERT_TRUE(media.preview.has_value());
        const QSize preview = QImageReader(*media.preview).size();
        // The preview's long side is at most 640, and the preview keeps the video's orientation.
        EXPECT_LE(std::max(preview.width(), preview.height()), 640);
        EXPECT_EQ(preview.width() > preview.height(), c.width > c.height);
    }
}

TEST_F(ImportFilesTest, ImagesAreCopiedOrConvertedWithUprightSizes)
{
    // The upper-case JPG keeps its format and is reported as "jpg". WebP, HEIC and the file with
    // no extension are expected as PNG.
    ASSERT_TRUE(MediaFixtures::makeSolidImage(src(QStringLiteral("photo.JPG")), Qt::red, 40, 30));
    ASSERT_TRUE(MediaFixtures::makeSolidImage(src(QStringLiteral("anim.webp")), Qt::green, 40, 30));
    ASSERT_TRUE(writeHeic(src(QStringLiteral("photo.HEIC")), QSize(64, 48), Qt::blue));
    ASSERT_TRUE(MediaFixtures::makeSolidImage(src(QStringLiteral("noext.png")), Qt::red, 40, 30));
    QFile::rename(src(QStringLiteral("noext.png")), src(QStringLiteral("noext")));
    {
        // A camera picture stored sideways: orientation 6.
        QImage sideways(1200, 600, QImage::Format_RGB32);
        sideways.fill(Qt::yellow);
        QImageWriter writer(src(QStringLiteral("turned.jpg")));
        writer.setTransformation(QImageIOHandler::TransformationRotate90);
        ASSERT_TRUE(writer.write(sideways));
    }
    struct Case {
        const char* name;
        const char* fileType;
        int width, height;
        QSize preview;
    };
    // turned.jpg is stored as 1200 × 600, but the import must report it upright as 600 × 1200,
    // with a 256 × 512 preview.
    const Case cases[] = {
        {"photo.JPG", "jpg", 40, 30, QSize(40, 30)},    {"anim.webp", "png", 40, 30, QSize(40, 30)},
        {"photo.HEIC", "png", 64, 48, QSize(64, 48)},   {"noext", "png", 40, 30, QSize(40, 30)},
        {"turned.jpg", "jpg", 600, 1200, QSize(256, 512)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = MediaImport::importImage(src(QString::fromLatin1(c.name)), folder);
        ASSERT_TRUE(result.ok()) << result.error().description.toStdString();
        const auto& media = result.value();
        const QFileInfo dest(media.destination);
        // Every imported picture gets a name starting with "image_", whatever the source was
        // called.
        EXPECT_TRUE(dest.fileName().startsWith(QLatin1String("image_")));
        EXPECT_EQ(dest.suffix(), QString::fromLatin1(c.fileType));
        EXPECT_EQ(media.fileType, QString::fromLatin1(c.fileType));
        EXPECT_EQ(media.width, c.width);
        EXPECT_EQ(media.height, c.height);
        EXPECT_EQ(media.fileSize, dest.size());
        if (media.fileType == QLatin1String("png")) {
            // A "png" type must also hold PNG data, not the source's bytes under a new suffix.
            EXPECT_EQ(QImageReader(media.destination).format(), QByteArray("png"));
        }
        ASSERT_TRUE(media.preview.has_value());
        EXPECT_EQ(QImageReader(*media.preview).size(), c.preview);
    }
}

TEST_F(ImportFilesTest, UndecodableImagesFailWithoutLeavingFiles)
{
    ASSERT_EQ(writeText(src(QStringLiteral("broken.webp")), "RIFF....WEBPVP8 garbage"), QFile::NoError);
    ASSERT_EQ(writeText(src(QStringLiteral("broken.heic")), QByteArray(100, '\0')), QFile::NoError);
    ASSERT_EQ(writeText(src(QStringLiteral("zero.png")), QByteArray()), QFile::NoError);
    ASSERT_EQ(writeText(src(QStringLiteral("text.gif")), "not a gif"), QFile::NoError);
    // A PNG header declaring 20000 × 20000 counts among the undecodable inputs.
    ASSERT_TRUE(writeHugePngHeader(src(QStringLiteral("huge.png")), QSize(20000, 20000)));
    // Each input must fail with managerError(103) and write nothing.
    for (const char* name : {"broken.webp", "broken.heic", "zero.png", "text.gif", "huge.png"}) {
        SCOPED_TRACE(name);
        auto result = MediaImport::importImage(src(QString::fromLatin1(name)), folder);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), MediaImport::managerError(103));
        EXPECT_EQ(entries(folder), QStringList());
    }
}

TEST_F(ImportFilesTest, ImportIntoAVanishedFolderFails)
{
    ASSERT_TRUE(MediaFixtures::makeSolidImage(src(QStringLiteral("a.png")), Qt::red));
    ASSERT_TRUE(MediaFixtures::makeTestVideo(src(QStringLiteral("a.mp4")), 64, 48, 10, 0.5));
    // The target folder was never created. Both imports fail, and neither creates it.
    const QString gone = home.path() + QStringLiteral("/gone");
    EXPECT_FALSE(MediaImport::importImage(src(QStringLiteral("a.png")), gone).ok());
    EXPECT_FALSE(MediaImport::importVideo(src(QStringLiteral("a.mp4")), gone).ok());
    EXPECT_FALSE(QFileInfo::exists(gone));
}

TEST(PreviewTimesTest, CandidatesStayWithinTheFirstSecond)
{
    struct Case {
        const char* name;
        std::optional<double> duration;
        bool repair;
        std::vector<double> times;
    };
    // With a known duration, the times are 1% and 10% of it, then a quarter of it capped at 1.0,
    // then 0. For example, 5 s gives 0.05, 0.5, min(1.25, 1.0) = 1.0 and 0. An unknown duration
    // gives 0 and 0.5 on import, and 0, 0.25 and 1.0 on repair. A zero duration on repair gives
    // the same as unknown.
    const Case cases[] = {
        {"5 s", 5.0, false, {0.05, 0.5, 1.0, 0.0}},
        {"2 s", 2.0, true, {0.02, 0.2, 0.5, 0.0}},
        {"0.4 s", 0.4, false, {0.004, 0.04, 0.1, 0.0}},
        {"unknown, import", std::nullopt, false, {0.0, 0.5}},
        {"unknown, later", std::nullopt, true, {0.0, 0.25, 1.0}},
        {"zero, later", 0.0, true, {0.0, 0.25, 1.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto t = c.repair ? MediaImport::repairProbeTimes(c.duration) : MediaImport::importProbeTimes(c.duration);
        ASSERT_EQ(t.size(), c.times.size());
        // Each time is compared within 1e-9, so floating-point rounding does not fail the check.
        for (size_t i = 0; i < t.size(); ++i)
            EXPECT_NEAR(t[i], c.times[i], 1e-9);
    }
}

TEST_F(ImportFilesTest, UnreadableVideoGetsATransparentPlaceholder)
{
    ASSERT_EQ(writeText(src(QStringLiteral("bad.mp4")), "nothing"), QFile::NoError);
    const QString preview = LibraryFiles::previewLocation(folder, src(QStringLiteral("bad.mp4")));
    // The call returns false for the unreadable source, yet a file is still written at `preview`.
    // The lines below require it to be 64 × 64 and fully transparent.
    EXPECT_FALSE(MediaImport::writeVideoPreview(src(QStringLiteral("bad.mp4")), preview, {0.0}, true));
    const QImage placeholder(preview);
    ASSERT_EQ(placeholder.size(), QSize(64, 64));
    EXPECT_EQ(qAlpha(placeholder.pixel(10, 10)), 0);
}
}
