// The Discover tab under the headless display, against a loopback marketplace server.
#include "../DiscoverFixtures.h"

#include "Platform/NotificationCenter.h"
#include "UI/AddWallpaper/AddWallpaperView.h"
#include "UI/Components/Theme.h"
#include "UI/Discover/DiscoverUploadForm.h"
#include "UI/Discover/DiscoverView.h"
#include "UI/Discover/GIFPreviewContainer.h"
#include "Services/MarketImportDone.h"
#include "UI/Discover/MarketplaceCard.h"
#include "UI/Discover/MarketplaceHeroSection.h"
#include "UI/Discover/MarketplacePreviewSheet.h"
#include "UI/Discover/MarketplaceUploadSheet.h"
#include "UI/Discover/PreviewVideoPlayer.h"
#include "UI/Discover/StaticWallpaperCard.h"
#include "UI/Discover/StaticWallpapersSection.h"
#include "UI/Discover/SimpleHorizontalScrollWithArrows.h"
#include "UI/Components/HomeButton.h"
#include "UI/Home/HomeView.h"
#include "UI/Marketplace/MarketplaceBrowserView.h"
#include "UI/Home/HeroVideoPlayer.h"
#include "UI/NewWallpaperView.h"
#include "Utilities/NotificationNames.h"
#include "support/RefusedPresses.h"
#include "support/MediaFixtures.h"
#include "support/PaintWatch.h"

#include <QApplication>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <optional>

namespace {
// An unreadable path gives an empty array instead of failing here, so a fixture whose file was
// never made is served as an empty body, and the test fails later on what it shows.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Tells whether anything opened or read a file since the watch began (what loading a picture
// named in markup would do).
class FileReadWatch {
public:
    // IN_NONBLOCK lets touched() return at once when nothing is queued, and IN_CLOEXEC keeps the
    // descriptor out of any child process. The watch covers only opening and reading the one path,
    // not writing it.
    explicit FileReadWatch(const QString& path) : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        inotify_add_watch(m_fd, QFile::encodeName(path).constData(), IN_OPEN | IN_ACCESS);
    }
    // Closing the descriptor ends the watch along with the object.
    ~FileReadWatch() { ::close(m_fd); }
    // Reading takes the queued events off the descriptor, so a second call reports only opens or
    // reads made after the first call.
    bool touched() const
    {
        // The buffer is aligned for inotify_event because the kernel writes whole event records
        // into it.
        alignas(inotify_event) char buffer[4096];
        // With the non-blocking descriptor an empty queue makes read return -1, which gives false.
        // Any positive count means at least one open or read happened. Events that do not fit in
        // 4096 bytes stay queued, but one is enough for the answer.
        return ::read(m_fd, buffer, sizeof buffer) > 0;
    }

private:
    int m_fd;
};

// Pixels of the probe picture's pure green.
int greenPixels(const QImage& image)
{
    // Counts only pixels close to pure green: (0, 255, 0) from the probe counts, while the blue
    // poster (0, 0, 200) and grey text do not.
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // All three bounds must hold, so light pixels such as white text (each channel near
            // 255) fail on red and blue and are not counted.
            count += c.green() > 230 && c.red() < 30 && c.blue() < 30;
        }
    return count;
}

// home, server and the item and page builders come from DiscoverTest. This fixture adds the served
// poster and GIF bytes, the window holding a NewWallpaperView, and helpers that wait on the
// Discover tab.
class DiscoverGui : public DiscoverTest {
protected:
    void SetUp() override
    {
        // The base SetUp runs first, because home and server are used below and must already
        // exist.
        DiscoverTest::SetUp();
        AppTheme::applyDarkAppearance(*qApp);
        const QString png = home.path() + "/poster.png";
        // A solid blue 280 x 160 poster. The no-video preview test finds it again as a middle area
        // whose blue channel is above 120.
        MediaFixtures::makeSolidImage(png, QColor(0, 0, 200), 280, 160);
        poster = readAll(png);
        const QString gifPath = home.path() + "/anim.gif";
        // Eight frames that all differ (the test pattern's counter moves), 0.1 s each.
        runProcess("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=140x80:rate=10", "-frames:v", "8",
                              "-f", "gif", gifPath});
        // If ffmpeg failed, the file is missing and gif stays empty, so GIF previews have nothing
        // to decode.
        gif = readAll(gifPath);
        // The fallback answer for requests that no route of a test handles: any path ending in
        // .gif gets the GIF and any .png gets the poster, each with its content type; everything
        // else is a 404. For example, /api/media/anim3.gif gets the GIF. A test route such as
        // /full/two.png still answers 404 where it is set.
        server.onDefault([this](const HttpTestServer::Request& r) {
            // The default is an empty 404, kept unless the path names a picture.
            Response response = Response::text("", 404);
            if (r.path.ends_with(".png") || r.path.ends_with(".gif")) {
                // The same .gif test picks both the body and the content type, so a GIF is never
                // sent labelled as PNG.
                response = Response::text(r.path.ends_with(".gif") ? gif.toStdString() : poster.toStdString());
                response.contentType = r.path.ends_with(".gif") ? "image/gif" : "image/png";
            }
            return response;
        });
    }
    // The view is sized with setGeometry rather than a layout, so every later window resize must
    // set the view's geometry again or the tab keeps its old size. A failing ASSERT here ends only
    // this helper; the caller's next check then stops the test.
    void open(int width, int height)
    {
        window.setWindowTitle(QStringLiteral("Corvana"));
        window.resize(width, height);
        view = new NewWallpaperView(&window);
        view->setGeometry(window.rect());
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // The Discover tab is chosen only after the window is exposed, so its loading starts with
        // the window on screen.
        view->model()->setSelectedTab(Tab::discover);
    }
    // Null whenever the current tab is not a DiscoverView, for example just after switching to
    // Home. Switching back builds a new screen, so callers ask again each time instead of keeping
    // the pointer.
    DiscoverView* discover() const { return qobject_cast<DiscoverView*>(view->currentTabContent()); }
    bool waitForContent()
    {
        // True once the content view is current, within 20 s. It is false on a time-out, and also
        // while the loading or error view stays current.
        return waitUntil([this] { return discover() && discover()->currentView() == discover()->contentView(); }, 20000);
    }
    // Searches the shown marketplace and scrolls the page to its end until the failure of the
    // next page shows there.
    bool scrolledToPageFailure()
    {
        // A search shows the grid, and reaching the grid's end is what asks for the next page.
        view->model()->setSearchText(QStringLiteral("item"));
        QScrollBar* bar = discover()->page()->verticalScrollBar();
        return waitUntil([&] {
            // The maximum grows while cards arrive and the grid lays out, so each poll scrolls to
            // the current end again instead of relying on one early scroll.
            bar->setValue(bar->maximum());
            return discover()->pageFailure() && discover()->pageFailure()->isVisible();
        }, 15000);
    }
    // The grab is always returned for pixel checks. A file is written only when
    // CORVANA_SCREENSHOT_DIR is set and not empty.
    QImage shot(const QString& name)
    {
        QImage image = window.grab().toImage();
        if (const QByteArray dir = qgetenv("CORVANA_SCREENSHOT_DIR"); !dir.isEmpty())
            image.save(QString::fromLocal8Bit(dir) + QLatin1Char('/') + name);
        return image;
    }
    // A marketplace of `count` animated items, in a window of 1100 x 800 on the Discover tab.
    void openWithGIFItems(int count)
    {
        // Ids run from 1 to count, so the items are "Animated 1" to "Animated 40" when count is
        // 40.
        QJsonArray items;
        for (int i = 1; i <= count; ++i)
            items.append(gifItem(i));
        // The page body is built once and captured by value, so every request for the list gets
        // the same bytes.
        server.on("/api/wallpapers", [body = page(items)](const auto&) { return Response::json(body); });
        open(1100, 800);
    }
    static QJsonObject gifItem(qint64 id)
    {
        // Each id gets its own poster and GIF paths, so requests can be counted per card. Id 2
        // asks for /media/poster2.png, which the server sees under the API base as
        // /api/media/poster2.png.
        QJsonObject entry = item(id, QStringLiteral("Animated %1").arg(id), {"anime-art", "loop"}, QStringLiteral("/f/%1.png").arg(id));
        entry["poster_url"] = QStringLiteral("/media/poster%1.png").arg(id);
        entry["gif_preview_url"] = QStringLiteral("/media/anim%1.gif").arg(id);
        return entry;
    }

    // Bytes handed out by the fallback route for every .png and .gif request.
    QByteArray poster;
    QByteArray gif;
    QWidget window;
    // Created by open() with the window as its parent, so the window owns and deletes it.
    NewWallpaperView* view = nullptr;
};

// Seven items: ids 1, 3, 5 and 7 are GIF items tagged anime-art, and ids 2, 4 and 6 are stills
// tagged nature. Item 1 becomes the hero.
TEST_F(DiscoverGui, LayoutAtBothWidthsAndAFilteredGrid)
{
    QJsonArray items;
    for (int i = 1; i <= 7; ++i)
        items.append(i % 2 ? gifItem(i) : item(i, QStringLiteral("Still %1").arg(i), {"nature"}, QStringLiteral("/f/%1.png").arg(i)));
    server.on("/api/wallpapers", [body = page(items)](const auto&) { return Response::json(body); });
    open(900, 650);
    ASSERT_TRUE(waitForContent());
    ASSERT_TRUE(waitUntil([&] { return discover()->hero() != nullptr; }, 10000));
    EXPECT_EQ(discover()->hero()->item().id, 1);
    shot("discover-900.png");
    // Every category chip can be brought into view, clear of the buttons beside the row.
    for (const QString& category : DiscoverViewModel::categories()) {
        HomeButton* chip = discover()->chip(category);
        ASSERT_NE(chip, nullptr);
        // A QScrollArea puts its widget inside its viewport, so from the chip the steps go: the
        // row's inner widget, then the viewport, then the scroll area. If that nesting changes,
        // the cast gives null and the ASSERT stops the test.
        auto* row = qobject_cast<QScrollArea*>(chip->parentWidget()->parentWidget()->parentWidget());
        ASSERT_NE(row, nullptr);
        // Zero margins scroll just far enough to bring the chip in, which is the tightest case for
        // overlapping the refresh button.
        row->ensureWidgetVisible(chip, 0, 0);
        // All three rectangles are mapped into the Discover view's coordinates, so containment and
        // overlap compare like with like.
        const QRect shown(chip->mapTo(discover(), QPoint(0, 0)), chip->size());
        const QRect viewport(row->viewport()->mapTo(discover(), QPoint(0, 0)), row->viewport()->size());
        const QRect refresh(discover()->refreshButton()->mapTo(discover(), QPoint(0, 0)), discover()->refreshButton()->size());
        EXPECT_TRUE(viewport.contains(shown)) << category.toStdString();
        EXPECT_FALSE(shown.intersects(refresh)) << category.toStdString();
        // Chips beyond the row's width are reached with the row's own scroll bar.
        if (row->horizontalScrollBar()->maximum() > 0) {
            EXPECT_TRUE(row->horizontalScrollBar()->isVisible());
        }
    }
    auto* featured = discover()->findChild<SimpleHorizontalScrollWithArrows*>(QStringLiteral("Featured"));
    ASSERT_NE(featured, nullptr);
    // Growing the window from 900 to 1700 px adds 800 px, so a row that follows the window grows
    // by more than 600 px.
    const int narrow = featured->width();
    window.resize(1700, 1000);
    // Without this the view keeps its 900 px geometry, because it is not in a layout.
    view->setGeometry(window.rect());
    ASSERT_TRUE(waitUntil([&] { return featured->width() > narrow + 600; }, 10000)) << featured->width();
    shot("discover-1700.png");
    // At index 0 there is nothing to the left, so the left arrow starts disabled.
    EXPECT_FALSE(featured->leftButton()->isEnabled());
    featured->scrollRight();
    // At this width one step moves the index from 0 to 2.
    EXPECT_EQ(featured->currentIndex(), 2);
    featured->scrollRight(); // during the step: ignored
    EXPECT_EQ(featured->currentIndex(), 2);
    EXPECT_TRUE(waitUntil([&] { return featured->leftButton()->isEnabled(); }, 10000)) << "the step ends with the left arrow on";
    // Once the left arrow is back on, the step's animation has ended.
    EXPECT_FALSE(featured->isAnimating());

    // Only the four odd-numbered GIF items carry anime-art, so the filtered grid has four cards.
    discover()->chip(QStringLiteral("Anime"))->click();
    const auto gridTitle = [&] { return discover()->findChild<QLabel*>(QStringLiteral("GridTitle")); };
    ASSERT_TRUE(waitUntil([&] { return gridTitle() && gridTitle()->isVisible() && discover()->cards().size() == 4; }, 10000))
        << discover()->cards().size();
    EXPECT_EQ(gridTitle()->text(), QStringLiteral("Anime Wallpapers"));
    shot("discover-grid.png");
    // "zzz" is in no title, so the grid empties.
    view->model()->setSearchText(QStringLiteral("zzz"));
    EXPECT_TRUE(waitUntil([&] { return discover()->cards().isEmpty(); }, 10000));
    shot("discover-empty.png");
}

// Two GIF items, each shown as a poster first and then animated while on screen. The test follows
// item 2's card because item 1 is also the hero.
TEST_F(DiscoverGui, GifCardsAnimateOnScreenAndShowPostersInTheBackground)
{
    server.on("/api/wallpapers", [body = page({gifItem(1), gifItem(2)})](const auto&) { return Response::json(body); });
    open(1100, 800);
    ASSERT_TRUE(waitForContent());
    MarketplaceCard* card = nullptr;
    // An item can have more than one card (a row card and a grid card), so the loop keeps the
    // first card of item 2.
    for (MarketplaceCard* c : discover()->cards())
        if (c->item().id == 2 && !card)
            card = c;
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(waitUntil([&] { return card->gifPreview() && card->gifPreview()->isGIFLoaded() && card->gifPreview()->hasAnimation(); }, 15000));
    ASSERT_TRUE(waitUntil([&] { return card->gifPreview()->isAnimating(); }, 10000));
    const QRect area(card->picture()->mapTo(&window, QPoint(0, 0)), card->picture()->size());
    // Only the card's picture area is cut out, so later grabs of the same rectangle differ only if
    // its frames change.
    const QImage first = shot("discover-rows-animating.png").copy(area);
    EXPECT_TRUE(waitUntil([&] { return window.grab(area).toImage() != first; }, 10000)) << "the card's animation moves";
    EXPECT_TRUE(card->gifPreview()->isAnimating());

    // The checks come straight after the post with no turn of the event loop, so the preview must
    // drop its animation for the poster while the post runs.
    NotificationCenter::defaultCenter().post(NotificationNames::appWillEnterBackground);
    EXPECT_TRUE(card->gifPreview()->showsPoster());
    EXPECT_FALSE(card->gifPreview()->hasAnimation());

    // Leaving and coming back: the posters come from the client's cache.
    const int posterRequests = server.requestCount("/api/media/poster2.png");
    // At this point the poster has been asked for once.
    EXPECT_EQ(posterRequests, 1);
    // Going to Home and back builds a new Discover screen with new cards, which have to find the
    // poster again.
    view->model()->setSelectedTab(Tab::home);
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<HomeView*>(view->currentTabContent()) != nullptr; }, 10000));
    view->model()->setSelectedTab(Tab::discover);
    ASSERT_TRUE(waitForContent());
    // Every card of the item shows its poster again before the requests are counted.
    const auto postersBack = [&] {
        int cards = 0;
        for (MarketplaceCard* c : discover()->cards())
            if (c->item().id == 2) {
                if (!c->gifPreview() || !c->gifPreview()->hasPoster())
                    return false;
                ++cards;
            }
        // With no card of item 2 yet, the count is 0 and the wait goes on rather than passing
        // empty.
        return cards > 0;
    };
    ASSERT_TRUE(waitUntil(postersBack, 15000));
    // Still one request each: the new screen's posters and list came without asking the server
    // again.
    EXPECT_EQ(server.requestCount("/api/media/poster2.png"), 1);
    EXPECT_EQ(server.requestCount("/api/wallpapers"), 1);
}

TEST_F(DiscoverGui, SelectingTwoCardsAndImportingPutsBothOnHome)
{
    server.on("/api/wallpapers", [body = page({item(1, "First", {}, "/f/1.png"), item(2, "Second", {}, "/f/2.png"),
                                               item(3, "Third", {}, "/f/3.png")})](const auto&) { return Response::json(body); });
    open(1100, 800);
    ASSERT_TRUE(waitForContent());
    // The first three cards in cards() order, before any rows that might repeat items.
    QList<MarketplaceCard*> featured;
    for (MarketplaceCard* c : discover()->cards())
        if (featured.size() < 3)
            featured.append(c);
    ASSERT_EQ(featured.size(), 3);
    for (MarketplaceCard* c : {featured[0], featured[2]}) {
        // Held until the long press has taken hold (half a second at least), then let go.
        const QPoint centre = c->picture()->geometry().center();
        // Only a press, with no release: waitUntil turns the event loop so the long press timer
        // can fire while the button is held.
        QTest::mousePress(c, Qt::LeftButton, {}, centre);
        ASSERT_TRUE(waitUntil([&] { return c->isSelected(); }, 10000)) << "a long press selects the card";
        QTest::mouseRelease(c, Qt::LeftButton, {}, centre);
    }
    // The long presses leave the search empty.
    EXPECT_FALSE(view->model()->searchText().size());
    EXPECT_EQ(discover()->model()->showingPreview(), false); // a long press is no tap
    ASSERT_TRUE(discover()->selectionButton()->isVisible());
    EXPECT_EQ(discover()->selectionButton()->text(), QStringLiteral("Import Selected (2)"));
    EXPECT_TRUE(featured[0]->isSelected());
    shot("discover-selection.png");
    // The button text changes during the click, before any request completes.
    discover()->selectionButton()->click();
    EXPECT_EQ(discover()->selectionButton()->text(), QStringLiteral("Importing..."));
    // The selection button hides once the import of both items is over.
    ASSERT_TRUE(waitUntil([this] { return !discover()->selectionButton()->isVisible(); }, 30000));
    view->model()->setSelectedTab(Tab::home);
    EXPECT_TRUE(waitUntil([&] { return qobject_cast<HomeView*>(view->currentTabContent()) != nullptr; }, 10000));
    QStringList titles;
    for (Wallpaper* w : manager.fetchWallpapers())
        titles.append(w->title());
    // The library's order is not part of the check; sorting compares only which titles arrived.
    titles.sort();
    // Only the two long-pressed items, First and Third, were imported.
    EXPECT_EQ(titles, (QStringList{"First", "Third"}));
}

// A card's Import whose asset answers 500: the tab says so at the bottom of the page, and the
// card offers Import again.
TEST_F(DiscoverGui, ACardsImportThatFailsSaysSo)
{
    // Registered before the list route, so the card's asset request (/f/broken.png under the API
    // base) gets a 500.
    server.on("/api/f/broken.png", [](const auto&) { return Response::text("server error", 500); });
    server.on("/api/wallpapers", [body = page({item(1, "Broken", {}, "/f/broken.png")})](const auto&) { return Response::json(body); });
    open(1100, 800);
    ASSERT_TRUE(waitForContent());
    ASSERT_TRUE(waitUntil([&] { return !discover()->cards().isEmpty(); }, 10000));
    MarketplaceCard* card = discover()->cards().first();
    // Null before any import, so the summary appears only as a result of this one.
    EXPECT_EQ(discover()->importSummary(), nullptr);
    card->importButton()->click();
    EXPECT_EQ(card->importButton()->text(), "Importing...");
    ASSERT_TRUE(waitUntil([&] { return discover()->importSummary() && discover()->importSummary()->isVisible(); }, 30000))
        << "nothing is said";
    ToastView* said = discover()->importSummary();
    // One import, zero successes.
    EXPECT_EQ(said->title().toStdString(), "0 imported, 1 failed");
    const QRect shown(said->mapTo(&window, QPoint(0, 0)), said->size());
    EXPECT_TRUE(window.rect().contains(shown)) << "on screen, inside the window";
    // The card ends its import state after the summary, and only then offers Import again.
    EXPECT_TRUE(waitUntil([&] { return !card->isImporting(); }, 30000));
    EXPECT_EQ(card->importButton()->text(), "Import");
    EXPECT_TRUE(card->importButton()->isEnabled());
    shot("discover-import-failed.png");
}

TEST_F(DiscoverGui, ALoadStillRunningAfterTenSecondsShowsTheTimeOutThenItsLateContent)
{
    // The answer is held until the page has shown its time-out, and then comes at once: well
    // within the request's own time limit, however slowly a loaded machine gets there.
    const auto answer = std::make_shared<std::atomic<bool>>(false);
    // The handler runs on the server's thread and checks the flag every 20 ms, up to 30000 ms
    // (1500 checks) before answering anyway. The shared_ptr captured by value keeps the flag alive
    // for as long as the route holds the handler.
    server.on("/api/wallpapers", [body = page({item(1), item(2)}), answer](const auto&) {
        for (int waited = 0; !*answer && waited < 30000; waited += 20)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return Response::json(body);
    });
    open(900, 650);
    ASSERT_NE(discover(), nullptr);
    // Straight after opening, the request is held, so the loading view is current.
    EXPECT_EQ(discover()->currentView(), discover()->loadingView());
    // The result is stored and the flag set before the ASSERT, because a failing ASSERT returns at
    // once and would otherwise leave the server thread sleeping for up to 30 s.
    const bool left = waitUntil([&] { return discover()->currentView() != discover()->loadingView(); }, 20000);
    *answer = true;
    ASSERT_TRUE(left);
    // The time-out replaces the loading view with the error view, not with empty content.
    EXPECT_EQ(discover()->currentView(), discover()->errorView());
    EXPECT_EQ(discover()->errorLabel()->text(), QStringLiteral("Loading timed out. Please try again."));
    shot("discover-timeout.png");
    // The late answer still lands, and its success clears the time-out.
    ASSERT_TRUE(waitForContent());
    // The late answer fills the model with its two items.
    EXPECT_EQ(discover()->model()->marketplaceItems().size(), 2);
    EXPECT_EQ(discover()->cards().size(), 2 * 2); // Featured and Video Wallpapers
    // Only one request: the content came from the first answer, not from a new one.
    EXPECT_EQ(server.requestCount("/api/wallpapers"), 1);
    // The featured video's player comes once the page has been painted, over the whole hero.
    ASSERT_NE(discover()->hero(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return discover()->hero()->videoPlayer() != nullptr; }, 3000));
    // The player's geometry equals the hero's own rectangle, so it covers all of it.
    EXPECT_EQ(discover()->hero()->videoPlayer()->geometry(), discover()->hero()->rect());
    EXPECT_TRUE(discover()->hero()->videoPlayer()->isVisible());
}

// With the marketplace out of reach, Try Again shows the loading view while the client tries
// (it used to show an empty shop at once, and nothing when the tries failed) and then the error
// view again. Both error views name the cause alike, also when the time-out ends the loading view
// while the client still tries again (it used to say "Loading timed out" for a refused connection
// then), and when Try Again comes while the first load still tries.
TEST_F(DiscoverGui, TryAgainShowsLoadingWhileItTriesThenTheErrorNamedByTheCause)
{
    // Filled inside the inner block, so by the time it is used the server behind it is gone.
    QString refusedBase;
    {
        HttpTestServer gone; // its port is closed once it is gone: connections are refused
        refusedBase = gone.baseUrl() + "/api";
    }
    // The third case uses this server, whose list route never answers.
    server.on("/api/wallpapers", [](const auto&) { return Response::stalled(); });
    // Each case sets the API base and gives the error text expected for that cause. The host in
    // the reserved .invalid domain never resolves.
    const struct {
        const char* name;
        QByteArray base;
        QString text;
    } cases[] = {
        {"refused", refusedBase.toUtf8(), QStringLiteral("Could not connect to the server.")},
        {"no such host", "http://market.invalid/api", QStringLiteral("A server with the specified hostname could not be found.")},
        {"stalled", (server.baseUrl() + "/api").toUtf8(), QStringLiteral("Loading timed out. Please try again.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The variable is set for this pass of the loop only, before the client is reset so that
        // the reset picks it up.
        ScopedEnv marketplace("MARKET_API_BASE", c.base);
        resetClient(); // measured again: out of reach, the client tries again past the 10 s time-out
        // The first case opens the window; later ones switch tabs, which builds a fresh Discover
        // screen that loads with the new base.
        if (!view) {
            open(900, 650);
        } else {
            view->model()->setSelectedTab(Tab::home);
            view->model()->setSelectedTab(Tab::discover); // a new Discover screen, loading
        }
        ASSERT_NE(discover(), nullptr);
        // Up to 60 s for the loading view to end, since the client keeps trying past the 10 s
        // time-out, and then the error view must be the one shown, not content.
        const auto errorShown = [&] {
            return waitUntil([&] { return discover()->currentView() != discover()->loadingView(); }, 60000)
                && discover()->currentView() == discover()->errorView();
        };
        ASSERT_TRUE(errorShown());
        EXPECT_EQ(discover()->errorLabel()->text().toStdString(), c.text.toStdString());
        QTest::mouseClick(discover()->tryAgainButton(), Qt::LeftButton);
        // 200 ms later the client is still trying, so the loading view must still be current and
        // visible.
        QTest::qWait(200);
        EXPECT_EQ(discover()->currentView(), discover()->loadingView()) << "no loading sign after Try Again";
        EXPECT_TRUE(discover()->loadingView()->isVisible());
        shot(QStringLiteral("discover-try-again-%1.png").arg(QString::fromUtf8(c.name).replace(' ', '-')));
        // The retry fails the same way, and the error view comes back with the same text.
        ASSERT_TRUE(errorShown()) << "the failure of Try Again shows";
        EXPECT_EQ(discover()->errorLabel()->text().toStdString(), c.text.toStdString());
        EXPECT_TRUE(discover()->errorView()->isVisible());
    }
}

// Every Try Again is seen, also once the client refuses calls after three failed ones (it used to
// show and hide the loading view in one turn, never drawn, and leave the same error): the loading
// view is drawn, then the error comes back, saying while the refusal lasts when to try again. A
// press after that time asks the marketplace again. The client's clock stands still but where the
// test moves it.
TEST_F(DiscoverGui, EveryTryAgainIsSeenAndOnceTheRefusalEndsAsksTheMarketplaceAgain)
{
    // A fixed start far from zero. The service reads time only through this lambda, so between
    // presses time passes only by each press's clockMoves.
    double clock = 1e9;
    MarketplaceService::shared().setClock([&clock] { return clock; });
    // Every list request fails with 404, which the tab shows as "HTTP 404 from server.".
    server.on("/api/wallpapers", [](const auto&) { return Response::json("{}", 404); });
    open(900, 650);
    ASSERT_NE(discover(), nullptr);
    const auto errorShown = [&] {
        return waitUntil([&] { return discover()->currentView() != discover()->loadingView(); }, 60000)
            && discover()->currentView() == discover()->errorView();
    };
    ASSERT_TRUE(errorShown());
    const QString failed = QStringLiteral("HTTP 404 from server.");
    EXPECT_EQ(discover()->errorLabel()->text(), failed);
    // The shared list of presses, each with how far the clock moves, the text expected and whether
    // the server is asked. The extra one moves the clock by 0 and must not reach the server.
    std::vector<RefusedPress> presses = refusedPresses(failed);
    presses.push_back({"refused after a failure on trial", 0, refusedText(failed, 30), false});
    // Counts paints of the loading view; it is reset before each press so each press is judged
    // alone.
    PaintWatch loadingDrawn(discover()->loadingView());
    for (const auto& press : presses) {
        SCOPED_TRACE(press.name);
        // The clock is moved before the press, so the client decides on the new time.
        clock += press.clockMoves;
        // The count before the press, so a press that asks shows as exactly one more.
        const int asked = server.requestCount("/api/wallpapers");
        loadingDrawn.reset();
        QTest::mouseClick(discover()->tryAgainButton(), Qt::LeftButton);
        ASSERT_TRUE(errorShown()) << "the error view comes back";
        // At least one paint proves the loading view reached the screen between the press and the
        // error's return.
        EXPECT_GE(loadingDrawn.count(), 1) << "the loading view was drawn after the press";
        EXPECT_EQ(discover()->errorLabel()->text().toStdString(), press.text.toStdString());
        // A refused press leaves the count unchanged; one after the refusal ends adds exactly one
        // request.
        EXPECT_EQ(server.requestCount("/api/wallpapers"), asked + (press.asks ? 1 : 0));
        // Only presses that move the clock by more than 10 leave a screenshot, named by whether
        // they asked the server.
        if (press.clockMoves > 10)
            shot(QStringLiteral("discover-try-again-refused-%1.png").arg(press.asks ? "ended" : "waiting"));
    }
}

// The average colour of a widget's area in the window.
QColor average(const QImage& image)
{
    // Smooth scaling down to one pixel blends the whole area, so the single pixel is close to the
    // mean colour.
    const QImage small = image.scaled(1, 1, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return small.pixelColor(0, 0);
}

TEST_F(DiscoverGui, PreviewSheetRevealsThePosterThenPlaysTheVideoAndStopsOnClose)
{
    const QString clip = home.path() + "/clip.mp4";
    // A 320 x 180, 2 s test clip, served below as the preview video.
    ASSERT_TRUE(MediaFixtures::makeTestVideo(clip, 320, 180, 30, 2.0));
    const QByteArray video = readAll(clip);
    server.on("/api/media/preview.mp4", [video](const auto&) {
        Response response = Response::text(video.toStdString());
        response.contentType = "video/mp4";
        return response;
    });
    // The preview URL is relative, so it is asked for under the API base as
    // /api/media/preview.mp4, the route above.
    QJsonObject entry = item(9, "Moving", {"a", "b", "c", "d"}, "/f/9.mov");
    entry["video_preview_url"] = "/media/preview.mp4";
    server.on("/api/wallpapers", [body = page({entry})](const auto&) { return Response::json(body); });
    open(1100, 800);
    ASSERT_TRUE(waitForContent());
    MarketplaceCard* card = discover()->cards().first();
    // A click rather than a long press, so the card opens its preview instead of being selected.
    QTest::mouseClick(card, Qt::LeftButton, {}, card->picture()->geometry().center());
    ASSERT_NE(discover()->previewSheet(), nullptr);
    MarketplacePreviewSheet* sheet = discover()->previewSheet();
    EXPECT_TRUE(card->isPreviewing());
    // Before its first step (a timer, so not before the event loop runs again) the media area is black.
    EXPECT_FALSE(sheet->showContent());
    EXPECT_EQ(sheet->videoPlayer(), nullptr);
    const QRect media(sheet->mediaArea()->mapTo(&window, QPoint(0, 0)), sheet->mediaArea()->size());
    // The media area must be over 100 x 100 = 10000 pixels, so the average is not taken from a
    // sliver.
    ASSERT_GT(media.width() * media.height(), 100 * 100);
    const QColor early = average(window.grab(media).toImage());
    // Channel sums under 15 out of 765 mean the area is close to black.
    EXPECT_LT(early.red() + early.green() + early.blue(), 15) << early.name().toStdString();
    ASSERT_TRUE(waitUntil([&] { return sheet->showContent(); }, 15000));
    ASSERT_TRUE(waitUntil([&] { return sheet->videoPlayer() != nullptr; }, 15000));
    EXPECT_EQ(sheet->findChild<QLabel*>("PreviewKind")->text(), "Video Wallpaper");
    // Moving frames are checked only after the player reports its first frame, so a still first
    // picture is not taken for a stop.
    ASSERT_TRUE(waitUntil([&] { return sheet->videoPlayer()->player()->hasShownFirstFrame(); }, 15000));
    shot("discover-preview.png");
    // The video moves.
    const QImage a = window.grab(media).toImage();
    EXPECT_TRUE(waitUntil([&] { return window.grab(media).toImage() != a; }, 15000));
    // The player may be deleted when the sheet closes, so QPointer reports that instead of leaving
    // a dangling pointer.
    QPointer<PreviewVideoPlayer> player(sheet->videoPlayer());
    const qint64 painted = player->paintedFrames();
    sheet->closeButton()->click();
    EXPECT_EQ(discover()->previewSheet(), nullptr);
    EXPECT_FALSE(card->isPreviewing());
    // Either the player is gone, or it has painted no frame since the close; the null test comes
    // first so a deleted player is never read.
    EXPECT_TRUE(player.isNull() || player->paintedFrames() == painted);
}

TEST_F(DiscoverGui, APreviewVideoThatFailsStartsAgainAndPlaysOnceTheServerRecovers)
{
    const QString clip = home.path() + "/clip.mp4";
    ASSERT_TRUE(MediaFixtures::makeTestVideo(clip, 160, 90, 10, 1.0));
    const QByteArray video = readAll(clip);
    // Written by the test and read on the server thread, so it is atomic. Until it turns true
    // every request gets 503.
    std::atomic<bool> up{false};
    server.on("/media/flaky.mp4", [video, &up](const auto&) {
        if (!up)
            return Response::text("", 503);
        Response response = Response::text(video.toStdString());
        response.contentType = "video/mp4";
        return response;
    });
    // The player is built on its own, outside any sheet, against the failing address.
    PreviewVideoPlayer player(QUrl(server.baseUrl() + "/media/flaky.mp4"));
    player.resize(320, 180);
    player.show();
    // The first request fails, and the player starts once more by itself; only then does the
    // server recover.
    ASSERT_TRUE(waitUntil([&] { return player.restarts() == 1; }, 10000));
    up = true;
    ASSERT_TRUE(waitUntil([&] { return player.player()->hasShownFirstFrame(); }, 15000));
    // Still one restart after the first frame, so the frame came from that single restart.
    EXPECT_EQ(player.restarts(), 1);
    player.cleanup();
    // After cleanup the player holds no file.
    EXPECT_TRUE(player.player()->currentFile().isEmpty());
}

TEST_F(DiscoverGui, AStillIsImportedAndALibraryWallpaperUploaded)
{
    // Still searches go to this server under /wh for the rest of the test.
    ScopedEnv wallhaven{"WALLHAVEN_API_BASE", (server.baseUrl() + "/wh").toUtf8()};
    // Two results, "one" and "two", whose thumbnails fall to the fallback PNG route. The full
    // images are at /full/one.png (served by the fallback) and /full/two.png (a 404 below).
    server.on("/wh/search", [this](const auto&) {
        QJsonArray data;
        for (const char* id : {"one", "two"})
        {
            const QString thumb = server.baseUrl() + "/thumb/" + id + ".png";
            data.append(QJsonObject{{"id", id}, {"url", "https://w.example/w/x"}, {"short_url", "https://w.example/x"},
                                    {"category", "general"}, {"purity", "sfw"}, {"source", ""}, {"created_at", "2024"},
                                    {"dimension_x", 280}, {"dimension_y", 160}, {"ratio", "1.75"}, {"file_size", 10},
                                    {"file_type", "image/png"}, {"views", 1}, {"favorites", 1}, {"colors", QJsonArray{}},
                                    {"resolution", "280x160"}, {"path", server.baseUrl() + "/full/" + id + ".png"},
                                    {"thumbs", QJsonObject{{"large", thumb}, {"original", thumb}, {"small", thumb}}}});
        }
        return Response::json(QJsonDocument(QJsonObject{{"data", data}, {"meta", QJsonObject{{"current_page", 1}, {"last_page", 9}, {"per_page", 24}, {"total", 200}}}}).toJson().toStdString());
    });
    // Only the second result's full image fails, so one import succeeds and one fails.
    server.on("/full/two.png", [](const auto&) { return Response::text("no", 404); });
    std::vector<std::string> uploadTypes;
    server.on("/api/wallpapers/upload", [&](const HttpTestServer::Request& r) {
        // Each upload's content type is kept, so the test can count uploads and see how they were
        // sent.
        uploadTypes.push_back(r.header("content-type"));
        return Response::json("{}", 201);
    });
    server.on("/api/wallpapers", [body = page({item(1, "Hero", {}, "/f/1.png")})](const auto&) { return Response::json(body); });
    open(1100, 800);
    ASSERT_TRUE(waitForContent());
    StaticWallpapersSection* stills = discover()->staticSection();
    ASSERT_NE(stills, nullptr);
    ASSERT_NE(stills->loadButton(), nullptr);
    stills->loadButton()->click();
    ASSERT_TRUE(waitUntil([&] { return stills->cards().size() == 2; }, 15000));
    EXPECT_EQ(stills->loadMoreTile(), nullptr); // two results: no further page
    discover()->page()->ensureWidgetVisible(stills);
    QTest::qWait(300);
    shot("discover-stills.png");
    // Cards follow the order of the search results: "one" first, "two" second.
    StaticWallpaperCard* good = stills->cards()[0];
    StaticWallpaperCard* missing = stills->cards()[1];
    // Both imports start back to back and run at the same time.
    good->importButton()->click();
    missing->importButton()->click();
    EXPECT_EQ(good->importButton()->text(), "Importing...");
    ASSERT_TRUE(waitUntil([&] { return !good->isImporting() && !missing->isImporting(); }, 15000));
    EXPECT_EQ(good->importButton()->text(), "Imported");
    // The failed card returns to Import, while the good one stays at Imported.
    EXPECT_EQ(missing->importButton()->text(), "Import");

    // Upload the imported still from the library.
    discover()->hero()->uploadButton()->click();
    MarketplaceUploadSheet* sheet = discover()->uploadSheet();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !sheet->pickerItems().isEmpty(); }, 10000));
    EXPECT_FALSE(sheet->submitButton()->isEnabled());
    shot("discover-upload.png");
    WallpaperPickerItem* imported = nullptr;
    // The still imported from result "one" is in the library under this title; the upload sheet
    // lists it among its tiles.
    for (WallpaperPickerItem* tile : sheet->pickerItems())
        if (tile->wallpaper()->title() == "#wone")
            imported = tile;
    ASSERT_NE(imported, nullptr);
    // Picking a tile copies its title into the form and makes the form ready to send.
    imported->click();
    EXPECT_EQ(sheet->titleField()->text(), "#wone");
    ASSERT_TRUE(sheet->submitButton()->isEnabled());
    sheet->submitButton()->click();
    ASSERT_TRUE(waitUntil([&] { return sheet->successRow()->isVisible(); }, 15000));
    // Exactly one upload request reached the server.
    ASSERT_EQ(uploadTypes.size(), 1u);
    // After the success row shows, the sheet closes itself within 4 s and the form's title is
    // emptied.
    ASSERT_TRUE(waitUntil([&] { return discover()->uploadSheet() == nullptr; }, 4000));
    EXPECT_TRUE(discover()->model()->uploadForm()->uploadTitle().isEmpty());
}

TEST_F(DiscoverGui, MarketplaceTextIsShownAsWrittenAndLoadsNothing)
{
    // Titles, tags and server messages that are markup with pictures in them.
    const QString probe = home.path() + "/probe.png";
    // A pure green picture: if any markup below were drawn as an image, greenPixels would find it.
    ASSERT_TRUE(MediaFixtures::makeSolidImage(probe, QColor(0, 255, 0), 160, 120));
    // The same picture is named twice, once by plain path and once by file URL, so both ways of
    // loading it are tried.
    const QString picture = QStringLiteral("<img src=\"%1\" width=160 height=120>").arg(probe);
    const QString filePicture = QStringLiteral("<img src=\"file://%1\" width=160 height=120>").arg(probe);
    const QString title = picture + QStringLiteral("<b>Dunes</b>");
    const QString tag = QStringLiteral("<i>sand</i>") + filePicture;
    // The title, the tags and the description all carry markup, so every text field of the item is
    // tried.
    QJsonObject entry = item(7, title, {tag, QStringLiteral("<h1>big</h1>")}, "/f/7.png");
    entry["description"] = QStringLiteral("<h1>Story</h1>") + filePicture;
    server.on("/api/wallpapers", [body = page({entry})](const auto&) { return Response::json(body); });
    // The account answers as a server does, so the refusal is the only failure the client counts.
    server.on("/api/me", [](const auto&) { return Response::json(R"({"id": 2, "username": "someone"})"); });
    server.on("/api/me/wallpapers", [](const auto&) { return Response::json(R"({"items":[],"page":1,"limit":1,"total":0})"); });
    // The server's refusal message carries a picture as well, so the upload sheet's error text is
    // tried too.
    const QString refusal = filePicture + QStringLiteral("<b>refused</b>");
    server.on("/api/wallpapers/upload", [refusal](const auto&) {
        return Response::json(QJsonDocument(QJsonObject{{"message", refusal}}).toJson().toStdString(), 400);
    });
    const QString still = src("mine.png");
    ASSERT_TRUE(MediaFixtures::makeSolidImage(still, QColor(200, 40, 40), 320, 180));
    // A library wallpaper whose title starts with the picture markup, so the upload sheet's tile
    // titles are tried too.
    auto* mine = new Wallpaper(picture + QStringLiteral("mine.png"), QUrl::fromLocalFile(still), "General", {}, std::nullopt,
                               std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                               std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {}, std::nullopt);
    mine->setLocalFileURL(QUrl::fromLocalFile(still));
    context().insert(mine);
    ASSERT_TRUE(context().save().ok());
    // The watch starts after the probe is written and the wallpaper saved, so only reads made
    // while the screens show the text count.
    FileReadWatch watch(probe);

    open(1100, 800);
    ASSERT_TRUE(waitForContent());
    MarketplaceCard* card = discover()->cards().first();
    // Shown as written (long ones cut at their end).
    auto shows = [](QWidget* root, const QString& text) {
        for (QLabel* l : root->findChildren<QLabel*>()) {
            QString shown = l->text();
            if (shown.endsWith(QChar(0x2026)))
                shown.chop(1);
            if (l->isVisible() && shown.size() >= 8 && text.startsWith(shown))
                return true;
        }
        return false;
    };
    EXPECT_TRUE(waitUntil([&] { return shows(card, title) && shows(card, tag); }, 5000));
    discover()->page()->ensureWidgetVisible(card);
    QTest::qWait(300);
    // No green pixel in the window means the picture named in the card's title and tags was not
    // drawn.
    EXPECT_EQ(greenPixels(shot("discover-markup-cards.png")), 0);

    QTest::mouseClick(card, Qt::LeftButton, {}, card->picture()->geometry().center());
    MarketplacePreviewSheet* sheet = discover()->previewSheet();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(waitUntil([&] { return sheet->showContent(); }, 5000));
    EXPECT_TRUE(waitUntil([&] { return shows(sheet, title) && shows(sheet, tag); }, 5000));
    EXPECT_EQ(greenPixels(shot("discover-markup-preview.png")), 0);
    sheet->closeButton()->click();

    discover()->hero()->uploadButton()->click();
    MarketplaceUploadSheet* upload = discover()->uploadSheet();
    ASSERT_NE(upload, nullptr);
    ASSERT_FALSE(upload->pickerItems().isEmpty());
    upload->pickerItems().first()->click();
    ASSERT_TRUE(upload->submitButton()->isEnabled());
    upload->submitButton()->click();
    ASSERT_TRUE(waitUntil([&] { return upload->errorLabel()->isVisible(); }, 15000));
    // The error label shows the server's message with its markup as plain characters.
    EXPECT_TRUE(upload->errorLabel()->text().contains(refusal)) << upload->errorLabel()->text().toStdString();
    // If the sheet scrolls, the error label is brought into view first, so the pixel check covers
    // it.
    if (auto* area = upload->findChild<QScrollArea*>())
        area->ensureWidgetVisible(upload->errorLabel());
    QTest::qWait(100);
    EXPECT_EQ(greenPixels(shot("discover-markup-upload.png")), 0);
    // Across cards, preview and upload sheet, nothing opened or read the probe file.
    EXPECT_FALSE(watch.touched()) << "a picture named in outside text was read";
}

TEST_F(DiscoverGui, ThePickerListsTheTwentyNewestAndFollowsTheLibrary)
{
    server.on("/api/wallpapers", [body = page({item(1)})](const auto&) { return Response::json(body); });
    // W0 to W21 are added one second apart, so W21 is the newest. The twenty newest are W21 down
    // to W2, leaving out W1 and W0.
    for (int i = 0; i < 22; ++i) {
        auto* w = new Wallpaper(QStringLiteral("W%1").arg(i), QUrl("https://x.example/a.png"), "General", {}, std::nullopt,
                                std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {}, std::nullopt);
        w->setDateAdded(QDateTime::currentDateTimeUtc().addSecs(i));
        context().insert(w);
    }
    ASSERT_TRUE(context().save().ok());
    open(1100, 800);
    ASSERT_TRUE(waitForContent());
    // Opened through the model, with no click on a button.
    discover()->model()->setShowingUploadSheet(true);
    MarketplaceUploadSheet* sheet = discover()->uploadSheet();
    ASSERT_NE(sheet, nullptr);
    auto titles = [&] {
        QStringList list;
        for (WallpaperPickerItem* tile : sheet->pickerItems())
            list.append(tile->wallpaper()->title());
        return list;
    };
    ASSERT_EQ(titles().size(), 20);
    EXPECT_EQ(titles().first(), "W21");
    EXPECT_FALSE(titles().contains("W1"));
    // Typing in the form keeps the tiles: they are made again only when the library changes.
    const QPointer<WallpaperPickerItem> firstTile = sheet->pickerItems().first();
    QTest::keyClicks(sheet->titleField(), QStringLiteral("Sunset"));
    QTest::keyClicks(sheet->tagsField(), QStringLiteral("sky"));
    QTest::keyClicks(sheet->descriptionField(), QStringLiteral("Warm"));
    // The typed title reaches the model's upload form.
    EXPECT_EQ(discover()->model()->uploadForm()->uploadTitle(), "Sunset");
    EXPECT_FALSE(firstTile.isNull());
    EXPECT_EQ(sheet->pickerItems().first(), firstTile.data());
    auto* newest = new Wallpaper("Newest", QUrl("https://x.example/b.png"), "General", {}, std::nullopt, std::nullopt,
                                 std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                 std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {}, std::nullopt);
    // Dated 100 s ahead, newer than W21 at 21 s, so it takes first place.
    newest->setDateAdded(QDateTime::currentDateTimeUtc().addSecs(100));
    context().insert(newest);
    ASSERT_TRUE(context().save().ok());
    // The picker is checked straight after the post, so it must rebuild while the post runs.
    // Newest goes in at the top and W2 drops out, keeping twenty.
    NotificationCenter::defaultCenter().post(NotificationNames::wallpapersChanged);
    EXPECT_EQ(titles().first(), "Newest");
    EXPECT_EQ(titles().size(), 20);
    sheet->closeButton()->click();
    EXPECT_EQ(discover()->uploadSheet(), nullptr);
}

// In the smallest main window the upload and preview sheets are whole (the form scrolls above the
// footer), at 1700 px they take their full size, and Escape closes each as its Close button does.
TEST_F(DiscoverGui, SheetsAreWholeAtTheSmallestWindowAndCloseOnEscape)
{
    server.on("/api/wallpapers", [body = page({item(1), item(2)})](const auto&) { return Response::json(body); });
    open(820, 560);
    ASSERT_TRUE(waitForContent());
    // True only for a visible widget whose whole rectangle, mapped into the Discover view, lies
    // inside it.
    const auto inside = [&](QWidget* w) {
        const QRect shown(w->mapTo(discover(), QPoint(0, 0)), w->size());
        return w->isVisible() && discover()->rect().contains(shown);
    };
    for (const int width : {820, 1700}) {
        const int before = discover()->width();
        // The view is not in a layout, so its geometry is set again after each resize.
        window.resize(width, width == 820 ? 560 : 1000);
        view->setGeometry(window.rect());
        // Only the wider pass waits for the tab to grow, since 820 px is the width it opened with.
        if (width > 820) {
            ASSERT_TRUE(waitUntil([&] { return discover()->width() > before; }, 10000)) << "the tab takes the wider window";
        }
        discover()->model()->setShowingUploadSheet(true);
        MarketplaceUploadSheet* upload = discover()->uploadSheet();
        ASSERT_NE(upload, nullptr);
        // Placed once its layout has run.
        EXPECT_TRUE(waitUntil([&] { return inside(upload) && inside(upload->submitButton()) && inside(upload->closeButton()); }, 10000))
            << width;
        EXPECT_TRUE(inside(upload)) << width;
        EXPECT_TRUE(inside(upload->submitButton())) << "the footer is in view at " << width;
        EXPECT_TRUE(inside(upload->closeButton())) << width;
        if (width == 1700) {
            // At 1700 px the sheet gets its fixed full height.
            EXPECT_EQ(upload->height(), MarketplaceUploadSheet::kHeight);
        }
        shot(QStringLiteral("discover-upload-%1.png").arg(width));
        // Escape goes to the focused title field inside the sheet, not to the sheet itself.
        QTest::keyClick(upload->titleField(), Qt::Key_Escape);
        EXPECT_EQ(discover()->uploadSheet(), nullptr) << "Escape closes the upload sheet";

        // The preview is opened through the model with the first card's item, not by a click.
        discover()->model()->showPreview(discover()->cards().first()->item());
        MarketplacePreviewSheet* preview = discover()->previewSheet();
        ASSERT_NE(preview, nullptr);
        EXPECT_TRUE(waitUntil([&] { return inside(preview) && inside(preview->closeButton()) && inside(preview->importButton()); }, 10000))
            << width;
        EXPECT_TRUE(inside(preview)) << width;
        EXPECT_TRUE(inside(preview->closeButton())) << width;
        EXPECT_TRUE(inside(preview->importButton())) << width;
        shot(QStringLiteral("discover-preview-%1.png").arg(width));
        // Here Escape goes to the window, and the preview sheet still closes.
        QTest::keyClick(&window, Qt::Key_Escape);
        EXPECT_EQ(discover()->previewSheet(), nullptr) << "Escape closes the preview sheet";
    }
}

// "+" and, from its sheet, Browse Marketplace open window-modal dialogs titled by their heading,
// centred on the window that opened them; Escape closes each.
TEST_F(DiscoverGui, AddAndMarketplaceSheetsAreDialogsOfTheirWindow)
{
    server.on("/api/wallpapers", [body = page({item(1)})](const auto&) { return Response::json(body); });
    open(1100, 800);
    ASSERT_TRUE(waitForContent());
    // Frame geometry includes the window frame. A dialog counts as centred when its centre is
    // within 40 px of the owner's centre on each axis.
    const auto centredOn = [](QWidget* sheet, QWidget* owner) {
        const QPoint offset = sheet->frameGeometry().center() - owner->frameGeometry().center();
        return std::abs(offset.x()) <= 40 && std::abs(offset.y()) <= 40;
    };
    discover()->addWallpaperButton()->click();
    // The dialog must be window-modal for it to become the active modal widget found here.
    auto* add = qobject_cast<AddWallpaperView*>(QApplication::activeModalWidget());
    ASSERT_NE(add, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(add));
    EXPECT_EQ(add->windowType(), Qt::Dialog);
    EXPECT_EQ(add->windowModality(), Qt::WindowModal);
    EXPECT_EQ(add->windowTitle(), "Add Wallpaper");
    EXPECT_TRUE(centredOn(add, &window)) << add->frameGeometry().center().x() << "," << add->frameGeometry().center().y();

    add->browseMarketplaceButton()->click();
    // The browser opens from the event loop after the click, so the test waits for it to become
    // the active modal widget.
    ASSERT_TRUE(waitUntil([] { return qobject_cast<MarketplaceBrowserView*>(QApplication::activeModalWidget()) != nullptr; }, 3000));
    auto* browser = qobject_cast<MarketplaceBrowserView*>(QApplication::activeModalWidget());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(browser));
    EXPECT_EQ(browser->windowType(), Qt::Dialog);
    EXPECT_EQ(browser->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(centredOn(browser, add));
    // Escape may either delete or only hide each dialog, and both are accepted: a null QPointer or
    // a hidden dialog.
    QPointer<MarketplaceBrowserView> browserAlive(browser);
    QTest::keyClick(browser, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return browserAlive.isNull() || !browserAlive->isVisible(); }, 3000));
    QPointer<AddWallpaperView> addAlive(add);
    QTest::keyClick(add, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return addAlive.isNull() || !addAlive->isVisible(); }, 3000));
}

// Typing in the search keeps the cards of items still shown, only cards near the view decode
// their GIF, and a GIF shown again comes from memory instead of a second decode.
TEST_F(DiscoverGui, SearchKeystrokesKeepCardsAndGIFsDecodeOnceNearTheView)
{
    // Forty GIF items, more than fit near the view at 1100 x 800.
    openWithGIFItems(40);
    ASSERT_TRUE(waitForContent());
    DiscoverViewModel* model = discover()->model();
    // The first card of the id, or null when no card shows that item.
    const auto cardFor = [&](qint64 id) -> MarketplaceCard* {
        for (MarketplaceCard* card : discover()->cards())
            if (card->item().id == id)
                return card;
        return nullptr;
    };
    // Settled means card 1 is in the band near the view and every card in that band has a decoded
    // animation.
    const auto settled = [&] {
        return waitUntil([&] {
            if (!cardFor(1) || !cardFor(1)->isNearView())
                return false;
            for (MarketplaceCard* card : discover()->cards())
                if (card->isNearView() && (!card->gifPreview() || !card->gifPreview()->hasAnimation()))
                    return false;
            return true;
        }, 15000);
    };
    // Every title starts with "Animated", so the grid holds all 40 cards.
    model->setSearchText(QStringLiteral("Animated"));
    ASSERT_TRUE(settled());
    ASSERT_EQ(discover()->cards().size(), 40);
    EXPECT_TRUE(cardFor(1)->isNearView());
    EXPECT_FALSE(cardFor(40)->isNearView());
    // Card 40 is far below the view, so its preview was never made and nothing was decoded.
    EXPECT_EQ(cardFor(40)->gifPreview(), nullptr) << "a card two screens below the view decodes nothing";
    shot("discover-gif-grid.png");

    const QPointer<MarketplaceCard> first = cardFor(1);
    const QPointer<MarketplaceCard> second = cardFor(2);
    const QPointer<QLabel> heading = discover()->findChild<QLabel*>(QStringLiteral("GridTitle"));
    ASSERT_TRUE(heading);
    const QPointer<QWidget> grid = first->parentWidget();
    // Two keystrokes in a row, as typed. "Animated 1" then matches ids 1 and 10 to 19, which is
    // the 11 cards checked below.
    for (const QString& text : {QStringLiteral("Animated "), QStringLiteral("Animated 1")})
        model->setSearchText(text);
    ASSERT_TRUE(settled());
    EXPECT_EQ(cardFor(1), first.data()) << "the card of an item still shown is kept";
    EXPECT_EQ(discover()->cards().size(), 11);
    EXPECT_EQ(discover()->findChild<QLabel*>(QStringLiteral("GridTitle")), heading.data()) << "a keystroke keeps the heading";
    EXPECT_EQ(heading->text(), QStringLiteral("Search Results for \"Animated 1\""));
    EXPECT_EQ(first->parentWidget(), grid.data()) << "and the grid";
    // The card of item 2 was hidden by the search but not deleted.
    ASSERT_TRUE(second) << "a card the search hides waits for the next search";
    EXPECT_FALSE(second->isVisible());
    EXPECT_FALSE(second->isNearView()) << "without its animation";
    // The count is global, so only its change across the next search matters.
    const int decodesBefore = GIFPreviewContainer::decodeCount();
    // Widening the search shows all 40 cards again; those near the view must take their frames
    // from memory, so the count stays the same.
    model->setSearchText(QStringLiteral("Animated"));
    ASSERT_TRUE(settled());
    EXPECT_EQ(cardFor(1), first.data());
    EXPECT_EQ(cardFor(2), second.data());
    EXPECT_TRUE(second->isVisible());
    EXPECT_EQ(GIFPreviewContainer::decodeCount(), decodesBefore) << "every GIF shown again came from memory";
    // Back to the rows and to the search: both keep their cards.
    model->setSearchText(QString());
    ASSERT_TRUE(waitUntil([&] { return !discover()->cards().isEmpty() && discover()->cards().first()->isVisible(); }, 5000));
    const QPointer<MarketplaceCard> featured = discover()->cards().first();
    // The grid heading is hidden in the rows view, yet it stays the same label, kept for the next
    // search.
    EXPECT_FALSE(heading->isVisible());
    model->setSearchText(QStringLiteral("Animated"));
    ASSERT_TRUE(settled());
    EXPECT_EQ(cardFor(1), first.data());
    EXPECT_FALSE(featured->isVisible());
    model->setSearchText(QString());
    // The row's first card comes back as the same object, not a new one.
    ASSERT_TRUE(waitUntil([&] { return featured && featured->isVisible(); }, 5000));
    EXPECT_EQ(discover()->cards().first(), featured.data());
}

// Cards scrolled out of the band around the view while their GIF is still on its way, then back:
// each plays again (none is left on its poster), and only cards near the view hold frames.
TEST_F(DiscoverGui, CardsScrolledAwayWhileTheirGIFLoadsPlayWhenScrolledBack)
{
    openWithGIFItems(40);
    ASSERT_TRUE(waitForContent());
    discover()->model()->setSearchText(QStringLiteral("Animated"));
    // The wait ends once the first card has started its GIF preview, before the animations are
    // shown.
    ASSERT_TRUE(waitUntil([&] { return discover()->cards().size() == 40 && discover()->cards().first()->gifPreview(); }, 5000));
    QScrollBar* bar = discover()->page()->verticalScrollBar();
    // Near the view exactly when decoded, checked both ways for every card: a far card holding
    // frames fails as well as a near card left on its poster.
    const auto nearCardsPlay = [&] {
        for (MarketplaceCard* card : discover()->cards())
            if (card->isNearView() != (card->gifPreview() && card->gifPreview()->hasAnimation()))
                return false;
        return true;
    };
    // Away before the animations show, and back after they would have.
    bar->setValue(bar->maximum());
    // Scrolled to the end at once, and the wait goes on until card 1 has left the band.
    EXPECT_TRUE(waitUntil([&] { return !discover()->cards().first()->isNearView(); }, 10000));
    bar->setValue(0);
    ASSERT_TRUE(waitUntil(nearCardsPlay, 15000)) << "every card near the view plays, no other holds frames";
    MarketplaceCard* first = discover()->cards().first();
    // The first card must be animating and no longer showing its poster, so it was not left on its
    // poster after coming back.
    ASSERT_TRUE(waitUntil([&] { return first->gifPreview()->isAnimating() && !first->gifPreview()->showsPoster(); }, 5000));
    const QRect area(first->picture()->mapTo(&window, QPoint(0, 0)), first->picture()->size());
    const QImage before = shot("discover-grid-scrolled-back.png").copy(area);
    EXPECT_TRUE(waitUntil([&] { return window.grab(area).toImage() != before; }, 10000)) << "the first card's animation moves";
    // The last card stays out of the band at the top of the page.
    EXPECT_FALSE(discover()->cards().last()->isNearView());
}

// A row makes the cards near the view only, yet scrolls over the whole list: scrolled to its end
// it shows the last items' cards with their state as it is then (an item imported and one selected
// while their cards did not exist yet), and Tab walks the cards in order, onto ones not made yet.
TEST_F(DiscoverGui, ARowMakesItsCardsAsItScrollsWithTheirStateAndTabOrder)
{
    openWithGIFItems(40);
    ASSERT_TRUE(waitForContent());
    auto* featured = discover()->findChild<HorizontalScrollWithArrows*>(QStringLiteral("Featured"));
    ASSERT_NE(featured, nullptr);
    // The row counts all 40 items, even though it has made only some of their cards.
    ASSERT_EQ(featured->count(), 40);
    QTest::qWait(300);
    const int rowCards = int(discover()->model()->marketplaceItems().size() + discover()->model()->staticWallpapers().size());
    // 40 marketplace items and 40 stills make 80 row entries, of which at most 20 have cards.
    ASSERT_EQ(rowCards, 80);
    EXPECT_LE(discover()->cards().size(), 20) << "of " << rowCards << " items in the rows";
    EXPECT_EQ(featured->cardAt(39), nullptr);
    QScrollBar* bar = featured->scrollArea()->horizontalScrollBar();
    // The content is 40 cards of kWidth, 39 gaps of 16 between them and 40 px at each end. The
    // scroll maximum is that length minus the viewport width, so the row scrolls over items whose
    // cards do not exist yet.
    EXPECT_EQ(bar->maximum(), 40 + 40 * MarketplaceCard::kWidth + 39 * 16 + 40 - featured->scrollArea()->viewport()->width())
        << "the row is as long as its whole list";

    DiscoverViewModel* model = discover()->model();
    const MarketplaceModels::Wallpaper last = model->marketplaceItems().last();
    ASSERT_EQ(last.id, 40);
    std::optional<bool> imported;
    // Item 40 is imported before its card exists; the callback stores whether it succeeded.
    model->importWallpaper(last, [&](bool success) { imported = success; });
    ASSERT_TRUE(waitUntil([&] { return imported.has_value(); }, 30000));
    ASSERT_TRUE(*imported);
    // Selection is toggled by item id: id 39 is at index 38, which is why card 38 is selected and
    // card 37 is not.
    model->toggleSelection(39);

    // The row is brought into the page's view first, then scrolled along its own bar.
    discover()->page()->ensureWidgetVisible(featured, 0, 0);
    bar->setValue(bar->maximum());
    const auto cardAt = [&](int index) { return qobject_cast<MarketplaceCard*>(featured->cardAt(index)); };
    ASSERT_TRUE(waitUntil([&] {
        return cardAt(39) && cardAt(39)->isVisible() && cardAt(39)->isNearView() && cardAt(39)->gifPreview()
            && cardAt(39)->gifPreview()->hasAnimation();
    }, 15000));
    // Index 39 is the last card, which belongs to item 40.
    MarketplaceCard* end = cardAt(39);
    const QRect rowArea(featured->mapTo(&window, QPoint(0, 0)), featured->size());
    const auto endArea = [&] { return QRect(end->mapTo(&window, QPoint(0, 0)), end->size()); };
    EXPECT_TRUE(waitUntil([&] { return rowArea.contains(endArea()); }, 10000)) << "the row settles with the last card in view";
    EXPECT_EQ(end->item().id, 40);
    // The card made after the import shows the finished state, not Import.
    EXPECT_EQ(end->importButton()->text(), QStringLiteral("Imported"));
    EXPECT_FALSE(end->importButton()->isEnabled());
    EXPECT_TRUE(cardAt(38)->isSelected());
    EXPECT_FALSE(cardAt(37)->isSelected());
    // Scrolling to the end made cards near the end only; index 20, in the middle, still has none.
    EXPECT_EQ(featured->cardAt(20), nullptr) << "cards far from both ends are still not made";
    const QImage shown = shot("discover-row-end.png");
    const QRect button(end->importButton()->mapTo(&window, QPoint(0, 0)), end->importButton()->size());
    // A pixel counts as green when its green is over 120 and beats red by more than 50 and blue by
    // more than 30. More than 30 such pixels in the button mark green text.
    int green = 0;
    for (int y = button.top(); y <= button.bottom(); ++y)
        for (int x = button.left(); x <= button.right(); ++x) {
            const QColor c = shown.pixelColor(x, y);
            green += c.green() > 120 && c.green() > c.red() + 50 && c.green() > c.blue() + 30;
        }
    EXPECT_GT(green, 30) << "\"Imported\" is drawn in green";

    // Tab from the last card made at first goes to the next item's card, made then and scrolled
    // into view, and Shift+Tab back.
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    int lastMade = 0;
    // lastMade is the highest index reached going up from 0 while every card exists, which is the
    // end of the cards made at first.
    while (featured->cardAt(lastMade + 1))
        ++lastMade;
    ASSERT_LT(lastMade, 20);
    // TabFocusReason gives the button focus the way Tab would.
    cardAt(lastMade)->importButton()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    // The next card is made while the Tab is handled, so it exists right after the key press.
    ASSERT_NE(cardAt(lastMade + 1), nullptr);
    EXPECT_EQ(QApplication::focusWidget(), cardAt(lastMade + 1)->importButton());
    EXPECT_TRUE(waitUntil([&] {
        return featured->rect().contains(QRect(cardAt(lastMade + 1)->mapTo(featured, QPoint(0, 0)), cardAt(lastMade + 1)->size()));
    }, 10000)) << "the row scrolled to the focused card";
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), cardAt(lastMade)->importButton());
    // Cards 37 and 38 were made by the scroll to the end, so this checks Tab order between cards
    // made late.
    cardAt(37)->importButton()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), cardAt(38)->importButton()) << "between cards made late, too";
}

// Frames are kept in a quarter of the memory when the GIF's own colours (at most 256) describe
// them, in half when nothing shows through them, and keep what does.
TEST(GIFFrames, OpaqueFramesTakeOneByteWithTheirPaletteSixteenBitsWithoutAndTransparentOnesKeepTheirAlpha)
{
    // A 4 x 2 frame with two colours: one green pixel and seven orange ones.
    QImage opaque(4, 2, QImage::Format_ARGB32);
    opaque.fill(QColor(200, 40, 16));
    opaque.setPixelColor(0, 0, QColor(10, 220, 30));
    QImage holed = opaque;
    // One fully transparent pixel.
    holed.setPixelColor(1, 1, QColor(0, 0, 0, 0));
    QImage faint = opaque;
    // One pixel that is half see-through.
    faint.setPixelColor(3, 0, QColor(255, 255, 255, 128));
    // The opaque frame yields a palette of its two colours.
    const QList<QRgb> palette = GIFPreviewContainer::paletteOf(opaque);
    ASSERT_EQ(palette.size(), 2);
    // Scaling blends neighbours: a colour the palette lacks takes the nearest of the palette's.
    QImage blended = opaque;
    // (180, 60, 20) is far closer to (200, 40, 16) than to (10, 220, 30), so the kept frame must
    // show the orange, as the opaque frame does.
    blended.setPixelColor(2, 1, QColor(180, 60, 20));
    const struct {
        const char* name;
        QImage frame;
        QList<QRgb> palette;
        QImage::Format format;
        QImage looks; // what the kept frame shows
    } cases[] = {{"opaque with its palette", opaque, palette, QImage::Format_Indexed8, opaque},
                 {"a blended pixel, with the palette", blended, palette, QImage::Format_Indexed8, opaque},
                 {"opaque without a palette", opaque, {}, QImage::Format_RGB16, opaque},
                 {"a transparent pixel", holed, palette, QImage::Format_ARGB32_Premultiplied, holed},
                 {"a half-transparent pixel", faint, {}, QImage::Format_ARGB32_Premultiplied, faint}};
    for (const auto& c : cases) {
        // Each case names the storage format expected and what the kept pixels must look like.
        const QImage kept = GIFPreviewContainer::keptFrame(c.frame, c.palette);
        EXPECT_EQ(kept.format(), c.format) << c.name;
        // A kept frame never takes more bytes than the frame it came from.
        EXPECT_LE(kept.sizeInBytes(), c.frame.sizeInBytes()) << c.name;
        for (int y = 0; y < kept.height(); ++y)
            for (int x = 0; x < kept.width(); ++x) {
                const QColor want = c.looks.pixelColor(x, y), got = kept.pixelColor(x, y);
                // Alpha within one step for every pixel; colours are compared only where the frame
                // is fully opaque.
                EXPECT_NEAR(got.alpha(), want.alpha(), 1) << c.name << " at " << x << "," << y;
                if (want.alpha() == 255) {
                    // 16 bits keep 5 and 6 bits a channel: within one step.
                    EXPECT_NEAR(got.red(), want.red(), 8) << c.name << " at " << x << "," << y;
                    // Sixteen bits keep 5 bits of red and blue (steps of 256 / 32 = 8) and 6 bits
                    // of green (steps of 4), which sets these tolerances.
                    EXPECT_NEAR(got.green(), want.green(), 4) << c.name << " at " << x << "," << y;
                    EXPECT_NEAR(got.blue(), want.blue(), 8) << c.name << " at " << x << "," << y;
                }
            }
    }
    // The 4 x 2 frame at 4 bytes a pixel takes 32 bytes.
    const qint64 full = QImage(opaque).convertToFormat(QImage::Format_ARGB32_Premultiplied).sizeInBytes();
    // Without a palette the frame is kept at 2 bytes a pixel: 16 bytes, half of 32.
    EXPECT_EQ(GIFPreviewContainer::keptFrame(opaque).sizeInBytes() * 2, full);
    // With the palette each pixel is a one-byte index: 8 bytes, a quarter of 32.
    EXPECT_EQ(GIFPreviewContainer::keptFrame(opaque, palette).sizeInBytes() * 4, full);

    // A palette is at most 256 colours, all opaque.
    QImage many(257, 1, QImage::Format_ARGB32);
    // Red runs through x % 256 and green through x / 256, so x = 0 gives (0, 0, 7) and x = 256
    // gives (0, 1, 7): 257 different colours.
    for (int x = 0; x < 257; ++x)
        many.setPixel(x, 0, qRgb(x % 256, x / 256, 7));
    // 257 colours are one too many, so there is no palette at all.
    EXPECT_TRUE(GIFPreviewContainer::paletteOf(many).isEmpty());
    EXPECT_EQ(GIFPreviewContainer::paletteOf(many.copy(0, 0, 256, 1)).size(), 256);
    // A transparent pixel rules out a palette, since a palette holds only opaque colours.
    EXPECT_TRUE(GIFPreviewContainer::paletteOf(holed).isEmpty());
}

TEST_F(DiscoverGui, ScrollingToTheGridsEndAsksForTheNextPageOnce)
{
    // Two pages whose items add up to the 60 checked below; the second page is short.
    servePages({{1, 50}, {2, 10}});
    open(1100, 800);
    ASSERT_TRUE(waitForContent());
    view->model()->setSearchText(QStringLiteral("item")); // every title matches
    // While the grid's layout settles on a busy X server its end can already be in view, so
    // page 2 may be asked before the scroll; what counts is that it is asked once and no more.
    QScrollBar* bar = discover()->page()->verticalScrollBar();
    ASSERT_TRUE(waitUntil([&] {
        bar->setValue(bar->maximum());
        return discover()->model()->marketplaceItems().size() == 60;
    }, 15000));
    DiscoverViewModel* model = discover()->model();
    // The short second page ends the paging, so no more can be loaded and all 60 cards are shown.
    ASSERT_TRUE(waitUntil([&] { return !model->isLoadingMore() && !model->canLoadMore() && discover()->cards().size() == 60; }, 15000));
    bar->setValue(bar->maximum()); // the end again: page 2 was short, nothing more is asked
    QTest::qWait(300);
    // The pages asked, in order: the first page once and the second page once.
    EXPECT_EQ(pagesAsked(), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(discover()->cards().size(), 60);
}
TEST_F(DiscoverGui, AFailedNextPageShowsWhyUnderTheGridAndTryAgainAsksForItOnce)
{
    std::atomic<int> secondPage{0};
    // The first request for page 2 gets a 404 (the counter is read before it is raised); every
    // later one gets a page of 10.
    server.on("/api/wallpapers", [&](const HttpTestServer::Request& r) {
        if (r.queryValue("page") == "2")
            return secondPage++ == 0 ? Response::json("{\"detail\":\"no\"}", 404) : Response::json(pageOf(10, 51));
        return Response::json(pageOf(50));
    });
    open(1100, 800);
    ASSERT_TRUE(waitForContent());
    // The scroll and search that reach the failure are in scrolledToPageFailure.
    ASSERT_TRUE(scrolledToPageFailure());
    QScrollBar* bar = discover()->page()->verticalScrollBar();
    EXPECT_EQ(discover()->pageFailureText()->text(), QStringLiteral("HTTP 404 from server."));
    // The failure's rectangle in window coordinates, read again on each call because scrolling
    // moves it.
    const auto failure = [&] { return QRect(discover()->pageFailure()->mapTo(&window, QPoint(0, 0)), discover()->pageFailure()->size()); };
    EXPECT_TRUE(waitUntil([&] {
        bar->setValue(bar->maximum());
        return window.rect().intersects(failure());
    }, 10000)) << "the failure shows under the grid's end";
    shot("discover-page-failure.png");
    // The failed page is not asked again by itself while its failure shows.
    EXPECT_EQ(secondPage.load(), 1) << "nothing more is asked while the failure shows";
    discover()->pageRetryButton()->click();
    // Try Again loads page 2 and brings the total to 60 items.
    ASSERT_TRUE(waitUntil([&] { return discover()->model()->marketplaceItems().size() == 60; }, 15000));
    EXPECT_FALSE(discover()->pageFailure()->isVisible());
    // Page 2 appears twice: the failed request and the retry.
    EXPECT_EQ(pagesAsked(), (std::vector<std::string>{"1", "2", "2"}));
}

// Every Try Again under the grid is seen, also once the client refuses calls: the failure goes
// for a drawn moment and comes back, saying while the refusal lasts when to try again (it used to
// go and come back in one turn, never drawn, with the same words), and the grid stays where it
// is. A press after that time asks for the page again. The client's clock stands still but where
// the test moves it.
TEST_F(DiscoverGui, EveryPageTryAgainIsSeenAndOnceTheRefusalEndsAsksAgain)
{
    double clock = 1e9;
    // The service reads time only through this lambda, so time passes only when a press moves
    // clock.
    MarketplaceService::shared().setClock([&clock] { return clock; });
    // The first page always loads; page 2 always fails.
    server.on("/api/wallpapers", [](const HttpTestServer::Request& r) {
        return r.queryValue("page") == "2" ? Response::json("{}", 404) : Response::json(pageOf(50));
    });
    open(1100, 800);
    ASSERT_TRUE(waitForContent());
    ASSERT_TRUE(scrolledToPageFailure());
    QScrollBar* bar = discover()->page()->verticalScrollBar();
    const QString failed = QStringLiteral("HTTP 404 from server.");
    EXPECT_EQ(discover()->pageFailureText()->text(), failed);
    // What the page draws while the failure is away.
    struct GoneWhileDrawn : QObject {
        QWidget* failure = nullptr;
        QWidget* page = nullptr;
        bool gone = false;
        int draws = 0;
        // Show and Hide of the failure widget switch gone on and off. While it is gone, paints of
        // any widget inside the page are counted. The filter returns false, so every event still
        // reaches its widget.
        bool eventFilter(QObject* object, QEvent* event) override
        {
            if (object == failure && (event->type() == QEvent::Hide || event->type() == QEvent::Show))
                gone = event->type() == QEvent::Hide;
            else if (gone && event->type() == QEvent::Paint && object->isWidgetType() && page->isAncestorOf(static_cast<QWidget*>(object)))
                ++draws;
            return false;
        }
    } watch;
    watch.failure = discover()->pageFailure();
    watch.page = discover()->page();
    // Installed on the application, the filter sees paint events of every widget, including those
    // inside the page.
    qApp->installEventFilter(&watch);
    std::vector<RefusedPress> presses = refusedPresses(failed);
    for (const auto& press : presses) {
        SCOPED_TRACE(press.name);
        clock += press.clockMoves;
        // The number of page requests before the press, so a press that asks shows as exactly one
        // more.
        const auto asked = pagesAsked().size();
        // The retry button must be wholly inside the window before it is clicked; each poll
        // scrolls to the end again in case the end moved.
        ASSERT_TRUE(waitUntil([&] {
            bar->setValue(bar->maximum());
            return window.rect().contains(QRect(discover()->pageRetryButton()->mapTo(&window, QPoint()), discover()->pageRetryButton()->size()));
        }, 10000));
        watch.draws = 0;
        // The lowest scroll position seen from the press until the failure returns is kept, to
        // catch a brief jump upward.
        int lowest = bar->value();
        const auto scrolled = QObject::connect(bar, &QScrollBar::valueChanged, [&](int value) { lowest = std::min(lowest, value); });
        QTest::mouseClick(discover()->pageRetryButton(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return discover()->pageFailure()->isVisible(); }, 15000)) << "the failure comes back";
        EXPECT_GE(watch.draws, 1) << "the page was drawn while the failure was away";
        EXPECT_EQ(discover()->pageFailureText()->text().toStdString(), press.text.toStdString());
        // Refused presses leave the count unchanged; one after the refusal ends asks for the page
        // once.
        EXPECT_EQ(pagesAsked().size(), asked + (press.asks ? 1 : 0));
        const QWidget* viewport = discover()->page()->viewport();
        EXPECT_TRUE(waitUntil([&] {
            return QRect(QPoint(), viewport->size()).contains(QRect(discover()->pageFailure()->mapTo(viewport, QPoint()), discover()->pageFailure()->size()));
        }, 10000)) << "the failure comes back in view";
        // Disconnected before the next press, whose own lambda captures a new lowest.
        QObject::disconnect(scrolled);
        // The page never scrolled up by as much as half a viewport.
        EXPECT_GT(lowest, bar->maximum() - viewport->height() / 2) << "the page stayed at its end";
    }
    shot("discover-page-refusal-ended.png");
}

TEST_F(DiscoverGui, APreviewVideoThatIsNoVideoLeavesThePosterAndSaysSo)
{
    // Markup labelled as a video, so the player gets bytes it cannot decode.
    server.on("/api/media/preview.mp4", [](const auto&) {
        Response response = Response::text("<html>not a video</html>");
        response.contentType = "video/mp4";
        return response;
    });
    QJsonObject entry = item(9, "Moving", {"a"}, "/f/9.mov");
    entry["video_preview_url"] = "/media/preview.mp4";
    // The poster path falls to the fallback route, which serves the blue picture.
    entry["poster_url"] = "/media/poster9.png";
    server.on("/api/wallpapers", [body = page({entry})](const auto&) { return Response::json(body); });
    open(1100, 800);
    ASSERT_TRUE(waitForContent());
    MarketplaceCard* card = discover()->cards().first();
    QTest::mouseClick(card, Qt::LeftButton, {}, card->picture()->geometry().center());
    MarketplacePreviewSheet* sheet = discover()->previewSheet();
    ASSERT_NE(sheet, nullptr);
    // The sheet reports the failed video before the pixels are read.
    ASSERT_TRUE(waitUntil([&] { return sheet->videoFailed(); }, 15000));
    const QRect media(sheet->mediaArea()->mapTo(&window, QPoint(0, 0)), sheet->mediaArea()->size());
    // The blue poster fills the middle; the line under it is drawn in light text.
    QColor middle;
    int light = 0;
    // The poll's result is not checked directly; the EXPECTs below report the values from the last
    // poll. The middle region runs from a quarter to three quarters of the width and from a
    // quarter to half of the height. The band is the bottom 44 px, where lightness above 150 marks
    // the text.
    waitUntil([&] {
        const QImage area = window.grab(media).toImage();
        middle = average(area.copy(area.rect().adjusted(area.width() / 4, area.height() / 4, -area.width() / 4, -area.height() / 2)));
        const QImage band = area.copy(0, area.height() - 44, area.width(), 44);
        light = 0;
        for (int y = 0; y < band.height(); ++y)
            for (int x = 0; x < band.width(); ++x)
                light += band.pixelColor(x, y).lightness() > 150;
        return middle.blue() > 120 && light > 50;
    }, 10000);
    shot("discover-preview-no-video.png");
    EXPECT_GT(middle.blue(), 120) << middle.name().toStdString();
    EXPECT_GT(light, 50) << "the failure's line is drawn";
}

// Every view of a marketplace item (card, hero, preview sheet) shows the same import states with
// its own idle text: a press starts one import and disables the button, a notice about another
// item changes nothing, a failure gives the button back, a success ends at "Imported" for good.
class DiscoverImportButtons : public DiscoverTest {};

TEST_F(DiscoverImportButtons, PressNoticeFailureAndSuccessInEveryView)
{
    // Item 7 from the fixture's JSON. value() takes the decoded item and expects decoding to
    // succeed.
    const MarketplaceModels::Wallpaper item = MarketplaceModels::Wallpaper::decode(DiscoverTest::item(7)).value();
    int imports = 0;
    // The card, the hero and the sheet all call the same counter when they start an import.
    const auto count = [&] { ++imports; };
    MarketplaceCard card(item);
    card.onImport = count;
    MarketplaceHeroSection hero(item, count, [] {});
    MarketplacePreviewSheet sheet(item, count, [] {});
    const struct {
        const char* name;
        HomeButton* button;
        QString idle;
        std::function<bool()> imported;
    } views[] = {
        {"card", card.importButton(), "Import", [&] { return card.isImported(); }},
        {"hero", hero.importButton(), "Import Wallpaper", [&] { return hero.isImported(); }},
        {"sheet", sheet.importButton(), "Import Wallpaper", [&] { return sheet.isImported(); }},
    };
    // After the post, pending events are processed, so any handling it queues has run before the
    // buttons are checked.
    const auto notice = [](qint64 id, bool success) {
        NotificationCenter::defaultCenter().post(NotificationNames::marketImportDone, MarketImportDone::userInfo(id, success));
        QCoreApplication::processEvents();
    };
    const auto expectButtons = [&](const char* step, const QString& text, bool enabled) {
        for (const auto& v : views) {
            EXPECT_EQ(v.button->text(), text.isEmpty() ? v.idle : text) << v.name << ", " << step;
            EXPECT_EQ(v.button->isEnabled(), enabled) << v.name << ", " << step;
        }
    };
    expectButtons("at first", {}, true);
    for (const auto& v : views) {
        // The second click hits a disabled button, so each view starts exactly one import.
        v.button->click();
        v.button->click(); // disabled now: no second import
    }
    // One import per view: 3, not 6.
    EXPECT_EQ(imports, 3);
    expectButtons("pressed", "Importing...", false);
    // Item 8 is another item, so its success must leave item 7's buttons as they are.
    notice(8, true);
    expectButtons("another item done", "Importing...", false);
    // The failure of item 7 gives each view its idle text back, with the button enabled.
    notice(7, false);
    expectButtons("failed", {}, true);
    // Each view can start a second import after a failure, which brings the count to 6.
    for (const auto& v : views)
        v.button->click();
    EXPECT_EQ(imports, 6);
    // After the success every view shows Imported, disabled, and reports the item as imported.
    notice(7, true);
    expectButtons("imported", "Imported", false);
    for (const auto& v : views)
        EXPECT_TRUE(v.imported()) << v.name;
}

// A still's thumbnail comes under Wallhaven's address rule, whatever the marketplace's: with
// Wallhaven elsewhere, a thumbnail on this machine is never asked for, even with the marketplace
// here; with Wallhaven here, the same thumbnail shows.
TEST_F(DiscoverGui, AStillsThumbnailComesFromThisMachineOnlyForAWallhavenHere)
{
    // Serves the blue poster as the thumbnail and counts requests for it.
    HttpTestServer here; // another port of this machine
    here.on("/thumb.png", [png = poster](const auto&) {
        Response r = Response::text(png.toStdString());
        r.contentType = "image/png";
        return r;
    });
    StaticWallpaperCard::Item item;
    // Both addresses name localhost with this server's port, so they point to this machine.
    item.imageUrl = QStringLiteral("http://localhost:%1/full.png").arg(here.port());
    item.previewLargeUrl = QStringLiteral("http://localhost:%1/thumb.png").arg(here.port());
    // This card's check follows the Wallhaven base, so a marketplace base on this machine does not
    // let the thumbnail through.
    ScopedEnv marketHere("MARKET_API_BASE", (here.baseUrl() + "/api").toUtf8()); // the marketplace's rule would allow it
    // Held in an optional so it can be reset before the second card, putting the variable back
    // while the test goes on.
    std::optional<ScopedEnv> elsewhere(std::in_place, "WALLHAVEN_API_BASE", "https://wallhaven.example/api/v1");
    // Built while the Wallhaven base points elsewhere, so its thumbnail address is refused.
    StaticWallpaperCard refused(item, {});
    elsewhere.reset();
    // Now Wallhaven is on this machine, so the same thumbnail address is allowed for the next
    // card.
    ScopedEnv wallhavenHere("WALLHAVEN_API_BASE", (here.baseUrl() + "/wh").toUtf8());
    StaticWallpaperCard shown(item, {});
    // The refused card's look-up began first and ends without a request.
    ASSERT_TRUE(waitUntil([&] { return shown.hasThumbnail(); }, 15000));
    // The refused card still has no thumbnail once the allowed card has one.
    EXPECT_FALSE(refused.hasThumbnail());
    // A single request, from the allowed card: the refused card never reached the server.
    EXPECT_EQ(here.requestCount("/thumb.png"), 1);
}
}
