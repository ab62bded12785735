/*
 * Checks ScreensaverStateWriter, which writes screensaver_state.json into the support folder of a
 * TempHome and copies it into the installed screensaver module folder, if that folder exists.
 * write takes display entries and stores plain local paths, a write time and any overlay.
 * persistScreensaverState picks one video per display listed by ScreenManager's shared instance,
 * using the "settings.screensaver.mode" setting and, in custom mode, a library wallpaper. Readers
 * use ScreensaverState::fromJson to confirm each file is whole. The shared screen list is
 * process-wide, so the fixture clears it after each test.
 */
#include "Models/WallpaperData.h"
#include "PlaybackFixtures.h"
#include "Platform/UserDefaults.h"
#include "Utilities/ScreenManager.h"
#include "Utilities/ScreensaverState.h"
#include "Utilities/ScreensaverStateWriter.h"
#include "support/TestEnvironment.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>

namespace {

using ScreensaverStateWriter::DisplayVideo;

// A file that cannot be opened, missing or a folder, reads as empty bytes, so later parsing yields
// no displays.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QJsonObject displaysIn(const QString& path)
{
    return QJsonDocument::fromJson(readAll(path)).object().value(QStringLiteral("displays")).toObject();
}

// Uses the format's own conversion, so the time bounds are in the same seconds as updatedAt in the
// file.
double nowSinceReferenceDate()
{
    return ScreensaverStateFormat::secondsSinceReferenceDate(QDateTime::currentDateTimeUtc());
}

ScreenManager::ScreenInfo screen(const QString& id, const QString& name = QStringLiteral("Monitor"))
{
    // Only the id and name vary here; the last two fields are fixed.
    return ScreenManager::ScreenInfo{id, name, false, nullptr};
}

class ScreensaverStateWriterTest : public ::testing::Test {
protected:
    // ScreenManager::shared() outlives each test, so screens set by one test are cleared here.
    ~ScreensaverStateWriterTest() override { ScreenManager::shared().setScreens({}); }
    TempHome home;
    // home is declared first and so built first, which this initializer needs.
    const QString statePath = home.supportFolder() + QStringLiteral("/screensaver_state.json");
};

TEST_F(ScreensaverStateWriterTest, EntriesAsTheModuleReadsThem)
{
    const double before = nowSinceReferenceDate();
    // The inputs hold non-ASCII letters, "." and ".." segments, and a percent-escaped file URL;
    // each must come out as the plain, normalised path in the table below.
    ScreensaverStateWriter::write({
        {QStringLiteral("1"), DisplayVideo{QUrl::fromLocalFile(QStringLiteral("/videos/My Clip – été.mp4")), std::nullopt}},
        {QStringLiteral("2"), DisplayVideo{QUrl::fromLocalFile(QStringLiteral("/videos/./sub/../b.mp4")), QString()}},
        {QStringLiteral("fallback-HDMI-1-0.0-0.0-1920.0x1080.0"),
         DisplayVideo{QUrl(QStringLiteral("file:///videos/a%20b.mp4")), QStringLiteral("<b>\"hi\"</b>")}},
    });
    const double after = nowSinceReferenceDate();

    const QByteArray bytes = readAll(statePath);
    EXPECT_FALSE(bytes.contains('\n')) << "compact, one line";
    const QJsonObject displays = displaysIn(statePath);
    ASSERT_EQ(displays.size(), 3);

    struct Expect {
        const char* id;
        QString videoURL;
        std::optional<QString> overlay;
    };
    const Expect expected[] = {
        {"1", QStringLiteral("/videos/My Clip – été.mp4"), std::nullopt},
        {"2", QStringLiteral("/videos/b.mp4"), QString()},
        {"fallback-HDMI-1-0.0-0.0-1920.0x1080.0", QStringLiteral("/videos/a b.mp4"), QStringLiteral("<b>\"hi\"</b>")},
    };
    for (const Expect& e : expected) {
        SCOPED_TRACE(e.id);
        const QJsonObject entry = displays.value(QString::fromLatin1(e.id)).toObject();
        EXPECT_EQ(entry.value(QStringLiteral("videoURL")).toString(), e.videoURL) << "plain path, no scheme or escapes";
        // The overlay key is present exactly when an overlay was given, even an empty one.
        EXPECT_EQ(entry.contains(QStringLiteral("overlayHTML")), e.overlay.has_value());
        if (e.overlay) {
            EXPECT_EQ(entry.value(QStringLiteral("overlayHTML")).toString(), *e.overlay);
        }
        ASSERT_TRUE(entry.value(QStringLiteral("updatedAt")).isDouble());
        const double updated = entry.value(QStringLiteral("updatedAt")).toDouble();
        // updatedAt must fall between the times taken just before and after the write, with 0.01 s
        // slack.
        EXPECT_GE(updated, before - 0.01);
        EXPECT_LE(updated, after + 0.01);
    }
    // The module's own reader takes the file as a whole.
    EXPECT_TRUE(ScreensaverState::fromJson(bytes).ok());
}

TEST_F(ScreensaverStateWriterTest, NoDisplaysWritesAnEmptyMap)
{
    ScreensaverStateWriter::write({});
    EXPECT_EQ(readAll(statePath), QByteArray(R"({"displays":{}})"));
}

// A reader that keeps reading while the file is rewritten never sees a partial file: every read is
// one of the written states, whole, and the last read after the writes is the last state.
TEST_F(ScreensaverStateWriterTest, ReadersNeverSeeAPartialFile)
{
    // A 300000-character overlay makes each write big enough that the reader is likely to read
    // during a rewrite.
    const QString bigOverlay(300000, QLatin1Char('x'));
    // The video path carries the write's number, so a read tells which write it saw.
    const auto videoOf = [](int n) { return QStringLiteral("/v/%1.mp4").arg(n); };
    auto writeBig = [&](int n) {
        ScreensaverStateWriter::write({{QStringLiteral("1"), DisplayVideo{QUrl::fromLocalFile(videoOf(n)), bigOverlay}}});
    };
    constexpr int writes = 60;
    // The first state is written before the reader starts, so even the reader's first read has a
    // whole file to find.
    writeBig(0);

    // A read is whole when it parses, has the one display, its overlay at full length and a video
    // that was written.
    const auto wholeState = [&](const QByteArray& bytes) {
        const auto state = ScreensaverState::fromJson(bytes);
        if (!state.ok() || state.value().displays.size() != 1 || !state.value().displays.contains(QStringLiteral("1")))
            return -1;
        const ScreensaverStateEntry& entry = state.value().displays.value(QStringLiteral("1"));
        if (entry.overlayHTML != bigOverlay)
            return -1;
        // Maps the video back to its write number, 0 through 60; anything else counts as a bad
        // read.
        for (int n = 0; n <= writes; ++n)
            if (entry.videoURL == videoOf(n))
                return n;
        return -1;
    };

    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::atomic<int> bad{0};
    std::atomic<int> wentBack{0};
    std::unique_ptr<QThread> reader(QThread::create([&] {
        // Starts at 0 because write 0 is already on disk.
        int lastSeen = 0;
        while (!done.load()) {
            const int n = wholeState(readAll(statePath));
            ++reads;
            if (n < 0)
                ++bad;
            else if (n < lastSeen)
                ++wentBack; // an older state after a newer one: a write landed out of order
            else
                lastSeen = n;
        }
    }));
    reader->start();
    for (int i = 1; i <= writes; ++i)
        writeBig(i);
    // done is set only after the last write returns, so any read after that must see write 60.
    done = true;
    reader->wait();
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(bad.load(), 0) << "of " << reads.load() << " reads";
    EXPECT_EQ(wentBack.load(), 0);
    EXPECT_EQ(wholeState(readAll(statePath)), writes);
    // A file whose name goes on past ".json", hidden or not, would be a temporary file the writer
    // left.
    EXPECT_TRUE(QDir(home.supportFolder()).entryList({QStringLiteral("*.json.*")}, QDir::Files | QDir::Hidden).isEmpty())
        << "no temporary files left behind";
}

TEST_F(ScreensaverStateWriterTest, TheModuleCopyFollowsOnlyASuccessfulWrite)
{
    const QString moduleCopy = ScreensaverStateWriter::moduleCopyPath();
    // The copy lives inside the screensaver module's folder under the support folder.
    ASSERT_TRUE(moduleCopy.startsWith(home.supportFolder() + QStringLiteral("/Screen Savers/Corvana Screensaver.saver/")));
    const DisplayVideo clip{QUrl::fromLocalFile(QStringLiteral("/v/a.mp4")), std::nullopt};

    ScreensaverStateWriter::write({{QStringLiteral("1"), clip}});
    EXPECT_TRUE(QFileInfo::exists(statePath));
    // The writer does not create the module folder, so without it no copy appears.
    EXPECT_FALSE(QFileInfo::exists(moduleCopy)) << "no module installed, no copy";

    QDir().mkpath(home.supportFolder() + QStringLiteral("/Screen Savers/Corvana Screensaver.saver"));
    ScreensaverStateWriter::write({{QStringLiteral("2"), clip}});
    EXPECT_EQ(readAll(moduleCopy), readAll(statePath));

    // The first write fails (its place is taken by a folder): the copy stays as it was.
    const QByteArray copyBefore = readAll(moduleCopy);
    QFile::remove(statePath);
    // A folder now stands where the state file goes, so the main write cannot succeed.
    QDir().mkpath(statePath);
    ScreensaverStateWriter::write({{QStringLiteral("3"), clip}});
    EXPECT_EQ(readAll(moduleCopy), copyBefore);
}

TEST_F(ScreensaverStateWriterTest, ASupportFolderThatIsAFileStopsTheWrite)
{
    // The data folder must exist so that a plain file can take the support folder's place.
    QDir().mkpath(home.dataHome());
    QFile blocker(home.supportFolder());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.write("not a folder");
    blocker.close();
    ScreensaverStateWriter::write({{QStringLiteral("1"), DisplayVideo{QUrl::fromLocalFile(QStringLiteral("/v.mp4")), {}}}});
    // The writer neither replaces nor deletes the file that blocks its folder.
    EXPECT_EQ(readAll(home.supportFolder()), QByteArray("not a folder")) << "nothing of the user's is touched";
}

TEST_F(ScreensaverStateWriterTest, MirrorModeNamesTheStartedVideoForEveryAttachedDisplay)
{
    ScreenManager::shared().setScreens({screen(QStringLiteral("11")), screen(QStringLiteral("22"))});
    const QUrl started = QUrl::fromLocalFile(QStringLiteral("/videos/started.mp4"));
    // With no library passed, each of these, a capitalised "Custom" among them, names the started
    // video.
    const std::optional<QVariant> modes[] = {std::nullopt, QStringLiteral("mirror"), QStringLiteral("random"),
                                             QStringLiteral("Custom")};
    for (const std::optional<QVariant>& mode : modes) {
        SCOPED_TRACE(mode ? mode->toString().toStdString() : "missing");
        // The missing case stores an invalid QVariant.
        UserDefaults::standard().set(QStringLiteral("settings.screensaver.mode"), mode.value_or(QVariant()));
        // Removing the file ensures that each check reads this round's write.
        QFile::remove(statePath);
        ScreensaverStateWriter::persistScreensaverState(started, QStringLiteral("<i>o</i>"), nullptr);
        const QJsonObject displays = displaysIn(statePath);
        // QJsonObject returns keys sorted, so this checks the set of displays, not the order
        // written.
        EXPECT_EQ(displays.keys(), (QStringList{QStringLiteral("11"), QStringLiteral("22")}));
        for (const QString& id : displays.keys()) {
            EXPECT_EQ(displays.value(id).toObject().value(QStringLiteral("videoURL")).toString(),
                      QStringLiteral("/videos/started.mp4"));
            EXPECT_EQ(displays.value(id).toObject().value(QStringLiteral("overlayHTML")).toString(),
                      QStringLiteral("<i>o</i>"));
        }
    }
    // Displays that are gone drop out of the file at the next write.
    ScreenManager::shared().setScreens({screen(QStringLiteral("22"))});
    // After the next write, display 11 is gone from the file.
    ScreensaverStateWriter::persistScreensaverState(started, std::nullopt, nullptr);
    EXPECT_EQ(displaysIn(statePath).keys(), QStringList{QStringLiteral("22")});
}

// The "custom" mode names the chosen library wallpaper's video for every display; whatever it
// lacks falls back to the started video. The overlay stays the started one.
TEST_F(ScreensaverStateWriterTest, CustomModeNamesTheChosenWallpapersVideo)
{
    Result<std::unique_ptr<ModelContainer>> container = WallpaperData::makeContainer();
    ASSERT_TRUE(container.ok());
    // The main context is the library that persistScreensaverState searches for the chosen
    // wallpaper.
    ModelContext& library = (*container)->mainContext();
    ScreenManager::shared().setScreens({screen(QStringLiteral("11")), screen(QStringLiteral("22"))});
    UserDefaults::standard().set(QStringLiteral("settings.screensaver.mode"), QStringLiteral("custom"));
    const QUrl started = QUrl::fromLocalFile(QStringLiteral("/videos/started.mp4"));
    const QUrl generated = QUrl::fromLocalFile(QStringLiteral("/library/generated.mp4"));

    struct Case {
        const char* name;
        QUrl imageURL;
        std::optional<QUrl> generatedVideoURL;
        bool chosen; // the settings name this wallpaper
        QString expected;
    };
    // A generated video wins over the image; a .MOV image counts as video even in capitals; a GIF,
    // a remote URL and an unknown id fall back to the started video.
    const Case cases[] = {
        {"generated video", QUrl::fromLocalFile(QStringLiteral("/library/a.jpg")), generated, true,
         QStringLiteral("/library/generated.mp4")},
        {"a MOV image in capitals", QUrl::fromLocalFile(QStringLiteral("/library/CLIP.MOV")), std::nullopt, true,
         QStringLiteral("/library/CLIP.MOV")},
        {"a GIF image", QUrl::fromLocalFile(QStringLiteral("/library/a.gif")), std::nullopt, true,
         QStringLiteral("/videos/started.mp4")},
        {"a remote video URL", QUrl(QStringLiteral("https://example.invalid/remote.mp4")), std::nullopt, true,
         QStringLiteral("/videos/started.mp4")},
        {"no library wallpaper of that id", QUrl::fromLocalFile(QStringLiteral("/library/b.mp4")), generated, false,
         QStringLiteral("/videos/started.mp4")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        playback::WallpaperSpec spec;
        spec.imageURL = c.imageURL;
        spec.generatedVideoURL = c.generatedVideoURL;
        Wallpaper* w = playback::newWallpaper(spec);
        // Wallpapers from earlier cases stay in the saved library, so only the chosen id decides
        // which one is used.
        library.insert(w);
        ASSERT_TRUE(library.save().ok());
        UserDefaults::standard().set(QStringLiteral("settings.screensaver.wallpaperId"),
                                     c.chosen ? w->id().toString(QUuid::WithoutBraces) : QUuid::createUuid().toString());
        ScreensaverStateWriter::persistScreensaverState(started, QStringLiteral("<o>"), &library);
        const QJsonObject displays = displaysIn(statePath);
        ASSERT_EQ(displays.size(), 2);
        for (const QString& id : displays.keys()) {
            EXPECT_EQ(displays.value(id).toObject().value(QStringLiteral("videoURL")).toString(), c.expected);
            EXPECT_EQ(displays.value(id).toObject().value(QStringLiteral("overlayHTML")).toString(), QStringLiteral("<o>"));
        }
    }
    // Without the library, or with a setting that is no id, the started video.
    UserDefaults::standard().set(QStringLiteral("settings.screensaver.wallpaperId"), QStringLiteral("not-a-uuid"));
    ScreensaverStateWriter::persistScreensaverState(started, std::nullopt, &library);
    EXPECT_EQ(displaysIn(statePath).value(QStringLiteral("11")).toObject().value(QStringLiteral("videoURL")).toString(),
              QStringLiteral("/videos/started.mp4"));
    ScreensaverStateWriter::persistScreensaverState(started, std::nullopt, nullptr);
    EXPECT_EQ(displaysIn(statePath).value(QStringLiteral("22")).toObject().value(QStringLiteral("videoURL")).toString(),
              QStringLiteral("/videos/started.mp4"));
}
}
