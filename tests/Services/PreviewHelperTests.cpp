// Upload previews and archives: video stills, scaled image previews, the overlay page and zip.
#include "Services/PreviewHelper.h"
#include "Services/ZipHelper.h"

#include "support/MediaFixtures.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
// Turns a local path into the URL form the helpers take.
QUrl fileUrl(const QString& path) { return QUrl::fromLocalFile(path); }
}

TEST(PreviewHelper, ImagePreviewSizesFollowTheSixteenByNineRule)
{
    struct Case {
        QSizeF image;
        QSize preview;
    };
    // Wider than tall fits width 1280, otherwise height 720, truncating. 1366x768 gives
    // 768·1280/1366 = 719.5, so 719. A 500 square is scaled up to 720x720.
    const Case cases[] = {
        {{1920, 1080}, {1280, 720}}, {{1366, 768}, {1280, 719}}, {{2560, 1080}, {1280, 540}},
        {{1080, 1920}, {405, 720}},  {{500, 500}, {720, 720}},   {{16, 9}, {1280, 720}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PreviewHelper::imagePreviewSize(c.image), c.preview) << c.image.width() << "x" << c.image.height();
    // Zero, negative, infinite and NaN sizes give no size at all.
    for (const QSizeF bad : {QSizeF(0, 300), QSizeF(400, 0), QSizeF(-1, 5), QSizeF(qInf(), 5), QSizeF(qQNaN(), 5)})
        EXPECT_FALSE(PreviewHelper::imagePreviewSize(bad)) << bad.width() << "x" << bad.height();
}

TEST(PreviewHelper, ImagePreviewWritesTheScaledPictureAndReportsFailures)
{
    QTemporaryDir dir;
    // A space, "%" and "ü" in the name test the conversion from URL to path.
    const QString source = dir.filePath("wide photo %ü.png");
    ASSERT_TRUE(MediaFixtures::makeSolidImage(source, Qt::red, 1366, 768));
    const QString out = dir.filePath("preview.png");
    ASSERT_TRUE(PreviewHelper::writeImagePreview(fileUrl(source), fileUrl(out)));
    const QImage written(out);
    EXPECT_EQ(written.size(), QSize(1280, 719));
    // The middle pixel must stay close to the solid red source.
    EXPECT_GE(written.pixelColor(640, 360).red(), 240);

    // An existing preview is replaced.
    const QString tall = dir.filePath("tall.jpg");
    ASSERT_TRUE(MediaFixtures::makeSolidImage(tall, Qt::blue, 1080, 1920));
    ASSERT_TRUE(PreviewHelper::writeImagePreview(fileUrl(tall), fileUrl(out)));
    EXPECT_EQ(QImage(out).size(), QSize(405, 720));

    // Not an image, a missing file, or a destination that cannot be written: false.
    QFile junk(dir.filePath("junk.png"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a picture");
    junk.close();
    EXPECT_FALSE(PreviewHelper::writeImagePreview(fileUrl(junk.fileName()), fileUrl(dir.filePath("a.png"))));
    EXPECT_FALSE(PreviewHelper::writeImagePreview(fileUrl(dir.filePath("missing.png")), fileUrl(dir.filePath("b.png"))));
    EXPECT_FALSE(PreviewHelper::writeImagePreview(fileUrl(source), fileUrl(dir.filePath("no/such/folder/c.png"))));
    // A failed decode leaves no file at the destination.
    EXPECT_FALSE(QFile::exists(dir.filePath("a.png")));
}

namespace {
quint32 crc32(const QByteArray& bytes)
{
    // Reflected CRC-32 with polynomial 0xEDB88320, as PNG chunks use. The term 0u - (crc & 1u) is
    // all ones exactly when the low bit is set.
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}
// Assembles a PNG chunk: big-endian length, type, data, then the CRC over type plus data.
QByteArray chunk(const QByteArray& type, const QByteArray& data)
{
    QByteArray out;
    auto be32 = [&](quint32 v) { for (int i = 3; i >= 0; --i) out.append(char((v >> (8 * i)) & 0xFF)); };
    be32(quint32(data.size()));
    out += type + data;
    be32(crc32(type + data));
    return out;
}
}

TEST(PreviewHelper, AHugeImageIsRefusedInsteadOfDecodedWhole)
{
    // A PNG that claims 30000 x 30000 pixels: decoding it whole would take 3.6 GB.
    QTemporaryDir dir;
    QByteArray ihdr;
    // Width and height go in big-endian order.
    for (quint32 v : {30000u, 30000u})
        for (int i = 3; i >= 0; --i)
            ihdr.append(char((v >> (8 * i)) & 0xFF));
    ihdr += QByteArray("\x08\x06\x00\x00\x00", 5); // 8 bits, RGBA
    // There is no IDAT chunk, so only the header can be the reason for refusal.
    const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IEND", {});
    const QString huge = dir.filePath("huge.png");
    QFile f(huge);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(png);
    f.close();
    EXPECT_FALSE(PreviewHelper::writeImagePreview(fileUrl(huge), fileUrl(dir.filePath("p.png"))));
    // The in-memory preview is refused too, as a null image.
    EXPECT_TRUE(PreviewHelper::scaledImagePreview(huge).isNull());
}

TEST(PreviewHelper, VideoSnapshotTakesOneSecondElseAQuarterSecond)
{
    QTemporaryDir dir;
    const QString longVideo = dir.filePath("clip one.mp4");
    const QString shortVideo = dir.filePath("short.mp4");
    // The 2 s video has a frame at 1 s, while the 0.5 s one doesn't.
    ASSERT_TRUE(MediaFixtures::makeTestVideo(longVideo, 320, 240, 30, 2.0));
    ASSERT_TRUE(MediaFixtures::makeTestVideo(shortVideo, 160, 90, 20, 0.5));

    const QString a = dir.filePath("a.png");
    ASSERT_TRUE(PreviewHelper::writeVideoSnapshot(fileUrl(longVideo), fileUrl(a)));
    EXPECT_EQ(QImage(a).size(), QSize(320, 240));

    // The short video has no frame at 1 s: its 0.25 s frame is written, not its last one.
    const QString b = dir.filePath("b.png");
    ASSERT_TRUE(PreviewHelper::writeVideoSnapshot(fileUrl(shortVideo), fileUrl(b)));
    // ffmpeg writes the frame at 0.25 s as the reference.
    const ProcessResult expected = runProcess(QStringLiteral("ffmpeg"),
                                              {"-v", "error", "-y", "-ss", "0.25", "-i", shortVideo, "-frames:v", "1",
                                               dir.filePath("ref.png")});
    ASSERT_EQ(expected.exitCode, 0);
    const QImage got(b), ref(dir.filePath("ref.png"));
    ASSERT_EQ(got.size(), ref.size());
    // ffmpeg's test pattern moves: compare a few pixels with a small tolerance for colour conversion.
    int close = 0;
    // Samples every 20 px from 5. On 160x90 that is 8 columns by 5 rows, 40 samples, of which at
    // least 30 must match.
    for (int y = 5; y < got.height(); y += 20)
        for (int x = 5; x < got.width(); x += 20)
            close += std::abs(got.pixelColor(x, y).green() - ref.pixelColor(x, y).green()) < 24;
    EXPECT_GE(close, 30);

    EXPECT_FALSE(PreviewHelper::writeVideoSnapshot(fileUrl(dir.filePath("none.mp4")), fileUrl(dir.filePath("c.png"))));
    // A destination folder that doesn't exist fails too.
    EXPECT_FALSE(PreviewHelper::writeVideoSnapshot(fileUrl(longVideo), fileUrl(dir.filePath("no/dir/d.png"))));
}

TEST(PreviewHelper, OverlayPageHasTheBackgroundThePolicyAndTheSanitisedOverlay)
{
    const QString withBg = PreviewHelper::overlayPreviewPage(QByteArray("PNG!"), QStringLiteral("<b>Hi</b>"));
    EXPECT_TRUE(withBg.startsWith("<!doctype html><html><head><meta charset='utf-8'/>\n"));
    EXPECT_TRUE(withBg.contains("Content-Security-Policy"));
    // The background bytes are embedded as a Base64 data URL.
    EXPECT_TRUE(withBg.contains("<img id=\"bg\" src=\"data:image/png;base64,UE5HIQ==\">"));
    EXPECT_TRUE(withBg.endsWith("<div id='root'><b>Hi</b></div></body></html>"));

    const QString noBg = PreviewHelper::overlayPreviewPage({}, QStringLiteral("<script src=\"https://x.example/a.js\"></script>"));
    EXPECT_FALSE(noBg.contains("<img"));
    // An external script is removed from the overlay, along with its host.
    EXPECT_FALSE(noBg.contains("x.example"));
}

TEST(ZipHelper, PacksTheFolderContentsButNotTheArchiveItself)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath("upload folder ü%");
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const char* name : {"project.json", "overlay.html"}) {
        QFile f(folder + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("{}");
    }
    // The archive is written inside the folder being packed, yet must not appear in it.
    const QString archive = folder + "/bundle.zip";
    const Result<void> zipped = ZipHelper::zipFolder(QUrl::fromLocalFile(folder), QUrl::fromLocalFile(archive));
    ASSERT_TRUE(zipped.ok()) << zipped.error().description.toStdString();
    // unzip -Z1 lists one entry name per line.
    const ProcessResult listing = runProcess(QStringLiteral("unzip"), {"-Z1", archive});
    ASSERT_EQ(listing.exitCode, 0);
    QStringList names = QString::fromUtf8(listing.out).split('\n', Qt::SkipEmptyParts);
    names.sort();
    EXPECT_EQ(names, QStringList({"overlay.html", "project.json"}));

    // A folder that does not exist: zip cannot run there.
    const Result<void> failed = ZipHelper::zipFolder(QUrl::fromLocalFile(dir.filePath("missing")),
                                                     QUrl::fromLocalFile(dir.filePath("x.zip")));
    EXPECT_FALSE(failed.ok());
    // An archive in a folder that does not exist: zip exits with its own status.
    const Result<void> badArchive = ZipHelper::zipFolder(QUrl::fromLocalFile(folder),
                                                         QUrl::fromLocalFile(dir.filePath("none/x.zip")));
    ASSERT_FALSE(badArchive.ok());
    EXPECT_EQ(badArchive.error().domain, "zip");
    // A failure of zip itself carries the domain "zip" and its positive exit status.
    EXPECT_GT(badArchive.error().code, 0);
}
