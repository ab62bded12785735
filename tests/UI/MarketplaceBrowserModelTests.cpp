/*
 * Checks the marketplace browser's view-model in two ways: its static helpers for tags, error text
 * and video addresses on their own, then whole loads through the MarketplaceTest fixture's
 * loopback server and a real library store. Each fixture test builds a model with makeModel and
 * drives each asynchronous call through wait, which hands the call a done callback and polls until
 * it has run. It then reads what was sent through wallpaperTargets. Paging, cached reopening, tag
 * searches, error texts, sign-out, late answers, load-more retries, notifications and imported
 * items are checked in turn.
 */
#include "Platform/NotificationCenter.h"
#include "Services/MarketplaceTestSupport.h"
#include "UI/Marketplace/MarketplaceBrowserModel.h"

#include "Models/Wallpaper.h"
#include "Models/WallpaperData.h"
#include "Platform/Store/ModelContainer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {
using Model = MarketplaceBrowserModel;
using Item = MarketplaceModels::Wallpaper;

// An item carrying just an id and tags, enough for the tag suggestions.
Item itemWithTags(qint64 id, QStringList tags)
{
    Item item;
    item.id = id;
    item.tags = std::move(tags);
    return item;
}

// Each case shows that normalising trims and drops blank entries but keeps case and repeats as
// typed: "Nature, ,city,,nature " gives Nature, city, nature, and "sea, sea" keeps both.
TEST(MarketplaceBrowserTags, NormalisedFromTheTagField)
{
    const struct {
        const char* text;
        QStringList tags;
    } cases[] = {
        {" Nature, ,city, ", {"Nature", "city"}},
        {"Nature, ,city,,nature ", {"Nature", "city", "nature"}},
        {"A,a", {"A", "a"}},
        {"sea, sea", {"sea", "sea"}},
        {"", {}},
        {" , ,\n,", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Model::normalizeTags(QString::fromUtf8(c.text)), c.tags) << c.text;
}

TEST(MarketplaceBrowserTags, SuggestedTagsAreDistinctAndSortedByCodeUnits)
{
    // The empty tag is dropped, repeats merge, and code-unit order puts "A" before "a" before "b".
    EXPECT_EQ(Model::computeAvailableTags({itemWithTags(1, {"b", "A"}), itemWithTags(2, {"a", "", "b"})}),
              (QStringList{"A", "a", "b"}));
    EXPECT_EQ(Model::computeAvailableTags({}), QStringList{});
}

TEST(MarketplaceBrowserTags, ErrorTextNamesTheTagsInForce)
{
    // Tags in force are appended in parentheses, joined by a comma and a space; with none the
    // message stays as it is.
    EXPECT_EQ(Model::loadErrorMessage("Server error. Please try again.", {"nature", "city"}),
              QStringLiteral("Server error. Please try again. (tags: nature, city)"));
    EXPECT_EQ(Model::loadErrorMessage("HTTP 404 from server.", {}), QStringLiteral("HTTP 404 from server."));
}

// The extension is lower-cased before the check, and a query after it does not hide it
// ("a.mov?x=1" is a video); gif and a missing extension are not.
TEST(MarketplaceBrowserTags, VideoAddressesByLowerCasedExtension)
{
    const struct {
        const char* url;
        bool video;
    } cases[] = {{"https://x/a.mp4", true}, {"https://x/a.MP4", true}, {"https://x/a.WebM", true}, {"https://x/a.m4v", true},
                 {"https://x/a.mov?x=1", true}, {"https://x/a.gif", false}, {"https://x/a", false}, {"https://x/a.png", false}};
    for (const auto& c : cases)
        EXPECT_EQ(Model::isVideoURL(QUrl(QString::fromUtf8(c.url))), c.video) << c.url;
}

// The browser against a loopback marketplace and a real library store.
class MarketplaceBrowserModelTest : public MarketplaceTest {
protected:
    // makeContainer returns a result; container is set only when it succeeded, and the EXPECT
    // records the failure otherwise.
    MarketplaceBrowserModelTest()
    {
        auto made = WallpaperData::makeContainer();
        EXPECT_TRUE(made.ok());
        if (made.ok())
            container = std::move(made.value());
    }
    // Every model shares the fixture's service, which is why a second model can answer from what
    // the first one loaded.
    std::unique_ptr<Model> makeModel() { return std::make_unique<Model>(*service, &container->mainContext()); }
    // Hands start a done callback and polls until it has run; an ASSERT inside this void helper
    // ends only the helper, not the calling test.
    void wait(const std::function<void(std::function<void()>)>& start)
    {
        bool finished = false;
        start([&] { finished = true; });
        ASSERT_TRUE(waitUntil([&] { return finished; }, 20000));
    }
    // rfind at position 0 tests for the "/api/wallpapers" prefix, and substr(4) drops the four
    // characters of "/api", so "/api/wallpapers?page=1&limit=24" becomes
    // "/wallpapers?page=1&limit=24".
    std::vector<std::string> wallpaperTargets() const
    {
        std::vector<std::string> out;
        for (const auto& r : server.requests())
            if (r.path.rfind("/api/wallpapers", 0) == 0)
                out.push_back(r.target.substr(4)); // without "/api"
        return out;
    }
    static std::string pageWithTags(int count, int firstId, const QStringList& tags)
    {
        QJsonArray items;
        for (int i = 0; i < count; ++i) {
            QJsonObject o = item(firstId + i);
            o["tags"] = QJsonArray::fromStringList(tags);
            items.append(o);
        }
        return QJsonDocument(QJsonObject{{"items", items}, {"page", 1}, {"limit", 24}}).toJson(QJsonDocument::Compact).toStdString();
    }

    std::unique_ptr<ModelContainer> container;
};

TEST_F(MarketplaceBrowserModelTest, PagesUntilAnEmptyPageAndReopensFromTheCache)
{
    // Pages 1 and 2 are full, 24 each, with ids running on through (page - 1) * 24 + 1, so page 2
    // starts at 25; page 3 is empty.
    server.on("/api/wallpapers", [](const HttpTestServer::Request& r) {
        const int page = std::stoi(r.queryValue("page"));
        return Response::json(pageJson(page <= 2 ? 24 : 0, page, 24, (page - 1) * 24 + 1));
    });
    auto model = makeModel();
    // Building the model already puts it in the loading state.
    EXPECT_TRUE(model->isLoading()) << "a new browser starts loading";
    wait([&](auto done) { model->load(true, done); });
    EXPECT_EQ(wallpaperTargets(), std::vector<std::string>{"/wallpapers?page=1&limit=24"});
    EXPECT_EQ(model->items().size(), 24);
    EXPECT_TRUE(model->canLoadMore());
    EXPECT_FALSE(model->isLoading());
    EXPECT_TRUE(model->hasLoadedInitially());

    // The first call brings page 2 (48 items); the second gets the empty page 3, which ends paging
    // without an error.
    wait([&](auto done) { model->loadMoreIfNeeded(done); });
    wait([&](auto done) { model->loadMoreIfNeeded(done); });
    EXPECT_EQ(model->items().size(), 48);
    EXPECT_FALSE(model->canLoadMore()) << "the empty page closes paging without an error";
    EXPECT_FALSE(model->error().has_value());
    // With paging ended, this call sends nothing, so the request list stays at three pages and
    // page() at 3.
    wait([&](auto done) { model->loadMoreIfNeeded(done); });
    EXPECT_EQ(wallpaperTargets(), (std::vector<std::string>{"/wallpapers?page=1&limit=24", "/wallpapers?page=2&limit=24",
                                                             "/wallpapers?page=3&limit=24"}));
    EXPECT_EQ(model->page(), 3);

    // A new presentation answers from the client's cache; refresh asks again.
    server.clearRequests();
    // A second model on the same service gets page 1 without a request; only refresh sends page 1
    // again.
    auto reopened = makeModel();
    wait([&](auto done) { reopened->load(true, done); });
    EXPECT_EQ(reopened->items().size(), 24);
    EXPECT_TRUE(wallpaperTargets().empty());
    wait([&](auto done) { reopened->refresh(done); });
    EXPECT_EQ(wallpaperTargets(), std::vector<std::string>{"/wallpapers?page=1&limit=24"});
}

// An entry left out of a full page (it does not decode) still counts: paging goes on.
TEST_F(MarketplaceBrowserModelTest, AFullPageWithAnEntryLeftOutKeepsPaging)
{
    // Every page is full, but item 3 gets an empty asset_url and is dropped, so a page shows 23
    // while still counting as full: page 2 brings 23 more, 46 in all, and paging stays open.
    server.on("/api/wallpapers", [](const HttpTestServer::Request& r) {
        const int page = std::stoi(r.queryValue("page"));
        QJsonDocument body = QJsonDocument::fromJson(QByteArray::fromStdString(pageJson(24, page, 24, (page - 1) * 24 + 1)));
        QJsonObject root = body.object();
        QJsonArray items = root["items"].toArray();
        QJsonObject bad = items[3].toObject();
        bad["asset_url"] = "";
        items[3] = bad;
        root["items"] = items;
        return Response::json(QJsonDocument(root).toJson(QJsonDocument::Compact).toStdString());
    });
    auto model = makeModel();
    wait([&](auto done) { model->load(true, done); });
    EXPECT_EQ(model->items().size(), 23);
    EXPECT_TRUE(model->canLoadMore());
    wait([&](auto done) { model->loadMoreIfNeeded(done); });
    EXPECT_EQ(model->items().size(), 46);
    EXPECT_TRUE(model->canLoadMore());
}

TEST_F(MarketplaceBrowserModelTest, SearchSendsTextAndEachTagAndEmptiesTheSelection)
{
    server.on("/api/wallpapers/search", [](const auto&) { return Response::json(pageWithTags(23, 1, {"b", "A", "a"})); });
    auto model = makeModel();
    // A selection made before the search must be emptied by it.
    model->toggleSelection(5);
    model->setQuery(QStringLiteral("  sea "));
    model->setTagInput(QStringLiteral(" Nature, ,city, "));
    EXPECT_EQ(model->tagInput(), QStringLiteral(" Nature, ,city, ")) << "the field keeps what was typed";
    wait([&](auto done) { model->runSearch(done); });
    // Query and tags go out trimmed, and each tag becomes a tags parameter of its own.
    EXPECT_EQ(wallpaperTargets(), std::vector<std::string>{"/wallpapers/search?page=1&limit=24&q=sea&tags=Nature&tags=city"});
    EXPECT_TRUE(model->selection().isEmpty());
    EXPECT_EQ(model->selectedTags(), (QStringList{"Nature", "city"}));
    // The suggestions come from the results' tags, distinct and in code-unit order.
    EXPECT_EQ(model->availableTags(), (QStringList{"A", "a", "b"}));
    EXPECT_FALSE(model->canLoadMore()) << "23 items close paging";

    // Adding a chosen tag again rewrites the field and searches (answered from the cache here);
    // removing one removes each copy.
    server.clearRequests();
    // Adding "city" again adds no copy but rewrites the field in normal form, "Nature, city", and
    // starts a search; done runs once loading has ended.
    wait([&](auto done) {
        model->addTag(QStringLiteral("city"));
        waitUntil([&] { return !model->isLoading(); });
        done();
    });
    EXPECT_EQ(model->tagInput(), QStringLiteral("Nature, city"));
    EXPECT_EQ(model->selectedTags(), (QStringList{"Nature", "city"}));
    // removeTag takes out both copies of "x", leaves "city" in the field and starts one search
    // sent with tags=city.
    model->setSelectedTags({"x", "city", "x"});
    model->removeTag(QStringLiteral("x"));
    EXPECT_EQ(model->tagInput(), QStringLiteral("city"));
    EXPECT_EQ(model->selectedTags(), QStringList{"city"});
    ASSERT_TRUE(waitUntil([&] { return wallpaperTargets().size() == 1 && !model->isLoading(); }));
    EXPECT_EQ(wallpaperTargets().front(), "/wallpapers/search?page=1&limit=24&q=sea&tags=city");

    // Clearing keeps the selection and lists again.
    model->toggleSelection(3);
    // The plain listing now answers with two items; clearing empties query and tags but keeps item
    // 3 selected.
    server.on("/api/wallpapers", [](const auto&) { return Response::json(pageJson(2)); });
    model->clearFilters();
    ASSERT_TRUE(waitUntil([&] { return model->items().size() == 2; }));
    EXPECT_EQ(model->selection(), QSet<qint64>{3});
    EXPECT_TRUE(model->query().isEmpty());
    EXPECT_TRUE(model->selectedTags().isEmpty());
}

TEST_F(MarketplaceBrowserModelTest, ServerErrorsEndInTheClientTextWithTheTags)
{
    // Each search answers 500; the client retries, so two to five requests arrive, and the error
    // ends as the client's text followed by the tags.
    server.on("/api/wallpapers/search", [](const auto&) { return Response::json("{}", 500); });
    auto model = makeModel();
    model->setTagInput(QStringLiteral("nature, city"));
    wait([&](auto done) { model->runSearch(done); });
    const int attempts = server.requestCount("/api/wallpapers/search");
    EXPECT_GE(attempts, 2);
    EXPECT_LE(attempts, 5);
    EXPECT_EQ(model->error(), std::optional<QString>("Server error. Please try again. (tags: nature, city)"));
    EXPECT_FALSE(model->isLoading());
    EXPECT_TRUE(model->items().isEmpty());
}

TEST_F(MarketplaceBrowserModelTest, UnauthorizedSignsOut)
{
    // A token is stored first, so a 401 has something to remove; afterwards the keychain lookup
    // succeeds but holds no value.
    setToken(QStringLiteral("secret-token"));
    server.on("/api/wallpapers", [](const auto&) { return Response::json("{}", 401); });
    auto model = makeModel();
    wait([&](auto done) { model->load(true, done); });
    EXPECT_EQ(model->error(), std::optional<QString>("Unauthorized (401). Please sign in again."));
    const auto stored = KeychainStorage::data(MarketplaceService::tokenKey, service->keychainService());
    ASSERT_TRUE(stored.ok());
    EXPECT_FALSE(stored.value().has_value());
}

TEST_F(MarketplaceBrowserModelTest, LateAnswersOfOlderLoadsAreDropped)
{
    // The "slow" search is answered 600 later, with ids from 100; any other is answered at once,
    // with ids 1 to 3.
    server.on("/api/wallpapers/search", [](const HttpTestServer::Request& r) {
        if (r.queryValue("q") == "slow") {
            Response slow = Response::json(pageJson(24, 1, 24, 100));
            slow.delayMs = 600;
            return slow;
        }
        return Response::json(pageJson(3, 1, 24, 1));
    });
    auto model = makeModel();
    bool slowDone = false;
    model->setQuery(QStringLiteral("slow"));
    model->runSearch([&] { slowDone = true; });
    model->setQuery(QStringLiteral("fast"));
    wait([&](auto done) { model->runSearch(done); });
    // The slow answer has arrived by now and was dropped: three items from id 1, not 24 from id
    // 100.
    ASSERT_TRUE(waitUntil([&] { return slowDone; }));
    ASSERT_EQ(model->items().size(), 3);
    EXPECT_EQ(model->items().front().id, 1);

    // A load-more overtaken by a new load neither appends nor leaves paging stuck.
    server.on("/api/wallpapers", [](const HttpTestServer::Request& r) {
        Response page = Response::json(pageJson(24, 1, 24, r.queryValue("page") == "2" ? 500 : 1));
        if (r.queryValue("page") == "2")
            page.delayMs = 600;
        return page;
    });
    // Page 2 is held 600 with ids from 500; the load started while it waits answers first, and the
    // late page neither appends nor leaves isLoadingMore set, so 24 items on page 1 remain.
    model->setQuery({});
    wait([&](auto done) { model->runSearch(done); });
    bool moreDone = false;
    model->loadMoreIfNeeded([&] { moreDone = true; });
    EXPECT_TRUE(model->isLoadingMore());
    wait([&](auto done) { model->load(true, done); });
    ASSERT_TRUE(waitUntil([&] { return moreDone; }));
    EXPECT_EQ(model->items().size(), 24);
    EXPECT_FALSE(model->isLoadingMore());
    EXPECT_EQ(model->page(), 1);
}

TEST_F(MarketplaceBrowserModelTest, AFailedLoadMoreSaysWhyAndTryAgainAsksForTheSamePage)
{
    // Counts page-2 requests: the first gets 404, the second 401, any later one a full page with
    // ids from 25.
    std::atomic<int> secondPage{0};
    server.on("/api/wallpapers", [&](const HttpTestServer::Request& r) {
        if (r.queryValue("page") == "2") {
            const int answer = secondPage++;
            if (answer == 0)
                return Response::json("{}", 404);
            if (answer == 1)
                return Response::json("{}", 401);
            return Response::json(pageJson(24, 2, 24, 25));
        }
        return Response::json(pageJson(24));
    });
    auto model = makeModel();
    wait([&](auto done) { model->load(true, done); });
    wait([&](auto done) { model->loadMoreIfNeeded(done); });
    // A failed load-more goes into loadMoreError, not error: the page stays 1, paging stays open
    // and the 24 items stay.
    EXPECT_EQ(model->loadMoreError(), std::optional<QString>("HTTP 404 from server."));
    EXPECT_TRUE(model->canLoadMore());
    EXPECT_EQ(model->page(), 1);
    EXPECT_FALSE(model->error().has_value()) << "the loaded items stay in view";
    EXPECT_EQ(model->items().size(), 24);
    // Scrolling on asks nothing while the failure shows; "Try Again" asks for page 2 again.
    wait([&](auto done) { model->loadMoreIfNeeded(done); });
    EXPECT_EQ(secondPage.load(), 1);
    // A token is stored so the 401 on the retry signs out, with a text unlike the 401 of a main
    // load.
    setToken(QStringLiteral("secret-token"));
    wait([&](auto done) { model->retryLoadMore(done); });
    EXPECT_EQ(model->loadMoreError(), std::optional<QString>("Signed out: the marketplace refused the stored token"));
    // The third request succeeds: the page becomes 2, with 48 items.
    wait([&](auto done) { model->retryLoadMore(done); });
    EXPECT_FALSE(model->loadMoreError().has_value());
    EXPECT_EQ(model->items().size(), 48);
    EXPECT_EQ(model->page(), 2);
    EXPECT_EQ(secondPage.load(), 3);
    // A new load starts clean.
    wait([&](auto done) { model->load(true, done); });
    EXPECT_TRUE(model->canLoadMore());
    EXPECT_EQ(model->page(), 1);
}

TEST_F(MarketplaceBrowserModelTest, NotificationsOfTheWrongShapeAreIgnored)
{
    auto model = makeModel();
    // appear starts the model following the download and import notifications.
    model->appear();
    auto& center = NotificationCenter::defaultCenter();
    const struct {
        const char* name;
        QVariantMap info;
        QMap<qint64, double> progress;
        QSet<qint64> imported;
    } cases[] = {
        {"marketDownloadProgress", {{"originId", 7}, {"progress", 0.5}}, {{7, 0.5}}, {}},
        {"marketDownloadProgress", {{"originId", "7"}, {"progress", 0.9}}, {{7, 0.5}}, {}},
        {"marketDownloadProgress", {{"originId", 7}, {"progress", "1"}}, {{7, 0.5}}, {}},
        {"marketDownloadProgress", {{"progress", 0.9}}, {{7, 0.5}}, {}},
        {"marketDownloadProgress", {{"originId", 8}, {"progress", 0.25}}, {{7, 0.5}, {8, 0.25}}, {}},
        {"marketDownloadProgress", {{"originId", 7}, {"progress", 1.0}}, {{8, 0.25}}, {}},
        {"marketImportDone", {}, {{8, 0.25}}, {}},
        {"marketImportDone", {{"id", 7.5}}, {{8, 0.25}}, {}},
        {"marketImportDone", {{"id", QStringLiteral("7")}}, {{8, 0.25}}, {}},
        {"marketImportDone", {{"id", 7}}, {{8, 0.25}}, {7}},
        {"marketAuthChanged", {{"signedIn", "yes"}}, {{8, 0.25}}, {7}},
    };
    // Each case adds to what the ones before left: 7 at 0.5 is kept; a string id, a string
    // progress or no id changes nothing; 8 at 0.25 joins; 7 at 1.0 drops out; an import with no
    // id, a fractional id or a string id is ignored, while an integer 7 counts; a signedIn given
    // as text leaves both alone.
    for (const auto& c : cases) {
        center.post(QString::fromLatin1(c.name), c.info);
        EXPECT_EQ(model->globalProgress(), c.progress) << c.name;
        EXPECT_EQ(model->importedItemIds(), c.imported) << c.name;
    }
}

TEST_F(MarketplaceBrowserModelTest, ImportedItemsAreRecognisedByTheExactSourceAddress)
{
    server.on("/api/wallpapers", [](const auto&) { return Response::json(pageJson(3)); });
    auto& context = container->mainContext();
    // Stored addresses: one written exactly as an item's asset, one with a trailing slash, one
    // with host and extension in upper case.
    for (const char* source : {"https://cdn.example/1.mp4", "https://cdn.example/2.mp4/", "https://CDN.example/3.MP4"}) {
        auto* w = new Wallpaper("t", QUrl(QString::fromLatin1(source)), "Marketplace", {}, std::nullopt,
                                QUrl(QString::fromLatin1(source)), std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                std::nullopt, std::nullopt, {}, std::nullopt);
        context.insert(w);
    }
    ASSERT_TRUE(context.save().ok());
    auto model = makeModel();
    wait([&](auto done) { model->load(true, done); });
    // Only the exact match counts, so item 1 alone is known as imported.
    EXPECT_EQ(model->importedItemIds(), QSet<qint64>{1});
}
}
