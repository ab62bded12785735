// What the editor's Apply leaves on the desktop: each display's recorded assignment (the next
// start and the Displays tab agree with the desktop), and the overlay the wallpaper showed before
// it was edited, still where it was.
#include "../EditorFixtures.h"

#include "Media/VideoProcessing/VideoWallpaperManager.h"
#include "Models/ScreenAssignment.h"
#include "Services/Library.h"
#include "Services/WallpaperApplyService.h"
#include "Services/WallpaperAssignmentController.h"
#include "Services/WallpaperProjects.h"
#include "UI/Components/EditorPillButton.h"
#include "UI/Displays/DisplayCard.h"
#include "UI/Displays/DisplayCardModel.h"
#include "UI/Displays/DisplaysView.h"
#include "UI/Editor/WallpaperEditorView.h"
#include "Utilities/ScreenManager.h"
#include "support/TestEnvironment.h"
#include "support/XMonitors.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

namespace {

class EditorApplyDesktop : public EditorTest {
protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        ScreenManager::shared().refresh();
    }
    void TearDown() override
    {
        VideoWallpaperManager::shared().stopAll(false);
        EditorTest::TearDown();
        reopened.reset();
        ScreenManager::shared().refresh();
    }
    // Opens the wallpaper in the editor, lets `edit` change it, presses Apply and waits for the
    // save and apply to end.
    void applyFromEditor(Wallpaper* w, const std::function<void(WallpaperEditorViewModel&)>& edit)
    {
        WallpaperEditorView view(w->id(), WallpaperProjects::projectFor(*w), &context());
        view.resize(1000, 700);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        edit(*view.model());
        QSignalSpy finished(view.model().get(), &WallpaperEditorViewModel::applyFinished);
        EditorPillButton* apply = view.toolbarButton(QStringLiteral("Apply"));
        ASSERT_NE(apply, nullptr);
        QTest::mouseClick(apply, Qt::LeftButton);
        ASSERT_TRUE(finished.count() > 0 || finished.wait(120000));
        view.hide();
    }
    // The whole desktop as the display shows it. Taking it holds the main thread for a moment:
    // the pages of the overlays get their turn first.
    QImage desktop(const QString& name) const
    {
        QTest::qWait(300);
        const QString path = home.path() + QLatin1Char('/') + name + QStringLiteral(".png");
        runProcess(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), path});
        const QImage shot(path);
        if (const QString dir = qEnvironmentVariable("CORVANA_SCREENSHOT_DIR"); !dir.isEmpty())
            shot.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
        return shot;
    }
    // The share of the box's pixels (every fourth) near the colour.
    static double share(const QImage& shot, const QRect& box, const QColor& colour)
    {
        int near = 0, all = 0;
        for (int y = box.top(); y <= box.bottom(); y += 4)
            for (int x = box.left(); x <= box.right(); x += 4) {
                const QColor c = shot.pixelColor(x, y);
                near += std::abs(c.red() - colour.red()) < 60 && std::abs(c.green() - colour.green()) < 60
                    && std::abs(c.blue() - colour.blue()) < 60;
                ++all;
            }
        return all ? double(near) / all : 0;
    }

    // The store opened again, as the next start opens it.
    std::unique_ptr<ModelContainer> reopened;
};

// A marketplace item whose own overlay places a clock at the bottom right of the screen, set as it
// came, then opened in the editor and applied: the clock is still at the bottom right. With rain
// and a block of the user's added (the render path), and with no change at all (the plain path).
TEST_F(EditorApplyDesktop, AMarketplaceItemsOwnOverlayStaysWhereItWas)
{
    struct Case {
        const char* name;
        const char* placement;
        bool rainAndBlock;
    };
    const Case cases[] = {
        {"absolutely placed, rain and a block added", "position:absolute", true},
        {"fixed, no change", "position:fixed", false},
    };
    const QColor clockGreen(0, 230, 0), blockMagenta(230, 0, 230);
    const QString clip = src("aurora.mp4");
    ASSERT_TRUE(MediaFixtures::makeSolidVideo(clip, QColor(10, 10, 40), 320, 180, 10, 1.0));
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++round;
        // The item as the marketplace import records it: the video, then a web layer holding the
        // item's overlay at the place the library gives it.
        Library::MarketItem item;
        item.id = round;
        item.title = QStringLiteral("Aurora über Tromsø");
        item.assetURL = QUrl(QStringLiteral("http://127.0.0.1:9/aurora-%1.mp4").arg(round));
        item.htmlOverlay = QStringLiteral("<div style=\"%1;right:40px;bottom:40px;width:240px;height:90px;"
                                          "background:%2;color:#000;font:bold 48px sans-serif;text-align:center\">"
                                          "21:47</div>")
                               .arg(QLatin1String(c.placement), clockGreen.name());
        const LayerTransform fill = WallpaperProjects::fillCanvasTransform(QSize(320, 180), WallpaperProjects::canvasSize());
        const WallpaperProject project =
            Library::pointedAtLocalCopy(Library::marketProject(item, true, fill), true, QUrl::fromLocalFile(clip));
        Wallpaper* w = addWallpaper(item.title, QUrl::fromLocalFile(clip));
        w->setProjectData(project.encode().value());
        w->setLocalFileURL(QUrl::fromLocalFile(clip));
        w->setGeneratedVideoURL(QUrl::fromLocalFile(clip));
        w->setSourceURL(item.assetURL);
        ASSERT_TRUE(context().save().ok());

        // The clock's box on each screen, a little inside it.
        const auto clockBox = [](QScreen* s) {
            const QRect g = s->geometry();
            return QRect(g.right() - 40 - 240 + 20, g.bottom() - 40 - 90 + 15, 200, 60);
        };
        const auto clockEverywhere = [&](const QImage& shot) {
            for (QScreen* s : QGuiApplication::screens())
                if (share(shot, clockBox(s), clockGreen) < 0.5)
                    return false;
            return true;
        };
        QImage shot;
        WallpaperApplyService::shared().apply(*w, std::nullopt, nullptr, true, std::nullopt);
        ASSERT_TRUE(QTest::qWaitFor([&] { return clockEverywhere(shot = desktop(QStringLiteral("as-it-came"))); }, 30000))
            << "the item as it came shows its clock at the bottom right";
        // Its windows go, so that only the edited wallpaper's can show a clock.
        VideoWallpaperManager::shared().stopAll(false);
        ASSERT_TRUE(QTest::qWaitFor([] { return mappedWallpaperWindows().isEmpty(); }, 10000));

        applyFromEditor(w, [&](WallpaperEditorViewModel& model) {
            if (!c.rainAndBlock)
                return;
            model.editProject([&](WallpaperProject& p) {
                p.duration = 1;
                p.addLayer(particle(EffectKind::rain));
            });
            model.addHTMLElement(QStringLiteral("<div style=\"width:100%;height:100%;background:%1\"></div>").arg(blockMagenta.name()));
        });
        const QString applied = QStringLiteral("applied-%1").arg(round);
        const bool kept = QTest::qWaitFor([&] {
            shot = desktop(applied);
            if (!clockEverywhere(shot))
                return false;
            if (!c.rainAndBlock)
                return true;
            // The block the user added sits at its own place (40, 40).
            for (QScreen* s : QGuiApplication::screens())
                if (share(shot, QRect(s->geometry().topLeft() + QPoint(60, 60), QSize(140, 60)), blockMagenta) < 0.5)
                    return false;
            return true;
        }, 30000);
        EXPECT_TRUE(kept) << "see " << applied.toStdString() << ".png";
        // Nowhere else: the clock did not move into a box of its own at the top left.
        for (QScreen* s : QGuiApplication::screens())
            EXPECT_LT(share(shot, QRect(s->geometry().topLeft(), QSize(400, 300)), clockGreen), 0.02) << s->name().toStdString();
        VideoWallpaperManager::shared().stopAll(false);
    }
}


// The display shows "Mountain Dawn"; "Ocean Waves" is opened in the editor, given rain and
// applied. Every display plays the rain version and records it; a new start over the same store
// puts it back on every display, and the Displays tab lists it. (One monitor: an overlay page made
// after the screen was split and joined again is more than the software renderer of the test
// session survives; the apply service's own tests cover two.)
TEST_F(EditorApplyDesktop, AnApplyIsWhatEveryDisplayKeepsAfterARestart)
{
    QStringList displays;
    for (const ScreenManager::ScreenInfo& screen : ScreenManager::shared().screens())
        displays << screen.id;
    ASSERT_FALSE(displays.isEmpty());
    const QString oceanClip = src("ocean.mp4"), dawnClip = src("dawn.mp4");
    ASSERT_TRUE(MediaFixtures::makeSolidVideo(oceanClip, QColor(0, 60, 200), 320, 180, 10, 1.0));
    ASSERT_TRUE(MediaFixtures::makeSolidVideo(dawnClip, QColor(220, 120, 40), 320, 180, 10, 1.0));
    Wallpaper* ocean = addWallpaper(QStringLiteral("Ocean Waves"), QUrl::fromLocalFile(oceanClip));
    Wallpaper* dawn = addWallpaper(QStringLiteral("Mountain Dawn"), QUrl::fromLocalFile(dawnClip));
    // As the Displays tab sets it.
    WallpaperApplyService::shared().apply(*dawn, std::nullopt, nullptr, true, std::nullopt);

    applyFromEditor(ocean, [&](WallpaperEditorViewModel& model) {
        model.editProject([&](WallpaperProject& p) {
            p.duration = 1;
            p.addLayer(particle(EffectKind::rain));
        });
    });
    ASSERT_FALSE(ocean->versions().isEmpty());
    const std::optional<QUrl> rainVersion = ocean->versions().last()->renderedVideoURL();
    ASSERT_TRUE(rainVersion);
    VideoWallpaperManager& engine = VideoWallpaperManager::shared();
    const auto playsEverywhere = [&] {
        for (const QString& id : displays) {
            const auto shown = engine.shownContent(id);
            if (!shown || shown->url != *rainVersion)
                return false;
        }
        return true;
    };
    ASSERT_TRUE(QTest::qWaitFor(playsEverywhere, 15000));
    // What the displays show is what the store records.
    const auto rows = WallpaperAssignmentController::shared().assignments();
    ASSERT_EQ(rows.size(), displays.size());
    for (ScreenAssignment* row : rows) {
        EXPECT_EQ(row->wallpaperId(), ocean->id()) << row->displayName().toStdString();
        EXPECT_EQ(row->mode(), QStringLiteral("video"));
    }

    // Quit and start again: the engine's windows go, a new store is opened on the same file, and
    // the assignments are restored as the program's start does.
    const QUuid oceanId = ocean->id();
    engine.stopAll(false);
    ASSERT_TRUE(QTest::qWaitFor([] { return mappedWallpaperWindows().isEmpty(); }, 10000));
    auto opened = WallpaperData::makeContainer();
    ASSERT_TRUE(opened.ok());
    reopened = std::move(opened.value());
    manager.setModelContext(&reopened->mainContext());
    WallpaperAssignmentController::shared().restoreAssignments();
    EXPECT_TRUE(QTest::qWaitFor(playsEverywhere, 15000))
        << (engine.shownContent(displays.first()) ? engine.shownContent(displays.first())->url.toString().toStdString() : "-");
    EXPECT_TRUE(QTest::qWaitFor([&] { return mappedWallpaperWindows().size() == displays.size(); }, 15000));

    DisplaysView tab;
    tab.resize(1400, 900);
    tab.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tab));
    ASSERT_TRUE(QTest::qWaitFor([&] { return tab.cards().size() == displays.size(); }, 5000));
    for (DisplayCard* card : tab.cards()) {
        Wallpaper* listed = card->model()->assignedWallpaper();
        ASSERT_NE(listed, nullptr) << card->model()->display().name.toStdString();
        EXPECT_EQ(listed->id(), oceanId) << card->model()->display().name.toStdString();
        EXPECT_EQ(listed->title(), QStringLiteral("Ocean Waves"));
    }
    tab.hide();
    engine.stopAll(false);
}

}
