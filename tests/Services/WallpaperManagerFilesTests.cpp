#include "ImportSupport.h"

#include "Services/LibraryFiles.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {
TEST(ManagedFolderTest, LivesInTheDataFolderAndIsCreatedOnEachCall)
{
    TempHome home;
    auto first = LibraryFiles::managedWallpapersDirectory();
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first.value(), home.supportFolder() + QStringLiteral("/Wallpapers"));
    QDir(first.value()).removeRecursively();
    auto again = LibraryFiles::managedWallpapersDirectory();
    ASSERT_TRUE(again.ok());
    EXPECT_TRUE(QFileInfo(again.value()).isDir());
}

TEST(ManagedFolderTest, ContainmentComparesWholeComponentsAndRealLocations)
{
    TempHome home;
    const QString folder = LibraryFiles::managedWallpapersDirectory().value();
    const QString outside = home.path() + QStringLiteral("/outside");
    QDir().mkpath(outside);
    QDir().mkpath(folder + QStringLiteral("Old"));
    QFile::link(outside, folder + QStringLiteral("/escape"));
    struct Case {
        const char* name;
        QString path;
        bool inside;
    };
    const Case cases[] = {
        {"a file inside", folder + QStringLiteral("/video_A.mp4"), true},
        {"with dot segments", folder + QStringLiteral("/./sub/../video_A.mp4"), true},
        {"a sibling with the same prefix", folder + QStringLiteral("Old/x.png"), false},
        {"climbing out", folder + QStringLiteral("/../secret.txt"), false},
        {"the folder itself", folder, false},
        {"through a link that leaves the folder", folder + QStringLiteral("/escape/file.png"), false},
        {"somewhere else", outside + QStringLiteral("/x.png"), false},
        {"empty", QString(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LibraryFiles::isUnder(c.path, folder), c.inside);
    }
}

TEST(ManagedFolderTest, RemoteExtensionsAreTakenFromTheDecodedLastSegmentOnly)
{
    struct Case {
        const char* url;
        const char* ext;
    };
    const Case cases[] = {
        {"https://example.test/a/abc.PNG", "PNG"},
        {"https://example.test/a/wallpaper", "jpg"},
        {"https://example.test/a.mp4/wallpaper", "jpg"},
        {"https://example.test/a/b.mov?x=1.exe", "mov"},
        {"https://example.test/a/b%2E%2E%2Fevil", "jpg"},
        {"https://example.test/a/clip.m%2F..%2Fx", "jpg"},
        {"https://example.test/a/clip.toolongextension", "jpg"},
        {"https://example.test/a/clip.", "jpg"},
        {"https://example.test/", "jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(LibraryFiles::remoteFileExtension(QUrl(QString::fromLatin1(c.url))), QString::fromLatin1(c.ext));
    }
}

TEST(ManagedFolderTest, PreviewNamesDropTheExtensionAndLiveInTheFolder)
{
    EXPECT_EQ(LibraryFiles::previewLocation(QStringLiteral("/w"), QStringLiteral("/x/video_AB.mp4")),
              QStringLiteral("/w/video_AB_preview.png"));
    EXPECT_EQ(LibraryFiles::previewLocation(QStringLiteral("/w"), QStringLiteral("/elsewhere/photo.heic")),
              QStringLiteral("/w/photo_preview.png"));
    EXPECT_EQ(LibraryFiles::previewLocation(QStringLiteral("/w"), QStringLiteral("/a/a.mov")),
              LibraryFiles::previewLocation(QStringLiteral("/w"), QStringLiteral("/b/a.mp4")));
    for (const char* ext : {"mp4", "MOV", "webm", "m4v"})
        EXPECT_TRUE(LibraryFiles::isVideoExtension(QString::fromLatin1(ext))) << ext;
    for (const char* ext : {"", "gif", "png", "mkv"})
        EXPECT_FALSE(LibraryFiles::isVideoExtension(QString::fromLatin1(ext))) << ext;
}

TEST(ManagedFolderTest, UnreferencedEntriesAreRemovedWithoutFollowingLinks)
{
    TempHome home;
    const QString folder = LibraryFiles::managedWallpapersDirectory().value();
    const QString outside = home.path() + QStringLiteral("/keepme");
    QDir().mkpath(outside);
    QFile(outside + QStringLiteral("/precious.txt")).open(QIODevice::WriteOnly);
    for (const char* name : {"video_A.mp4", "video_A_preview.png", "orphan.png", ".hidden"})
        QFile(folder + QLatin1Char('/') + QLatin1String(name)).open(QIODevice::WriteOnly);
    QDir().mkpath(folder + QStringLiteral("/sub/deeper"));
    QFile::link(outside, folder + QStringLiteral("/link"));

    const int removed = LibraryFiles::removeUnreferencedEntries(
        folder, {QStringLiteral("video_A.mp4"), QStringLiteral("video_A_preview.png")});
    EXPECT_EQ(removed, 4);
    EXPECT_EQ(ImportSupport::entries(folder), (QStringList{QStringLiteral("video_A.mp4"), QStringLiteral("video_A_preview.png")}));
    EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("/precious.txt")));
}
}
