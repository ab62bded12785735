/*
 * Tests the add-wallpaper view model at two levels. Static rules (the category bitmask, the
 * library category from tags and the sheet's texts) are checked as tables. Searches and imports
 * run against a local HTTP server. The fixture builds each model with a service pointed at that
 * server and a fixed display, and its wait helper hands every asynchronous call a completion
 * callback. Search tests read the server's request log; import tests read the store, the library
 * folder, the dismiss signal and the error and toast texts.
 */
#include "Models/Wallpaper.h"
#include "Models/WallpaperData.h"
#include "Platform/Store/ModelContainer.h"
#include "UI/AddWallpaper/AddWallpaperViewModel.h"
#include "support/HttpTestServer.h"
#include "support/LibraryFixture.h"
#include "support/MediaFixtures.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {
using Model = AddWallpaperViewModel;
using Response = HttpTestServer::Response;
using Scraped = WallhavenService::ScrapedWallpaper;

// The first word that maps to a category decides the digits, and case is ignored: "a portrait"
// skips "a" and gives 001, and "peoples anime" skips "peoples" and gives 010. Empty text gives
// 111, but whitespace-only text gives 100 like an ordinary word.
TEST(AddWallpaperRules, CategoryBitmaskByTheFirstWordThatApplies)
{
    const std::pair<const char*, const char*> cases[] = {
        {"", "111"},          {"   ", "100"},     {"forest", "100"},          {"Anime PEOPLE", "010"},
        {"a portrait", "001"}, {"Person", "001"}, {"peoples anime", "010"},
    };
    for (const auto& [text, mask] : cases)
        EXPECT_EQ(Model::categoriesBitmask(QString::fromUtf8(text)), QString::fromLatin1(mask)) << text;
}

// Tags match by substring and ignore case, so "shadowy" reads as Dark and "CYBERPUNK" as
// Technology. An empty list, or tags that match nothing such as "portrait", give General. The
// two-tag case pins the answer when several tags are given.
TEST(AddWallpaperRules, LibraryCategoryFromTagsBySubstring)
{
    const std::pair<QStringList, const char*> cases[] = {
        {{}, "General"},
        {{"portrait"}, "General"},
        {{"Ocean waves"}, "Nature"},
        {{"earthtone"}, "Abstract"},
        {{"CYBERPUNK"}, "Technology"},
        {{"clean desk"}, "Minimal"},
        {{"shadowy"}, "Dark"},
        {{"sunny day"}, "Light"},
        {{"night", "forest"}, "Nature"},
    };
    for (const auto& [tags, category] : cases)
        EXPECT_EQ(Model::determineCategory(tags), QString::fromLatin1(category)) << tags.join(',').toStdString();
}

// capitalized upper-cases each word's first letter and lower-cases the rest. Each search error
// kind gets its own prefix, and the status error shows its HTTP code in parentheses.
TEST(AddWallpaperRules, TextsOfTheSheet)
{
    EXPECT_EQ(Model::selectionCountText(1), QStringLiteral("1 wallpaper selected"));
    EXPECT_EQ(Model::selectionCountText(3), QStringLiteral("3 wallpapers selected"));
    EXPECT_EQ(Model::capitalized("anime"), QStringLiteral("Anime"));
    EXPECT_EQ(Model::capitalized("dARK sky"), QStringLiteral("Dark Sky"));
    EXPECT_EQ(Model::searchErrorMessage(WallhavenService::makeError(WallhavenService::httpError, 429)),
              QString::fromUtf8("🚫 API Error (429): Server returned error status"));
    EXPECT_EQ(Model::searchErrorMessage(WallhavenService::makeError(WallhavenService::apiError, 0, "down")),
              QString::fromUtf8("⚠️ Service Issue: down"));
    EXPECT_EQ(Model::searchErrorMessage(WallhavenService::makeError(WallhavenService::decodingError)),
              QString::fromUtf8("🌐 Network Error: Failed to decode response"));
    EXPECT_EQ(Model::errorCodeText(Error{"NSCocoaErrorDomain", 259, "x"}), QStringLiteral("NSCocoaErrorDomain(259)"));
    EXPECT_EQ(Model::popularCategories().size(), 10);
}

// One search result in the service's shape. The id is spliced into every URL, so the full image
// path /full/<id>.jpg shows which request a result came from.
QJsonObject result(const QString& id)
{
    return QJsonObject{
        {"id", id}, {"url", "https://w.example/w/" + id}, {"short_url", "https://whvn.example/" + id}, {"views", 3456}, {"favorites", 12},
        {"source", ""}, {"purity", "sfw"}, {"category", "general"}, {"dimension_x", 1920}, {"dimension_y", 1080},
        {"resolution", "1920x1080"}, {"ratio", "1.78"}, {"file_size", 123456}, {"file_type", "image/jpeg"},
        {"created_at", "2024-01-01 10:00:00"}, {"colors", QJsonArray{"#000000"}}, {"path", "https://w.example/full/" + id + ".jpg"},
        {"thumbs", QJsonObject{{"large", "https://t/" + id + ".jpg"}, {"original", "https://t/o.jpg"}, {"small", "https://t/s.jpg"}}}};
}

// A response body of count results with ids prefix0, prefix1 and so on. The meta always says page
// 1 of 9, so the model sees more pages whatever page was asked for.
std::string page(int count, const QString& prefix)
{
    QJsonArray data;
    for (int i = 0; i < count; ++i)
        data.append(result(prefix + QString::number(i)));
    return QJsonDocument(QJsonObject{{"data", data}, {"meta", QJsonObject{{"current_page", 1}, {"last_page", 9}, {"per_page", 24}, {"total", 200}}}})
        .toJson(QJsonDocument::Compact)
        .toStdString();
}

class AddWallpaperSearchTest : public LibraryFixture {
protected:
    AddWallpaperSearchTest() : LibraryFixture(true) {}
    // Builds the model on the test server's /api/v1 and on the fixture's context, unless another
    // context is passed.
    std::unique_ptr<Model> makeModel(ModelContext* context = nullptr)
    {
        auto model = std::make_unique<Model>(WallhavenService(server.baseUrl() + "/api/v1"), context ? context : &this->context());
        // A 2880 x 1800 main display.
        model->displayFilters = [] {
            // One 2880x1800 screen at scale 1 yields the first search's atleast 3600x2250 and
            // resolutions 3600x2250,2880x1800,2160x1350 (1.25, 1 and 0.75 times its size). It also
            // yields ratio 16x10, since 2880/1800 = 1.6.
            const WallhavenService::ScreenGeometry main{2880, 1800, 1};
            return Model::DisplayFilters{WallhavenService::preferredResolutions({main}, main), WallhavenService::preferredRatios(main)};
        };
        return model;
    }
    // Starts the call with a callback that marks it done, and fails the test if that hasn't
    // happened within 20 s, so each step ends before its results are checked.
    void wait(const std::function<void(std::function<void()>)>& start)
    {
        bool finished = false;
        start([&] { finished = true; });
        ASSERT_TRUE(waitUntil([&] { return finished; }, 20000));
    }
    // Keeps only requests to the search endpoint, leaving out any other path the server has seen.
    std::vector<HttpTestServer::Request> searches() const
    {
        std::vector<HttpTestServer::Request> out;
        for (const auto& r : server.requests())
            if (r.path == "/api/v1/search")
                out.push_back(r);
        return out;
    }

    HttpTestServer server;
};

// The stub returns 5 "o" results to a query with atleast and 30 "g" results to one without. Five
// is under the 12 that skip a retry, so a generic search follows without atleast, resolutions or
// ratios. Its 30 results alone are shown.
TEST_F(AddWallpaperSearchTest, FewOptimalResultsFallBackToTheGenericSearch)
{
    server.on("/api/v1/search", [](const HttpTestServer::Request& r) {
        return Response::json(page(r.queryValue("atleast").empty() ? 30 : 5, r.queryValue("atleast").empty() ? "g" : "o"));
    });
    auto model = makeModel();
    model->setSearchQuery("forest");
    wait([&](auto done) { model->scrapeWallpapers(done); });
    const auto sent = searches();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].queryValue("categories"), "100");
    EXPECT_EQ(sent[0].queryValue("atleast"), "3600x2250");
    EXPECT_EQ(sent[0].queryValue("resolutions"), "3600x2250,2880x1800,2160x1350");
    EXPECT_EQ(sent[0].queryValue("ratios"), "16x10");
    EXPECT_EQ(sent[0].queryValue("q"), "forest");
    EXPECT_EQ(sent[0].queryValue("purity"), "100");
    for (const char* absent : {"atleast", "resolutions", "ratios"})
        EXPECT_TRUE(sent[1].queryValue(absent).empty()) << absent;
    EXPECT_EQ(sent[1].queryValue("q"), "forest");
    EXPECT_EQ(model->scrapedWallpapers.size(), 30);
    EXPECT_TRUE(model->canLoadMore);
    EXPECT_FALSE(model->isLoading);
    EXPECT_EQ(model->activeCategoriesBitmask, "100");
}

// A 429 becomes the error text, with no fallback sent and no results kept.
TEST_F(AddWallpaperSearchTest, TooManyRequestsIsTheAnswerWithoutASecondRequest)
{
    server.on("/api/v1/search", [](const auto&) { return Response::json("{}", 429); });
    auto model = makeModel();
    model->setSearchQuery("forest");
    wait([&](auto done) { model->scrapeWallpapers(done); });
    EXPECT_EQ(searches().size(), 1u) << "no fallback search after a 429";
    EXPECT_EQ(model->errorMessage, std::optional<QString>(QString::fromUtf8("🚫 API Error (429): Server returned error status")));
    EXPECT_TRUE(model->scrapedWallpapers.isEmpty());
}

// Page 3 fails with 500 and every other page returns 24 results. Paging asks for page 2 of the
// text that was searched, not the edited box, and reaches 48. The failed page 3 then ends paging
// quietly: canLoadMore turns false, no banner appears, currentPage reads 3, and later calls send
// nothing.
TEST_F(AddWallpaperSearchTest, PagesAskForTheSearchedTextAndStopAfterAFailure)
{
    server.on("/api/v1/search", [](const HttpTestServer::Request& r) {
        if (r.queryValue("page") == "3")
            return Response::json("{}", 500);
        return Response::json(page(24, QString::fromStdString("p" + r.queryValue("page") + "-")));
    });
    auto model = makeModel();
    model->setSearchQuery("forest");
    wait([&](auto done) { model->scrapeWallpapers(done); });
    // Clears the log so the counts below see only the paging requests.
    server.clearRequests();
    model->setSearchQuery("edited");
    wait([&](auto done) { model->loadMoreIfNeeded(done); });
    ASSERT_EQ(searches().size(), 1u) << "12 or more optimal results need no second attempt";
    EXPECT_EQ(searches()[0].queryValue("page"), "2");
    EXPECT_EQ(searches()[0].queryValue("q"), "forest");
    EXPECT_EQ(model->scrapedWallpapers.size(), 48);

    server.clearRequests();
    wait([&](auto done) { model->loadMoreIfNeeded(done); });
    EXPECT_FALSE(model->canLoadMore);
    EXPECT_FALSE(model->errorMessage.has_value()) << "a failed page shows no banner";
    EXPECT_EQ(model->currentPage, 3);
    const size_t failed = searches().size();
    wait([&](auto done) { model->loadMoreIfNeeded(done); });
    EXPECT_EQ(searches().size(), failed) << "nothing more is sent";
}

// Page 2 is delayed 700 ms. It starts for "old", then a search for "new" finishes first. When the
// slow page lands it must add nothing and leave isLoadingMore false, so only the 24 results new1-0
// to new1-23 remain.
TEST_F(AddWallpaperSearchTest, ANewSearchNeverShowsASlowOlderPage)
{
    server.on("/api/v1/search", [](const HttpTestServer::Request& r) {
        Response out = Response::json(page(24, QString::fromStdString(r.queryValue("q") + r.queryValue("page") + "-")));
        if (r.queryValue("page") == "2")
            out.delayMs = 700;
        return out;
    });
    auto model = makeModel();
    model->setSearchQuery("old");
    wait([&](auto done) { model->scrapeWallpapers(done); });
    bool pageDone = false;
    model->loadMoreIfNeeded([&] { pageDone = true; });
    model->setSearchQuery("new");
    wait([&](auto done) { model->scrapeWallpapers(done); });
    // Waits for the old page's callback so the checks run after it would have landed.
    ASSERT_TRUE(waitUntil([&] { return pageDone; }));
    EXPECT_FALSE(model->isLoadingMore);
    ASSERT_EQ(model->scrapedWallpapers.size(), 24);
    for (const Scraped& s : model->scrapedWallpapers)
        EXPECT_TRUE(s.imageUrl.contains("/full/new1-")) << s.imageUrl.toStdString();
}

// Builds a result whose previews are the image URL plus ?large and ?small and whose short URL is
// fixed. The add test reads that short URL back as sourceURL.
Scraped scraped(const QString& image, std::optional<QString> title, std::optional<QStringList> tags)
{
    Scraped s;
    s.imageUrl = image;
    s.title = std::move(title);
    s.tags = std::move(tags);
    s.previewLargeUrl = image + "?large";
    s.previewSmallUrl = image + "?small";
    s.shortUrl = QStringLiteral("https://whvn.example/x");
    return s;
}

// Three results are selected: a, with an empty title and tags; an address that isn't a URL; and b.
// Only a and b are stored, and the sheet is dismissed once. The empty title becomes Untitled, a's
// Ocean tag gives Nature, and tags are stored comma-joined. Each record's preview is its own local
// .jpg copy.
TEST_F(AddWallpaperSearchTest, AddSelectedFetchesValidResultsWithLocalCopiesOnceAndCloses)
{
    ASSERT_TRUE(MediaFixtures::makeSolidImage(src("a.jpg"), Qt::red, 32, 16));
    QFile picture(src("a.jpg"));
    ASSERT_TRUE(picture.open(QIODevice::ReadOnly));
    const std::string bytes = picture.readAll().toStdString();
    server.on("/full/a.jpg", [bytes](const auto&) { return Response::text(bytes); });
    server.on("/full/b.jpg", [bytes](const auto&) { return Response::text(bytes); });
    const QString a = server.url("/full/a.jpg").toString(), b = server.url("/full/b.jpg").toString();
    auto model = makeModel();
    int dismissed = 0;
    QObject::connect(model.get(), &Model::dismissRequested, [&] { ++dismissed; });
    model->scrapedWallpapers = {scraped(a, QString(), QStringList{"Ocean waves", "blue sky"}), scraped("not a url", "Bad", std::nullopt),
                                scraped(b, "Bee", std::nullopt)};
    for (const Scraped& s : model->scrapedWallpapers)
        model->toggleSelection(s.imageUrl);
    wait([&](auto done) { model->addSelectedWallpapers(done); });
    EXPECT_EQ(dismissed, 1);
    EXPECT_FALSE(model->isLoading);
    // Reads the rows from the store's file on disk with the sqlite3 tool, ordered by image URL so
    // a comes first. The tool joins columns with | and prints comparisons as 1 or 0.
    const auto rows = [&] {
        return QString::fromUtf8(runProcess("sqlite3", {home.supportFolder() + "/WallpaperData.sqlite",
                                                        "select title, category, tagsCSV, sourceURL, previewURL = localFileURL, "
                                                        "localFileURL like 'file:%.jpg' from Wallpaper order by imageURL"})
                                     .out)
            .trimmed()
            .split('\n');
    };
    const QStringList expected{"Untitled|Nature|Ocean waves,blue sky|https://whvn.example/x|1|1", "Bee|General||https://whvn.example/x|1|1"};
    EXPECT_EQ(rows(), expected);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 2) << "each picture, its own preview";
    // Pressed again with the same choice: nothing is added twice.
    for (const Scraped& s : model->scrapedWallpapers)
        if (!model->selectedWallpapers.contains(s.imageUrl))
            model->toggleSelection(s.imageUrl);
    // The loop above reselects whatever isn't selected, so this add gets the same three results,
    // and the rows must stay as they were.
    wait([&](auto done) { model->addSelectedWallpapers(done); });
    EXPECT_EQ(rows(), expected);
}

// The store refuses saves, so the add fails. The sheet stays open with an error, the context has
// no pending changes and the library folder has no file. A second press therefore ends the same
// way.
TEST_F(AddWallpaperSearchTest, AFailedSaveLeavesNothingToAddTwice)
{
    ASSERT_TRUE(MediaFixtures::makeSolidImage(src("a.jpg"), Qt::red, 32, 16));
    QFile picture(src("a.jpg"));
    ASSERT_TRUE(picture.open(QIODevice::ReadOnly));
    server.on("/full/a.jpg", [bytes = picture.readAll().toStdString()](const auto&) { return Response::text(bytes); });
    ModelConfiguration config = WallpaperData::configuration();
    config.allowsSave = false;
    auto readOnly = ModelContainer::create(WallpaperData::schema(), {config});
    ASSERT_TRUE(readOnly.ok());
    auto model = makeModel(&readOnly.value()->mainContext());
    int dismissed = 0;
    QObject::connect(model.get(), &Model::dismissRequested, [&] { ++dismissed; });
    const QString a = server.url("/full/a.jpg").toString();
    model->scrapedWallpapers = {scraped(a, "A", std::nullopt)};
    model->toggleSelection(a);
    wait([&](auto done) { model->addSelectedWallpapers(done); });
    wait([&](auto done) { model->addSelectedWallpapers(done); });
    EXPECT_EQ(dismissed, 0);
    EXPECT_TRUE(model->errorMessage.has_value());
    EXPECT_FALSE(readOnly.value()->mainContext().hasChanges());
    EXPECT_EQ(readOnly.value()->mainContext().fetch<Wallpaper>().value().size(), 0);
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files).isEmpty()) << "nothing of a failed import stays";
}

// Three local files import in turn. The middle one fails, the other two are still stored, the
// toast counts both outcomes, and the error keeps the sheet open.
TEST_F(AddWallpaperSearchTest, ImagesImportOneAfterAnotherAndAFailureKeepsTheSheetOpen)
{
    ASSERT_TRUE(MediaFixtures::makeSolidImage(src("a.png"), Qt::red));
    ASSERT_TRUE(MediaFixtures::makeSolidImage(src("c.png"), Qt::blue));
    QFile bad(src("bad.png"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    QFile good(src("a.png"));
    ASSERT_TRUE(good.open(QIODevice::ReadOnly));
    // Only the first 40 bytes of a valid PNG, so the file exists but can't be decoded.
    bad.write(good.readAll().left(40)); // a PNG cut short
    bad.close();

    auto model = makeModel();
    int dismissed = 0;
    QObject::connect(model.get(), &Model::dismissRequested, [&] { ++dismissed; });
    wait([&](auto done) {
        model->importImages({QUrl::fromLocalFile(src("a.png")), QUrl::fromLocalFile(src("bad.png")), QUrl::fromLocalFile(src("c.png"))},
                            done);
    });
    EXPECT_FALSE(model->isLoading);
    EXPECT_EQ(model->toastText, QStringLiteral("2 imported, 1 failed"));
    ASSERT_TRUE(model->errorMessage.has_value());
    EXPECT_TRUE(model->errorMessage->startsWith("Some images failed to import: ")) << model->errorMessage->toStdString();
    EXPECT_EQ(dismissed, 0) << "the sheet stays open to show the failure";
    EXPECT_EQ(context().fetch<Wallpaper>().value().size(), 2);
}
}
