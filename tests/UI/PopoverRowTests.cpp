// What the popover's rows and version cards show, decided from the records and files alone.
#include "PopoverTestSupport.h"
#include "UI/Popover/MiniVersionCard.h"
#include "UI/Popover/PopoverPictures.h"
#include "UI/Popover/WallpaperRowItem.h"

#include <QFile>
#include <QLocale>
#include <gtest/gtest.h>

using namespace popover;

namespace {
// Each test gets its own TempHome, whose path serves as a scratch directory for picture files, and
// a LibraryStore that the `add` helper inserts every record into.
class PopoverRowTest : public ::testing::Test {
protected:
    TempHome home;
    engine::LibraryStore store;
};

// Wraps a local path as an engaged optional URL, so a case table can put a file and std::nullopt
// side by side in its optional URL fields.
std::optional<QUrl> file(const QString& path) { return QUrl::fromLocalFile(path); }
}

// The table pins the rule: when a local copy exists its extension alone decides, even against a
// remote address ending in .mp4. Without one, the image URL's extension decides. The match ignores
// case, so "a.MOV" counts. A generated video URL is never looked at, and a GIF is not a video.
TEST_F(PopoverRowTest, VideoBadgeIsJudgedByTheLocalCopyElseTheImage)
{
    struct Case { const char* name; QUrl image; std::optional<QUrl> local; std::optional<QUrl> generated; bool video; };
    const Case cases[] = {
        {"local MOV in capitals over a JPEG", QUrl::fromLocalFile("/w/a.jpg"), file("/w/a.MOV"), std::nullopt, true},
        {"local JPEG over an MP4 address", QUrl("https://example.invalid/a.mp4"), file("/w/a.jpeg"), std::nullopt, false},
        {"no local copy: the image URL", QUrl("https://example.invalid/a.webm"), std::nullopt, std::nullopt, true},
        {"m4v", QUrl::fromLocalFile("/w/a.m4v"), std::nullopt, std::nullopt, true},
        {"the generated video plays no part", QUrl::fromLocalFile("/w/a.png"), std::nullopt, file("/w/a.mp4"), false},
        {"a GIF is no video", QUrl::fromLocalFile("/w/a.gif"), std::nullopt, std::nullopt, false},
    };
    for (const Case& c : cases) {
        // Every case inserts a new record into the same store; earlier records stay, and only the
        // returned pointer is checked.
        Wallpaper* w = add(store, {.imageURL = c.image, .localFileURL = c.local, .generatedVideoURL = c.generated});
        EXPECT_EQ(PopoverPictures::isVideo(*w), c.video) << c.name;
    }
}

TEST_F(PopoverRowTest, VersionsAreCountedSortedNewestFirstAndNamed)
{
    // A record with no versions gives an empty badge rather than "0v", and an empty sorted list.
    Wallpaper* none = add(store, {});
    EXPECT_EQ(WallpaperRowItem::versionBadge(*none), QString());
    EXPECT_TRUE(WallpaperRowItem::sortedVersions(*none).isEmpty());

    // The ages are 60, 0 and 30 minutes, inserted as nine, ten, eleven. Newest first must reorder
    // them to ten (0), eleven (30), nine (60).
    WallpaperVersion* nine = version(60, QStringLiteral("  sunset  "));
    WallpaperVersion* ten = version(0, QStringLiteral(" \n\t "));
    WallpaperVersion* eleven = version(30);
    Wallpaper* w = add(store, {.versions = {nine, ten, eleven}});
    // The badge is the version count followed by "v": three versions give "3v".
    EXPECT_EQ(WallpaperRowItem::versionBadge(*w), QStringLiteral("3v"));
    EXPECT_EQ(WallpaperRowItem::sortedVersions(*w), (QList<WallpaperVersion*>{ten, eleven, nine}));

    // Notes that are not blank come back untrimmed, surrounding spaces included.
    EXPECT_EQ(MiniVersionCard::displayName(*nine), QStringLiteral("  sunset  ")) << "notes are shown as stored";
    // The expected text is built the way the card must build it: creation time turned into local
    // time, then its date formatted "MMM d" in the default locale. This keeps the check
    // independent of the machine's time zone and language.
    const QString day = QLocale().toString(ten->createdAt().toLocalTime().date(), QStringLiteral("MMM d"));
    // Notes made only of spaces, a newline and a tab count as blank.
    EXPECT_EQ(MiniVersionCard::displayName(*ten), day) << "blank notes give the creation day";
    // A version made with no notes at all falls back to its creation day in the same way.
    EXPECT_EQ(MiniVersionCard::displayName(*eleven), QLocale().toString(eleven->createdAt().toLocalTime().date(), QStringLiteral("MMM d")));
}

// A picture comes from the preview if it can be read. Otherwise it comes from the image URL, but
// only when that is a local still image that decodes.
TEST_F(PopoverRowTest, PicturesComeFromThePreviewThenTheStillMediaFile)
{
    const QString dir = home.path();
    const QUrl red = picture(dir + "/preview.png", Qt::red);
    const QUrl blue = picture(dir + "/media.PNG", Qt::blue);
    const QUrl jpeg = picture(dir + "/media.jpg", Qt::green);
    // The file has a .png name but holds text, so these cases prove that decoding fails, not
    // merely that a file exists.
    QFile garbage(dir + "/broken.png");
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write("not a picture");
    garbage.close();
    const QUrl video = playback::touchFile(dir + "/clip.mp4");

    struct Case { const char* name; QUrl image; std::optional<QUrl> preview; std::optional<QColor> colour; };
    // Traced: the readable red preview beats the blue image. A missing preview falls to the blue
    // "media.PNG", whose capital extension is still read. The broken preview falls to the green
    // JPEG. Remote, video and undecodable media files give no picture.
    const Case cases[] = {
        {"the preview first", blue, red, QColor(Qt::red)},
        {"a missing preview falls through", blue, file(dir + "/gone.png"), QColor(Qt::blue)},
        {"an unreadable preview falls through", jpeg, QUrl::fromLocalFile(dir + "/broken.png"), QColor(Qt::green)},
        {"a remote image gives nothing", QUrl("https://example.invalid/x.png"), std::nullopt, std::nullopt},
        {"a video file gives nothing", video, std::nullopt, std::nullopt},
        {"an unreadable media file gives nothing", QUrl::fromLocalFile(dir + "/broken.png"), std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        Wallpaper* w = add(store, {.imageURL = c.image, .previewURL = c.preview});
        const std::optional<QImage> image = PopoverPictures::wallpaperPicture(*w);
        // ASSERT stops this case before the image is read when one is absent but a colour was
        // expected.
        ASSERT_EQ(image.has_value(), c.colour.has_value()) << c.name;
        if (image) {
            // One pixel near the corner is compared loosely with looksLike, since encoded pictures
            // may come back a few steps off their colour.
            EXPECT_TRUE(looksLike(image->pixelColor(2, 2), *c.colour)) << c.name;
        }
    }
}
