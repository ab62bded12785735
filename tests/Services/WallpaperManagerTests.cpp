#include "WallpaperManagerFixture.h"

#include "Models/Wallpaper.h"
#include "Models/WallpaperData.h"
#include "Models/WallpaperPreferences.h"
#include "Platform/Store/ModelContainer.h"
#include "Platform/UserDefaults.h"
#include "Services/LibraryFiles.h"
#include "Services/WallpaperManager.h"
#include "support/MediaFixtures.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <sys/stat.h>

using ImportSupport::entries;

namespace {
TEST_F(WallpaperManagerTest, StartUpRemovesEveryFileNoRecordNamesAndNotesTheVersion)
{
    for (const char* name : {"video_A.mp4", "video_A_preview.png", "x.png", "remote.jpg", "transcoded_copy.mp4", "orphan.png"})
        touch(folder + QLatin1Char('/') + QLatin1String(name));
    QDir().mkpath(folder + QStringLiteral("/leftover"));
    Wallpaper* video = add(QStringLiteral("video"), inFolder(QStringLiteral("video_A.mp4")));
    video->setPreviewURL(inFolder(QStringLiteral("video_A_preview.png")));
    add(QStringLiteral("elsewhere"), QUrl::fromLocalFile(QStringLiteral("/somewhere/else/x.png")));
    add(QStringLiteral("remote"), QUrl(QStringLiteral("https://example.test/remote.jpg")));
    ASSERT_TRUE(context().save().ok());

    ASSERT_FALSE(UserDefaults::standard().contains(QStringLiteral("WallpaperManager.lastKnownAppVersion")));
    manager.setModelContext(&context());
    EXPECT_EQ(manager.getModelContext(), &context());
    EXPECT_EQ(entries(folder), (QStringList{QStringLiteral("video_A.mp4"), QStringLiteral("video_A_preview.png"), QStringLiteral("x.png")}));
    EXPECT_EQ(UserDefaults::standard().string(QStringLiteral("WallpaperManager.lastKnownAppVersion")), QStringLiteral("0.0.1"));
    // The preferences row exists from the first start.
    EXPECT_NE(manager.fetchPreferences(), nullptr);
}

TEST_F(WallpaperManagerTest, StartUpForgetsFilesOfTheFolderThatAreGoneAndDropsEntriesLeftWithNothing)
{
    touch(folder + QStringLiteral("/kept.png"));
    touch(folder + QStringLiteral("/copy.jpg"));
    touch(folder + QStringLiteral("/loop.mp4"));
    const QUrl remote(QStringLiteral("https://example.test/remote.jpg"));
    const QUrl outside = QUrl::fromLocalFile(home.path() + QStringLiteral("/unmounted/x.png"));
    struct Case {
        const char* title;
        QUrl image;
        std::optional<QUrl> copy, video, preview;
        bool stays;
        std::optional<QUrl> copyAfter, videoAfter; // no case keeps a preview
    };
    const Case cases[] = {
        {"remote with its copy and preview gone", remote, inFolder("gone.jpg"), {}, inFolder("gone_preview.png"), true, {}, {}},
        {"its only file gone", inFolder("lost.png"), {}, {}, inFolder("lost_preview.png"), false, {}, {}},
        {"its file gone but its copy there", inFolder("lost2.png"), inFolder("copy.jpg"), {}, {}, true, inFolder("copy.jpg"), {}},
        {"its file gone but its loop there", inFolder("lost3.png"), {}, inFolder("loop.mp4"), {}, true, {}, inFolder("loop.mp4")},
        {"its file and loop gone", inFolder("lost4.png"), {}, inFolder("gone.mp4"), {}, false, {}, {}},
        {"only its preview gone", inFolder("kept.png"), {}, {}, inFolder("kept_preview.png"), true, {}, {}},
        {"a file outside the folder", outside, outside, {}, {}, true, outside, {}},
    };
    for (const Case& c : cases) {
        Wallpaper* w = add(QString::fromLatin1(c.title), c.image);
        w->setLocalFileURL(c.copy);
        w->setGeneratedVideoURL(c.video);
        w->setPreviewURL(c.preview);
    }
    ASSERT_TRUE(context().save().ok());

    manager.setModelContext(&context());
    QHash<QString, Wallpaper*> after;
    for (Wallpaper* w : manager.fetchWallpapers())
        after.insert(w->title(), w);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        Wallpaper* w = after.value(QString::fromLatin1(c.title));
        ASSERT_EQ(w != nullptr, c.stays);
        if (!w)
            continue;
        EXPECT_EQ(w->imageURL(), c.image);
        EXPECT_EQ(w->localFileURL(), c.copyAfter);
        EXPECT_EQ(w->generatedVideoURL(), c.videoAfter);
        EXPECT_EQ(w->previewURL(), std::nullopt);
    }
    // Two entries went; the folder keeps the files still named.
    EXPECT_EQ(rows(), 5);
    EXPECT_EQ(entries(folder), (QStringList{QStringLiteral("copy.jpg"), QStringLiteral("kept.png"), QStringLiteral("loop.mp4")}));
}

TEST_F(WallpaperManagerTest, AFailedLibraryFetchRemovesNothing)
{
    touch(folder + QStringLiteral("/video_A.mp4"));
    add(QStringLiteral("video"), inFolder(QStringLiteral("video_A.mp4")));
    const ProcessResult dropped = runProcess(QStringLiteral("sqlite3"), {home.supportFolder() + QStringLiteral("/WallpaperData.sqlite"),
                                                                         QStringLiteral("DROP TABLE Wallpaper;")});
    ASSERT_EQ(dropped.exitCode, 0) << dropped.err.toStdString();
    ASSERT_FALSE(context().fetch<Wallpaper>().ok());
    manager.setModelContext(&context());
    EXPECT_EQ(entries(folder), QStringList{QStringLiteral("video_A.mp4")});
    EXPECT_TRUE(manager.fetchWallpapers().isEmpty());
}

TEST_F(WallpaperManagerTest, DeletingKeepsFilesOutsideTheFolderAndFilesAnotherRecordNames)
{
    manager.setModelContext(&context());
    touch(folder + QStringLiteral("/shared.png"));
    touch(folder + QStringLiteral("/own.mp4"));
    touch(folder + QStringLiteral("/own_preview.png"));
    touch(folder + QStringLiteral("Old/own.png"));
    Wallpaper* a = add(QStringLiteral("a"), inFolder(QStringLiteral("shared.png")));
    a->setLocalFileURL(inFolder(QStringLiteral("own.mp4")));
    a->setPreviewURL(inFolder(QStringLiteral("own_preview.png")));
    a->setGeneratedVideoURL(QUrl::fromLocalFile(folder + QStringLiteral("Old/own.png")));
    add(QStringLiteral("b"), inFolder(QStringLiteral("shared.png")));
    manager.deleteWallpaper(a);
    EXPECT_EQ(rows(), 1);
    EXPECT_EQ(entries(folder), QStringList{QStringLiteral("shared.png")});
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("Old/own.png")));
}

TEST_F(WallpaperManagerTest, FavouritesAndCategories)
{
    manager.setModelContext(&context());
    add(QStringLiteral("one"), inFolder(QStringLiteral("1.png")), QStringLiteral("Video"));
    Wallpaper* two = add(QStringLiteral("two"), inFolder(QStringLiteral("2.png")), QStringLiteral("General"));
    add(QStringLiteral("three"), inFolder(QStringLiteral("3.png")), QStringLiteral("Video"));
    EXPECT_EQ(manager.getAvailableCategories(), (QStringList{QStringLiteral("General"), QStringLiteral("Video")}));
    manager.toggleFavorite(two);
    EXPECT_TRUE(two->isFavorite());
    EXPECT_FALSE(context().hasChanges());
    EXPECT_EQ(manager.fetchWallpapers().size(), 3);
}

TEST_F(WallpaperManagerTest, EachImportKindMakesItsRecordFilesAndPreview)
{
    manager.setModelContext(&context());
    ASSERT_TRUE(MediaFixtures::makeTestVideo(src(QStringLiteral("clip.mp4")), 320, 240, 30, 1.0));
    ASSERT_TRUE(MediaFixtures::makeAnimatedGif(src(QStringLiteral("loop.gif")), 6, 10, 64, 64));
    ASSERT_TRUE(MediaFixtures::makeSolidImage(src(QStringLiteral("still.gif")), Qt::red, 32, 32));
    ASSERT_TRUE(MediaFixtures::makeSolidImage(src(QStringLiteral("photo.webp")), Qt::green, 40, 30));
    struct Case {
        const char* file;
        bool asImage;
        const char* category;
        const char* prefix;
        const char* fileType;
        int width, height;
    };
    const Case cases[] = {
        {"clip.mp4", false, "Video", "video_", "mp4", 320, 240},
        {"loop.gif", true, "Video", "video_", "mp4", 64, 64},   // animated GIF through the image flow
        {"still.gif", false, "Image", "image_", "gif", 32, 32}, // one frame through the video flow
        {"photo.webp", true, "Image", "image_", "png", 40, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        auto result = runImport(src(QString::fromLatin1(c.file)), c.asImage);
        ASSERT_TRUE(result.ok()) << result.error().description.toStdString();
        Wallpaper* w = result.value();
        EXPECT_FALSE(w->hasChanges());
        EXPECT_EQ(w->category(), QString::fromLatin1(c.category));
        EXPECT_EQ(w->title(), QFileInfo(QString::fromLatin1(c.file)).completeBaseName());
        EXPECT_EQ(w->fileType(), QString::fromLatin1(c.fileType));
        EXPECT_EQ(w->width(), c.width);
        EXPECT_EQ(w->height(), c.height);
        EXPECT_EQ(w->resolution(), QStringLiteral("%1x%2").arg(c.width).arg(c.height));
        EXPECT_EQ(w->sourceURL(), QUrl::fromLocalFile(src(QString::fromLatin1(c.file))));
        const QString file = w->imageURL().toLocalFile();
        EXPECT_TRUE(QFileInfo(file).fileName().startsWith(QString::fromLatin1(c.prefix)));
        EXPECT_EQ(QFileInfo(file).absolutePath(), folder);
        EXPECT_EQ(w->fileSizeBytes(), QFileInfo(file).size());
        ASSERT_TRUE(w->previewURL().has_value());
        EXPECT_EQ(w->previewURL()->toLocalFile(), LibraryFiles::previewLocation(folder, file));
        EXPECT_TRUE(QImageReader(w->previewURL()->toLocalFile()).canRead());
        if (QString::fromLatin1(c.category) == QLatin1String("Video")) {
            EXPECT_EQ(w->tags(), QStringList{QStringLiteral("video")});
            EXPECT_EQ(w->localFileURL(), w->imageURL());
            EXPECT_EQ(w->generatedVideoURL(), w->imageURL());
            EXPECT_EQ(MediaFixtures::probeVideo(file).codec, QStringLiteral("h264"));
        } else {
            EXPECT_EQ(w->tags(), (QStringList{QStringLiteral("image"), QStringLiteral("static")}));
            EXPECT_FALSE(w->localFileURL().has_value());
        }
    }
    EXPECT_EQ(rows(), 4);
}

TEST_F(WallpaperManagerTest, FailedImportsLeaveNoRowAndNoFile)
{
    manager.setModelContext(&context());
    ASSERT_TRUE(MediaFixtures::makeSolidImage(src(QStringLiteral("p.png")), Qt::red));
    QFile::copy(src(QStringLiteral("p.png")), src(QStringLiteral("picture.mp4")));
    touch(src(QStringLiteral("notes.gif")));
    // 35 bytes declaring an 8192 x 8192 canvas, with one frame and with two.
    for (const int frames : {1, 2}) {
        QFile huge(src(QStringLiteral("huge%1.gif").arg(frames)));
        ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
        huge.write(ImportSupport::gifDeclaring(8192, 8192, 1, 1, frames));
    }
    const Error tooLarge{QStringLiteral("gif"), 2,
                         QStringLiteral("The GIF is too large to import: it declares 8192 × 8192 pixels, and at most 4096 × 4096 "
                                        "(16.8 megapixels) can be imported.")};
    struct Case {
        const char* file;
        bool asImage;
        Error error;
    };
    const Case cases[] = {
        {"picture.mp4", false, Error{QStringLiteral("WallpaperManager"), 101, QStringLiteral("Unsupported video format")}},
        {"notes.gif", false, Error{QStringLiteral("gif"), 1, QStringLiteral("Invalid GIF")}},
        {"notes.gif", true, Error{QStringLiteral("WallpaperManager"), 103, QStringLiteral("Unsupported image format")}},
        {"huge1.gif", false, tooLarge},
        {"huge1.gif", true, tooLarge},
        {"huge2.gif", false, tooLarge},
        {"huge2.gif", true, tooLarge},
        {"absent.png", true, Error{QStringLiteral("WallpaperManager"), 103, QStringLiteral("Unsupported image format")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        auto result = runImport(src(QString::fromLatin1(c.file)), c.asImage);
        ASSERT_FALSE(result.ok());
        if (QString::fromLatin1(c.file) != QLatin1String("absent.png")) {
            EXPECT_EQ(result.error(), c.error);
        }
        EXPECT_EQ(rows(), 0);
        EXPECT_EQ(entries(folder), QStringList());
    }
    manager.setModelContext(nullptr);
    auto noContext = runImport(src(QStringLiteral("p.png")), true);
    ASSERT_FALSE(noContext.ok());
    EXPECT_EQ(noContext.error(), (Error{QStringLiteral("WallpaperManager"), 100, QStringLiteral("No model context")}));
}

TEST_F(WallpaperManagerTest, DynamicWallpaperPicksOnlyUsableWallpapersAtEachTick)
{
    manager.setModelContext(&context());
    touch(folder + QStringLiteral("/a.png"));
    touch(folder + QStringLiteral("/b.png"));
    Wallpaper* a = add(QStringLiteral("a"), inFolder(QStringLiteral("a.png")));
    Wallpaper* b = add(QStringLiteral("b"), inFolder(QStringLiteral("b.png")));
    add(QStringLiteral("missing"), inFolder(QStringLiteral("missing.png")));
    add(QStringLiteral("other category"), inFolder(QStringLiteral("a.png")), QStringLiteral("Video"));
    Wallpaper* remote = add(QStringLiteral("remote"), QUrl(QStringLiteral("https://example.test/r.jpg")));
    QList<Wallpaper*> applied;
    manager.setApplyHandler([&applied](Wallpaper* w, bool updateAssignments) {
        EXPECT_TRUE(updateAssignments);
        applied << w;
    });
    WallpaperPreferences* p = manager.getOrCreatePreferences();
    p->setChangeInterval(0.05);
    const QDateTime before = p->lastChanged();
    manager.startDynamicWallpaper();
    // Switching on changes at once, then at every tick.
    EXPECT_EQ(applied.size(), 1);
    ASSERT_TRUE(QTest::qWaitFor([&applied] { return applied.size() >= 8; }, 5000)) << applied.size();
    manager.stopDynamicWallpaper();
    EXPECT_EQ(manager.dynamicWallpaperTimer(), nullptr);
    EXPECT_FALSE(p->isDynamicWallpaperEnabled());
    EXPECT_GE(applied.size(), 8);
    for (Wallpaper* w : applied)
        EXPECT_TRUE(w == a || w == b || w == remote) << w->title().toStdString();
    EXPECT_GT(p->lastChanged(), before);
    const int count = applied.size();
    QTest::qWait(200);
    EXPECT_EQ(applied.size(), count);
}

TEST_F(WallpaperManagerTest, DamagedIntervalsFallBackToAnHour)
{
    manager.setModelContext(&context());
    WallpaperPreferences* p = manager.getOrCreatePreferences();
    for (double interval : {0.0, -5.0, std::nan("")}) {
        SCOPED_TRACE(interval);
        p->setChangeInterval(interval);
        manager.startDynamicWallpaper();
        ASSERT_NE(manager.dynamicWallpaperTimer(), nullptr);
        EXPECT_EQ(manager.dynamicWallpaperTimer()->interval(), 3600000);
    }
    manager.stopDynamicWallpaper();
}

TEST_F(WallpaperManagerTest, EnsureLocalPreviewReplacesVideoPreviewsAndSkipsRemoteOnly)
{
    manager.setModelContext(&context());
    const QString clip = folder + QStringLiteral("/video_X.mp4");
    ASSERT_TRUE(MediaFixtures::makeTestVideo(clip, 320, 240, 10, 0.5));
    // A video only its owner may read: the preview made of it is as private.
    ASSERT_EQ(::chmod(QFile::encodeName(clip).constData(), 0600), 0);
    Wallpaper* w = add(QStringLiteral("clip"), QUrl::fromLocalFile(clip));
    w->setPreviewURL(QUrl::fromLocalFile(clip));
    ASSERT_TRUE(manager.ensureLocalPreview(w).ok());
    EXPECT_EQ(w->localFileURL(), QUrl::fromLocalFile(clip));
    EXPECT_EQ(w->previewURL(), QUrl::fromLocalFile(folder + QStringLiteral("/video_X_preview.png")));
    EXPECT_EQ(QImageReader(w->previewURL()->toLocalFile()).size(), QSize(320, 240));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(w->previewURL()->toLocalFile()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "0" << std::oct << (st.st_mode & 0777);

    Wallpaper* remote = add(QStringLiteral("remote"), QUrl(QStringLiteral("https://example.test/r.jpg")));
    ASSERT_TRUE(manager.ensureLocalPreview(remote).ok());
    EXPECT_FALSE(remote->previewURL().has_value());
    EXPECT_FALSE(remote->localFileURL().has_value());
}
}
