/*
 * GUI tests drive the marketplace browser and its parts against a loopback HTTP server, then check
 * both what the widgets report and what screen grabs show was actually drawn. The fixture
 * constructor generates a poster image and a video for each test and registers routes for the
 * poster and for a beacon. Each test adds its own routes for the listing or the media, builds a
 * model and a view or a single preview widget, shows it, and polls with waitUntil until the
 * asynchronous loads settle. Tests that hand the shared wallpaper manager a model context set it
 * back to null on their last line.
 */
#include "Models/WallpaperData.h"
#include "Platform/Store/ModelContainer.h"
#include "Services/MarketplaceTestSupport.h"
#include "Services/WallpaperManager.h"
#include "UI/Components/Theme.h"
#include "UI/Marketplace/AnimatedGIFContainer.h"
#include "UI/Marketplace/HoverBridge.h"
#include "UI/Marketplace/HoverPreviewContainer.h"
#include "UI/Marketplace/MarketImportButton.h"
#include "UI/Marketplace/MarketplaceBrowserModel.h"
#include "UI/Marketplace/MarketplaceBrowserView.h"
#include "UI/Marketplace/MarketplaceCompositePreview.h"
#include "UI/Marketplace/MarketplaceGridCard.h"
#include "UI/Marketplace/MarketplaceToolbar.h"
#include "UI/Marketplace/ReportWallpaperSheet.h"
#include "Platform/NotificationCenter.h"
#include "Platform/Web/GuardedWebView.h"
#include "support/RefusedPresses.h"
#include "support/HostilePage.h"
#include "support/MediaFixtures.h"
#include "support/PaintWatch.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <QCursor>
#include <QComboBox>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QToolButton>
#include <QTest>
#include <QVBoxLayout>
#include <QWebEngineView>

namespace {
using Response = HttpTestServer::Response;

// Grabs the screen area under the widget instead of rendering the widget, so the result is what is
// shown on screen, web views and anything overlapping included. Converting to RGB32 gives every
// grab the same pixel format for the colour checks below.
QImage screenshot(QWidget* widget)
{
    const QPoint origin = widget->mapToGlobal(QPoint(0, 0));
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, origin.x(), origin.y(), widget->width(), widget->height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// Compares red, green and blue separately and ignores alpha; each channel may differ by at most
// tolerance, inclusive. With the default 16, (20,120,40) matches (36,104,40) but not (37,120,40).
bool near(const QColor& a, const QColor& b, int tolerance = 16)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

// Pixels that stand out from the picture's most common colour (its background): drawn text.
int inkPixels(const QImage& image)
{
    // First pass: a histogram of exact pixel values, whose most frequent value is taken as the
    // background.
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y)];
    QRgb background = 0;
    int most = -1;
    // Only a strictly larger count replaces the choice, so on a tie the winner is whichever value
    // the hash yields first, and QHash order is unspecified. An empty image leaves background 0
    // and returns 0 ink.
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most)
            most = it.value(), background = it.key();
    int ink = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ink += near(QColor(image.pixel(x, y)), QColor(background), 48) ? 0 : 1;
    return ink;
}

std::string fileBytes(const QString& path)
{
    // A file that cannot be opened yields an empty string, and that empty string would then be
    // served as an empty body.
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

// A marketplace on a loopback server, with media made at test time.
class MarketplaceBrowserGui : public MarketplaceTest {
protected:
    // Applies the dark appearance before any widget of the test is built. It then writes a 320 x
    // 180 solid green PNG and a 320 x 180 video into the test's home directory, and keeps the
    // PNG's bytes for the poster routes.
    MarketplaceBrowserGui()
    {
        AppTheme::applyDarkAppearance(*qApp);
        MediaFixtures::makeSolidImage(home.path() + "/poster.png", QColor(20, 120, 40), 320, 180);
        MediaFixtures::makeTestVideo(home.path() + "/clip.mp4", 320, 180, 10, 1.0);
        poster = fileBytes(home.path() + "/poster.png");
        // Both paths get the same handler. Each handler reads the member poster when a request
        // arrives, so every request gets the bytes loaded just above.
        for (const char* path : {"/media/poster.png", "/api/media/poster.png"})
            server.on(path, [this](const auto&) {
                Response r;
                r.contentType = "image/png";
                r.body = poster;
                return r;
            });
        // Any request that reaches /beacon is recorded by the server; the overlay tests expect its
        // request count to stay at zero.
        server.on("/beacon", [](const auto&) { return Response::text("seen"); });
    }
    // Counts recorded requests for exactly this path whose User-Agent header contains agentPart as
    // a substring. The hover test uses it to tell a request made by a QtWebEngine page from other
    // requests for the same address.
    int countWithAgent(const std::string& path, const std::string& agentPart) const
    {
        int n = 0;
        for (const auto& r : server.requests())
            if (r.path == path && r.header("user-agent").find(agentPart) != std::string::npos)
                ++n;
        return n;
    }
    // Assigning host destroys any previous window, together with the content it owns. The layout
    // makes content a child of the new top-level widget, edge to edge, so host owns it from here
    // on. A window that is never exposed records a failure but still returns.
    QWidget* window(QWidget* content, QSize size)
    {
        host = std::make_unique<QWidget>();
        host->resize(size);
        auto* layout = new QVBoxLayout(host.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(content);
        host->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(host.get()));
        return host.get();
    }

    // Shows `view` at 1100 x 800, waits for its first page of 24 cards and scrolls its grid to
    // the end until the failure of the next page shows there.
    static bool scrolledToPageFailure(MarketplaceBrowserView& view)
    {
        view.resize(1100, 800);
        view.show();
        // Returns false when the window is never exposed or the first page never reaches exactly
        // 24 cards, so the caller can ASSERT on one bool.
        if (!QTest::qWaitForWindowExposed(&view) || !waitUntil([&] { return view.cards().size() == 24; }))
            return false;
        QScrollBar* bar = view.gridScrollArea()->verticalScrollBar();
        // The bar is pushed to its end on every poll because its maximum grows as rows lay out and
        // the failure row appears; a single setValue could land above the final end.
        return waitUntil([&] {
            bar->setValue(bar->maximum());
            return view.pageFailure()->isVisible();
        });
    }

    // Bytes of the generated PNG, served by both poster routes.
    std::string poster;
    // Owns the window made by window(); resetting it destroys that window and its content.
    std::unique_ptr<QWidget> host;
};

TEST_F(MarketplaceBrowserGui, BrowserPagesAtTheEndOfTheGridAndShowsItsParts)
{
    // Page 1 holds 24 items and every later page none, so after one scroll to the end the model
    // has nothing more to load.
    server.on("/api/wallpapers", [](const HttpTestServer::Request& r) {
        const int page = std::stoi(r.queryValue("page"));
        QJsonArray items;
        for (int i = 0; i < (page == 1 ? 24 : 0); ++i) {
            QJsonObject o = item(i + 1, "/media/poster.png");
            // The leading empty tag checks that the chips skip empty tags.
            o["tags"] = QJsonArray{"", "sea", "sky", "storm", "wind"};
            // Only the first item carries an overlay; the rest get an empty string.
            o["html_overlay"] = i == 0 ? "<div style='color:white;font-size:200px'>Hi</div>" : "";
            items.append(o);
        }
        return Response::json(QJsonDocument(QJsonObject{{"items", items}, {"page", page}, {"limit", 24}}).toJson().toStdString());
    });
    // The model is built without a parent and then parented to the view, so it is deleted with the
    // stack-allocated view when the test ends.
    auto* model = new MarketplaceBrowserModel(*service, nullptr);
    MarketplaceBrowserView view(model);
    model->setParent(&view);
    view.resize(1100, 800);
    // Before show, no page has arrived yet, so the view is still in its loading state.
    EXPECT_EQ(view.content(), MarketplaceBrowserView::Content::loading);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    ASSERT_TRUE(waitUntil([&] { return view.content() == MarketplaceBrowserView::Content::browsing && view.cards().size() == 24; }));
    EXPECT_FALSE(view.importSelectedButton()->isEnabled());
    EXPECT_EQ(view.toolbar()->queryField()->placeholderText(), QStringLiteral("Search title or description"));
    EXPECT_EQ(view.toolbar()->tagField()->placeholderText(), QStringLiteral("Tags (comma separated)"));
    EXPECT_FALSE(view.selectedTagsRow()->isVisible());
    EXPECT_TRUE(view.suggestedTagsSection()->isVisible());

    // The chips are the first three tags that are not empty; the title ticks the card.
    MarketplaceGridCard* first = view.cards().first();
    EXPECT_EQ(MarketplaceGridCard::chipTags(first->item().tags), (QStringList{"sea", "sky", "storm"}));
    // A click on the title selects the card, and one selected card is enough to enable Import
    // Selected.
    QTest::mouseClick(first->titleLabel(), Qt::LeftButton);
    EXPECT_TRUE(view.importSelectedButton()->isEnabled());
    EXPECT_TRUE(first->isSelected());
    // The pause lets the images and the overlay draw before the grab, which is saved for a person
    // to look at and is not asserted.
    QTest::qWait(1500);
    const QImage shot = screenshot(&view);
    shot.save(QStringLiteral(CORVANA_BINARY_DIR "/marketplace-browser.png"));
    // A click on the same card's tag row clears the selection again, so the bulk import button
    // goes back to disabled.
    QTest::mouseClick(first->tagRow(), Qt::LeftButton);
    EXPECT_FALSE(view.importSelectedButton()->isEnabled());

    // Only cards near the view are live; the last card in view asks for page 2, once.
    EXPECT_EQ(server.requestCount("/api/wallpapers"), 1);
    // Scrolling to the end brings the last card into view, which makes the model ask for page 2.
    view.gridScrollArea()->verticalScrollBar()->setValue(view.gridScrollArea()->verticalScrollBar()->maximum());
    ASSERT_TRUE(waitUntil([&] { return server.requestCount("/api/wallpapers") == 2 && !model->isLoadingMore(); }));
    EXPECT_EQ(server.lastRequest("/api/wallpapers").queryValue("page"), "2");
    // Page 2 came back empty, so the model reports that there is nothing more to load.
    EXPECT_FALSE(model->canLoadMore());
    // Once the grid has scrolled, the first card has left the view and its hover container is no
    // longer live, while the last card's container is.
    EXPECT_FALSE(view.cards().first()->preview()->hoverContainer()->isLive());
    EXPECT_TRUE(view.cards().last()->preview()->hoverContainer()->isLive());
    // Scrolling back to the top and waiting makes no third request, because canLoadMore is already
    // false.
    view.gridScrollArea()->verticalScrollBar()->setValue(0);
    QTest::qWait(100);
    EXPECT_EQ(server.requestCount("/api/wallpapers"), 2);

    // A bulk import before any download reports: the summary counts the items with an empty bar.
    QSet<qint64> ids;
    for (int i = 1; i <= 3; ++i)
        ids.insert(i);
    // The progress comes for an origin id that no card started. At 0.5 it still counts as one
    // import in progress and shows the summary, and progress 1.0 for the same id hides the summary
    // again.
    NotificationCenter::defaultCenter().post("marketDownloadProgress", {{"originId", 9}, {"progress", 0.5}});
    EXPECT_TRUE(view.progressSummary()->isVisibleTo(&view));
    EXPECT_EQ(view.progressSummaryLabel()->text(), QString::fromUtf8("Importing 1 item(s)…"));
    NotificationCenter::defaultCenter().post("marketDownloadProgress", {{"originId", 9}, {"progress", 1.0}});
    EXPECT_FALSE(view.progressSummary()->isVisibleTo(&view));
}

TEST_F(MarketplaceBrowserGui, TheEnlargeButtonOnAHoveredPreviewOpensTheLargePreview)
{
    // The generated video is read once and captured by value, so both routes serve the same bytes.
    const std::string clip = fileBytes(home.path() + "/clip.mp4");
    for (const char* path : {"/media/clip.mp4", "/api/media/clip.mp4"})
        server.on(path, [clip](const auto&) {
            Response r;
            r.contentType = "video/mp4";
            r.body = clip;
            return r;
        });
    // Every listing request gets the same two items: the first has a video preview, the second
    // only its poster.
    server.on("/api/wallpapers", [](const HttpTestServer::Request&) {
        QJsonObject moving = item(1, "/media/poster.png");
        moving["video_preview_url"] = "/media/clip.mp4";
        const QJsonArray items{moving, item(2, "/media/poster.png")};
        return Response::json(QJsonDocument(QJsonObject{{"items", items}, {"page", 1}, {"limit", 24}}).toJson().toStdString());
    });
    // Parks the real pointer at the screen's bottom-right corner so that only the simulated moves
    // below hover the preview.
    QCursor::setPos(QGuiApplication::primaryScreen()->geometry().bottomRight());
    auto* model = new MarketplaceBrowserModel(*service, nullptr);
    MarketplaceBrowserView view(model);
    model->setParent(&view);
    view.resize(1000, 700);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    ASSERT_TRUE(waitUntil([&] { return view.content() == MarketplaceBrowserView::Content::browsing && view.cards().size() == 2; }));
    HoverBridge* preview = view.cards().first()->preview();
    QToolButton* enlarge = preview->enlargeButton();
    EXPECT_FALSE(enlarge->isVisible()) << "shown only while the pointer is over the preview";
    EXPECT_FALSE(enlarge->toolTip().isEmpty());

    QTest::mouseMove(preview, preview->rect().center());
    // Hover is only noticed once the preview reacts to the move, so the wait allows up to 30 s.
    ASSERT_TRUE(waitUntil([&] { return enlarge->isVisible(); }, 30000));
    // QRect::topRight is (right(), top()) with right() = x + width - 1. The button's last column
    // is therefore width - 7, leaving 6 free pixels to the preview's right edge, and its top row
    // is 6; for a 300-wide preview, columns 294 to 299 stay free.
    EXPECT_EQ(enlarge->geometry().topRight(), QPoint(preview->width() - 7, 6));
    QTest::qWait(1200);
    screenshot(view.cards().first()).save(QStringLiteral(CORVANA_BINARY_DIR "/marketplace-card-enlarge.png"));
    // The pointer moves onto the button before the click, as a person's pointer would.
    QTest::mouseMove(enlarge, enlarge->rect().center());
    QTest::mouseClick(enlarge, Qt::LeftButton);
    ASSERT_TRUE(view.previewSheet());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.previewSheet()));
    auto* large = view.previewSheet()->findChild<MarketplaceCompositePreview*>();
    ASSERT_TRUE(large);
    // The large preview shows at a fixed 960 x 540.
    EXPECT_EQ(large->size(), QSize(960, 540));
    ASSERT_TRUE(large->playerView()) << "the item's video preview plays large";
    // The test waits for the first video frame, up to 15 s, so that the saved grab shows the
    // playing video and not a blank player.
    ASSERT_TRUE(waitUntil([&] { return large->playerView()->player()->hasShownFirstFrame(); }, 15000));
    QTest::qWait(200);
    screenshot(view.previewSheet()).save(QStringLiteral(CORVANA_BINARY_DIR "/marketplace-large-preview.png"));
    // The first QPushButton found inside the sheet closes it. The wait accepts either a sheet that
    // is gone or one that is only hidden.
    view.previewSheet()->findChild<QPushButton*>()->click();
    ASSERT_TRUE(waitUntil([&] { return !view.previewSheet() || !view.previewSheet()->isVisible(); }, 30000));
    // Closing the sheet clears the item the model is previewing.
    EXPECT_FALSE(model->previewing());

    // The double click still opens it, for the second card too.
    HoverBridge* second = view.cards().last()->preview();
    // A double click at the centre of the second card's preview opens the sheet without any hover
    // step, and the model then previews that card's item.
    QTest::mouseDClick(second, Qt::LeftButton, {}, second->rect().center());
    ASSERT_TRUE(view.previewSheet() && view.previewSheet()->isVisible());
    EXPECT_EQ(model->previewing()->id, view.cards().last()->item().id);
    view.previewSheet()->close();
}

TEST_F(MarketplaceBrowserGui, FailedFirstLoadShowsTheRedMessageAlone)
{
    // Every listing request fails with 404, so the first page never arrives.
    server.on("/api/wallpapers", [](const auto&) { return Response::json("{}", 404); });
    auto* model = new MarketplaceBrowserModel(*service, nullptr);
    MarketplaceBrowserView view(model);
    model->setParent(&view);
    view.show();
    // A failed first page moves the view to its failed state instead of browsing, with the
    // server's status in the error text and Refresh still enabled.
    ASSERT_TRUE(waitUntil([&] { return view.content() == MarketplaceBrowserView::Content::failed; }));
    EXPECT_EQ(view.errorLabel()->text(), QStringLiteral("HTTP 404 from server."));
    EXPECT_TRUE(view.errorLabel()->isVisible());
    EXPECT_TRUE(view.refreshButton()->isEnabled());
    EXPECT_EQ(view.refreshButton()->toolTip(), QStringLiteral("Refresh marketplace (clears cache)"));
}

TEST_F(MarketplaceBrowserGui, AFailedNextPageShowsItsTextUnderTheGridWithTryAgain)
{
    // Counts requests for page 2; the post-increment makes only the first of them fail.
    std::atomic<int> secondPage{0};
    server.on("/api/wallpapers", [&](const HttpTestServer::Request& r) {
        const int page = std::stoi(r.queryValue("page"));
        if (page == 2 && secondPage++ == 0)
            return Response::json("{}", 404);
        QJsonArray items;
        // Page 1 has 24 items and later pages 3, with ids that continue: page 2 gives ids (2 - 1)
        // * 24 + 0 + 1 = 25 through 27.
        for (int i = 0; i < (page == 1 ? 24 : 3); ++i)
            items.append(item((page - 1) * 24 + i + 1, "/media/poster.png"));
        return Response::json(QJsonDocument(QJsonObject{{"items", items}, {"page", page}, {"limit", 24}}).toJson().toStdString());
    });
    auto* model = new MarketplaceBrowserModel(*service, nullptr);
    MarketplaceBrowserView view(model);
    model->setParent(&view);
    ASSERT_TRUE(scrolledToPageFailure(view));
    QScrollBar* bar = view.gridScrollArea()->verticalScrollBar();
    EXPECT_EQ(view.pageFailureLabel()->text(), QStringLiteral("HTTP 404 from server."));
    // What a person sees: the text and the button are drawn inside the grid's visible part, once
    // the grid has scrolled to its end.
    const QWidget* viewport = view.gridScrollArea()->viewport();
    // The grid viewport's rectangle in view coordinates; each part must lie wholly inside it to
    // count as seen.
    const QRect visible(viewport->mapTo(&view, QPoint(0, 0)), viewport->size());
    const QList<const QWidget*> parts{view.pageFailureLabel(), view.pageRetryButton()};
    QImage shot;
    // The poll's result is not asserted here. The per-part checks below report which part failed,
    // and they use the last grab taken.
    waitUntil([&] {
        bar->setValue(bar->maximum());
        shot = screenshot(&view);
        return std::all_of(parts.begin(), parts.end(), [&](const QWidget* part) {
            const QRect area(part->mapTo(&view, QPoint(0, 0)), part->size());
            // Clipping with & visible keeps copy within the viewport; 40 ink pixels is the least a
            // part must show to count as drawn.
            return visible.contains(area) && inkPixels(shot.copy(area & visible)) >= 40;
        });
    }, 10000);
    shot.save(QStringLiteral(CORVANA_BINARY_DIR "/marketplace-browser-page-failure.png"));
    for (const QWidget* part : parts) {
        const QRect area(part->mapTo(&view, QPoint(0, 0)), part->size());
        EXPECT_TRUE(visible.contains(area)) << part->objectName().toStdString() << " lies outside the visible grid";
        EXPECT_GE(inkPixels(shot.copy(area & visible)), 40) << part->objectName().toStdString() << " shows nothing";
    }
    // Exactly one request for page 2 has been made before the retry.
    EXPECT_EQ(secondPage.load(), 1);
    QTest::mouseClick(view.pageRetryButton(), Qt::LeftButton);
    // The retry's request is the second for page 2 and succeeds, adding ids 25 to 27 to the 24
    // cards already shown, so the grid holds 27.
    ASSERT_TRUE(waitUntil([&] { return view.cards().size() == 27; }));
    EXPECT_FALSE(view.pageFailure()->isVisible());
    EXPECT_EQ(secondPage.load(), 2);
}

// Every Try Again under the grid is seen, also once the client refuses calls after three failed
// ones (the row that shows a page loading used to come and go in one turn, never drawn, and the
// same text came back): the row is drawn, then the failure comes back, saying while the refusal
// lasts when to try again. A press after that time asks for the page again.
TEST_F(MarketplaceBrowserGui, EveryPageTryAgainIsSeenAndOnceTheRefusalEndsAsksAgain)
{
    // Every request for page 2 fails with 404 and is counted; page 1 always holds 24 items.
    std::atomic<int> secondPage{0};
    server.on("/api/wallpapers", [&](const HttpTestServer::Request& r) {
        if (r.queryValue("page") == "2") {
            ++secondPage;
            return Response::json("{}", 404);
        }
        QJsonArray items;
        for (int i = 1; i <= 24; ++i)
            items.append(item(i, "/media/poster.png"));
        return Response::json(QJsonDocument(QJsonObject{{"items", items}, {"page", 1}, {"limit", 24}}).toJson().toStdString());
    });
    auto* model = new MarketplaceBrowserModel(*service, nullptr);
    MarketplaceBrowserView view(model);
    model->setParent(&view);
    ASSERT_TRUE(scrolledToPageFailure(view));
    QScrollBar* bar = view.gridScrollArea()->verticalScrollBar();
    const QString failed = QStringLiteral("HTTP 404 from server.");
    EXPECT_EQ(view.pageFailureLabel()->text(), failed);
    // Each press carries a name, the clock moves to make before it, the failure text expected
    // afterwards, and whether it should reach the server.
    std::vector<RefusedPress> presses = refusedPresses(failed);
    // Counts how often the loading-more cell is drawn; the count is reset before each press and
    // must reach one after it.
    PaintWatch rowDrawn(view.loadingMoreCell());
    for (const auto& press : presses) {
        SCOPED_TRACE(press.name);
        // Moves the clock by this press's clockMoves before pressing.
        advance(press.clockMoves);
        // Page-2 requests made so far; press.asks decides whether exactly one more is expected
        // after this press.
        const int asked = secondPage.load();
        rowDrawn.reset();
        // Tracks the lowest scroll value reached while the press plays out, to show the grid never
        // jumped up.
        int lowest = bar->value();
        const auto scrolled = QObject::connect(bar, &QScrollBar::valueChanged, [&](int value) { lowest = std::min(lowest, value); });
        QTest::mouseClick(view.pageRetryButton(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return view.pageFailure()->isVisible(); })) << "the failure comes back";
        EXPECT_GE(rowDrawn.count(), 1) << "the row of a page loading was drawn after the press";
        EXPECT_EQ(view.pageFailureLabel()->text().toStdString(), press.text.toStdString());
        EXPECT_EQ(secondPage.load(), asked + (press.asks ? 1 : 0));
        const QWidget* viewport = view.gridScrollArea()->viewport();
        EXPECT_TRUE(waitUntil([&] {
            return QRect(QPoint(), viewport->size()).contains(QRect(view.pageFailure()->mapTo(viewport, QPoint()), view.pageFailure()->size()));
        }, 10000)) << "the failure comes back in view";
        // Disconnects before the next iteration, because the lambda captures lowest, a loop local,
        // by reference.
        QObject::disconnect(scrolled);
        // With a maximum of 2000 and a 600-pixel viewport, the lowest value seen must stay above
        // 1700.
        EXPECT_GT(lowest, bar->maximum() - viewport->height() / 2) << "the grid stayed at its end";
        // Only presses that move the clock by more than 10 and are expected not to reach the
        // server leave a grab.
        if (press.clockMoves > 10 && !press.asks)
            screenshot(&view).save(QStringLiteral(CORVANA_BINARY_DIR "/marketplace-browser-page-refused.png"));
    }
}

TEST_F(MarketplaceBrowserGui, ImportButtonWaitsForItsOwnCompletion)
{
    MarketplaceModels::Wallpaper item;
    item.id = 7;
    int imports = 0;
    // The button is for item 7, not yet imported, and its callback counts the imports it starts.
    MarketImportButton button(item, false, [&] { ++imports; });
    button.show();
    EXPECT_EQ(button.buttonText(), QStringLiteral("Import"));
    // The press shows Importing… and disables the button until a completion for this item arrives.
    QTest::mouseClick(button.button(), Qt::LeftButton);
    EXPECT_EQ(button.buttonText(), QString::fromUtf8("Importing…"));
    EXPECT_FALSE(button.button()->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return imports == 1; }));
    auto& center = NotificationCenter::defaultCenter();
    // Neither a completion for id 8 nor one whose id is the string "7" matches the button's item,
    // so neither shows the mark.
    center.post("marketImportDone", {{"id", 8}});
    center.post("marketImportDone", {{"id", "7"}});
    EXPECT_FALSE(button.showsImportedMark());
    // A failed import offers the button again; the next one that succeeds shows the mark.
    center.post("marketImportDone", {{"id", 7}, {"success", false}});
    EXPECT_FALSE(button.showsImportedMark());
    EXPECT_EQ(button.buttonText(), QStringLiteral("Import"));
    EXPECT_TRUE(button.button()->isEnabled());
    QTest::mouseClick(button.button(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return imports == 2; }));
    center.post("marketImportDone", {{"id", 7}});
    EXPECT_TRUE(button.showsImportedMark());
    // setImported(false) after a successful completion leaves the mark in place.
    button.setImported(false);
    EXPECT_TRUE(button.showsImportedMark()) << "the mark stays once its completion arrived";
}

TEST_F(MarketplaceBrowserGui, ABulkImportNamesItsFailuresAndOffersTheFailedItemAgain)
{
    // Imports in this test run through the shared wallpaper manager with this fresh container's
    // main context, and the model gets the same context.
    auto container = WallpaperData::makeContainer();
    ASSERT_TRUE(container.ok());
    WallpaperManager::shared().setModelContext(&container.value()->mainContext());
    server.on("/media/gone.png", [](const auto&) { return Response::text("gone", 404); });
    server.on("/api/wallpapers", [this](const auto&) {
        QJsonArray items;
        for (int id : {1, 2, 3}) {
            QJsonObject o = item(id, "/media/poster.png");
            // Items 1 and 3 fetch the poster under distinct queries (?1 and ?3); item 2's asset
            // answers 404.
            o["asset_url"] = server.baseUrl() + (id == 2 ? "/media/gone.png" : "/media/poster.png?" + QString::number(id));
            items.append(o);
        }
        return Response::json(QJsonDocument(QJsonObject{{"items", items}, {"page", 1}, {"limit", 24}}).toJson().toStdString());
    });
    auto* model = new MarketplaceBrowserModel(*service, &container.value()->mainContext());
    MarketplaceBrowserView view(model);
    model->setParent(&view);
    view.resize(1100, 800);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    ASSERT_TRUE(waitUntil([&] { return view.cards().size() == 3; }));
    // A click on each title selects all three cards.
    for (MarketplaceGridCard* card : view.cards())
        QTest::mouseClick(card->titleLabel(), Qt::LeftButton);
    QTest::mouseClick(view.importSelectedButton(), Qt::LeftButton);
    // The selection is cleared as soon as the bulk import starts.
    EXPECT_TRUE(model->selection().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return model->batchSummary().has_value(); }, 30000));
    EXPECT_EQ(view.progressSummaryLabel()->text(), QStringLiteral("2 imported, 1 failed"));
    EXPECT_TRUE(view.progressSummary()->isVisibleTo(&view));
    for (MarketplaceGridCard* card : view.cards()) {
        auto* button = card->findChild<MarketImportButton*>();
        ASSERT_TRUE(button);
        // Only the item whose asset failed lacks the mark, and its button offers Import again.
        EXPECT_EQ(button->showsImportedMark(), card->item().id != 2) << card->item().id;
        if (card->item().id == 2) {
            EXPECT_EQ(button->buttonText(), QStringLiteral("Import"));
            EXPECT_TRUE(button->button()->isEnabled());
        }
    }
    QTest::qWait(300);
    screenshot(&view).save(QStringLiteral(CORVANA_BINARY_DIR "/marketplace-import-failed.png"));
    // Clears the manager's context, because the container it points into is destroyed when the
    // test returns.
    WallpaperManager::shared().setModelContext(nullptr);
}

// A card's own Import whose asset answers 500: the box under the grid says so, as it does for
// "Import Selected", and the card offers Import again.
TEST_F(MarketplaceBrowserGui, ACardsOwnImportThatFailsSaysSoUnderTheGrid)
{
    auto container = WallpaperData::makeContainer();
    ASSERT_TRUE(container.ok());
    WallpaperManager::shared().setModelContext(&container.value()->mainContext());
    // The asset answers 500, so the card's single import fails.
    server.on("/media/broken.png", [](const auto&) { return Response::text("server error", 500); });
    server.on("/api/wallpapers", [this](const auto&) {
        QJsonObject o = item(1, "/media/poster.png");
        o["asset_url"] = server.baseUrl() + "/media/broken.png";
        return Response::json(QJsonDocument(QJsonObject{{"items", QJsonArray{o}}, {"page", 1}, {"limit", 24}}).toJson().toStdString());
    });
    auto* model = new MarketplaceBrowserModel(*service, &container.value()->mainContext());
    MarketplaceBrowserView view(model);
    model->setParent(&view);
    view.resize(1100, 800);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    ASSERT_TRUE(waitUntil([&] { return view.cards().size() == 1; }));
    auto* button = view.cards().first()->findChild<MarketImportButton*>();
    ASSERT_TRUE(button);
    // The summary box stays hidden until an import reports.
    EXPECT_FALSE(view.progressSummary()->isVisible());
    QTest::mouseClick(button->button(), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return view.progressSummary()->isVisible(); }, 30000)) << "nothing is said";
    EXPECT_EQ(view.progressSummaryLabel()->text().toStdString(), "0 imported, 1 failed");
    EXPECT_TRUE(view.progressSummaryLabel()->isVisible());
    // The label lies wholly inside the view's rectangle and is not pushed out of sight.
    EXPECT_TRUE(view.rect().contains(QRect(view.progressSummaryLabel()->mapTo(&view, QPoint(0, 0)), view.progressSummaryLabel()->size())));
    EXPECT_TRUE(waitUntil([&] { return !button->isImporting(); }, 30000));
    EXPECT_EQ(button->buttonText(), QStringLiteral("Import"));
    EXPECT_TRUE(button->button()->isEnabled());
    WallpaperManager::shared().setModelContext(nullptr);
}

TEST_F(MarketplaceBrowserGui, ReportSendsTrimmedDetailsAndStaysOpenOnFailure)
{
    // Sets the token that the report request must carry as a bearer token.
    setToken(QStringLiteral("tok"));
    // Captured by reference, so the route answers with whatever status the test sets later.
    int status = 404;
    server.on("/api/wallpapers/7/report", [&](const auto&) { return Response::json("{}", status); });
    MarketplaceModels::Wallpaper item;
    item.id = 7;
    item.title = QStringLiteral("Stormy <b>sea</b>");

    ReportWallpaperSheet sheet(item, *service);
    sheet.show();
    // The sheet opens on its default reason and offers five reasons.
    EXPECT_EQ(sheet.reason(), QStringLiteral("Inappropriate Content"));
    EXPECT_EQ(sheet.reasonPicker()->count(), 5);
    sheet.reasonPicker()->setCurrentText(QStringLiteral("Spam/Misleading"));
    // The spaces around the details are trimmed and the inner newline is kept, so the body carries
    // "a\nb".
    sheet.detailsBox()->setPlainText(QStringLiteral("  a\nb  "));
    QTest::mouseClick(sheet.submitButton(), Qt::LeftButton);
    // Submit stays disabled while the request is in flight.
    EXPECT_FALSE(sheet.submitButton()->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return !sheet.isSubmitting(); }));
    EXPECT_EQ(sheet.errorLabel()->text(), QStringLiteral("HTTP 404 from server."));
    // On failure the sheet stays open and shows the server's status.
    EXPECT_TRUE(sheet.isVisible());
    const auto request = server.lastRequest("/api/wallpapers/7/report");
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.header("content-type"), "application/json");
    EXPECT_EQ(request.header("authorization"), "Bearer tok");
    EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(request.body)).object(),
              (QJsonObject{{"reason", "Spam/Misleading"}, {"details", "a\nb"}}));

    status = 200;
    // Details that are only whitespace trim to nothing, and the body then carries the reason
    // alone.
    sheet.detailsBox()->setPlainText(QStringLiteral(" \n "));
    QTest::mouseClick(sheet.submitButton(), Qt::LeftButton);
    // A successful report closes the sheet with Accepted.
    ASSERT_TRUE(waitUntil([&] { return !sheet.isVisible(); }));
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(server.lastRequest("/api/wallpapers/7/report").body)).object(),
              (QJsonObject{{"reason", "Spam/Misleading"}}));
}

TEST_F(MarketplaceBrowserGui, HoverFetchesTheVideoOnlyThenFallsBackToTheWebPageWhenStalled)
{
    ScopedEnv marketHere("MARKET_API_BASE", (server.baseUrl() + "/api").toUtf8()); // its media may come from here
    int videoRequests = 0;
    // Every request for the video is counted and answered with a stalled response.
    server.on("/media/stall.mp4", [&](const auto&) {
        ++videoRequests;
        return Response::stalled(100000);
    });
    // The pointer away from the window: only the test hovers.
    QCursor::setPos(QGuiApplication::primaryScreen()->geometry().bottomRight());
    // The preview is built without a parent; window() makes the host its owner.
    auto* preview = new HoverPreviewContainer;
    window(preview, {320, 120});
    host->move(0, 0);
    QTest::qWait(200);
    // Gives the preview a poster, a video and an empty overlay.
    preview->updateContent(server.url("/media/poster.png"), server.url("/media/stall.mp4"), QString());
    QTest::qWait(800);
    // 800 ms without hover passes with no request for the video and no live player.
    EXPECT_EQ(videoRequests, 0) << "nothing is fetched before a hover";
    EXPECT_EQ(HoverPreviewContainer::livePlayerCount(), 0);

    // Hover starts the fetch of the video.
    preview->setHovering(true);
    ASSERT_TRUE(waitUntil([&] { return videoRequests >= 1; }));
    // While the video is on its way the player is being prepared and no page is made yet.
    EXPECT_TRUE(preview->isPreparingPlayer());
    EXPECT_FALSE(preview->videoWebView());
    // Waits up to 60 s for a request to the stalled video whose User-Agent names QtWebEngine,
    // which only the web page makes.
    ASSERT_TRUE(waitUntil([&] { return countWithAgent("/media/stall.mp4", "QtWebEngine") >= 1; }, 60000));
    // From then on the web page shows the video, in place of both the player and the poster.
    EXPECT_TRUE(preview->videoWebView());
    EXPECT_FALSE(preview->playerView());
    EXPECT_FALSE(preview->isPosterVisible());
    server.stop();
}

TEST_F(MarketplaceBrowserGui, FailingGIFIsTriedOnceMoreAndLeavesThePoster)
{
    ScopedEnv marketHere("MARKET_API_BASE", (server.baseUrl() + "/api").toUtf8()); // its media may come from here
    std::atomic<int> attempts{0};
    // Every GIF request fails with 500 and is counted.
    server.on("/media/anim.gif", [&](const auto&) {
        ++attempts;
        return Response::text("broken", 500);
    });
    auto* gif = new AnimatedGIFPreview(server.url("/media/anim.gif"), server.url("/media/poster.png"), QString());
    window(gif, {320, 120});
    // Both the server's count and the container's count reach 2: the first try and one retry.
    ASSERT_TRUE(waitUntil([&] { return attempts >= 2 && gif->container()->loadAttemptCount() == 2; }, 30000));
    // No third: the retry delay passes again with room to spare.
    QTest::qWait(AnimatedGIFContainer::retryDelayMs + 2000);
    ASSERT_EQ(attempts.load(), 2);
    EXPECT_EQ(gif->container()->loadAttemptCount(), 2);
    EXPECT_FALSE(gif->container()->isGIFLoaded());
    EXPECT_TRUE(gif->container()->isPosterVisible());

    // The badge sits 6 points from the bottom-left corner, in the accent colour.
    QWidget* badge = gif->badge();
    // The badge's left column is 6, and its bottom row leaves 6 rows below it: height - bottom() -
    // 1, because bottom() = top + height - 1.
    EXPECT_EQ(badge->geometry().left(), 6);
    EXPECT_EQ(gif->height() - badge->geometry().bottom() - 1, 6);
    const QImage shot = screenshot(gif);
    shot.save(QStringLiteral(CORVANA_BINARY_DIR "/marketplace-gif.png"));
    // A pixel 2 columns inside the badge, at its vertical centre, must be close to the accent
    // colour.
    EXPECT_TRUE(near(shot.pixelColor(badge->geometry().left() + 2, badge->geometry().center().y()), AppTheme::accent(), 40));
    // A pixel 3 in from the widget's bottom-left corner lies outside the badge, which starts at
    // column 6, so it must not be the accent colour.
    EXPECT_FALSE(near(shot.pixelColor(3, gif->height() - 3), AppTheme::accent(), 40));
}

// An item whose media addresses name a host that leads to this machine, the marketplace being
// elsewhere: neither the GIF card nor the hover preview fetches them, and no web page is given
// them after the player refused them; the poster stays.
TEST_F(MarketplaceBrowserGui, PreviewsFetchNoMediaFromThisMachineByName)
{
    // An empty name means no host name leads here, and the test is skipped.
    const QString alias = loopbackAlias();
    if (alias.isEmpty())
        GTEST_SKIP() << "this machine has no name of its own that leads to 127.0.0.1";
    // The marketplace base names another host, so this loopback server is not the marketplace.
    ScopedEnv elsewhere("MARKET_API_BASE", "https://market.example/api");
    std::atomic<int> gifRequests{0}, videoRequests{0};
    server.on("/media/anim.gif", [&](const auto&) {
        ++gifRequests;
        return Response::text("GIF89a", 200);
    });
    server.on("/media/clip.mp4", [&](const auto&) {
        ++videoRequests;
        Response r;
        r.contentType = "video/mp4";
        r.body = fileBytes(home.path() + "/clip.mp4");
        return r;
    });
    const auto byName = [&](const char* path) { return QUrl(QStringLiteral("http://%1:%2%3").arg(alias).arg(server.port()).arg(QLatin1String(path))); };

    auto* card = new AnimatedGIFPreview(byName("/media/anim.gif"), byName("/media/poster.png"), QString());
    window(card, {320, 120});
    // The first load attempt has to be counted before the long wait that follows starts.
    ASSERT_TRUE(waitUntil([&] { return card->container()->loadAttemptCount() >= 1; }));
    // Room for the page to load and for its retry.
    QTest::qWait(AnimatedGIFContainer::retryDelayMs + 6000);
    EXPECT_EQ(gifRequests.load(), 0);
    EXPECT_EQ(card->container()->gifView(), nullptr) << "a page was given the address";
    EXPECT_FALSE(card->container()->isGIFLoaded());
    EXPECT_TRUE(card->container()->isPosterVisible());
    // Destroys the GIF window before the hover part.
    host.reset();

    QCursor::setPos(QGuiApplication::primaryScreen()->geometry().bottomRight());
    auto* preview = new HoverPreviewContainer;
    window(preview, {320, 120});
    preview->updateContent(byName("/media/poster.png"), byName("/media/clip.mp4"), QString());
    preview->setHovering(true);
    // The player refuses the address; the time the web page would take its place passes with
    // room to spare.
    ASSERT_TRUE(waitUntil([&] { return !preview->isPreparingPlayer(); }, 30000));
    QTest::qWait(HoverPreviewContainer::fallbackMs + 4000);
    EXPECT_EQ(videoRequests.load(), 0);
    EXPECT_EQ(preview->videoWebView(), nullptr) << "a page was given the address";
    EXPECT_TRUE(preview->isPosterVisible());
    server.stop();
}

TEST_F(MarketplaceBrowserGui, OverlayStageFillsThePreviewAndReachesNothing)
{
    // A red 1920 x 1080 block, followed by three separate ways of requesting /beacon: an image
    // source, its onerror fetch, and a script with a fetch and a new Image.
    const QString overlay = QStringLiteral(
        "<div style='width:1920px;height:1080px;background:#ff0000'></div>"
        "<img src='http://127.0.0.1:%1/beacon' onerror=\"fetch('/beacon')\">"
        "<script>fetch('http://127.0.0.1:%1/beacon'); new Image().src='http://127.0.0.1:%1/beacon';</script>")
                                .arg(server.port());
    auto* preview = new MarketplaceCompositePreview(server.url("/media/poster.png"), overlay);
    // The preview is fixed at 960 x 540, the same size as its window.
    preview->setFixedSize(960, 540);
    window(preview, {960, 540});
    QSignalSpy loaded(preview->overlayView(), &GuardedWebView::loadFinished);
    // Waits up to 30 s for the overlay page to finish loading.
    ASSERT_TRUE(loaded.count() > 0 || loaded.wait(30000));
    // The four corner pixels and the centre of the 960 x 540 preview.
    const QList<QPoint> points{QPoint(0, 0), QPoint(959, 0), QPoint(0, 539), QPoint(959, 539), QPoint(480, 270)};
    QImage shot;
    // Polls screen grabs until all five points are within 24 of pure red in each channel.
    const bool filled = waitUntil([&] {
        shot = screenshot(preview);
        return std::all_of(points.begin(), points.end(), [&](const QPoint& p) { return near(shot.pixelColor(p), Qt::red, 24); });
    }, 30000);
    shot.save(QStringLiteral(CORVANA_BINARY_DIR "/marketplace-composite.png"));
    EXPECT_TRUE(filled);
    for (const QPoint& p : points)
        EXPECT_TRUE(near(shot.pixelColor(p), Qt::red, 24)) << p.x() << "," << p.y() << " " << shot.pixelColor(p).name().toStdString();
    // None of the overlay's attempts reached /beacon.
    EXPECT_EQ(server.requestCount("/beacon"), 0);

    // A local asset is refused: nothing plays and nothing is read.
    auto* local = new MarketplaceCompositePreview(QUrl::fromLocalFile(home.path() + "/clip.mp4"), QString());
    local->resize(320, 180);
    local->show();
    // A player view exists, but no file is loaded into it and, after 500 ms, it has no video.
    ASSERT_TRUE(local->playerView());
    EXPECT_TRUE(local->playerView()->player()->currentFile().isEmpty()) << "the refused address is not loaded";
    QTest::qWait(500);
    EXPECT_FALSE(local->playerView()->player()->hasVideo());
    // This preview has no parent and no host, so the test deletes it itself.
    delete local;
}

// The hostile page as a marketplace item's overlay, in the composite preview, in the hover
// preview of a card and over a card's GIF: it reaches no listener of this test by any way and
// reads no file.
TEST_F(MarketplaceBrowserGui, AHostileOverlayReachesNothingAndReadsNothingInThePreviews)
{
    HostilePage page;
    const QUrl poster = server.url("/media/poster.png");
    // Each surface builds one preview, hands back through shown the widget to grab, and returns
    // its overlay web view.
    struct Surface {
        const char* name;
        std::function<GuardedWebView*(QWidget**)> make;
    };
    const Surface surfaces[] = {
        {"composite preview", [&](QWidget** shown) {
             auto* preview = new MarketplaceCompositePreview(poster, page.overlay());
             preview->setFixedSize(960, 540);
             *shown = preview;
             window(preview, {960, 540});
             return preview->overlayView();
         }},
        {"hover preview", [&](QWidget** shown) {
             auto* preview = new HoverPreviewContainer();
             preview->setFixedSize(960, 540);
             *shown = preview;
             window(preview, {960, 540});
             // The hover preview gets a poster, no video and the overlay; the wait is for its
             // overlay view to exist.
             preview->updateContent(poster, std::nullopt, page.overlay());
             waitUntil([&] { return preview->overlayView() != nullptr; });
             return preview->overlayView();
         }},
        {"GIF card", [&](QWidget** shown) {
             auto* card = new AnimatedGIFContainer();
             card->setFixedSize(960, 540);
             *shown = card;
             window(card, {960, 540});
             // The GIF card gets the poster address both as its GIF and as its poster, along with
             // the overlay.
             card->loadGIF(poster, poster, page.overlay());
             return card->overlayView();
         }},
    };
    for (const Surface& surface : surfaces) {
        SCOPED_TRACE(surface.name);
        QWidget* shown = nullptr;
        GuardedWebView* view = surface.make(&shown);
        ASSERT_NE(view, nullptr);
        // Waits until the page has made its attempts. Nothing may have reached the page's
        // listeners, and nothing may have been read into the web view.
        EXPECT_TRUE(HostilePage::waitForAttempts(*view));
        EXPECT_EQ(page.reached().toStdString(), "");
        EXPECT_EQ(HostilePage::loot(*view).toStdString(), "");
        const QImage shot = screenshot(shown);
        shot.save(QStringLiteral(CORVANA_BINARY_DIR "/hostile-%1.png").arg(QString::fromLatin1(surface.name).replace(' ', '-')));
        // The grab must show the page's done state and show no loot.
        EXPECT_TRUE(HostilePage::showsDone(shot));
        EXPECT_FALSE(HostilePage::showsLoot(shot));
        // Destroys this surface's window before the next surface is built.
        host.reset();
    }
}
}
