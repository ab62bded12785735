// The first pictures kept on disk between starts: which changes of a video make its kept picture
// stale, that a picture comes back bit for bit, that damaged files are never shown, and which
// files the folder's limits remove.
#include "Media/VideoProcessing/FirstPictureCache.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <functional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <gtest/gtest.h>

namespace {
bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

timespec statTime(const QString& path, bool changed)
{
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return changed ? st.st_ctim : st.st_mtim;
}

// Sets the modification time of `path` (the access time too).
void setModified(const QString& path, const timespec& t)
{
    const timespec times[2] = {t, t};
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
}

// Waits until the file system's clock has moved on from `path`'s last change, so that a change
// made now gets another time stamp (it advances by the kernel's tick, a few milliseconds).
void waitForTheClockToMove(const QString& path, const QString& probe)
{
    const timespec before = statTime(path, true);
    for (int i = 0; i < 1000; ++i) {
        writeBytes(probe, "x");
        const timespec now = statTime(probe, true);
        if (now.tv_sec != before.tv_sec || now.tv_nsec != before.tv_nsec)
            return;
        ::usleep(1000);
    }
}

// A picture whose every pixel differs from its neighbours (a shift of rows or bytes shows).
QImage noisePicture(int width, int height, quint32 seed)
{
    QImage picture(width, height, QImage::Format_RGB32);
    QRandomGenerator random(seed);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<quint32*>(picture.scanLine(y));
        for (int x = 0; x < width; ++x)
            row[x] = 0xff000000u | (random.generate() & 0xffffffu);
    }
    return picture;
}
}

// Every change that may change a video's content changes its key, also when its size and
// modification time are put back as they were; looking at it, or through a link, does not.
TEST(FirstPictureCache, TheKeyChangesWithTheContentEvenWhenSizeAndTimeArePutBack)
{
    QTemporaryDir dir;
    const QString video = dir.path() + QStringLiteral("/video.mp4");
    const QString probe = dir.path() + QStringLiteral("/probe");
    struct Case {
        const char* change;
        std::function<void()> apply;
        bool sameKey;
    };
    const QList<Case> cases{
        {"nothing", [] {}, true},
        {"read only", [&] {
             QFile f(video);
             ASSERT_TRUE(f.open(QIODevice::ReadOnly));
             f.readAll();
         }, true},
        {"written again in place, same size, time put back", [&] {
             const timespec modified = statTime(video, false);
             ASSERT_TRUE(writeBytes(video, QByteArray(4096, 'b')));
             setModified(video, modified);
         }, false},
        {"replaced by another file of the same size and time", [&] {
             const timespec modified = statTime(video, false);
             const QString other = dir.path() + QStringLiteral("/other.mp4");
             ASSERT_TRUE(writeBytes(other, QByteArray(4096, 'c')));
             setModified(other, modified);
             ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(video).constData()), 0);
         }, false},
        {"touched", [&] { setModified(video, timespec{statTime(video, false).tv_sec + 5, 0}); }, false},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(writeBytes(video, QByteArray(4096, 'a')));
        const auto before = FirstPictureCache::keyOf(video);
        ASSERT_TRUE(before);
        waitForTheClockToMove(video, probe);
        c.apply();
        const auto after = FirstPictureCache::keyOf(video);
        ASSERT_TRUE(after) << c.change;
        EXPECT_EQ(after->text == before->text, c.sameKey) << c.change << "\n" << qPrintable(before->text) << "\n"
                                                          << qPrintable(after->text);
        // One file per video, whatever its content.
        EXPECT_EQ(after->fileName, before->fileName) << c.change;
    }

    const QString link = dir.path() + QStringLiteral("/link.mp4");
    ASSERT_TRUE(QFile::link(video, link));
    const auto viaLink = FirstPictureCache::keyOf(link);
    ASSERT_TRUE(viaLink);
    EXPECT_EQ(viaLink->text, FirstPictureCache::keyOf(video)->text);
    EXPECT_EQ(viaLink->fileName, FirstPictureCache::keyOf(video)->fileName);
    EXPECT_NE(FirstPictureCache::keyOf(probe)->fileName, viaLink->fileName);
    EXPECT_FALSE(FirstPictureCache::keyOf(dir.path() + QStringLiteral("/missing.mp4")));
    EXPECT_FALSE(FirstPictureCache::keyOf(dir.path())) << "a folder is no video";
}

// A kept picture comes back bit for bit for its key and for no other; a damaged file is never
// shown, is removed, and the next write keeps the picture again.
TEST(FirstPictureCache, KeptPicturesComeBackExactlyAndDamagedFilesAreNeverShown)
{
    TempHome home;
    EXPECT_EQ(FirstPictureCache::folder(), home.cacheHome() + QStringLiteral("/Corvana/FirstPictures"));
    const QString folder = FirstPictureCache::folder();
    const QString video = home.path() + QStringLiteral("/video.mp4");
    ASSERT_TRUE(writeBytes(video, "video"));
    const FirstPictureCache::Key key = *FirstPictureCache::keyOf(video);
    const QString file = folder + QLatin1Char('/') + key.fileName;
    const QImage picture = noisePicture(321, 123, 7);

    EXPECT_TRUE(FirstPictureCache::read(folder, key).isNull()) << "nothing kept yet";
    ASSERT_TRUE(FirstPictureCache::write(folder, key, picture));
    const QImage back = FirstPictureCache::read(folder, key);
    EXPECT_EQ(back.format(), QImage::Format_RGB32);
    EXPECT_TRUE(back == picture) << "the kept picture is not the decoded one";
    const QByteArray whole = [&] {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    ASSERT_FALSE(whole.isEmpty());

    // Another key for the same file name (the video changed since): a miss, and the old picture goes.
    FirstPictureCache::Key stale = key;
    stale.text.replace(QStringLiteral("size 5"), QStringLiteral("size 6"));
    ASSERT_NE(stale.text, key.text);
    EXPECT_TRUE(FirstPictureCache::read(folder, stale).isNull());
    EXPECT_FALSE(QFileInfo::exists(file));
    ASSERT_TRUE(FirstPictureCache::write(folder, key, picture));

    struct Damage {
        const char* what;
        std::function<QByteArray(QByteArray)> make;
    };
    const QList<Damage> damages{
        {"cut short", [](QByteArray b) { return b.left(b.size() - 100); }},
        {"cut inside the header", [](QByteArray b) { return b.left(20); }},
        {"empty", [](QByteArray) { return QByteArray(); }},
        {"one pixel byte changed", [](QByteArray b) {
             b[b.size() / 2] = char(b[b.size() / 2] ^ 0x01);
             return b;
         }},
        {"one key byte changed", [](QByteArray b) {
             b[40] = char(b[40] ^ 0x20);
             return b;
         }},
        {"bytes added", [](QByteArray b) { return b + QByteArray(16, '\0'); }},
        {"another format version", [](QByteArray b) {
             b[8] = char(b[8] + 1);
             return b;
         }},
        {"a huge size in the header", [](QByteArray b) {
             b[12] = char(0xff);
             b[13] = char(0xff);
             b[16] = char(0xff);
             b[17] = char(0xff);
             return b;
         }},
        {"a foreign file", [](QByteArray b) {
             QByteArray noise(b.size(), '\0');
             QRandomGenerator(3).fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);
             return noise;
         }},
    };
    for (const Damage& d : damages) {
        ASSERT_TRUE(writeBytes(file, d.make(whole))) << d.what;
        EXPECT_TRUE(FirstPictureCache::read(folder, key).isNull()) << d.what << ": a damaged file was read as a picture";
        EXPECT_FALSE(QFileInfo::exists(file)) << d.what << ": a damaged file was left in place";
        ASSERT_TRUE(FirstPictureCache::write(folder, key, picture)) << d.what;
        EXPECT_TRUE(FirstPictureCache::read(folder, key) == picture) << d.what << ": not kept again";
    }
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files | QDir::Hidden).size() == 1) << "temporary files were left";

    // Pictures the windows could not be given as they are, are not kept.
    EXPECT_FALSE(FirstPictureCache::write(folder, key, picture.convertToFormat(QImage::Format_ARGB32)));
    EXPECT_FALSE(FirstPictureCache::write(folder, key, QImage()));
}

// The folder keeps the most recently started videos' pictures within its limits: what was read
// lately stays, the one just written always stays, and temporary files of a write cut short long
// ago go.
TEST(FirstPictureCache, TheFolderKeepsOnlyTheMostRecentlyStartedVideos)
{
    TempHome home;
    const QString folder = FirstPictureCache::folder();
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString strayTemporary = folder + QStringLiteral("/.tmp-abcdef");
    const QString freshTemporary = folder + QStringLiteral("/.tmp-ghijkl");
    ASSERT_TRUE(writeBytes(strayTemporary, "cut short"));
    ASSERT_TRUE(writeBytes(freshTemporary, "being written"));
    const timespec now = statTime(strayTemporary, false);
    setModified(strayTemporary, timespec{now.tv_sec - 3600, 0});

    QList<FirstPictureCache::Key> keys;
    const QImage picture = noisePicture(64, 32, 1);
    const qint64 fileBytes = 32 + 64 * 32 * 4; // and its key
    for (int i = 0; i < 6; ++i) {
        const QString video = home.path() + QStringLiteral("/video%1.mp4").arg(i);
        ASSERT_TRUE(writeBytes(video, QByteArray::number(i)));
        keys.append(*FirstPictureCache::keyOf(video));
    }
    const auto kept = [&](int i) { return QFileInfo::exists(folder + QLatin1Char('/') + keys[i].fileName); };
    // Written in order, a second apart in the past (file times can be alike within a few ms).
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(FirstPictureCache::write(folder, keys[i], picture, 3, 1 << 30));
        setModified(folder + QLatin1Char('/') + keys[i].fileName, timespec{now.tv_sec - 100 + i, 0});
    }
    EXPECT_FALSE(kept(0)) << "the oldest of four was kept beyond three files";
    EXPECT_TRUE(kept(1) && kept(2) && kept(3));
    EXPECT_FALSE(QFileInfo::exists(strayTemporary)) << "an old temporary file stayed";
    EXPECT_TRUE(QFileInfo::exists(freshTemporary)) << "a write under way lost its file";

    // Video 1 started again (its picture read): video 2 is now the least recent.
    EXPECT_FALSE(FirstPictureCache::read(folder, keys[1]).isNull());
    ASSERT_TRUE(FirstPictureCache::write(folder, keys[4], picture, 3, 1 << 30));
    EXPECT_TRUE(kept(1) && kept(3) && kept(4));
    EXPECT_FALSE(kept(2));

    // A limit in bytes: room for two files; the one just written stays even under a smaller limit.
    ASSERT_TRUE(FirstPictureCache::write(folder, keys[5], picture, 8, 2 * fileBytes + 2 * keys[5].text.size() + 10));
    EXPECT_EQ(QDir(folder).entryList({QStringLiteral("*.picture")}, QDir::Files).size(), 2);
    EXPECT_TRUE(kept(5));
    ASSERT_TRUE(FirstPictureCache::write(folder, keys[0], picture, 8, 10));
    EXPECT_TRUE(kept(0));
    EXPECT_EQ(QDir(folder).entryList({QStringLiteral("*.picture")}, QDir::Files).size(), 1);
}
