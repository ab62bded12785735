// The ways a file of this computer enters the library, as the screens call them: Home's "Import
// Static Wallpaper" and "Import Video Wallpaper" (Library::importLocalFile), the add sheet's
// "Import Image" and "Import Video" (Library::importMediaFile), and the copy the screen saver
// plays (DirectoryHandle::copyFileIn).
#include "NameSwap.h"
#include "PermissionChanges.h"
#include "WallpaperManagerFixture.h"

#include "Platform/DirectoryHandle.h"
#include "Services/Library.h"
#include "Services/MediaImport.h"
#include "support/MediaFixtures.h"

#include <QImage>
#include <QImageReader>
#include <QThreadPool>
#include <fcntl.h>
#include <functional>
#include <iterator>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {
using Outcome = Result<QString>; // the file that entered the library, or the reason
using Done = std::function<void(Outcome)>;

struct Door {
    const char* name;
    std::function<void(const QString& source, const QString& screenSaverFolder, Done done)> start;
};

void startRecordImport(bool home, bool video, const QString& source, Done done)
{
    auto finished = [done](Result<Wallpaper*> r) { done(r.ok() ? Outcome(r.value()->imageURL().toLocalFile()) : Outcome(r.error())); };
    if (home)
        Library::shared().importLocalFile(QUrl::fromLocalFile(source), video, finished);
    else
        Library::shared().importMediaFile(QUrl::fromLocalFile(source), !video, finished);
}

const Door homePicture{"Home: Import Static Wallpaper",
                       [](const QString& s, const QString&, Done d) { startRecordImport(true, false, s, d); }};
const Door homeVideo{"Home: Import Video Wallpaper", [](const QString& s, const QString&, Done d) { startRecordImport(true, true, s, d); }};
const Door sheetImage{"add sheet: Import Image", [](const QString& s, const QString&, Done d) { startRecordImport(false, false, s, d); }};
const Door sheetVideo{"add sheet: Import Video", [](const QString& s, const QString&, Done d) { startRecordImport(false, true, s, d); }};
const Door screenSaverCopy{"the screen saver's copy", [](const QString& s, const QString& folder, Done d) {
                               QThreadPool::globalInstance()->start([s, folder, d] {
                                   Outcome copied = Error{};
                                   if (auto handle = DirectoryHandle::openOwned(folder); !handle.ok())
                                       copied = handle.error();
                                   else if (auto c = handle->copyFileIn(s, QStringLiteral("current.mp4")); !c.ok())
                                       copied = c.error();
                                   else
                                       copied = folder + QStringLiteral("/current.mp4");
                                   QMetaObject::invokeMethod(qApp, [d, copied] { d(copied); }, Qt::QueuedConnection);
                               });
                           }};

bool isBlue(const QImage& image)
{
    if (image.isNull())
        return false;
    const QColor c = image.pixelColor(image.width() / 2, image.height() / 2);
    return c.blue() > 200 && c.red() < 60 && c.green() < 60;
}

// A file of each kind, one colour (blue), and what a door must make of it.
struct Kind {
    const char* extension;
    std::function<bool(const QString&)> make;
    std::function<bool(const QString& entered)> looksRight;
};
const Kind png{"png", [](const QString& p) { return MediaFixtures::makeSolidImage(p, Qt::blue, 64, 48); },
               [](const QString& f) { return isBlue(QImage(f)); }};
const Kind heic{"heic", [](const QString& p) { return ImportSupport::writeHeic(p, QSize(64, 48), Qt::blue); },
                [](const QString& f) { return QImageReader(f).format() == "png" && isBlue(QImage(f)); }};
const Kind avif{"avif", [](const QString& p) { return ImportSupport::writeHeic(p, QSize(64, 48), Qt::blue); },
                [](const QString& f) { return QImageReader(f).format() == "png" && isBlue(QImage(f)); }};
const Kind webp{"webp", [](const QString& p) {
                    QImage image(64, 48, QImage::Format_RGB32);
                    image.fill(Qt::blue);
                    return image.save(p, "WEBP", 100);
                },
                heic.looksRight};
const Kind mp4{"mp4", [](const QString& p) { return MediaFixtures::makeSolidVideo(p, Qt::blue, 64, 48, 10, 0.5); },
               [](const QString& f) { return isBlue(MediaImport::makeVideoThumbnail(f, {0.0})); }};
const Kind mov{"mov", mp4.make, mp4.looksRight};
const Kind gif{"gif", [](const QString& p) { return MediaFixtures::makeAnimatedGif(p, 4, 10, 32, 24); },
               [](const QString& f) { return MediaFixtures::probeVideo(f).frames > 0; }};

struct Case {
    const Door& door;
    const Kind& kind;
};
// Every door with the kinds it takes.
const Case everyDoor[] = {
    {homePicture, png}, {homePicture, heic}, {homeVideo, mp4},  {sheetImage, png},       {sheetImage, heic},
    {sheetImage, gif},  {sheetVideo, mov},   {sheetVideo, gif}, {screenSaverCopy, mp4},
};

class ImportDoorsTest : public WallpaperManagerTest {
protected:
    void SetUp() override
    {
        WallpaperManagerTest::SetUp();
        manager.setModelContext(&context());
        screenSaverFolder = home.path() + QStringLiteral("/screen saver");
    }
    QString caseFile(const Case& c, const QString& stem) const
    {
        return src(QStringLiteral("%1 %2.%3").arg(stem, QString::fromLatin1(c.door.name).remove(QLatin1Char(':')),
                                                 QLatin1String(c.kind.extension)));
    }
    QStringList everything() const
    {
        return ImportSupport::entries(folder) + ImportSupport::entries(screenSaverFolder);
    }

    // Runs `door` on `source`. One that still waits after 20 s fails the test and is let go: the
    // write end of `pipe` is opened and closed until it ends (each open lets a reader waiting on
    // the pipe go on and read its end), so that the test program can still end.
    Outcome run(const Door& door, const QString& source, const QString& pipe)
    {
        auto result = std::make_shared<std::optional<Outcome>>();
        door.start(source, screenSaverFolder, [result](Outcome r) { *result = r; });
        if (QTest::qWaitFor([&] { return result->has_value(); }, 20000))
            return **result;
        ADD_FAILURE() << door.name << " still waited on a pipe after 20 s";
        const QByteArray name = QFile::encodeName(pipe);
        (void)QTest::qWaitFor([&] {
            if (const int fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0)
                ::close(fd);
            return result->has_value();
        }, 60000);
        return result->value_or(Outcome(Error{QStringLiteral("test"), 1, QStringLiteral("stuck")}));
    }

    QString screenSaverFolder;
};

TEST_F(ImportDoorsTest, ANamedPipeIsRefusedAtOnceByEveryDoor)
{
    for (const Case& c : everyDoor) {
        const QString pipe = caseFile(c, QStringLiteral("pipe"));
        SCOPED_TRACE(pipe.toStdString());
        ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0644), 0);
        const QStringList before = everything();
        const Outcome outcome = run(c.door, pipe, pipe);
        EXPECT_EQ((outcome.ok() ? QStringLiteral("imported") : outcome.error().description).toStdString(),
                  (QStringLiteral("Not a regular file: ") + pipe).toStdString());
        EXPECT_EQ(everything(), before);
    }
    EXPECT_EQ(rows(), 0);
}

// Between a door's check that its file is a regular one and its read, another program puts a
// named pipe in the file's place: the door reads the file it checked, through the descriptor it
// holds, and never opens the name again.
TEST_F(ImportDoorsTest, EveryDoorReadsTheFileItCheckedThoughItsNameNowHoldsAPipe)
{
    for (const Case& c : everyDoor) {
        if (&c.kind == &gif)
            continue; // the library looks at a GIF, then imports it: two checks, each refusing a pipe
        const QString source = caseFile(c, QStringLiteral("swapped"));
        SCOPED_TRACE(source.toStdString());
        ASSERT_TRUE(c.kind.make(source));
        const NameSwap swap(source);
        const Outcome outcome = run(c.door, source, source);
        EXPECT_TRUE(swap.swapped());
        EXPECT_EQ(swap.opensAfterSwap(), 0) << "the name was opened again after the check";
        EXPECT_TRUE(outcome.ok() && c.kind.looksRight(outcome.value()))
            << (outcome.ok() ? "the wrong picture" : outcome.error().description.toStdString());
    }
}

// Every file a door writes for a source (the copy, and the preview beside it where the door makes
// one) has the source's permission bits less the umask, as cp gives them: a picture only its owner
// may read stays so in the library, and so does the picture of it.
TEST_F(ImportDoorsTest, EveryDoorGivesEachFileItWritesTheSourcesPermissionsLessTheUmask)
{
    const mode_t saved = ::umask(027);
    for (const Case& c : everyDoor) {
        const bool previewed = &c.door != &homePicture && &c.door != &screenSaverCopy;
        for (const mode_t mode : {mode_t(0600), mode_t(0644)}) {
            const QString source = caseFile(c, QStringLiteral("mode %1").arg(mode, 0, 8));
            SCOPED_TRACE(source.toStdString());
            ASSERT_TRUE(c.kind.make(source));
            ASSERT_EQ(::chmod(QFile::encodeName(source).constData(), mode), 0);
            const QStringList before = everything();
            const Outcome outcome = run(c.door, source, source);
            if (!outcome.ok()) {
                ADD_FAILURE() << "nothing entered: " << outcome.error().description.toStdString();
                continue;
            }
            QStringList written;
            for (const QString& dir : {folder, screenSaverFolder})
                for (const QString& name : ImportSupport::entries(dir))
                    if (!before.contains(name))
                        written.append(dir + QLatin1Char('/') + name);
            EXPECT_TRUE(written.contains(outcome.value())) << written.join(", ").toStdString();
            EXPECT_EQ(written.filter(QStringLiteral("_preview.png")).size(), previewed ? 1 : 0) << written.join(", ").toStdString();
            for (const QString& file : std::as_const(written)) {
                struct stat st {};
                ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0) << file.toStdString();
                EXPECT_EQ(st.st_mode & 0777, mode & ~mode_t(027))
                    << file.toStdString() << ": 0" << std::oct << (st.st_mode & 0777) << " instead of 0" << (mode & ~mode_t(027));
            }
            QFile::remove(screenSaverFolder + QStringLiteral("/current.mp4"));
        }
    }
    ::umask(saved);
}

// A private source imported under the usual umask (022), into a home other users may enter:
// every file a door writes for it (the copy, its conversion, the preview) has the source's bits
// from the moment it has a name there. None has wider ones first and is narrowed afterwards, when
// another user could already have opened it and so read all that is written into it.
TEST_F(ImportDoorsTest, EveryFileWrittenForAPrivateSourceIsPrivateFromItsCreation)
{
    const mode_t saved = ::umask(022);
    std::vector<Case> cases(std::begin(everyDoor), std::end(everyDoor));
    cases.push_back({homePicture, webp});
    cases.push_back({sheetImage, webp});
    for (const Case& c : cases) {
        const QString source = caseFile(c, QStringLiteral("private"));
        SCOPED_TRACE(source.toStdString());
        ASSERT_TRUE(c.kind.make(source));
        ASSERT_EQ(::chmod(QFile::encodeName(source).constData(), 0600), 0);
        const QStringList before = everything();
        const PermissionChanges changes({folder, screenSaverFolder});
        const Outcome outcome = run(c.door, source, source);
        if (!outcome.ok()) {
            ADD_FAILURE() << "nothing entered: " << outcome.error().description.toStdString();
            continue;
        }
        EXPECT_TRUE(c.kind.looksRight(outcome.value()));
        for (const PermissionChanges::Change& change : changes.changes())
            ADD_FAILURE() << change.path.toStdString() << " had the bits 0" << std::oct << change.before
                          << " under its name before it got 0" << change.after;
        for (const QString& dir : {folder, screenSaverFolder}) {
            for (const QString& name : ImportSupport::entries(dir)) {
                if (before.contains(name))
                    continue;
                struct stat st {};
                ASSERT_EQ(::stat(QFile::encodeName(dir + QLatin1Char('/') + name).constData(), &st), 0);
                EXPECT_EQ(st.st_mode & 0777, 0600u) << name.toStdString() << ": 0" << std::oct << (st.st_mode & 0777);
            }
        }
        QFile::remove(screenSaverFolder + QStringLiteral("/current.mp4"));
    }
    ::umask(saved);
}

// Home takes the pictures its dialog offers as the add sheet does: a HEIC or AVIF picture is
// kept as a PNG named like it.
TEST_F(ImportDoorsTest, HomeKeepsHeicAndAvifPicturesAsPng)
{
    const struct {
        const Kind& kind;
        const char* copy; // the second takes the next free name
    } cases[] = {{heic, "Lake.png"}, {avif, "Lake-2.png"}};
    for (const auto& [kind, copyName] : cases) {
        const QString source = src(QStringLiteral("Lake.") + QLatin1String(kind.extension));
        SCOPED_TRACE(source.toStdString());
        ASSERT_TRUE(kind.make(source));
        std::optional<Result<Wallpaper*>> result;
        Library::shared().importLocalFile(QUrl::fromLocalFile(source), false, [&result](Result<Wallpaper*> r) { result = r; });
        ASSERT_TRUE(QTest::qWaitFor([&result] { return result.has_value(); }, 60000));
        ASSERT_TRUE(result->ok()) << result->error().description.toStdString();
        const Wallpaper* w = result->value();
        EXPECT_EQ(w->title(), QStringLiteral("Lake"));
        EXPECT_EQ(w->category(), QStringLiteral("Static"));
        const QString copy = w->imageURL().toLocalFile();
        EXPECT_EQ(QFileInfo(copy).fileName(), QString::fromLatin1(copyName));
        EXPECT_EQ(QImageReader(copy).size(), QSize(64, 48));
        EXPECT_TRUE(kind.looksRight(copy));
        EXPECT_TRUE(QFileInfo(source).isFile()) << "the source stays";
    }
    EXPECT_EQ(rows(), 2);
}
}
