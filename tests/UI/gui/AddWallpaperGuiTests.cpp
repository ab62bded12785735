/*
 * GUI tests for the add-wallpaper sheet and for the Discover button that opens it. AddWallpaperGui
 * runs a local HTTP server. It answers the search path with six fixed results and any other path
 * with one PNG thumbnail, and the sheet's view model reaches it through WallhavenService. The main
 * test drives the real widget with QTest clicks and key presses, waiting on the event loop between
 * steps. It checks the empty state, that the search hint fits, that only the button searches,
 * selection in the grid, the category picker and Cancel. DiscoverPlus checks where the plus button
 * sits and that clicking it shows the sheet.
 */
#include "../DiscoverFixtures.h"
#include "UI/AddWallpaper/AddWallpaperView.h"
#include "UI/AddWallpaper/AddWallpaperViewModel.h"
#include "UI/AddWallpaper/ModernTextField.h"
#include "UI/AddWallpaper/PopularSitesView.h"
#include "UI/AddWallpaper/WallpaperGrid.h"
#include "UI/AddWallpaper/WallpaperGridItem.h"
#include "UI/Components/Theme.h"
#include "UI/Discover/DiscoverView.h"
#include "UI/Components/HomeButton.h"
#include "UI/Marketplace/GridBadge.h"
#include "UI/Marketplace/LoggedAsyncImage.h"
#include "support/HttpTestServer.h"
#include "support/LibraryFixture.h"
#include "support/MediaFixtures.h"

#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScreen>
#include <QTest>

namespace {
using Response = HttpTestServer::Response;

// Reuses DiscoverTest's setup, including servePages, under its own test name.
class DiscoverPlus : public DiscoverTest {};

class AddWallpaperGui : public LibraryFixture {
protected:
    AddWallpaperGui() : LibraryFixture(true) {}
    // Applies the dark theme, writes a 320 x 180 solid PNG and keeps its bytes in `thumb`. It then
    // installs the server handler that serves those bytes.
    void SetUp() override
    {
        LibraryFixture::SetUp();
        AppTheme::applyDarkAppearance(*qApp);
        MediaFixtures::makeSolidImage(src("thumb.png"), QColor(200, 120, 20), 320, 180);
        QFile f(src("thumb.png"));
        f.open(QIODevice::ReadOnly);
        thumb = f.readAll().toStdString();
        // Search requests get six results, r0 to r5, in one page. Each result's "large" thumbnail
        // points back at this server's /thumb.png and its full image at /full/<id>.png, so every
        // picture load lands in the fallback branch below.
        server.onDefault([this](const HttpTestServer::Request& r) {
            if (r.path == "/api/v1/search") {
                QJsonArray data;
                for (int i = 0; i < 6; ++i) {
                    const QString id = QStringLiteral("r%1").arg(i);
                    data.append(QJsonObject{
                        {"id", id}, {"url", "https://w.example/w/" + id}, {"short_url", "https://whvn.example/" + id},
                        {"views", 1}, {"favorites", 1}, {"source", ""}, {"purity", "sfw"}, {"category", "general"},
                        {"dimension_x", 1920}, {"dimension_y", 1080}, {"resolution", "1920x1080"}, {"ratio", "1.78"},
                        {"file_size", 1}, {"file_type", "image/png"}, {"created_at", "2024"}, {"colors", QJsonArray{}},
                        {"path", server.baseUrl() + "/full/" + id + ".png"},
                        {"thumbs", QJsonObject{{"large", server.baseUrl() + "/thumb.png"}, {"original", "x"}, {"small", "y"}}}});
                }
                return Response::json(QJsonDocument(QJsonObject{{"data", data}, {"meta", QJsonObject{{"current_page", 1}, {"last_page", 1}, {"per_page", 24}, {"total", 6}}}})
                                          .toJson(QJsonDocument::Compact)
                                          .toStdString());
            }
            // Every other request, whether a thumbnail or a full image, receives the same PNG
            // bytes as image/png.
            Response out;
            out.contentType = "image/png";
            out.body = thumb;
            return out;
        });
    }

    HttpTestServer server;
    std::string thumb;
};

TEST_F(AddWallpaperGui, SheetSearchesShowsResultsAndSelects)
{
    // The service base is the test server's /api/v1, so the sheet's search hits the handler's
    // search path.
    auto* model = new AddWallpaperViewModel(WallhavenService(server.baseUrl() + "/api/v1"), &context());
    AddWallpaperView sheet(model);
    sheet.resize(900, 680);
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    // Before any search the sheet shows its empty state, with no progress, error banner or
    // selection bar.
    EXPECT_TRUE(sheet.isShowingEmptyState());
    EXPECT_FALSE(sheet.progressBlock()->isVisible());
    EXPECT_FALSE(sheet.errorBanner()->isVisible());
    EXPECT_FALSE(sheet.selectionBar()->isVisible());
    EXPECT_EQ(sheet.searchButton()->text(), QStringLiteral("Search"));
    // At the sheet's smallest size the whole search hint still shows.
    sheet.resize(sheet.minimumSize());
    const QLineEdit* field = sheet.searchField();
    // The field must fit the whole placeholder text plus 20 pixels of margin.
    const int hint = field->fontMetrics().horizontalAdvance(field->placeholderText()) + 20;
    // The window system answers the resize, then the layout runs.
    EXPECT_TRUE(QTest::qWaitFor([&] { return sheet.size() == sheet.minimumSize() && field->width() >= hint; }, 30000))
        << field->width() << " < " << hint;
    sheet.resize(900, 680);

    QTest::keyClicks(sheet.searchField(), QStringLiteral("forest"));
    // Return only sets the query. The 200 ms wait gives any stray request time to reach the server
    // before the count is read.
    QTest::keyClick(sheet.searchField(), Qt::Key_Return);
    EXPECT_FALSE(model->isLoading) << "Return starts no search";
    QTest::qWait(200); // nor does a request reach the server meanwhile
    EXPECT_EQ(server.requestCount("/api/v1/search"), 0) << "Return starts no search";
    EXPECT_EQ(model->searchQuery, QStringLiteral("forest"));

    // Only the Search button starts a search; the grid then holds one item per served result.
    QTest::mouseClick(sheet.searchButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !model->isLoading && !model->scrapedWallpapers.isEmpty(); }, 30000));
    ASSERT_EQ(sheet.grid()->items().size(), 6);
    // Gives the thumbnails time to load before the first item's badge and picture are checked.
    QTest::qWait(800);
    WallpaperGridItem* first = sheet.grid()->items().first();
    ASSERT_TRUE(first->badge());
    QTest::mouseClick(first, Qt::LeftButton);
    EXPECT_TRUE(first->isSelected());
    EXPECT_TRUE(sheet.selectionBar()->isVisible());
    EXPECT_EQ(sheet.selectionCount()->text(), QStringLiteral("1 wallpaper selected"));
    // Integer arithmetic: a 320-pixel-wide item would need a 180-pixel picture.
    EXPECT_EQ(first->picture()->height(), first->width() * 9 / 16) << "the picture keeps 16:9";
    QTest::qWait(300);
    const QPoint origin = sheet.mapToGlobal(QPoint(0, 0));
    // Saves a screenshot of the sheet's screen area to the build directory; nothing here compares
    // it.
    QGuiApplication::primaryScreen()->grabWindow(0, origin.x(), origin.y(), sheet.width(), sheet.height())
        .save(QStringLiteral(CORVANA_BINARY_DIR "/add-wallpaper-sheet.png"));

    // A category replaces the text and searches nothing.
    const int searches = server.requestCount("/api/v1/search");
    QTest::mouseClick(sheet.browseCategoriesButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return sheet.categorySheet() && sheet.categorySheet()->isVisible(); }));
    auto* categories = static_cast<PopularSitesView*>(sheet.categorySheet());
    // Ten category rows are shown; picking the first puts "Nature" in the field and the picker
    // then closes, leaving categorySheet() null.
    ASSERT_EQ(categories->rows().size(), 10);
    QTest::mouseClick(categories->rows().first(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !sheet.categorySheet(); }));
    EXPECT_EQ(sheet.searchField()->text(), QStringLiteral("Nature"));
    EXPECT_EQ(server.requestCount("/api/v1/search"), searches);

    // Cancel hides the whole sheet, not just a part of it.
    QTest::mouseClick(sheet.cancelButton(), Qt::LeftButton);
    EXPECT_FALSE(sheet.isVisible()) << "Cancel closes the whole sheet";
}

// The plus button exists only once Discover has loaded, so this waits up to 20 seconds for it. It
// must carry "Add Wallpaper" as both tooltip and accessible name and sit directly after the
// refresh button in the header row. Clicking it must show an AddWallpaperView child of the
// Discover view.
TEST_F(DiscoverPlus, OpensTheAddWallpaperSheet)
{
    AppTheme::applyDarkAppearance(*qApp);
    servePages({{1, 3}});
    DiscoverView discover;
    discover.resize(1100, 800);
    discover.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&discover));
    ASSERT_TRUE(waitUntil([&] { return discover.addWallpaperButton() != nullptr; }, 20000));
    HomeButton* plus = discover.addWallpaperButton();
    EXPECT_EQ(plus->toolTip(), QStringLiteral("Add Wallpaper"));
    EXPECT_EQ(plus->accessibleName(), QStringLiteral("Add Wallpaper"));
    EXPECT_EQ(discover.headerRow()->indexOf(plus), discover.headerRow()->indexOf(discover.refreshButton()) + 1);
    QTest::mouseClick(plus, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] {
        auto* sheet = discover.findChild<AddWallpaperView*>();
        return sheet && sheet->isVisible();
    }));
}
}
