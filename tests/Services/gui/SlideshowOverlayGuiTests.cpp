// The slideshow's file-name label on a real X display: its corner, its window states, clicks
// passing through, and a later picture keeping it for a full hold.
#include "Platform/X11/X11Connection.h"
#include "Platform/UserDefaults.h"
#include "Services/SlideshowOverlay.h"
#include "support/TestEnvironment.h"

#include <QElapsedTimer>
#include <QMouseEvent>
#include <QProcess>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <limits>
#include <gtest/gtest.h>

namespace {
void setting(const char* key, const QVariant& value) { UserDefaults::standard().set(QString::fromLatin1(key), value); }

// A window that remembers where it was pressed.
class PressTarget : public QWidget {
public:
    QList<QPoint> presses; // global positions
protected:
    void mousePressEvent(QMouseEvent* event) override { presses.append(event->globalPosition().toPoint()); }
};

// A real pointer click through the X server (XTEST), as a user's.
void clickAt(const QPoint& global)
{
    QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(global.x()),
                                                  QString::number(global.y()), QStringLiteral("click"), QStringLiteral("1")});
}
}

TEST(SlideshowOverlayGui, SitsInItsCornerAboveEverythingWithoutTakingFocus)
{
    TempHome home;
    setting("settings.slideshow.overlayDuration", 0.0); // stays
    QWidget below;
    below.setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
    below.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&below));
    below.activateWindow();

    SlideshowOverlayWindow overlay;
    overlay.showLabel(QStringLiteral("A rather long file name of a holiday picture.jpg"));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&overlay));
    xcb_connection_t* c = X11Connection::connection();
    const auto win = xcb_window_t(overlay.winId());
    // Once the window manager has taken the label over and placed it (each part is checked on its
    // own below).
    [[maybe_unused]] const bool placed = QTest::qWaitFor([&] {
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        const QRect frame = overlay.geometry();
        const QList<QString> states = X11Connection::atomList(c, win, "_NET_WM_STATE");
        return area.right() - frame.right() == 20 && area.bottom() - frame.bottom() == 20
            && states.contains(QStringLiteral("_NET_WM_STATE_ABOVE")) && states.contains(QStringLiteral("_NET_WM_STATE_SKIP_TASKBAR"))
            && (states.contains(QStringLiteral("_NET_WM_STATE_STICKY"))
                || X11Connection::cardinal(c, win, "_NET_WM_DESKTOP", XCB_ATOM_CARDINAL) == 0xFFFFFFFFu);
    }, 30000);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect frame = overlay.geometry();
    EXPECT_EQ(area.right() - frame.right(), 20) << "20 in from the right";
    EXPECT_EQ(area.bottom() - frame.bottom(), 20) << "and from the bottom";
    EXPECT_GE(overlay.content()->width(),
              QFontMetrics(overlay.content()->font()).horizontalAdvance(QStringLiteral("holiday picture.jpg"))) << "not cut";

    const QList<QString> states = X11Connection::atomList(c, win, "_NET_WM_STATE");
    for (const char* state : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR"})
        EXPECT_TRUE(states.contains(QString::fromLatin1(state))) << state << " in " << qPrintable(states.join(QLatin1Char(' ')));
    // Sticky: the state, or (as openbox keeps it) every workspace in _NET_WM_DESKTOP.
    EXPECT_TRUE(states.contains(QStringLiteral("_NET_WM_STATE_STICKY"))
                || X11Connection::cardinal(c, win, "_NET_WM_DESKTOP", XCB_ATOM_CARDINAL) == 0xFFFFFFFFu);
    // WM_HINTS: flags with InputHint set, input false.
    xcb_get_property_reply_t* hints = xcb_get_property_reply(
        c, xcb_get_property(c, 0, win, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 0, 9), nullptr);
    ASSERT_NE(hints, nullptr);
    ASSERT_GE(xcb_get_property_value_length(hints), 8);
    const auto* values = static_cast<const quint32*>(xcb_get_property_value(hints));
    EXPECT_TRUE(values[0] & 1u);
    EXPECT_EQ(values[1], 0u);
    std::free(hints);
    EXPECT_FALSE(overlay.isActiveWindow());
}

TEST(SlideshowOverlayGui, AClickOnTheLabelReachesTheWindowBelow)
{
    TempHome home;
    setting("settings.slideshow.overlayDuration", 0.0); // stays
    PressTarget below;
    below.setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
    below.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&below));

    // The window manager stacks and frames the label on its own time: a control click beside it
    // shows that clicks reach the window below at all.
    clickAt(below.geometry().topLeft() + QPoint(40, 40));
    ASSERT_TRUE(waitFor([&] { return below.presses.size() == 1; }, 5000)) << "the window below takes clicks";

    // Each showing maps the label anew (the window manager takes it over again).
    SlideshowOverlayWindow overlay;
    for (const QString& name : {QStringLiteral("click-through.jpg"), QStringLiteral("the next one.jpg")}) {
        overlay.dismiss();
        overlay.showLabel(name);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&overlay));
        const QPoint onLabel = overlay.frameGeometry().center();
        const qsizetype before = below.presses.size();
        // The window manager may take a moment to hear of the label's input shape: a few clicks,
        // each with time to arrive. A label that catches clicks never lets one through.
        for (int attempt = 0; attempt < 5 && below.presses.size() == before; ++attempt) {
            clickAt(onLabel);
            waitFor([&] { return below.presses.size() > before; }, 1000);
        }
        ASSERT_EQ(below.presses.size(), before + 1) << "the click on " << qPrintable(name) << " went elsewhere";
        EXPECT_EQ(below.presses.last(), onLabel);
        EXPECT_TRUE(overlay.isVisible());
    }
}

TEST(SlideshowOverlayGui, ALaterPictureKeepsTheLabelForAFullHold)
{
    TempHome home;
    setting("settings.slideshow.overlayDuration", 1.0);
    SlideshowOverlayWindow overlay;
    QElapsedTimer clock;
    clock.start();
    overlay.showLabel(QStringLiteral("one.jpg"));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&overlay));
    QTest::qWait(int(std::max<qint64>(0, 500 - clock.elapsed())));
    overlay.showLabel(QStringLiteral("two.jpg"));
    clock.restart();
    // The first showing's hold ends half a second from now; its fade-out must leave the second
    // label alone, which goes only after a whole hold and fade of its own (timers are never early,
    // so a loaded machine can only make this later).
    bool shownOther = false;
    EXPECT_TRUE(QTest::qWaitFor([&] {
        shownOther = shownOther || (overlay.isVisible() && overlay.content()->fileName() != QStringLiteral("two.jpg"));
        return !overlay.isVisible();
    }, 15000));
    EXPECT_GE(clock.elapsed(), 1000 + 500 - 100) << "a full hold and the fade-out";
    EXPECT_FALSE(shownOther);
}

TEST(SlideshowOverlayGui, BadSettingsTakeTheirDefaults)
{
    TempHome home;
    struct Case {
        const char* key;
        QVariant value;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const Case& c : {Case{"settings.slideshow.overlayFontSize", 0.0}, Case{"settings.slideshow.overlayFontSize", nan},
                          Case{"settings.slideshow.overlayFontSize", -3.0}}) {
        setting(c.key, c.value);
        EXPECT_EQ(SlideshowOverlayWindow::fontSize(), 13.0);
    }
    setting("settings.slideshow.overlayDuration", std::numeric_limits<double>::infinity());
    EXPECT_EQ(SlideshowOverlayWindow::holdSeconds(), 8.0);
    setting("settings.slideshow.overlayDuration", 0.0);
    EXPECT_EQ(SlideshowOverlayWindow::holdSeconds(), 0.0) << "0 keeps the label";
    for (const QString& raw : {QStringLiteral("middle"), QString(), QStringLiteral("BOTTOMRIGHT")}) {
        setting("settings.slideshow.overlayPosition", raw);
        EXPECT_EQ(SlideshowOverlayWindow::position(), OverlayPosition::bottomRight);
    }
    setting("settings.slideshow.overlayPosition", QStringLiteral("topLeft"));
    EXPECT_EQ(SlideshowOverlayWindow::position(), OverlayPosition::topLeft);
}
