/*
 * Tests HomeViewModel's library logic against the fixture's store. The filter and search text live
 * in a NewWallpaperViewModel, and the model reads them from there. The tests cover the Home
 * sections, choosing and cycling the hero, rename and delete with their notifications, the delayed
 * clearing of the selection and the deferred picker requests from the add menu. Static helpers are
 * checked directly on standalone Wallpaper objects: the marketplace test, SectionHeader icons and
 * HeroSection's video, size and resolution texts. The random source is replaced so the hero pick
 * is under the test's control.
 */
#include "HomeFixtures.h"

#include "UI/Home/HeroSection.h"
#include "UI/Components/SectionHeader.h"
#include "Utilities/NotificationNames.h"

#include <QSignalSpy>

namespace {
QStringList titles(const QList<Wallpaper*>& list)
{
    QStringList out;
    for (Wallpaper* w : list)
        out.append(w->title());
    return out;
}
// Prefixes a path with a fixed web origin, giving records an outside, non-file URL.
QUrl web(const QString& path) { return QUrl(QStringLiteral("https://market.example") + path); }
}

class HomeLibraryTest : public HomeTest {
protected:
    void SetUp() override
    {
        HomeTest::SetUp();
        model = std::make_unique<HomeViewModel>(&container_);
        // The replacement returns nextRandom capped at the last index, so a test decides the pick.
        // With nextRandom at 0, the first wallpaper is chosen.
        model->setRandomSource([this](int count) { return std::min(nextRandom, count - 1); });
    }
    void addMixedLibrary()
    {
        add({.title = "Ocean Sunset", .imageURL = QUrl::fromLocalFile(src("ocean.png")), .category = "Nature", .favorite = true});
        add({.title = "City Night", .imageURL = QUrl::fromLocalFile(src("city.MOV")), .category = "Urban",
             .sourceURL = web("/items/1")});
        add({.title = "Forest", .imageURL = QUrl::fromLocalFile(src("forest.png")), .category = "Steam Workshop",
             .sourceURL = web("/items/2"), .generatedVideoURL = QUrl::fromLocalFile(src("forest.mp4"))});
        add({.title = "Clip", .imageURL = QUrl::fromLocalFile(src("clip.avi")), .category = "Video",
             .sourceURL = QUrl::fromLocalFile(src("clip.avi"))});
        add({.title = "My Wallpaper", .imageURL = web("/m.jpg"), .category = "General",
             .sourceURL = QUrl(QStringLiteral("https://steamcommunity.com/sharedfiles/1"))});
        add({.title = "space walk", .imageURL = web("/s.jpg"), .category = "Space Art",
             .sourceURL = web("/Workshop/2")});
    }

    NewWallpaperViewModel container_;
    std::unique_ptr<HomeViewModel> model;
    int nextRandom = 0;
};

TEST_F(HomeLibraryTest, FiltersAndSearchKeepTheLibraryOrder)
{
    addMixedLibrary();
    struct Case {
        WallpaperFilter filter;
        QString search;
        QStringList expected;
        bool homeLayout;
        QString title;
    };
    const QStringList all{"Ocean Sunset", "City Night", "Forest", "Clip", "My Wallpaper", "space walk"};
    // Worked example: a lone space is not trimmed and matches a space in the title or category, so
    // only Clip drops out, since its title and category are single words. NATURE finds Ocean
    // Sunset through its category whatever the case. A search combined with a filter narrows
    // within that filter, and any search text leaves the home layout.
    const Case cases[] = {
        {WallpaperFilter::all, "", all, true, "All Wallpapers"},
        {WallpaperFilter::marketplace, "", {"City Night", "Clip"}, false, "Marketplace Wallpapers"},
        {WallpaperFilter::staticImages, "", {"Ocean Sunset", "Clip", "My Wallpaper", "space walk"}, false, "Static Wallpapers"},
        {WallpaperFilter::video, "", {"City Night", "Forest"}, false, "Video Wallpapers"},
        {WallpaperFilter::favorites, "", {"Ocean Sunset"}, false, "Favorites Wallpapers"},
        {WallpaperFilter::all, "night", {"City Night"}, false, "Search Results for \"night\""},
        {WallpaperFilter::all, "NATURE", {"Ocean Sunset"}, false, "Search Results for \"NATURE\""},
        {WallpaperFilter::all, " ", {"Ocean Sunset", "City Night", "Forest", "My Wallpaper", "space walk"}, false,
         "Search Results for \" \""},
        {WallpaperFilter::video, "city", {"City Night"}, false, "Search Results for \"city\""},
        {WallpaperFilter::favorites, "city", {}, false, "Search Results for \"city\""},
    };
    for (const Case& c : cases) {
        container_.setSelectedFilter(c.filter);
        container_.setSearchText(c.search);
        EXPECT_EQ(titles(model->filteredWallpapers()), c.expected) << rawValue(c.filter).toStdString() << " '"
                                                                   << c.search.toStdString() << "'";
        EXPECT_EQ(model->isHomeLayout(), c.homeLayout);
        if (!c.homeLayout) {
            EXPECT_EQ(model->resultsTitle(), c.title);
        }
    }
}

TEST_F(HomeLibraryTest, MarketplaceItemsAreThoseWithAnOutsideSourceThatIsNoWorkshop)
{
    struct Case {
        std::optional<QUrl> source;
        QString category;
        bool expected;
    };
    // As these cases show, any source counts, even a local file. The exceptions are a category
    // containing steam or workshop, a source on the community host and a source with a workshop
    // path, all matched without regard to case.
    const Case cases[] = {
        {std::nullopt, "General", false},
        {web("/a"), "General", true},
        {QUrl::fromLocalFile("/tmp/own-copy.png"), "Static", true},
        {web("/a"), "STEAM things", false},
        {web("/a"), "my WorkShop", false},
        {QUrl(QStringLiteral("https://STEAMCOMMUNITY.com/x")), "General", false},
        {web("/WORKSHOP/x"), "General", false},
    };
    for (const Case& c : cases) {
        std::unique_ptr<Wallpaper> w(makeWallpaper({.category = c.category, .sourceURL = c.source}));
        EXPECT_EQ(HomeViewModel::isMarketplaceItem(*w), c.expected)
            << (c.source ? c.source->toString().toStdString() : "none") << " / " << c.category.toStdString();
    }
}

TEST_F(HomeLibraryTest, HomeSectionsAndTheirTitles)
{
    // An empty library: no marketplace row, the other two rows stay with nothing in them.
    auto sections = model->homeSections();
    ASSERT_EQ(sections.size(), 2);
    EXPECT_EQ(sections[0].title, QStringLiteral("Static Wallpapers"));
    EXPECT_EQ(sections[0].subtitle, QStringLiteral("High-quality static images"));
    EXPECT_TRUE(sections[0].wallpapers.isEmpty());
    EXPECT_EQ(sections[1].title, QStringLiteral("Recent"));
    EXPECT_EQ(sections[1].subtitle, QStringLiteral("Your recently added wallpapers"));

    addMixedLibrary();
    // A seventh record gives more records than the Recent row shows.
    add({.title = "Seventh", .imageURL = web("/7.jpg")});
    sections = model->homeSections();
    ASSERT_EQ(sections.size(), 3);
    // The marketplace row exists only once it has items, and it then comes first.
    EXPECT_EQ(sections[0].title, QStringLiteral("Your Marketplace Items"));
    EXPECT_EQ(sections[0].subtitle, QStringLiteral("Downloaded from the community marketplace"));
    EXPECT_EQ(titles(sections[0].wallpapers), QStringList({"City Night", "Clip"}));
    EXPECT_EQ(titles(sections[1].wallpapers), QStringList({"Ocean Sunset", "Clip", "My Wallpaper", "space walk", "Seventh"}));
    // Recent lists the newest first and stops at five, so City Night and Ocean Sunset are left out
    // of the seven.
    EXPECT_EQ(titles(sections[2].wallpapers), QStringList({"Seventh", "space walk", "My Wallpaper", "Clip", "Forest"}));
}

TEST_F(HomeLibraryTest, SectionHeaderIconsFollowTheFirstWordOfTheTable)
{
    // As the cases show, Marketplace wins over Recent and Static wins over Video. A lower-case
    // video title or an empty one falls back to sparkles.
    const QPair<QString, QString> cases[] = {
        {"Your Marketplace Items", "cart"}, {"Static Wallpapers", "photo"},  {"Recent", "clock"},
        {"Featured", "star.fill"},          {"Video Picks", "play.rectangle.fill"},
        {"Static Video", "photo"},          {"Recent Marketplace", "cart"},  {"my video", "sparkles"},
        {"", "sparkles"},
    };
    for (const auto& [title, icon] : cases)
        EXPECT_EQ(SectionHeader::iconName(title), icon) << title.toStdString();
}

TEST_F(HomeLibraryTest, HeroIsChosenAtRandomAndCyclesWithWrapAround)
{
    // With an empty library, both choosing and cycling leave the hero null.
    model->chooseHeroIfNeeded();
    EXPECT_EQ(model->heroWallpaper(), nullptr) << "an empty library has no hero";
    model->cycleHero(+1);
    EXPECT_EQ(model->heroWallpaper(), nullptr);

    Wallpaper* only = add({.title = "Only"});
    model->chooseHeroIfNeeded();
    EXPECT_EQ(model->heroWallpaper(), only);
    model->cycleHero(+1);
    EXPECT_EQ(model->heroWallpaper(), only);
    model->cycleHero(-1);
    EXPECT_EQ(model->heroWallpaper(), only);

    Wallpaper* second = add({.title = "Second"});
    Wallpaper* third = add({.title = "Third"});
    // Worked example, with the order Only, Second, Third: from Third, +1 wraps to Only, -1 goes
    // back to Third, and another -1 gives Second.
    model->setHeroWallpaper(third);
    model->cycleHero(+1);
    EXPECT_EQ(model->heroWallpaper(), only) << "wraps from the last to the first";
    model->cycleHero(-1);
    EXPECT_EQ(model->heroWallpaper(), third);
    model->cycleHero(-1);
    EXPECT_EQ(model->heroWallpaper(), second);

    // A hero chosen already stays when the library grows.
    model->chooseHeroIfNeeded();
    add({.title = "Fourth"});
    // Adding a record does not run the random choice again.
    EXPECT_EQ(model->heroWallpaper(), second);
}

TEST_F(HomeLibraryTest, RenameSavesAndAnnounces)
{
    Wallpaper* w = add({.title = "Old"});
    PostCounter changes(NotificationNames::wallpapersChanged);
    // The title is stored exactly as given, surrounding spaces included. A false hasChanges shows
    // that the save went through.
    model->renameWallpaper(w, QStringLiteral("  New name "));
    EXPECT_EQ(w->title(), QStringLiteral("  New name "));
    EXPECT_FALSE(w->hasChanges()) << "saved";
    EXPECT_EQ(changes.count, 1);

    // Read back from the file by a second store on the same file.
    auto other = WallpaperData::makeContainer();
    ASSERT_TRUE(other.ok());
    auto fetched = other.value()->mainContext().fetch<Wallpaper>();
    ASSERT_TRUE(fetched.ok());
    ASSERT_EQ(fetched->size(), 1);
    EXPECT_EQ(fetched->first()->title(), QStringLiteral("  New name "));
}

TEST_F(HomeLibraryTest, DeletingTheHeroOrTheOpenWallpaperMovesOn)
{
    Wallpaper* a = add({.title = "A"});
    Wallpaper* b = add({.title = "B"});
    model->setHeroWallpaper(a);
    model->selectWallpaper(a);
    ASSERT_TRUE(model->showingDetail());

    // Deleting the hero moves it to the remaining record. Deleting the open wallpaper closes the
    // detail and clears the selection.
    model->deleteWallpaper(a);
    EXPECT_EQ(titles(model->wallpapers()), QStringList({"B"}));
    EXPECT_EQ(model->heroWallpaper(), b);
    EXPECT_FALSE(model->showingDetail());
    EXPECT_EQ(model->selectedWallpaper(), nullptr);

    // Deleting something else leaves hero and selection alone.
    Wallpaper* c = add({.title = "C"});
    model->selectWallpaper(b);
    model->deleteWallpaper(c);
    EXPECT_EQ(model->heroWallpaper(), b);
    EXPECT_EQ(model->selectedWallpaper(), b);
    EXPECT_TRUE(model->showingDetail());

    // Deleting the last record leaves no hero, and the row is gone from the store as well.
    model->deleteWallpaper(b);
    EXPECT_EQ(model->heroWallpaper(), nullptr);
    EXPECT_TRUE(model->wallpapers().isEmpty());
    auto rows = context().fetch<Wallpaper>();
    ASSERT_TRUE(rows.ok());
    EXPECT_TRUE(rows->isEmpty());
}

TEST_F(HomeLibraryTest, ClosingTheDetailClearsTheSelectionLaterUnlessANewOneCame)
{
    Wallpaper* a = add({.title = "A"});
    Wallpaper* b = add({.title = "B"});
    model->selectWallpaper(a);
    model->setShowingDetail(false);
    EXPECT_EQ(model->selectedWallpaper(), a) << "cleared only after the sheet has gone";
    // The wait lets the event loop run the deferred clearing.
    EXPECT_TRUE(QTest::qWaitFor([&] { return model->selectedWallpaper() == nullptr; }, 30000));

    // A new selection before the clearing is due: a timer started after the clearing, with twice
    // its delay, fires after the clearing would have, however late a loaded machine runs both.
    model->selectWallpaper(a);
    model->setShowingDetail(false);
    bool clearingWasDue = false;
    QTimer::singleShot(2 * HomeViewModel::kDelayedActionMs, [&] { clearingWasDue = true; });
    // Selecting b while the clearing is still pending reopens the detail, and that selection must
    // survive the pending clear.
    model->selectWallpaper(b);
    ASSERT_TRUE(QTest::qWaitFor([&] { return clearingWasDue; }, 30000));
    EXPECT_EQ(model->selectedWallpaper(), b);
    EXPECT_TRUE(model->showingDetail());
}

TEST_F(HomeLibraryTest, AnImportChoiceClosesTheMenuThenAsksForItsPanel)
{
    QSignalSpy video(model.get(), &HomeViewModel::openVideoPickerRequested);
    QSignalSpy image(model.get(), &HomeViewModel::openImagePickerRequested);
    // The menu closes at once, but the picker request only arrives later through the event loop,
    // so the count is still zero right after the call.
    model->setShowingAddMenu(true);
    model->importVideoChosen();
    EXPECT_FALSE(model->showingAddMenu());
    EXPECT_EQ(video.count(), 0);
    ASSERT_TRUE(video.wait(2000));
    EXPECT_EQ(image.count(), 0);

    model->setShowingAddMenu(true);
    model->importImageChosen();
    EXPECT_FALSE(model->showingAddMenu());
    ASSERT_TRUE(image.wait(2000));
    // The image choice does not repeat the earlier video request.
    EXPECT_EQ(video.count(), 1);
}

TEST(HeroSectionValues, VideoChoiceSizeAndResolutionTexts)
{
    const QUrl mov = QUrl::fromLocalFile("/lib/clip.MOV");
    const QUrl source(QStringLiteral("https://market.example/clip.mov"));
    const QUrl generated = QUrl::fromLocalFile("/lib/gen.mp4");
    struct Case {
        WallpaperSpec spec;
        bool isVideo;
        std::optional<QUrl> video;
    };
    // Worked examples: a web source wins over the local .MOV for videoURL. A png with a generated
    // video counts as a video and gives that video, a gif counts as an image, and a webm counts as
    // a video.
    const Case cases[] = {
        {{.imageURL = mov}, true, mov},
        {{.imageURL = mov, .sourceURL = source}, true, source},
        {{.imageURL = QUrl::fromLocalFile("/lib/a.png"), .generatedVideoURL = generated}, true, generated},
        {{.imageURL = QUrl::fromLocalFile("/lib/a.gif")}, false, std::nullopt},
        {{.imageURL = QUrl::fromLocalFile("/lib/a.webm")}, true, QUrl::fromLocalFile("/lib/a.webm")},
    };
    for (const Case& c : cases) {
        std::unique_ptr<Wallpaper> w(makeWallpaper(c.spec));
        EXPECT_EQ(HeroSection::isVideo(*w), c.isVideo) << c.spec.imageURL.toString().toStdString();
        EXPECT_EQ(HeroSection::videoURL(*w), c.video) << c.spec.imageURL.toString().toStdString();
    }
    // The player reads files: a web source gives way to the local video.
    std::unique_ptr<Wallpaper> downloaded(makeWallpaper({.imageURL = mov, .sourceURL = source}));
    EXPECT_EQ(HeroSection::playableURL(*downloaded), std::optional<QUrl>(mov));
    // With no local copy, the web URL is played as it is.
    std::unique_ptr<Wallpaper> streamed(makeWallpaper({.imageURL = QUrl("https://market.example/v.mp4")}));
    EXPECT_EQ(HeroSection::playableURL(*streamed), std::optional<QUrl>(QUrl("https://market.example/v.mp4")));
    const std::pair<std::optional<qint64>, QString> sizes[] = {
        {std::nullopt, "Unknown Size"}, {0, "Unknown Size"}, {-4, "Unknown Size"}, {2300000, "2.3 MB"}};
    for (const auto& [bytes, text] : sizes) {
        std::unique_ptr<Wallpaper> w(makeWallpaper({.fileSize = bytes}));
        EXPECT_EQ(HeroSection::fileSizeText(*w), text);
    }
    std::unique_ptr<Wallpaper> none(makeWallpaper({}));
    std::unique_ptr<Wallpaper> empty(makeWallpaper({.resolution = QString("")}));
    std::unique_ptr<Wallpaper> fourK(makeWallpaper({.resolution = QString("3840x2160")}));
    // A missing resolution reads Unknown, while an empty string comes back as empty.
    EXPECT_EQ(HeroSection::resolutionText(*none), QStringLiteral("Unknown"));
    EXPECT_EQ(HeroSection::resolutionText(*empty), QString());
    EXPECT_EQ(HeroSection::resolutionText(*fourK), QStringLiteral("3840x2160"));
}

TEST_F(HomeLibraryTest, ARenameTheStoreRefusesKeepsTheOldNameAndAnnouncesNothing)
{
    add({.title = "Old"});
    // The record is fetched through a second container with saving disabled, so its save is
    // refused. The rename must then fall back to the old title and post nothing.
    ModelConfiguration config = WallpaperData::configuration();
    config.allowsSave = false;
    auto readOnly = ModelContainer::create(WallpaperData::schema(), {config});
    ASSERT_TRUE(readOnly.ok());
    auto rows = readOnly.value()->mainContext().fetch<Wallpaper>();
    ASSERT_TRUE(rows.ok());
    ASSERT_EQ(rows->size(), 1);
    Wallpaper* w = rows->first();
    PostCounter changes(NotificationNames::wallpapersChanged);
    model->renameWallpaper(w, QStringLiteral("New"));
    EXPECT_EQ(w->title(), QStringLiteral("Old"));
    EXPECT_EQ(changes.count, 0);
}
