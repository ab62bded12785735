#include "App/AppDelegate.h"
#include "Media/VideoProcessing/VideoWallpaperManager.h"
#include "Models/ScreenAssignment.h"
#include "Models/Wallpaper.h"
#include "Platform/UserDefaults.h"
#include "Services/AerialIntegrationService.h"
#include "Models/WallpaperVersion.h"
#include "UI/Components/Theme.h"
#include "UI/Components/ToggleSwitch.h"
#include "UI/Detail/CompactActionButton.h"
#include "UI/Detail/VersionThumbnailCard.h"
#include "UI/Detail/VersionsPicker.h"
#include "UI/Components/SymbolIcon.h"
#include "UI/Detail/WallpaperDetailView.h"
#include "UI/Detail/WallpaperDetailViewModel.h"
#include "Platform/Desktop/DesktopPicture.h"
#include "Platform/X11/X11RootPixmap.h"
#include "Services/WallpaperApplyService.h"
#include "Services/WallpaperAssignmentController.h"
#include "UI/Popover/MenuBarPopoverModel.h"
#include "Utilities/ScreenManager.h"
#include "Utilities/ScreensaverStateWriter.h"
#include "support/LibraryFixture.h"
#include "support/HttpTestServer.h"
#include "support/MediaFixtures.h"
#include "support/XMonitors.h"

#include <QApplication>
#include <QBuffer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QScreen>
#include <QPainter>
#include <algorithm>
#include <functional>
#include <memory>
#include <QTest>

namespace {
class WallpaperDetailGui : public LibraryFixture {
protected:
    WallpaperDetailGui() : LibraryFixture(true) {}
    void SetUp() override
    {
        LibraryFixture::SetUp();
        // The engine is the process's own and outlives each test: these start with it playing at
        // normal speed, whatever a test before them left.
        VideoWallpaperManager::shared().resume();
        VideoWallpaperManager::shared().setPlaybackSpeed(1.0f);
    }

    Wallpaper* addWallpaper(const QString& title, const QUrl& image, const std::optional<QUrl>& local)
    {
        auto* w = new Wallpaper(title, image, "Nature", {}, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, local,
                                std::nullopt, std::nullopt, {}, std::nullopt);
        context().insert(w);
        EXPECT_TRUE(context().save().ok());
        return w;
    }
    // Answers the next modal message box and keeps its texts.
    static void answerNextAlert(QStringList* texts)
    {
        QTimer::singleShot(0, [texts] {
            (void)waitUntil([] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr; }, 5000);
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                *texts << box->text() << box->informativeText();
                box->buttons().first()->click();
            }
        });
    }
    static QJsonObject readJson(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll()).object() : QJsonObject();
    }
    void installAerial() { QDir().mkpath(home.path() + QStringLiteral("/Library/Screen Savers/Aerial.saver/Contents")); }
};

TEST_F(WallpaperDetailGui, PaneShowsVersionsActionsAndTheDisplayMenu)
{
    AppTheme::applyDarkAppearance(*qApp);
    ASSERT_TRUE(MediaFixtures::makeSolidImage(src("still.png"), QColor(30, 90, 160), 640, 360));
    auto* w = new Wallpaper("misty-forest_dawn.com", QUrl::fromLocalFile(src("clip.mp4")), "Nature", {}, QUrl::fromLocalFile(src("still.png")),
                            QUrl("https://source.example/page"), std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                            std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                            std::nullopt, {}, std::nullopt);
    context().insert(w);
    QImage thumb(80, 45, QImage::Format_RGB32);
    thumb.fill(Qt::darkMagenta);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    thumb.save(&buffer, "PNG");
    QList<WallpaperVersion*> versions;
    for (int i = 0; i < 3; ++i) {
        auto* v = new WallpaperVersion("{}", std::nullopt, i == 1 ? std::optional<QString>(" Rainy ") : std::nullopt, std::nullopt,
                                       i == 2 ? std::optional<QByteArray>("garbage") : std::optional<QByteArray>(png));
        v->setCreatedAt(QDateTime(QDate(2024, 3, 1 + i), QTime(9, 0), Qt::UTC));
        versions.append(v);
    }
    w->setVersions(versions);
    ASSERT_TRUE(context().save().ok());

    const int decodedBefore = VersionThumbnailCard::decodedThumbnails();
    WallpaperDetailView view(w, &context());
    view.resize(560, 720);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QTest::qWait(600);
    EXPECT_EQ(view.titleLabel()->text(), QStringLiteral("Misty Forest Dawn"));
    QStringList labels;
    for (CompactActionButton* b : view.actionButtons())
        labels << b->label();
    EXPECT_EQ(labels, (QStringList{"Like", "Set", "Stop", "Edit", "Source"})) << "no video plays: nothing to pause";
    EXPECT_TRUE(view.speedSection()->isVisible());
    EXPECT_EQ(view.speedText()->text(), QStringLiteral("1.0x"));

    // Newest first; no selection and no current version: the last stored one is active.
    const auto cards = view.versionsPicker()->cards();
    ASSERT_EQ(cards.size(), 3);
    EXPECT_TRUE(cards[0]->isActive());
    EXPECT_EQ(cards[1]->displayName(), QStringLiteral(" Rainy "));
    EXPECT_FALSE(cards[0]->hasThumbnail()) << "garbage thumbnail data shows the placeholder";
    EXPECT_EQ(VersionThumbnailCard::decodedThumbnails() - decodedBefore, 3);
    QTest::mouseClick(cards[2], Qt::LeftButton);
    EXPECT_EQ(view.model()->selectedVersionId(), std::optional<QUuid>(versions[0]->id()));
    EXPECT_TRUE(view.versionsPicker()->cards()[2]->isActive());
    view.repaint();
    EXPECT_EQ(VersionThumbnailCard::decodedThumbnails() - decodedBefore, 3) << "no decoding on redraw";
    // Dates are shown whole (on two lines), so no card needs its tooltip.
    for (VersionThumbnailCard* card : view.versionsPicker()->cards())
        EXPECT_TRUE(card->toolTip().isEmpty()) << card->displayName().toStdString();

    // The speed reads as the menu-bar popover writes it: a tie goes to the even digit.
    for (const auto& [speed, shown] : {std::pair{0.25f, "0.2x"}, {1.25f, "1.2x"}, {0.75f, "0.8x"}, {2.0f, "2.0x"}}) {
        view.model()->setPlaybackSpeed(speed);
        EXPECT_EQ(view.speedText()->text(), QString::fromLatin1(shown)) << speed;
        EXPECT_EQ(view.speedText()->text(), MenuBarPopoverModel::speedText(speed));
    }
    view.model()->setPlaybackSpeed(1.0f);

    // Each settings row shows its own symbol just before its name.
    const QImage pane = view.grab().toImage();
    for (const auto& [name, symbol] : {std::pair{"Show Widgets", "widget.small"}, {"Playback Speed", "speedometer"}}) {
        EXPECT_TRUE(SymbolIcon::has(QString::fromLatin1(symbol))) << symbol;
        QLabel* text = nullptr;
        for (QLabel* label : view.findChildren<QLabel*>())
            if (label->text() == QLatin1String(name))
                text = label;
        ASSERT_NE(text, nullptr) << name;
        const QRect at(text->mapTo(&view, QPoint(0, 0)), text->size());
        int lit = 0;
        for (int y = at.top(); y <= at.bottom(); ++y)
            for (int x = at.left() - 20; x < at.left() - 2; ++x)
                lit += qGray(pane.pixel(x, y)) > 150;
        EXPECT_GT(lit, 10) << name << ": its symbol before it";
    }

    const QPoint origin = view.mapToGlobal(QPoint(0, 0));
    QGuiApplication::primaryScreen()->grabWindow(0, origin.x(), origin.y(), view.width(), view.height())
        .save(QStringLiteral(CORVANA_BINARY_DIR "/wallpaper-detail.png"));

    std::unique_ptr<QMenu> menu(view.model()->makeApplyMenu());
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->title(), QStringLiteral("Apply To"));
    const auto actions = menu->actions();
    ASSERT_EQ(actions.size(), 2 + ScreenManager::shared().screens().size());
    EXPECT_EQ(actions[0]->text(), QStringLiteral("All Displays"));
    EXPECT_TRUE(actions[1]->isSeparator());
    for (qsizetype i = 0; i < ScreenManager::shared().screens().size(); ++i) {
        EXPECT_EQ(actions[2 + i]->text(), ScreenManager::shared().screens()[i].name);
        EXPECT_EQ(actions[2 + i]->data().toString(), ScreenManager::shared().screens()[i].id);
    }

    // A source that is neither a web page nor a file does nothing.
    w->setSourceURL(QUrl("javascript:alert(1)"));
    EXPECT_EQ(view.model()->openSource(), QStringLiteral("none"));
}

TEST_F(WallpaperDetailGui, SyncWithAerialLinksThePanesVideoIntoAerialsFolder)
{
    AppTheme::applyDarkAppearance(*qApp);
    ASSERT_TRUE(MediaFixtures::makeTestVideo(src("waves.mp4"), 160, 90, 10, 0.5));
    ASSERT_TRUE(MediaFixtures::makeSolidImage(src("waves.png"), QColor(20, 110, 140), 320, 180));
    Wallpaper* w = addWallpaper("ocean-waves", QUrl::fromLocalFile(src("waves.png")), QUrl::fromLocalFile(src("waves.mp4")));
    {
        WallpaperDetailView without(w, &context());
        EXPECT_TRUE(without.aerialRow()->isHidden()) << "no Aerial, no row";
    }
    installAerial();
    WallpaperDetailView view(w, &context());
    view.resize(560, 760);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    ASSERT_TRUE(view.aerialRow()->isVisible());
    QTest::mouseClick(view.aerialSwitch(), Qt::LeftButton);
    EXPECT_TRUE(view.model()->aerialSyncEnabled());

    // Every display's screen-saver entry is now this video; Aerial's folder links to it.
    const QJsonObject displays = readJson(ScreensaverStateWriter::stateFilePath()).value("displays").toObject();
    ASSERT_EQ(displays.size(), QGuiApplication::screens().size());
    for (const QJsonValue& entry : displays)
        EXPECT_EQ(entry.toObject().value("videoURL").toString(), src("waves.mp4"));
    const QString shared = AerialIntegrationService::Locations::defaultSharedFolder();
    const QFileInfo link(shared + QStringLiteral("/Corvana Current.mp4"));
    ASSERT_TRUE(link.isSymLink());
    EXPECT_EQ(link.symLinkTarget(), src("waves.mp4"));
    QFile entries(shared + QStringLiteral("/entries.json"));
    ASSERT_TRUE(entries.open(QIODevice::ReadOnly));
    EXPECT_TRUE(entries.readAll().contains(link.absoluteFilePath().toUtf8()));
    UserDefaults aerial(AerialIntegrationService::Locations::current().aerialDomainFile);
    EXPECT_EQ(aerial.object(QStringLiteral("localVideoPath")).toString(), shared);
    const QPoint origin = view.mapToGlobal(QPoint(0, 0));
    QGuiApplication::primaryScreen()->grabWindow(0, origin.x(), origin.y(), view.width(), view.height())
        .save(QStringLiteral(CORVANA_BINARY_DIR "/wallpaper-detail-aerial.png"));

    // Off again: Aerial keeps what it has.
    QTest::mouseClick(view.aerialSwitch(), Qt::LeftButton);
    EXPECT_FALSE(view.model()->aerialSyncEnabled());
    EXPECT_TRUE(QFileInfo(link.absoluteFilePath()).isSymLink());
}

TEST_F(WallpaperDetailGui, SyncWithAerialExplainsWhyItCannot)
{
    AppTheme::applyDarkAppearance(*qApp);
    installAerial();
    ASSERT_TRUE(MediaFixtures::makeSolidImage(src("still.png"), QColor(90, 40, 40), 64, 64));
    const struct {
        const char* name;
        std::optional<QUrl> local;
        QString message;
        bool switchStaysOn;
    } cases[] = {
        {"a still picture", std::nullopt, QStringLiteral("Aerial sync requires a video wallpaper"), false},
        {"a video gone from disk", QUrl::fromLocalFile(src("gone.mov")), QStringLiteral("Current video file does not exist on disk."), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Wallpaper* w = addWallpaper(c.name, QUrl::fromLocalFile(src("still.png")), c.local);
        WallpaperDetailView view(w, &context());
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        QStringList alert;
        answerNextAlert(&alert);
        QTest::mouseClick(view.aerialSwitch(), Qt::LeftButton);
        EXPECT_EQ(alert.value(0), c.message);
        EXPECT_EQ(view.aerialSwitch()->isChecked(), c.switchStaysOn);
        EXPECT_FALSE(QFileInfo::exists(AerialIntegrationService::Locations::defaultSharedFolder() + QStringLiteral("/entries.json")));
    }
}

// What the desktop shows on one monitor, without the windows of this test.
QImage monitorShot(QScreen* monitor)
{
    const QRect g = monitor->geometry();
    return QGuiApplication::primaryScreen()->grabWindow(0, g.x(), g.y(), g.width(), g.height()).toImage().convertToFormat(
        QImage::Format_RGB32);
}

// A picture with something to tell each monitor's part apart: stripes of two colours.
QImage striped(const QSize& size, const QColor& a, const QColor& b)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    for (int x = 0; x < size.width(); x += 40)
        p.fillRect(QRect(x, 0, 40, size.height()), (x / 40) % 2 ? a : b);
    return image;
}

// Set › All Displays with a video on two monitors, then Stop in the pane: each monitor shows again
// the very picture it showed before the video (whether it was set here or by another program on
// the root window), and the pane no longer offers to pause.
TEST_F(WallpaperDetailGui, StopGivesEachMonitorThePictureItShowedBeforeTheVideo)
{
    XMonitors monitors;
    ASSERT_EQ(QGuiApplication::screens().size(), 2);
    ScreenManager::shared().refresh();
    ASSERT_TRUE(MediaFixtures::makeSolidVideo(src("green.mp4"), QColor(20, 160, 40), 320, 240, 30, 1.0));
    auto* w = new Wallpaper("Green", QUrl::fromLocalFile(src("green.mp4")), "Nature", {}, std::nullopt, std::nullopt,
                            std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                            std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {},
                            std::nullopt);
    context().insert(w);
    ASSERT_TRUE(context().save().ok());

    struct Case {
        const char* name;
        std::function<bool()> setPictures;
    };
    const Case cases[] = {
        {"a picture set here on each monitor",
         [&] {
             bool ok = true;
             const QColor colors[][2] = {{Qt::darkCyan, Qt::yellow}, {Qt::magenta, Qt::darkBlue}};
             int i = 0;
             for (QScreen* screen : QGuiApplication::screens()) {
                 const QString file = src(QStringLiteral("own%1.png").arg(i));
                 ok = ok && striped(screen->geometry().size(), colors[i][0], colors[i][1]).save(file)
                     && DesktopPicture::setDesktopImageURL(QUrl::fromLocalFile(file), displayId(*screen), screen->name(),
                                                           screen->geometry()).ok();
                 ++i;
             }
             return ok;
         }},
        {"another program's picture on the root window",
         [&] {
             QFile::remove(DesktopPicture::recordFilePath());
             return X11RootPixmap::paint([](const QSize& size) { return striped(size, QColor(200, 120, 30), Qt::darkGray); });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.setPictures());
        QList<QImage> before;
        for (QScreen* screen : QGuiApplication::screens())
            before.append(monitorShot(screen));

        WallpaperDetailView view(w, &context());
        view.resize(560, 720);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        WallpaperApplyService::shared().apply(*w, std::nullopt, nullptr, true, std::nullopt);
        VideoWallpaperManager& engine = VideoWallpaperManager::shared();
        ASSERT_EQ(engine.runningDisplays().size(), 2);
        // The flat colour under the video is on the root window before Stop is pressed.
        const auto underFlatColour = [](QScreen* screen) {
            const QImage under = X11RootPixmap::read(screen->geometry());
            const QRgb corner = under.isNull() ? 0 : under.pixel(0, 0);
            return !under.isNull() && under.pixel(under.width() - 1, under.height() - 1) == corner
                && under.pixel(under.width() / 2, under.height() / 2) == corner && under.pixel(60, 10) == corner;
        };
        ASSERT_TRUE(waitFor([&] {
            const auto screens = QGuiApplication::screens();
            return std::all_of(screens.begin(), screens.end(), underFlatColour);
        }, 10000));
        ASSERT_TRUE(view.button(QStringLiteral("Pause")));

        QTest::mouseClick(view.button(QStringLiteral("Stop")), Qt::LeftButton);
        EXPECT_TRUE(engine.runningDisplays().isEmpty());
        EXPECT_FALSE(view.button(QStringLiteral("Pause"))) << "the pane follows the stop";
        EXPECT_FALSE(view.button(QStringLiteral("Play")));
        view.hide();
        int i = 0;
        for (QScreen* screen : QGuiApplication::screens()) {
            EXPECT_TRUE(waitFor([&] { return mappedWallpaperWindows().isEmpty() && monitorShot(screen) == before[i]; }, 5000))
                << qPrintable(screen->name());
            ++i;
        }
        QTest::qWait(300); // nothing paints over it afterwards
        for (int k = 0; k < before.size(); ++k)
            EXPECT_TRUE(monitorShot(QGuiApplication::screens().at(k)) == before.at(k));
    }
    X11RootPixmap::clear();
}

// Another program set one picture over both monitors of the root window (red stripes on the left,
// green on the right). Set › the left monitor only: the right one keeps its pixels while the left
// one plays, and Stop, then a second start and the application's quit, give each monitor exactly
// the pixels it had.
TEST_F(WallpaperDetailGui, AMonitorWeNeverSetKeepsAnotherProgramsPictureThroughPlayStopAndQuit)
{
    XMonitors monitors;
    ASSERT_TRUE(XMonitors::waitForScreenCount(2));
    ScreenManager::shared().refresh();
    const QList<QScreen*> screens = QGuiApplication::screens();
    QScreen* a = screens[0]->geometry().x() < screens[1]->geometry().x() ? screens[0] : screens[1];
    QScreen* b = a == screens[0] ? screens[1] : screens[0];
    ASSERT_TRUE(MediaFixtures::makeSolidVideo(src("blue.mp4"), QColor(30, 60, 200), 320, 240, 30, 1.0));
    Wallpaper* w = addWallpaper(QStringLiteral("Blue"), QUrl::fromLocalFile(src("blue.mp4")), std::nullopt);

    QFile::remove(DesktopPicture::recordFilePath());
    const QRect left = a->geometry();
    ASSERT_TRUE(X11RootPixmap::paint([&](const QSize& size) {
        QImage image(size, QImage::Format_RGB32);
        QPainter p(&image);
        p.drawImage(QPoint(0, 0), striped(size, QColor(220, 20, 30), QColor(120, 0, 10)));
        p.drawImage(QPoint(left.right() + 1, 0), striped(size, QColor(20, 200, 40), QColor(0, 90, 20)));
        return image;
    }));
    const QImage beforeA = monitorShot(a);
    const QImage beforeB = monitorShot(b);
    const auto eachMonitorAsBefore = [&] {
        return mappedWallpaperWindows().isEmpty() && monitorShot(a) == beforeA && monitorShot(b) == beforeB;
    };
    ASSERT_TRUE(eachMonitorAsBefore());

    WallpaperDetailView view(w, &context());
    view.setGeometry(QRect(left.topLeft() + QPoint(20, 20), QSize(500, 600)));
    VideoWallpaperManager& engine = VideoWallpaperManager::shared();
    const auto playOnA = [&] {
        WallpaperApplyService::shared().apply(*w, VideoWallpaperManager::DisplaySet{displayId(*a)}, nullptr, true, std::nullopt);
        ASSERT_EQ(engine.runningDisplays(), QList<QString>{displayId(*a)});
        // The flat colour under the video is painted on the left monitor's part of the root.
        ASSERT_TRUE(waitFor([&] {
            const QImage under = X11RootPixmap::read(left);
            return !under.isNull() && under.pixel(10, 10) == under.pixel(60, 10) && under.pixel(10, 10) != beforeA.pixel(10, 10);
        }, 10000));
        EXPECT_TRUE(monitorShot(b) == beforeB) << "the monitor we never set keeps its pixels while the other plays";
    };

    // Play, then Stop in the pane.
    ASSERT_NO_FATAL_FAILURE(playOnA());
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QTest::mouseClick(view.button(QStringLiteral("Stop")), Qt::LeftButton);
    EXPECT_TRUE(engine.runningDisplays().isEmpty());
    view.hide();
    EXPECT_TRUE(waitFor(eachMonitorAsBefore, 5000)) << "after Stop";

    // Play again, then quit.
    ASSERT_NO_FATAL_FAILURE(playOnA());
    {
        AppDelegate delegate(true);
        delegate.applicationWillTerminate();
    }
    EXPECT_TRUE(engine.runningDisplays().isEmpty());
    EXPECT_TRUE(waitFor(eachMonitorAsBefore, 5000)) << "after quitting";
    X11RootPixmap::clear();
}

bool isRed(const QColor& c) { return c.red() > 200 && c.green() < 70 && c.blue() < 70; }

// Set › All Displays, picked from the menu that the pane's Set button pops up.
void setOnAllDisplays(WallpaperDetailView& view)
{
    QTest::mouseClick(view.button(QStringLiteral("Set")), Qt::LeftButton);
    QMenu* menu = nullptr;
    ASSERT_TRUE(waitFor([&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) != nullptr; }, 5000));
    const QList<QAction*> items = menu->actions();
    const auto all = std::find_if(items.begin(), items.end(), [](QAction* a) { return a->text() == QLatin1String("All Displays"); });
    ASSERT_NE(all, items.end());
    (*all)->trigger();
    menu->close();
}

// An edited wallpaper whose overlay (a red square near the top left of each display) plays on both
// monitors. "Show Widgets" off: both monitors show the plain video, the engine shows no page on
// either, and every assignment of the wallpaper records the widgets off; Set › All Displays with
// the switch off keeps it so. On again: the square is back on both monitors and in the assignments.
// A pane opened again shows the switch as the assignments have it, off or on. A restart (the videos
// stop as the program quits, the library is read again from its file and the launch restore plays
// each display's row) keeps the widgets off, or on, as does a restore while it runs, and the switch
// reads what the monitors show, also over rows that record no overlay at all (which show the
// wallpaper's own).
TEST_F(WallpaperDetailGui, ShowWidgetsOffPlaysTheVideoWithoutItsOverlayOnEveryMonitor)
{
    XMonitors monitors;
    ASSERT_TRUE(XMonitors::waitForScreenCount(2));
    ScreenManager::shared().refresh();
    WallpaperApplyService::attachToMenuBridge();
    ASSERT_TRUE(MediaFixtures::makeSolidVideo(src("blue.mp4"), QColor(30, 60, 200), 320, 240, 30, 1.0));
    const QString square = QStringLiteral(
        "<div style=\"position:absolute;left:40px;top:40px;width:60px;height:60px;background:#ff0000\"></div>");
    Wallpaper* w = addWallpaper(QStringLiteral("Blue"), QUrl::fromLocalFile(src("blue.mp4")), QUrl::fromLocalFile(src("blue.mp4")));
    auto* edited = new WallpaperVersion("{}", square, std::nullopt, std::nullopt, std::nullopt);
    w->setVersions({edited});
    w->setCurrentVersionId(edited->id());
    ASSERT_TRUE(context().save().ok());

    const QList<QScreen*> screens = QGuiApplication::screens();
    std::unique_ptr<WallpaperDetailView> pane;
    // The pane away from the squares: on the right half of the first monitor.
    const auto openPane = [&] {
        pane.reset();
        pane = std::make_unique<WallpaperDetailView>(w, &context());
        pane->setGeometry(QRect(screens[0]->geometry().topLeft() + QPoint(screens[0]->geometry().width() / 2, 20), QSize(500, 700)));
        pane->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(pane.get()));
    };
    ASSERT_NO_FATAL_FAILURE(openPane());
    ASSERT_TRUE(pane->widgetsSwitch()->isChecked());
    VideoWallpaperManager& engine = VideoWallpaperManager::shared();
    const auto squareOnEveryMonitor = [&](bool shown) {
        return std::all_of(screens.begin(), screens.end(), [&](QScreen* s) {
            return mappedWallpaperWindows().size() == 2 && isRed(monitorShot(s).pixelColor(70, 70)) == shown;
        });
    };
    const auto enginePages = [&] {
        QStringList pages;
        for (QScreen* s : screens) {
            // What the engine started there, and whether its window holds a page.
            const auto shown = engine.shownContent(displayId(*s));
            const bool held = engine.overlay(displayId(*s)) != nullptr;
            if (!shown)
                pages << QStringLiteral("nothing");
            else if (shown->overlayHTML.value_or(QString()).trimmed().isEmpty())
                pages << (held ? QStringLiteral("a page without an overlay") : QStringLiteral("no page"));
            else
                pages << (held ? QStringLiteral("page") : QStringLiteral("an overlay without a page"));
        }
        return pages.join(QLatin1Char(' ')).toStdString();
    };
    const auto recordedOverlays = [&] {
        QStringList overlays;
        for (ScreenAssignment* row : WallpaperAssignmentController::shared().assignments()) {
            const std::optional<QString> html = row->overlayHTML();
            overlays << (row->wallpaperId() != w->id()            ? QStringLiteral("another wallpaper")
                             : html == square                     ? QStringLiteral("square")
                             : !html                              ? QStringLiteral("none")
                             : ScreenAssignment::widgetsOff(html) ? QStringLiteral("off")
                                                                  : QStringLiteral("another overlay"));
        }
        return overlays.join(QLatin1Char(' ')).toStdString();
    };

    const auto flipSwitch = [&] { QTest::mouseClick(pane->widgetsSwitch(), Qt::LeftButton); };
    const auto set = [&] { setOnAllDisplays(*pane); };
    // Quit and start again on the same store and settings.
    const QUuid wallpaperId = w->id();
    const auto restart = [&] {
        pane.reset();
        {
            AppDelegate delegate(true);
            delegate.applicationWillTerminate();
        }
        ASSERT_TRUE(waitFor([&] { return engine.runningDisplays().isEmpty() && mappedWallpaperWindows().isEmpty(); }, 30000));
        manager.setModelContext(nullptr);
        container.reset();
        auto reopened = WallpaperData::makeContainer();
        ASSERT_TRUE(reopened.ok());
        container = std::move(reopened.value());
        manager.setModelContext(&context());
        w = nullptr;
        const Result<QList<Wallpaper*>> stored = context().fetch<Wallpaper>();
        ASSERT_TRUE(stored.ok());
        for (Wallpaper* candidate : *stored)
            if (candidate->id() == wallpaperId)
                w = candidate;
        ASSERT_NE(w, nullptr);
        ScreenManager::shared().refresh();
        WallpaperAssignmentController::shared().restoreAssignments();
        ASSERT_NO_FATAL_FAILURE(openPane());
    };
    // Rows that record no overlay, as a library seeded without one has them.
    const auto seedRowsWithoutOverlay = [&] {
        for (ScreenAssignment* row : WallpaperAssignmentController::shared().assignments())
            row->setOverlayHTML(std::nullopt);
        ASSERT_TRUE(context().save().ok());
    };
    const struct {
        const char* step;
        std::function<void()> act;
        bool switchOn;
        const char* recorded;
    } steps[] = {
        {"set", set, true, "square square"},
        {"switched off", flipSwitch, false, "off off"},
        {"set with the switch off", set, false, "off off"},
        {"switched on again", flipSwitch, true, "square square"},
        // The pane opened again reads what the displays carry, and one click changes it.
        {"switched off once more", flipSwitch, false, "off off"},
        {"pane closed and opened again", openPane, false, "off off"},
        {"switched on in the new pane", flipSwitch, true, "square square"},
        {"pane opened again with the widgets on", openPane, true, "square square"},
        // Across a restart the widgets stay as they were left, and one click still changes them.
        {"switched off before quitting", flipSwitch, false, "off off"},
        // What a wake, a display change or "Reapply Now" does within a run.
        {"rows restored while it runs", [] { WallpaperAssignmentController::shared().restoreAssignments(); }, false, "off off"},
        {"restarted with the widgets off", restart, false, "off off"},
        {"switched on after the restart", flipSwitch, true, "square square"},
        {"restarted with the widgets on", restart, true, "square square"},
        {"restarted over rows without an overlay", [&] {
             ASSERT_NO_FATAL_FAILURE(seedRowsWithoutOverlay());
             restart();
         }, true, "none none"},
        {"switched off after that restart", flipSwitch, false, "off off"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.step);
        ASSERT_NO_FATAL_FAILURE(s.act());
        EXPECT_EQ(enginePages(), s.switchOn ? "page page" : "no page no page");
        EXPECT_EQ(pane->widgetsSwitch()->isChecked(), s.switchOn);
        EXPECT_EQ(recordedOverlays(), s.recorded);
        EXPECT_TRUE(waitFor([&] { return squareOnEveryMonitor(s.switchOn); }, 120000));
    }
    engine.stopAll(true);
}
}
