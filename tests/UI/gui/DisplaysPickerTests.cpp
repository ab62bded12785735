// The "Choose Wallpaper" sheet's tiles and buttons (widgets, not shown on screen).
#include "Models/Wallpaper.h"
#include "UI/Displays/DisplayWallpaperPicker.h"
#include "UI/Displays/DisplayWallpaperPickerItem.h"
#include "support/MediaFixtures.h"
#include "support/TestEnvironment.h"

#include <QAbstractButton>
#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

namespace {
// Returns a new Wallpaper that the caller owns, in the category "Abstract". Every optional field
// is empty except the preview and the generated video, so each case sets only what it tests. The
// test wraps each result in a unique_ptr.
Wallpaper* wallpaper(const QString& title, const QUrl& imageURL, std::optional<QUrl> previewURL = std::nullopt,
                     std::optional<QUrl> generatedVideoURL = std::nullopt)
{
    return new Wallpaper(title, imageURL, QStringLiteral("Abstract"), {}, previewURL, std::nullopt, std::nullopt,
                         std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                         std::nullopt, std::nullopt, std::nullopt, generatedVideoURL, std::nullopt, {}, std::nullopt);
}

// Collects the text of every QLabel under root at any depth, in findChildren order, so headings
// and messages can be checked without knowing how the sheet nests its widgets.
QStringList texts(const QWidget& root)
{
    QStringList all;
    for (const QLabel* label : root.findChildren<QLabel*>())
        all << label->text();
    return all;
}

// The same grid columns are passed to every picker in this file, so both tests lay out their tiles
// alike.
const AdaptiveGridLayout::Columns kColumns{213, 267, 21};
}

TEST(DisplaysPicker, TilesKeepTheLibraryOrderAndMarkVideosAndTheCurrentOne)
{
    TempHome home;
    const QString png = home.path() + QStringLiteral("/still.png");
    ASSERT_TRUE(MediaFixtures::makeSolidImage(png, Qt::yellow, 64, 36));
    const QUrl still = QUrl::fromLocalFile(png);
    const QUrl clip = QUrl::fromLocalFile(home.path() + QStringLiteral("/clip.mp4"));
    // One row per tile: the wallpaper the tile must hold, and whether it shows a video badge, is
    // marked as current and has a loaded picture.
    struct Case {
        Wallpaper* wallpaper;
        bool badge;
        bool selected;
        bool picture; // a picture can be loaded for the tile
    };
    std::unique_ptr<Wallpaper> zebra(wallpaper(QStringLiteral("Zebra"), still));
    // Alpha's image URL names a .webm file that is never created. The case expects a video badge
    // and no picture.
    std::unique_ptr<Wallpaper> alpha(wallpaper(QStringLiteral("Alpha"), QUrl::fromLocalFile(home.path() + QStringLiteral("/loop.webm"))));
    // Generated has a still image plus a generated video URL. It expects both a badge and a
    // picture, and it is the wallpaper passed to the picker as the current one.
    std::unique_ptr<Wallpaper> generated(wallpaper(QStringLiteral("Generated"), still, std::nullopt, clip));
    std::unique_ptr<Wallpaper> movie(wallpaper(QStringLiteral("Movie"), clip));
    std::unique_ptr<Wallpaper> previewed(wallpaper(QStringLiteral("Previewed"), clip, still));
    // Zebra comes before Alpha, which is not alphabetical, so a grid that sorted by title would
    // fail the order check below.
    const QList<Case> cases = {
        {zebra.get(), false, false, true},
        {alpha.get(), true, false, false},
        {generated.get(), true, true, true},
        {movie.get(), true, false, false},  // no preview and a video file: the gray placeholder
        {previewed.get(), true, false, true},
    };
    QList<Wallpaper*> list;
    for (const Case& c : cases)
        list.append(c.wallpaper);

    // chosen records each wallpaper that the choose callback receives, and dismissed counts calls
    // of the dismiss callback. Together they show which callback a click reached.
    QList<Wallpaper*> chosen;
    int dismissed = 0;
    DisplayWallpaperPicker picker(QStringLiteral("RIGHT"), list, generated.get(), [&](Wallpaper& w) { chosen.append(&w); },
                                  [&] { ++dismissed; }, kColumns);
    EXPECT_EQ(picker.size(), QSize(800, 666));
    EXPECT_TRUE(texts(picker).contains(QStringLiteral("Choose Wallpaper")));
    EXPECT_TRUE(texts(picker).contains(QStringLiteral("for RIGHT")));
    EXPECT_FALSE(picker.showsEmptyMessage());

    const QList<DisplayWallpaperPickerItem*> items = picker.items();
    ASSERT_EQ(items.size(), cases.size());
    // Tile pictures load asynchronously. Before image() is read, the test waits up to 5 seconds
    // until no tile is loading, or a null image could simply mean it has not loaded yet.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return std::none_of(items.begin(), items.end(), [](auto* i) { return i->isLoading(); });
    }, 5000));
    for (qsizetype i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].wallpaper->title().toStdString());
        EXPECT_EQ(items[i]->wallpaper(), cases[i].wallpaper) << "list order, not sorted";
        EXPECT_EQ(items[i]->showsVideoBadge(), cases[i].badge);
        EXPECT_EQ(items[i]->isSelected(), cases[i].selected);
        EXPECT_EQ(!items[i]->image().isNull(), cases[i].picture);
    }

    // Index 3 is Movie. A click at the tile's centre must hand that wallpaper to the choose
    // callback and nothing else.
    QTest::mouseClick(items[3], Qt::LeftButton, {}, items[3]->rect().center());
    EXPECT_EQ(chosen, QList<Wallpaper*>{movie.get()});
    EXPECT_EQ(dismissed, 0) << "the sheet applies and closes nothing itself";
    // The close button only dismisses: chosen keeps its single entry from the click above.
    picker.closeButton()->click();
    EXPECT_EQ(dismissed, 1);
    EXPECT_EQ(chosen.size(), 1);

    // Without a current wallpaper nothing is marked.
    DisplayWallpaperPicker unmarked(QStringLiteral("LEFT"), list, nullptr, [](Wallpaper&) {}, [] {}, kColumns);
    // A null current wallpaper leaves every tile unselected.
    for (DisplayWallpaperPickerItem* item : unmarked.items())
        EXPECT_FALSE(item->isSelected());
}

TEST(DisplaysPicker, AnEmptyLibraryShowsTheMessageAndNoGrid)
{
    int dismissed = 0;
    // An empty list and no current wallpaper give a sheet with no tiles.
    DisplayWallpaperPicker picker(QStringLiteral("LEFT"), {}, nullptr, [](Wallpaper&) {}, [&] { ++dismissed; }, kColumns);
    EXPECT_TRUE(picker.showsEmptyMessage());
    EXPECT_TRUE(picker.items().isEmpty());
    const QStringList shown = texts(picker);
    EXPECT_TRUE(shown.contains(QStringLiteral("No wallpapers in library")));
    EXPECT_TRUE(shown.contains(QStringLiteral("Import or download wallpapers from the Home or Discover page")));
    // The sheet must be open for Escape to reach it. The count then shows that the dismiss
    // callback also runs for a close that does not come from the close button.
    picker.open();
    QTest::keyClick(&picker, Qt::Key_Escape);
    EXPECT_EQ(dismissed, 1) << "closing the sheet any other way dismisses it too";
}
