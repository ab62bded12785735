// The main window's content under the headless display: the empty library, a library of pictures
// and videos with the hero playing, and "Set Wallpaper" reaching the desktop.
#include "../HomeFixtures.h"

#include "Models/ScreenAssignment.h"
#include "Models/WallpaperVersion.h"
#include "Platform/Desktop/DesktopPicture.h"
#include "Services/WallpaperApplyService.h"
#include "Services/WallpaperAssignmentController.h"
#include "UI/Components/Theme.h"
#include "UI/Detail/CompactActionButton.h"
#include "UI/Detail/VersionThumbnailCard.h"
#include "UI/Detail/VersionsPicker.h"
#include "UI/Detail/WallpaperDetailView.h"
#include "UI/Displays/DisplayCard.h"
#include "UI/Displays/DisplayCardModel.h"
#include "UI/Displays/DisplaysView.h"
#include "UI/Home/AddWallpaperMenuSheet.h"
#include "UI/Home/CachedHeroImage.h"
#include "UI/Home/CardCollectionView.h"
#include "UI/Editor/EditorWindowOpening.h"
#include "UI/Home/HeroVideoPlayer.h"
#include "UI/Components/HomeButton.h"
#include "UI/Home/HomeFileImporter.h"
#include "UI/Home/HomeView.h"
#include "UI/Home/WallpaperCard.h"
#include "UI/NewWallpaperView.h"
#include "Utilities/ThumbnailCache.h"
#include "Utilities/ScreenManager.h"
#include "support/MediaFixtures.h"
#include "support/XMonitors.h"
#include "Media/VideoProcessing/VideoWallpaperManager.h"
#include "Media/VideoProcessing/WallpaperPlayerView.h"
#include "Platform/Video/MpvPlayer.h"

#include <QApplication>
#include <QBuffer>
#include <QLabel>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QScreen>
#include <QWindow>

#include <functional>

namespace {
bool near(const QColor& a, const QColor& b, int tolerance = 40)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

QImage rootShot(const QString& path)
{
    runProcess(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), path});
    return QImage(path);
}

// Calls `act` once with the first visible widget `find` names, looking every 20 ms from whichever
// event loop runs (a menu's or a dialog's own included); looks no more once out of scope.
class WhenShown {
public:
    WhenShown(std::function<QWidget*()> find, std::function<void(QWidget*)> act)
    {
        m_look.setInterval(20);
        QObject::connect(&m_look, &QTimer::timeout, &m_look, [this, find = std::move(find), act = std::move(act)] {
            QWidget* widget = find();
            if (!widget || !widget->isVisible())
                return;
            m_look.stop();
            act(widget);
        });
        m_look.start();
    }

private:
    QTimer m_look;
};

// Closes whatever popup or dialog is still open after `ms`, unless gone out of scope first: a test
// that finds no menu or dialog to answer fails instead of hanging in it.
class CloseLeftovers {
public:
    explicit CloseLeftovers(int ms = 60000)
    {
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [] {
            if (QWidget* popup = QApplication::activePopupWidget())
                popup->close();
            if (QWidget* modal = QApplication::activeModalWidget())
                modal->close();
        });
        m_timer.start(ms);
    }

private:
    QTimer m_timer;
};

QPushButton* buttonNamed(QWidget* dialog, const QString& text)
{
    for (QPushButton* b : dialog->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}
}

class HomeGui : public HomeTest {
protected:
    void SetUp() override
    {
        HomeTest::SetUp();
        AppTheme::applyDarkAppearance(*qApp);
        ScreenManager::shared().refresh();
        manager.setApplyHandler([](Wallpaper* w, bool updateAssignments) {
            if (w)
                WallpaperApplyService::shared().apply(*w, std::nullopt, nullptr, updateAssignments, std::nullopt);
        });
        window.setWindowTitle(QStringLiteral("Corvana"));
        window.setGeometry(0, 0, 1100, 820);
        view = new NewWallpaperView(&window);
        view->setGeometry(window.rect());
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    HomeView* homeView() const { return qobject_cast<HomeView*>(view->currentTabContent()); }
    // Home in the window at `size`: the window resized (the window system may answer later, on a
    // loaded machine much later), the view filling it and the page's layouts done.
    HomeView* showHomeAt(const QSize& size)
    {
        window.resize(size);
        view->setGeometry(QRect(QPoint(), size));
        view->model()->setSelectedTab(Tab::home);
        const bool shown = QTest::qWaitFor([&] {
            QCoreApplication::processEvents();
            return window.size() == size && window.windowHandle()->geometry().size() == size && view->size() == size
                && homeView() && homeView()->isVisible();
        }, 30000);
        EXPECT_TRUE(shown) << "the window at " << size.width() << "x" << size.height();
        return homeView();
    }
    QImage shot(const QString& name)
    {
        QImage image = window.grab().toImage();
        image.save(home.path() + QLatin1Char('/') + name);
        if (const QByteArray dir = qgetenv("CORVANA_SCREENSHOT_DIR"); !dir.isEmpty())
            image.save(QString::fromLocal8Bit(dir) + QLatin1Char('/') + name);
        return image;
    }

    QWidget window;
    NewWallpaperView* view = nullptr;
};

TEST_F(HomeGui, EmptyLibraryThenALibraryWithAPlayingHeroAndSetWallpaper)
{
    // The empty library: its view in the hero's place, the tab bar top right, Home selected.
    ASSERT_NE(homeView(), nullptr);
    ASSERT_NE(homeView()->emptyLibraryView(), nullptr);
    EXPECT_TRUE(homeView()->emptyLibraryView()->isVisible());
    EXPECT_EQ(homeView()->heroSection(), nullptr);
    const QImage empty = shot(QStringLiteral("home-empty.png"));
    const QRect bar = view->tabBar()->geometry();
    EXPECT_GT(bar.left(), window.width() / 2) << "the bar floats at the top right";
    EXPECT_LT(bar.top(), 20);
    const QPoint addCenter = homeView()->emptyLibraryView()->addButton()->mapTo(&window,
                                                                               homeView()->emptyLibraryView()->addButton()->rect().center());
    const QColor add = empty.pixelColor(addCenter + QPoint(-40, 0));
    EXPECT_GT(add.red() + add.blue(), 200) << "the purple add button";
    EXPECT_TRUE(near(empty.pixelColor(5, 790), Qt::black, 10)) << "black page";

    // "Browse Discover" switches the tab; Home comes back afresh.
    QTest::mouseClick(homeView()->emptyLibraryView()->browseButton(), Qt::LeftButton);
    EXPECT_EQ(view->model()->selectedTab(), Tab::discover);
    QTest::mouseClick(view->tabButton(Tab::home), Qt::LeftButton);
    ASSERT_NE(homeView(), nullptr);

    // A library of two pictures and two videos, imported as a person would.
    const QColor magenta(255, 0, 255);
    ASSERT_TRUE(MediaFixtures::makeSolidImage(src("Magenta.png"), magenta, 320, 180));
    ASSERT_TRUE(MediaFixtures::makeSolidImage(src("Teal.jpg"), QColor(0, 128, 128), 320, 180));
    ASSERT_TRUE(MediaFixtures::makeTestVideo(src("Pattern.mp4"), 320, 180, 30, 2.0));
    ASSERT_TRUE(MediaFixtures::makeSolidVideo(src("Orange.mp4"), QColor(255, 140, 0), 320, 180, 30, 1.0));
    HomeViewModel* model = homeView()->model();
    model->handleImageImportFromPanel({QUrl::fromLocalFile(src("Magenta.png")), QUrl::fromLocalFile(src("Teal.jpg"))});
    model->handleVideoImportFromPanel({QUrl::fromLocalFile(src("Pattern.mp4")), QUrl::fromLocalFile(src("Orange.mp4"))});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->importer()->isBusy(); }, 60000));
    ASSERT_EQ(model->wallpapers().size(), 4);
    Wallpaper* pattern = model->wallpapers()[2];
    Wallpaper* picture = model->wallpapers()[0];

    model->setHeroWallpaper(pattern);
    ASSERT_NE(homeView()->heroSection(), nullptr);
    HeroVideoPlayer* player = homeView()->heroSection()->videoPlayer();
    ASSERT_NE(player, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return player->player()->hasShownFirstFrame(); }, 60000));
    // The same video again (a redraw, a field change) does not restart it.
    const int starts = player->startCount();
    homeView()->heroSection()->setWallpaper(pattern);
    pattern->setIsFavorite(true);
    EXPECT_EQ(player->startCount(), starts);
    EXPECT_EQ(homeView()->heroSection()->favoriteButton()->look().symbol, QStringLiteral("heart.fill"));
    // Another video replaces what plays in the same player; a picture hero lets it go.
    model->setHeroWallpaper(model->wallpapers()[3]);
    EXPECT_EQ(player->currentURL(), model->wallpapers()[3]->imageURL());
    EXPECT_EQ(player->startCount(), starts + 1);
    model->setHeroWallpaper(pattern);
    ASSERT_TRUE(QTest::qWaitFor([&] { return player->player()->hasShownFirstFrame(); }, 60000));

    // Cards show their thumbnails once decoded.
    QList<CardCollectionView*> rows = homeView()->collections();
    ASSERT_EQ(rows.size(), 3) << "marketplace, static and recent rows";
    ASSERT_TRUE(QTest::qWaitFor([&] { return rows[0]->shownCardCount() >= 3; }, 30000)) << "the cards in view";
    EXPECT_EQ(rows[1]->shownCardCount(), 0) << "cards below the fold are not made yet";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rows[0]->card(0)->model()->cachedThumbnail().isNull(); }, 30000));
    const QImage first = shot(QStringLiteral("home-library.png"));
    const QRect heroArea(homeView()->heroSection()->mapTo(&window, QPoint()), homeView()->heroSection()->size());
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.grab().toImage().copy(heroArea) != first.copy(heroArea); }, 30000))
        << "the hero's video plays";
    const QRect card = rows[0]->cardRect(0).translated(rows[0]->mapTo(&window, QPoint()));
    ASSERT_TRUE(window.rect().contains(card.topLeft() + QPoint(140, 60)));
    EXPECT_TRUE(near(first.pixelColor(card.topLeft() + QPoint(140, 60)), magenta)) << "the first card's thumbnail";

    // A card's context menu: its entries, then "Rename" through the alert.
    QStringList entries;
    bool renamed = false;
    {
        const WhenShown menuShown([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); }, [&](QWidget* menu) {
            for (QAction* a : menu->actions())
                entries.append(a->isSeparator() ? QStringLiteral("-") : a->text());
            QTest::keyClick(menu, Qt::Key_Down);
            QTest::keyClick(menu, Qt::Key_Return);
        });
        const WhenShown alertShown(
            [] {
                QWidget* alert = QApplication::activeModalWidget();
                return alert && alert->objectName() == QStringLiteral("RenameWallpaperAlert") ? alert : nullptr;
            },
            [&](QWidget* alert) {
                alert->findChild<QLineEdit*>()->setText(QStringLiteral("Bright Magenta"));
                if (QPushButton* rename = buttonNamed(alert, QStringLiteral("Rename")))
                    rename->click();
                renamed = true;
            });
        const CloseLeftovers closeLeftovers; // whatever happens, nothing stays open
        const QPoint at = rows[0]->cardRect(0).center();
        QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, at, rows[0]->mapToGlobal(at));
        QApplication::sendEvent(rows[0], &menuEvent);
    }
    EXPECT_EQ(entries, QStringList({"Rename", "Show in File Manager", "-", "Delete"}));
    EXPECT_TRUE(renamed);
    EXPECT_EQ(picture->title(), QStringLiteral("Bright Magenta"));
    EXPECT_FALSE(picture->hasChanges()) << "saved";

    // Hovering a card shows its edit button, which opens the wallpaper in an editor window.
    {
        const QRect cardRect = rows[0]->cardRect(2);
        QMouseEvent move(QEvent::MouseMove, QPointF(cardRect.center()), rows[0]->mapToGlobal(QPointF(cardRect.center())),
                         Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(rows[0], &move);
        ASSERT_TRUE(rows[0]->card(2)->isHovering());
        const QList<QWidget*> before = QApplication::topLevelWidgets();
        QTest::mouseClick(rows[0], Qt::LeftButton, {}, cardRect.topLeft() + WallpaperCard::editButtonRect().center());
        QWidget* editor = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (!before.contains(w) && w->windowTitle() == QStringLiteral("Wallpaper Editor"))
                editor = w;
        ASSERT_NE(editor, nullptr);
        EXPECT_EQ(editor->property("wallpaperId").toUuid(), model->wallpapers()[2]->id());
        editor->close();
        EXPECT_EQ(model->selectedWallpaper(), nullptr) << "the edit button is not a tap on the card";
    }

    // Filtering by "Video" shows the results grid with its title.
    view->model()->setSelectedFilter(WallpaperFilter::video);
    ASSERT_NE(homeView()->resultsTitle(), nullptr);
    EXPECT_EQ(homeView()->resultsTitle()->text(), QStringLiteral("Video Wallpapers"));
    EXPECT_EQ(homeView()->collections().size(), 1);
    EXPECT_EQ(homeView()->collections()[0]->wallpapers().size(), 2);
    QTest::qWait(100);
    shot(QStringLiteral("home-results.png"));
    view->model()->setSelectedFilter(WallpaperFilter::all);

    // "Set Wallpaper" on a picture hero: the desktop shows it and every display records it.
    model->setHeroWallpaper(picture);
    const QPoint outside(window.width() + 300, 1000);
    const QImage before = rootShot(home.path() + QStringLiteral("/root-before.png"));
    EXPECT_FALSE(near(before.pixelColor(outside), magenta, 20));
    QTest::mouseClick(homeView()->heroSection()->setWallpaperButton(), Qt::LeftButton);
    QStringList ids;
    for (const ScreenManager::ScreenInfo& s : ScreenManager::shared().screens())
        ids.append(s.id);
    ASSERT_FALSE(ids.isEmpty());
    for (const QString& id : ids)
        EXPECT_EQ(DesktopPicture::desktopImageURL(id), std::optional<QUrl>(picture->imageURL())) << id.toStdString();
    bool painted = false;
    for (int attempt = 0; attempt < 4 && !painted; ++attempt) {
        if (attempt > 0)
            DesktopPicture::paintRootWindow();
        painted = near(rootShot(home.path() + QStringLiteral("/root-after.png")).pixelColor(outside), magenta);
    }
    EXPECT_TRUE(painted) << "the desktop's pixels show the picture";
    const QList<ScreenAssignment*> assignments = WallpaperAssignmentController::shared().assignments();
    ASSERT_EQ(assignments.size(), ids.size());
    for (ScreenAssignment* a : assignments) {
        EXPECT_EQ(a->wallpaperId(), picture->id());
        EXPECT_EQ(a->mode(), QStringLiteral("static"));
    }

    // The add menu closes on a choice and then opens the matching file panel; cancelling it
    // imports nothing.
    QTest::mouseClick(homeView()->heroSection()->addWallpaperButton(), Qt::LeftButton);
    ASSERT_TRUE(homeView()->addMenuSheet()->isVisible());
    // Each choice has room for its whole title beside its icon tile and chevron.
    for (QAbstractButton* choice : {homeView()->addMenuSheet()->videoChoice(), homeView()->addMenuSheet()->imageChoice()})
        EXPECT_GE(choice->width() - (16 + 56 + 16) - 40,
                  QFontMetrics(AppTheme::font(16, QFont::DemiBold)).horizontalAdvance(choice->text()))
            << choice->text().toStdString();
    // The panel starts in the user's pictures, not in the folder the program was started from.
    ASSERT_TRUE(QDir(QDir::homePath()).mkpath(QStringLiteral("Pictures")));
    QTest::mouseClick(homeView()->addMenuSheet()->imageChoice(), Qt::LeftButton);
    EXPECT_FALSE(homeView()->addMenuSheet()->isVisible());
    QFileDialog* panel = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        panel = homeView()->findChild<QFileDialog*>();
        return panel && panel->isVisible();
    }, 3000));
    EXPECT_EQ(panel->fileMode(), QFileDialog::ExistingFiles);
    EXPECT_TRUE(panel->nameFilters().join(" ").contains("*.heic"));
    EXPECT_EQ(QDir::cleanPath(panel->directory().absolutePath()), QDir::cleanPath(QDir::homePath() + QStringLiteral("/Pictures")));
    panel->reject();
    QTest::qWait(50);
    EXPECT_FALSE(model->importer()->isBusy());
    EXPECT_EQ(model->wallpapers().size(), 4);

    // The search field filters Home; closing it brings the home layout back.
    QTest::mouseClick(view->searchButton(), Qt::LeftButton);
    ASSERT_TRUE(view->searchField()->isVisible());
    QTest::keyClicks(view->searchField(), QStringLiteral("tea"));
    ASSERT_NE(homeView()->resultsTitle(), nullptr);
    EXPECT_EQ(homeView()->resultsTitle()->text(), QStringLiteral("Search Results for \"tea\""));
    EXPECT_EQ(homeView()->collections()[0]->wallpapers().size(), 1);
    QTest::mouseClick(view->searchButton(), Qt::LeftButton);
    EXPECT_TRUE(homeView()->model()->isHomeLayout());
    EXPECT_EQ(homeView()->collections().size(), 3);

    // Edit opens a new editor window each time, 1200 x 800 without a stored size.
    QPointer<QWidget> editor1 = EditorWindowOpening::openEditorWindow(pattern);
    QPointer<QWidget> editor2 = EditorWindowOpening::openEditorWindow(pattern);
    ASSERT_TRUE(editor1 && editor2);
    EXPECT_NE(editor1.data(), editor2.data());
    for (QWidget* editor : {editor1.data(), editor2.data()}) {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(editor));
        EXPECT_EQ(editor->windowTitle(), QStringLiteral("Wallpaper Editor"));
        EXPECT_EQ(editor->size(), QSize(1200, 800));
        EXPECT_EQ(editor->minimumSize(), QSize(1100, 720));
        EXPECT_EQ(editor->property("projectLayerCount").toInt(), 1);
        editor->close();
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return !editor1 && !editor2; }, 2000)) << "closed windows go away";
}

// Two displays play a video wallpaper while the hero shows the same video: with the main window
// minimised the process holds one player per display and no other; restored, the hero plays again.
class HomeGuiTwoDisplays : public HomeGui {
protected:
    void TearDown() override
    {
        VideoWallpaperManager::shared().stopAll(false);
        HomeGui::TearDown();
    }
    XMonitors monitors;
};

TEST_F(HomeGuiTwoDisplays, OnlyTheDesktopPlaysWhileTheWindowIsMinimised)
{
    ASSERT_TRUE(XMonitors::waitForScreenCount(2));
    ScreenManager::shared().refresh();
    ASSERT_TRUE(MediaFixtures::makeTestVideo(src("Waves.mp4"), 320, 180, 30, 10.0));
    HomeViewModel* model = homeView()->model();
    model->handleVideoImportFromPanel({QUrl::fromLocalFile(src("Waves.mp4"))});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->importer()->isBusy(); }, 60000));
    ASSERT_EQ(model->wallpapers().size(), 1);
    model->setHeroWallpaper(model->wallpapers()[0]);
    HeroVideoPlayer* hero = homeView()->heroSection()->videoPlayer();
    ASSERT_NE(hero, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return hero->player()->hasVideo(); }, 60000));

    QTest::mouseClick(homeView()->heroSection()->setWallpaperButton(), Qt::LeftButton);
    VideoWallpaperManager& engine = VideoWallpaperManager::shared();
    const auto desktopPlays = [&] {
        if (engine.runningDisplays().size() != 2)
            return false;
        for (const QString& id : engine.runningDisplays())
            if (!engine.player(id) || !engine.player(id)->mpvPlayer()->hasVideo())
                return false;
        return true;
    };
    ASSERT_TRUE(QTest::qWaitFor(desktopPlays, 60000));
    EXPECT_EQ(MpvPlayer::liveHandles(), 3) << "two displays and the hero";

    window.showMinimized();
    ASSERT_TRUE(QTest::qWaitFor([&] { return hero->player()->isSuspended(); }, 30000));
    EXPECT_EQ(MpvPlayer::liveHandles(), 2) << "one player per display and no other";
    EXPECT_TRUE(desktopPlays());

    window.showNormal();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(QTest::qWaitFor([&] { return hero->player()->hasVideo(); }, 60000)) << "the hero plays again";
    EXPECT_EQ(MpvPlayer::liveHandles(), 3);
    // The player has its video before the widget has drawn a frame of it again.
    const QRect heroArea(homeView()->heroSection()->mapTo(&window, QPoint()), homeView()->heroSection()->size());
    const auto middle = [&] {
        const QColor c = shot(QStringLiteral("home-hero-restored.png")).pixelColor(heroArea.center() + QPoint(heroArea.width() / 4, 0));
        return c.red() + c.green() + c.blue();
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return middle() > 60; }, 30000)) << "the hero shows its video, not black: " << middle();
}

// The hero's picture: a load that ends after the hero moved on is cached but not shown, and
// stepping back to a cached picture shows it at once.
TEST(CachedHeroImageGui, ALateLoadNeverReplacesTheCurrentPicture)
{
    TempHome home;
    CachedHeroImage::clearCache();
    const QString red = home.path() + QStringLiteral("/red.png");
    const QString blue = home.path() + QStringLiteral("/blue.png");
    ASSERT_TRUE(MediaFixtures::makeSolidImage(red, Qt::red, 64, 36));
    ASSERT_TRUE(MediaFixtures::makeSolidImage(blue, Qt::blue, 64, 36));
    CachedHeroImage view(QUrl::fromLocalFile(red), std::nullopt, QSize(320, 180));
    view.resize(320, 180);
    view.show();
    // The red load is under way; the hero moves to blue before it ends.
    view.setImageURL(QUrl::fromLocalFile(blue), std::nullopt);
    // Both loads ended: each is cached, and the blue one is shown.
    ASSERT_TRUE(QTest::qWaitFor([&] { return CachedHeroImage::cacheCount() == 2 && !view.loadedImage().isNull(); }, 30000));
    EXPECT_GT(view.loadedImage().pixelColor(5, 5).blue(), 200);
    EXPECT_LT(view.loadedImage().pixelColor(5, 5).red(), 50);

    view.setImageURL(QUrl::fromLocalFile(red), std::nullopt);
    ASSERT_FALSE(view.loadedImage().isNull()) << "a cached picture comes at once";
    EXPECT_GT(view.loadedImage().pixelColor(5, 5).red(), 200);
}

TEST_F(HomeGui, CardsFarFromTheWindowLetTheirPicturesGoAndComeBackFromTheCache)
{
    // A results grid of 150 pictures: far more cards than three windows hold.
    constexpr int count = 150;
    QDir().mkpath(sources());
    for (int i = 0; i < count; ++i) {
        const QString path = src(QStringLiteral("p%1.png").arg(i));
        QImage picture(16, 9, QImage::Format_RGB32);
        picture.fill(QColor::fromHsv(i % 360, 200, 220));
        ASSERT_TRUE(picture.save(path));
        context().insert(makeWallpaper({.title = QStringLiteral("Picture %1").arg(i), .imageURL = QUrl::fromLocalFile(path),
                                        .category = QStringLiteral("Static"), .previewURL = QUrl::fromLocalFile(path),
                                        .localFileURL = QUrl::fromLocalFile(path)}));
    }
    ASSERT_TRUE(context().save().ok());
    homeView()->model()->reload();
    view->model()->setSelectedFilter(WallpaperFilter::staticImages);
    ASSERT_TRUE(QTest::qWaitFor([&] { return homeView() && homeView()->collections().size() == 1; }, 30000));
    CardCollectionView* grid = homeView()->collections().first();
    ASSERT_EQ(grid->wallpapers().size(), count);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !grid->card(0)->model()->cachedThumbnail().isNull(); }, 30000));

    // One window holds about 3 rows of 3 cards; three windows' height (one each side of it) about
    // 9 rows, plus the rows cut at the edges.
    const int bound = 3 * 13;
    QScrollBar* bar = homeView()->scrollArea()->verticalScrollBar();
    qsizetype most = 0;
    for (int value = 0; value <= bar->maximum(); value += 120) {
        bar->setValue(value);
        QCoreApplication::processEvents();
        window.repaint();
        most = std::max(most, grid->liveCardCount());
    }
    EXPECT_LE(most, bound) << "cards far from the window go while the page scrolls";
    EXPECT_TRUE(QTest::qWaitFor([&] { return grid->liveCardCount() <= bound; }, 30000)) << grid->liveCardCount();

    // Back at the top the first card is made again and paints its cached thumbnail at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ThumbnailCache::shared().isLoading(grid->wallpapers()[0]->imageURL()); }, 30000));
    const int decodes = ThumbnailCache::shared().decodeCount();
    bar->setValue(0);
    QCoreApplication::processEvents();
    window.repaint();
    WallpaperCard* first = grid->card(0);
    EXPECT_FALSE(first->model()->cachedThumbnail().isNull());
    EXPECT_EQ(ThumbnailCache::shared().decodeCount(), decodes) << "no second decode of a cached thumbnail";

    // A library larger than the cache: the pictures alive anywhere in the process stay within the
    // cache's capacity and the cards near the window, all the way down.
    ThumbnailCache::shared().setCapacity(30);
    int mostPictures = 0;
    for (int value = 0; value <= bar->maximum() + 120; value += 120) {
        bar->setValue(value);
        QCoreApplication::processEvents();
        window.repaint();
        QTest::qWait(5);
        mostPictures = std::max(mostPictures, ThumbnailCache::liveThumbnails());
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ThumbnailCache::shared().isLoading(grid->wallpapers().last()->imageURL()); }, 30000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return ThumbnailCache::liveThumbnails() <= 30 + grid->liveCardCount(); }, 30000))
        << "pictures kept after their cards went: " << ThumbnailCache::liveThumbnails();
    EXPECT_LE(mostPictures, 30 + bound) << "pictures kept while the page scrolls";
    ThumbnailCache::shared().setCapacity(400);
}

// A dialog closed over Home: once the window is active again the area the rename alert covered is
// painted again (without a compositor the display server may keep the alert's pixels there until
// something repaints), and the display shows Home's own picture there, read back from the server.
TEST_F(HomeGui, TheAreaUnderAClosedDialogIsPaintedAgain)
{
    QDir().mkpath(sources());
    for (int i = 0; i < 6; ++i) {
        const QString path = src(QStringLiteral("d%1.png").arg(i));
        QImage picture(64, 36, QImage::Format_RGB32);
        picture.fill(QColor::fromHsv(i * 40, 160, 200));
        ASSERT_TRUE(picture.save(path));
        add({.title = QStringLiteral("Picture %1").arg(i), .imageURL = QUrl::fromLocalFile(path),
             .category = QStringLiteral("Static"), .localFileURL = QUrl::fromLocalFile(path)});
    }
    homeView()->model()->reload();
    CardCollectionView* row = homeView()->collections().value(0);
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !row->card(0)->model()->cachedThumbnail().isNull(); }, 30000));
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    // The share of the pixels of `area` (in the window) that the display shows otherwise than the
    // window paints them.
    const auto differing = [&](const QRect& area) {
        const QPoint at = window.mapToGlobal(area.topLeft());
        const QImage shown = window.screen()->grabWindow(0, at.x(), at.y(), area.width(), area.height()).toImage()
                                 .convertToFormat(QImage::Format_RGB32);
        const QImage painted = window.grab(area).toImage().convertToFormat(QImage::Format_RGB32);
        if (shown.size() != painted.size())
            return 1.0;
        qsizetype off = 0;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                off += !near(shown.pixelColor(x, y), painted.pixelColor(x, y), 24);
        return double(off) / (shown.width() * shown.height());
    };
    // What the window's widgets paint from the moment the alert closes, in the window's coordinates.
    struct PaintRecorder : QObject {
        QWidget* window = nullptr;
        bool recording = false;
        QRegion painted;
        bool eventFilter(QObject* object, QEvent* event) override
        {
            auto* widget = qobject_cast<QWidget*>(object);
            if (recording && event->type() == QEvent::Paint && widget && widget->window() == window)
                painted += static_cast<QPaintEvent*>(event)->region().translated(widget->mapTo(window, QPoint()));
            return false;
        }
    } recorder;
    recorder.window = &window;
    qApp->installEventFilter(&recorder);

    // The display shows Home as the window paints it before the alert comes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return differing(window.rect()) < 0.01; }, 30000));

    QRect covered;
    double differingWhileOpen = 0;
    {
        const WhenShown alertShown([] { return QApplication::activeModalWidget(); }, [&](QWidget* alert) {
            // The alert sits in the middle of the window (its own idea of its position may lag
            // behind the window manager's placement).
            covered = QRect(QPoint(), alert->size());
            covered.moveCenter(window.rect().center());
            // Mapped is not yet drawn, nor yet the active window (as it is once a person types in
            // it): wait for the display to show it and the window manager to hand it the focus.
            (void)QTest::qWaitFor([&] {
                differingWhileOpen = differing(covered);
                return differingWhileOpen > 0.5 && QApplication::activeWindow() == alert;
            }, 30000);
            recorder.recording = true;
            if (QPushButton* cancel = buttonNamed(alert, QStringLiteral("Cancel")))
                cancel->click();
        });
        const CloseLeftovers closeLeftovers;
        row->card(0)->showRenameAlert(&window);
    }
    ASSERT_FALSE(covered.isEmpty()) << "the alert opened over the window";
    EXPECT_GT(differingWhileOpen, 0.5) << "the display shows the alert over Home";
    EXPECT_TRUE(QTest::qWaitFor([&] { return recorder.painted.contains(covered); }, 30000))
        << "the area under the alert is not painted again";
    EXPECT_TRUE(QTest::qWaitFor([&] { return differing(covered) < 0.01; }, 30000))
        << "the display still shows " << differing(covered) * 100 << " % of the closed alert's area otherwise";
}

// The main window's screens at the smallest size and at a wide one: nothing the user can press
// lies under the floating bar or another control, the grid starts under its heading, and the
// Displays tab's cards sit under its centred title. Screenshots go to $CORVANA_SCREENSHOT_DIR.
TEST_F(HomeGui, ScreensAtTheSmallestAndAWideSizeKeepControlsApart)
{
    QDir().mkpath(sources());
    for (int i = 0; i < 12; ++i) {
        const QString path = src(QStringLiteral("w%1.png").arg(i));
        QImage picture(64, 36, QImage::Format_RGB32);
        picture.fill(QColor::fromHsv(i * 30, 160, 200));
        ASSERT_TRUE(picture.save(path));
        add({.title = QStringLiteral("A wallpaper with a rather long title %1").arg(i), .imageURL = QUrl::fromLocalFile(path),
             .category = QStringLiteral("Static"), .localFileURL = QUrl::fromLocalFile(path)});
    }
    homeView()->model()->reload();
    for (const QSize size : {QSize(900, 650), QSize(1700, 1000)}) {
        SCOPED_TRACE(size.width());
        const QString tag = QString::number(size.width());
        HomeView* home = showHomeAt(size);
        ASSERT_NE(home, nullptr);
        ASSERT_NE(home->heroSection(), nullptr);
        const QRect bar = view->tabBar()->geometry().adjusted(10, 5, -10, -15); // the capsule
        const auto inWindow = [&](QWidget* w) { return QRect(w->mapTo(&window, QPoint()), w->size()); };
        shot(QStringLiteral("looks-%1-home.png").arg(tag));

        // The hero's arrows stay above its information block.
        HeroSection* hero = home->heroSection();
        EXPECT_LE(hero->previousButton()->geometry().bottom(), hero->infoTop()) << "the arrow over the kind label";

        // Scrolled: the hero's buttons pass under nothing.
        home->scrollArea()->verticalScrollBar()->setValue(330);
        QTest::qWait(80);
        shot(QStringLiteral("looks-%1-home-scrolled.png").arg(tag));
        for (QWidget* button : {static_cast<QWidget*>(hero->setWallpaperButton()), static_cast<QWidget*>(hero->favoriteButton())}) {
            const QRect visible = inWindow(button).intersected(inWindow(home->scrollArea()->viewport()));
            EXPECT_FALSE(visible.intersects(bar)) << "a hero button under the bar";
        }
        home->scrollArea()->verticalScrollBar()->setValue(0);

        // The add sheet.
        home->model()->setShowingAddMenu(true);
        QTest::qWait(80);
        shot(QStringLiteral("looks-%1-add-sheet.png").arg(tag));
        EXPECT_FALSE(inWindow(home->addMenuSheet()->closeButton()).intersects(bar));
        home->model()->setShowingAddMenu(false);

        // The detail sheet's close button.
        home->model()->selectWallpaper(home->model()->wallpapers().value(0));
        home->model()->setShowingDetail(true);
        QTest::qWait(80);
        shot(QStringLiteral("looks-%1-detail.png").arg(tag));
        for (HomeButton* b : home->detailSheet()->findChildren<HomeButton*>()) {
            if (b->isVisible() && b->accessibleName() == QStringLiteral("Close")) {
                EXPECT_FALSE(inWindow(b).intersects(bar)) << "the close button under the bar";
            }
        }
        home->model()->setShowingDetail(false);
        QTest::qWait(50);

        // The filtered grid starts under its heading.
        view->model()->setSelectedFilter(WallpaperFilter::staticImages);
        QTest::qWait(100);
        home = homeView();
        ASSERT_FALSE(home->collections().isEmpty());
        CardCollectionView* grid = home->collections().first();
        const int firstCard = grid->mapTo(&window, grid->cardRect(0).topLeft()).x();
        const int heading = home->resultsTitle()->mapTo(&window, home->resultsTitle()->contentsRect().topLeft()).x();
        EXPECT_LE(std::abs(firstCard - heading), 4) << "cards indented from their heading";
        shot(QStringLiteral("looks-%1-grid.png").arg(tag));

        // The rename alert, styled and in the middle of the window.
        QRect alertFrame;
        {
            const WhenShown alertShown([] { return QApplication::activeModalWidget(); }, [&](QWidget* alert) {
                alertFrame = alert->frameGeometry();
                if (const QByteArray dir = qgetenv("CORVANA_SCREENSHOT_DIR"); !dir.isEmpty())
                    window.screen()->grabWindow(0).save(QString::fromLocal8Bit(dir) + QStringLiteral("/looks-%1-rename.png").arg(tag));
                if (QPushButton* cancel = buttonNamed(alert, QStringLiteral("Cancel")))
                    cancel->click();
            });
            const CloseLeftovers closeLeftovers;
            grid->card(0)->showRenameAlert(&window);
        }
        EXPECT_TRUE(window.frameGeometry().contains(alertFrame.center())) << "the alert over its window";
        view->model()->setSelectedFilter(WallpaperFilter::all);

        // The Displays tab: its card under the centred title.
        view->model()->setSelectedTab(Tab::displays);
        QTest::qWait(150);
        auto* displays = qobject_cast<DisplaysView*>(view->currentTabContent());
        ASSERT_NE(displays, nullptr);
        ASSERT_FALSE(displays->cards().isEmpty());
        if (displays->cards().size() == 1) {
            const QRect card = inWindow(displays->cards().first());
            EXPECT_LE(std::abs(card.center().x() - window.width() / 2), 12) << "the card is centred";
        }
        shot(QStringLiteral("looks-%1-displays.png").arg(tag));
        // Hovered, the card's "Change Wallpaper" takes the display symbol's place.
        {
            DisplayCard* card = displays->cards().first();
            const QPointF inside = QRectF(card->rect()).center();
            QEnterEvent enter(inside, inside, card->mapToGlobal(inside));
            QApplication::sendEvent(card, &enter);
            QTest::qWait(250);
            shot(QStringLiteral("looks-%1-displays-hovered.png").arg(tag));
            QEvent leave(QEvent::Leave);
            QApplication::sendEvent(card, &leave);
        }
        view->model()->setSelectedTab(Tab::home);
    }
}

// The detail pane of a video wallpaper with versions, at the window's default size and at its
// smallest: its parts lie one under the other, none drawn over another and none squeezed below
// what it needs; at the default size all of it is in view without scrolling.
TEST_F(HomeGui, TheDetailPaneOfAWallpaperWithVersionsKeepsItsPartsApart)
{
    QDir().mkpath(sources());
    QImage picture(640, 360, QImage::Format_RGB32);
    picture.fill(QColor(30, 90, 160));
    ASSERT_TRUE(picture.save(src("forest.png")));
    Wallpaper* w = add({.title = QStringLiteral("Misty Forest at Dawn"), .imageURL = QUrl::fromLocalFile(src("forest.mp4")),
                        .category = QStringLiteral("Nature"), .previewURL = QUrl::fromLocalFile(src("forest.png"))});
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        picture.scaled(80, 45).save(&buffer, "PNG");
    }
    QList<WallpaperVersion*> versions;
    for (int i = 0; i < 3; ++i) {
        auto* v = new WallpaperVersion("{}", std::nullopt, std::nullopt, std::nullopt, png);
        v->setCreatedAt(QDateTime(QDate(2024, 11, 20 + i), QTime(18, 45), Qt::UTC));
        versions.append(v);
    }
    w->setVersions(versions);
    ASSERT_TRUE(context().save().ok());
    homeView()->model()->reload();

    for (const QSize size : {QSize(900, 650), QSize(820, 560)}) {
        SCOPED_TRACE(size.width());
        HomeView* home = showHomeAt(size);
        ASSERT_NE(home, nullptr);
        home->model()->selectWallpaper(w);
        home->model()->setShowingDetail(true);
        QTest::qWait(300);
        auto* detail = home->detailSheet()->findChild<WallpaperDetailView*>();
        ASSERT_NE(detail, nullptr);
        shot(QStringLiteral("detail-versions-%1.png").arg(size.width()));
        const auto inWindow = [&](QWidget* part) { return QRect(part->mapTo(&window, QPoint()), part->size()); };
        ASSERT_TRUE(detail->speedSection()->isVisible());
        ASSERT_EQ(detail->versionsPicker()->cards().size(), 3);
        QRect actions;
        for (CompactActionButton* b : detail->actionButtons())
            actions |= inWindow(b);
        struct Part {
            const char* name;
            QRect box;
            int needs;
        };
        QLabel* title = detail->titleLabel();
        const int titleNeeds = title->hasHeightForWidth() ? title->heightForWidth(title->width()) : title->sizeHint().height();
        QWidget* card = detail->speedSection()->parentWidget();
        const Part parts[] = {
            {"preview", inWindow(detail->previewArea()), detail->previewArea()->minimumSizeHint().height()},
            {"title", inWindow(title), titleNeeds},
            {"category", inWindow(detail->categoryLabel()), detail->categoryLabel()->sizeHint().height()},
            {"versions", inWindow(detail->versionsPicker()), detail->versionsPicker()->minimumSizeHint().height()},
            {"settings", inWindow(card), card->minimumSizeHint().height()},
            {"actions", actions, detail->actionButtons().first()->minimumSizeHint().height()},
        };
        for (const Part& part : parts)
            EXPECT_GE(part.box.height(), part.needs) << part.name << " is squeezed";
        // What is drawn of each (the scrolled parts inside their viewport) lies under the one before.
        const QRect viewport = inWindow(detail->scrollArea()->viewport());
        QRect above;
        const char* aboveName = "";
        for (const Part& part : parts) {
            const QRect drawn = part.box == actions ? actions : part.box.intersected(viewport);
            if (drawn.isEmpty())
                continue;
            if (!above.isNull()) {
                EXPECT_LE(above.bottom(), drawn.top() - 1) << aboveName << " runs into " << part.name;
            }
            above = drawn;
            aboveName = part.name;
        }
        // The speed row has its own room inside the settings card.
        EXPECT_GE(detail->speedSection()->height(), detail->speedSection()->minimumSizeHint().height());
        EXPECT_TRUE(inWindow(card).contains(inWindow(detail->speedSection())));
        // Each version's card, with its date under the thumbnail, is whole inside the strip.
        for (VersionThumbnailCard* version : detail->versionsPicker()->cards())
            EXPECT_TRUE(parts[3].box.contains(inWindow(version))) << version->displayName().toStdString() << " is cut";
        if (size == QSize(900, 650)) {
            for (const Part& part : parts) {
                if (part.box != actions) {
                    EXPECT_TRUE(viewport.contains(part.box)) << part.name << " is out of view";
                }
            }
            EXPECT_TRUE(inWindow(detail).contains(actions));
        }
        home->model()->setShowingDetail(false);
        QTest::qWait(50);
    }
}
