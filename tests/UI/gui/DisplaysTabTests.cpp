// The Displays tab on the headless X display with two monitors: the cards as a person sees them,
// and a choice in a card's sheet reaching that display's desktop and its stored assignment.
#include "../../Services/EngineFixtures.h"
#include "Media/VideoProcessing/VideoWallpaperManager.h"
#include "Models/ScreenAssignment.h"
#include "Models/Wallpaper.h"
#include "Platform/Desktop/DesktopPicture.h"
#include "Platform/X11/X11RootPixmap.h"
#include "UI/Displays/DisplayCard.h"
#include "UI/Displays/DisplayCardModel.h"
#include "UI/Displays/DisplayWallpaperPicker.h"
#include "UI/Displays/DisplayWallpaperPickerItem.h"
#include "UI/Displays/DisplaysView.h"
#include "support/MediaFixtures.h"
#include "support/TestEnvironment.h"
#include "support/XMonitors.h"

#include <QCursor>
#include <QGuiApplication>
#include <QImage>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

namespace {
QImage screenshot(const QString& path)
{
    runProcess(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), path});
    return QImage(path);
}

bool near(const QColor& got, const QColor& want, int tolerance = 50)
{
    return std::abs(got.red() - want.red()) <= tolerance && std::abs(got.green() - want.green()) <= tolerance
        && std::abs(got.blue() - want.blue()) <= tolerance;
}

QScreen* screenNamed(const QString& name)
{
    for (QScreen* s : QGuiApplication::screens())
        if (s->name() == name)
            return s;
    return nullptr;
}

// The X screen's whole size, as the server has it.
QSize rootSize()
{
    const QString info = QString::fromUtf8(runProcess(QStringLiteral("xwininfo"), {QStringLiteral("-root")}).out);
    const auto value = [&](const char* label) {
        const auto m = QRegularExpression(QLatin1String(label) + QStringLiteral(":\\s+(\\d+)")).match(info);
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    };
    return QSize(value("Width"), value("Height"));
}

// Waits until the display is one whole monitor again: a test before may have just removed its
// monitors, and for a moment Qt can still list one of them alone, half the screen wide; the
// two monitors are then made from that half.
struct OneWholeMonitor {
    OneWholeMonitor()
    {
        const QRect whole(QPoint(), rootSize());
        const bool ready = waitFor([&] {
            const QList<QScreen*> screens = QGuiApplication::screens();
            return screens.size() == 1 && screens.first()->geometry() == whole;
        }, 30000);
        EXPECT_TRUE(ready) << "the display is not one whole monitor";
    }
};

class DisplaysTabTest : public ::testing::Test {
protected:
    Wallpaper* add(const QString& title, const QUrl& imageURL, std::optional<QUrl> previewURL = std::nullopt)
    {
        return store.insert(new Wallpaper(title, imageURL, QStringLiteral("Colours"), {}, previewURL, std::nullopt,
                                          std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                          std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                          std::nullopt, std::nullopt, {}, std::nullopt));
    }
    // The tab in a window of its own, its cards' previews loaded.
    void showTab()
    {
        QCursor::setPos(QGuiApplication::primaryScreen()->virtualGeometry().bottomRight()); // no card hovered
        view = std::make_unique<DisplaysView>();
        view->resize(1400, 900);
        view->move(0, 0);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        ASSERT_TRUE(QTest::qWaitFor([&] {
            for (DisplayCard* card : view->cards())
                if (card->isLoadingPreview())
                    return false;
            return view->cards().size() == 2;
        }, 30000));
    }
    DisplayCard* card(const QString& screenName) const
    {
        for (DisplayCard* c : view->cards())
            if (c->model()->display().name == screenName)
                return c;
        return nullptr;
    }
    // Opens the card's sheet and clicks the tile with `title`.
    void choose(const QString& screenName, const QString& title)
    {
        DisplayCard* c = card(screenName);
        ASSERT_NE(c, nullptr);
        QTest::mouseClick(c, Qt::LeftButton, {}, c->rect().center());
        ASSERT_TRUE(QTest::qWaitFor([&] { return c->picker() && c->picker()->isVisible(); }, 30000));
        DisplayWallpaperPicker* picker = c->picker();
        DisplayWallpaperPickerItem* tile = nullptr;
        for (DisplayWallpaperPickerItem* item : picker->items())
            if (item->wallpaper()->title() == title)
                tile = item;
        ASSERT_NE(tile, nullptr);
        QTest::mouseClick(tile, Qt::LeftButton, {}, tile->rect().center());
        EXPECT_TRUE(QTest::qWaitFor([&] { return !c->picker(); }, 30000)) << "the sheet closes after a choice";
    }

    TempHome home;
    OneWholeMonitor whole;
    XMonitors monitors;
    engine::LibraryStore store;
    std::unique_ptr<DisplaysView> view;
};

TEST_F(DisplaysTabTest, ShowsOneCardPerMonitorWithItsAssignedWallpaper)
{
    ASSERT_EQ(QGuiApplication::screens().size(), 2);
    const QString red = home.path() + QStringLiteral("/red.png");
    ASSERT_TRUE(MediaFixtures::makeSolidImage(red, Qt::red, 320, 180));
    Wallpaper* w = add(QStringLiteral("Red Still"), QUrl::fromLocalFile(red), QUrl::fromLocalFile(red));
    QScreen* left = screenNamed(QStringLiteral("LEFT"));
    ASSERT_NE(left, nullptr);
    store.context().insert(new ScreenAssignment(displayId(*left), QStringLiteral("LEFT"), w->id(),
                                                QStringLiteral("static"), std::nullopt, false));
    ASSERT_TRUE(store.context().save().ok());

    showTab();
    ASSERT_NE(card(QStringLiteral("LEFT")), nullptr);
    ASSERT_NE(card(QStringLiteral("RIGHT")), nullptr);
    const QString size = DisplayCardModel::sizeText(QSizeF(left->geometry().size()));
    EXPECT_EQ(size, QStringLiteral("%1×%2").arg(left->geometry().width()).arg(left->geometry().height()));
    EXPECT_EQ(card(QStringLiteral("LEFT"))->model()->assignedWallpaper(), w);
    EXPECT_EQ(card(QStringLiteral("RIGHT"))->model()->assignedWallpaper(), nullptr);

    QImage shot;
    const auto pixel = [&](DisplayCard* c, QPoint at) { return shot.pixelColor(c->mapToGlobal(at)); };
    // The assigned picture fills the first card's preview; the other shows the fallback picture
    // (a purple-blue gradient), not red. The display shows them once the window has drawn.
    DisplayCard* leftCard = card(QStringLiteral("LEFT"));
    DisplayCard* rightCard = card(QStringLiteral("RIGHT"));
    EXPECT_TRUE(QTest::qWaitFor([&] {
        shot = screenshot(home.path() + QStringLiteral("/displays-tab.png"));
        return !shot.isNull() && near(pixel(leftCard, leftCard->previewRect().topLeft() + QPoint(40, 40)), Qt::red);
    }, 30000));
    ASSERT_FALSE(shot.isNull());
    const QColor fallback = pixel(rightCard, rightCard->previewRect().topLeft() + QPoint(40, 40));
    EXPECT_FALSE(near(fallback, Qt::red));
    EXPECT_GT(fallback.blue(), fallback.green()) << "the fallback's purple-blue tint";
    // The cards sit on the black tab under the header, side by side.
    EXPECT_EQ(leftCard->y(), rightCard->y());
    EXPECT_TRUE(near(shot.pixelColor(view->mapToGlobal(QPoint(5, 5))), Qt::black, 10));
    // The information area carries bright text (the name and the size) on the dark card.
    const QRect info = leftCard->rect().adjusted(20, leftCard->previewRect().height() + 20, -20, -20);
    int bright = 0;
    for (int y = info.top(); y < info.bottom(); y += 2)
        for (int x = info.left(); x < info.right(); x += 2)
            bright += shot.pixelColor(leftCard->mapToGlobal(QPoint(x, y))).lightness() > 200;
    EXPECT_GT(bright, 20);

    // Hovering the card shows "Change Wallpaper" over a darkened preview.
    QTest::mouseMove(leftCard, leftCard->previewRect().center());
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const QImage hovered = screenshot(home.path() + QStringLiteral("/hovered.png"));
        const QColor c = hovered.pixelColor(leftCard->mapToGlobal(leftCard->previewRect().topLeft() + QPoint(40, 40)));
        return c.red() < 200 && c.red() > 80;
    }, 30000));

    // A monitor goes away: its card goes; the other card stays as it was.
    ASSERT_TRUE(monitors.remove(QStringLiteral("RIGHT")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->cards().size() == 1; }, 30000));
    EXPECT_EQ(view->cards().first()->model()->display().name, QStringLiteral("LEFT"));
    EXPECT_EQ(view->cards().first()->model()->assignedWallpaper(), w);
}

TEST_F(DisplaysTabTest, AChoiceReachesOnlyThatDisplaysDesktopAndIsRecorded)
{
    ASSERT_EQ(QGuiApplication::screens().size(), 2);
    const QString blue = home.path() + QStringLiteral("/blue.png");
    const QString green = home.path() + QStringLiteral("/green.mp4");
    ASSERT_TRUE(MediaFixtures::makeSolidImage(blue, Qt::blue, 64, 36));
    ASSERT_TRUE(MediaFixtures::makeSolidVideo(green, Qt::green, 160, 90, 10, 1.0));
    Wallpaper* still = add(QStringLiteral("Blue Still"), QUrl::fromLocalFile(blue));
    Wallpaper* video = add(QStringLiteral("Green Loop"), QUrl::fromLocalFile(green));
    QScreen* left = screenNamed(QStringLiteral("LEFT"));
    QScreen* right = screenNamed(QStringLiteral("RIGHT"));
    ASSERT_TRUE(left && right);
    const QString leftId = displayId(*left);
    const QString rightId = displayId(*right);
    // The root shows no picture yet (an earlier test's would stay on the display never chosen).
    ASSERT_TRUE(X11RootPixmap::clear());
    showTab();
    // Keep the desktops in view: the tab's window goes to the back once the choices are made.
    const auto desktopPixel = [&](QScreen* s, const QString& name) {
        const QImage shot = screenshot(home.path() + QLatin1Char('/') + name);
        return shot.pixelColor(s->geometry().bottomRight() - QPoint(60, 60));
    };

    // A still picture on the left display.
    choose(QStringLiteral("LEFT"), QStringLiteral("Blue Still"));
    view->hide();
    EXPECT_EQ(DesktopPicture::desktopImageURL(leftId), std::optional<QUrl>(QUrl::fromLocalFile(blue)));
    // Another test may paint the shared root window at the same moment: paint again and look again.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        if (near(desktopPixel(left, QStringLiteral("still.png")), Qt::blue))
            return true;
        DesktopPicture::paintRootWindow();
        QTest::qWait(200);
        return false;
    }, 30000));
    EXPECT_FALSE(near(desktopPixel(right, QStringLiteral("still-right.png")), Qt::blue));
    ASSERT_NE(store.row(leftId), nullptr);
    EXPECT_EQ(store.row(leftId)->wallpaperId(), still->id());
    EXPECT_EQ(store.row(leftId)->mode(), QStringLiteral("static"));
    EXPECT_EQ(store.row(rightId), nullptr);

    // A video on the right display: its own desktop window plays it; the left keeps its picture.
    view->show();
    choose(QStringLiteral("RIGHT"), QStringLiteral("Green Loop"));
    view->hide();
    VideoWallpaperManager& engine = VideoWallpaperManager::shared();
    EXPECT_EQ(engine.runningDisplays(), QList<QString>{rightId});
    ASSERT_TRUE(QTest::qWaitFor([] { return mappedWallpaperWindows().size() == 1; }, 60000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return near(desktopPixel(right, QStringLiteral("video.png")), Qt::green, 70); }, 60000));
    EXPECT_FALSE(near(desktopPixel(left, QStringLiteral("video-left.png")), Qt::green, 70));
    ASSERT_NE(store.row(rightId), nullptr);
    EXPECT_EQ(store.row(rightId)->wallpaperId(), video->id());
    EXPECT_EQ(store.row(rightId)->mode(), QStringLiteral("video"));
    EXPECT_EQ(store.row(leftId)->wallpaperId(), still->id());
    EXPECT_EQ(store.rows().size(), 2);

    // The cards show the recorded choices.
    EXPECT_EQ(card(QStringLiteral("LEFT"))->model()->assignedWallpaper(), still);
    EXPECT_EQ(card(QStringLiteral("RIGHT"))->model()->assignedWallpaper(), video);
    EXPECT_TRUE(card(QStringLiteral("RIGHT"))->model()->isVideoMode());
    engine.stopAll(true);
}
}
