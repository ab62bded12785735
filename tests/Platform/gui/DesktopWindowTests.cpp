// Desktop windows under openbox: the properties a window manager reads, on every monitor, also
// after Qt recreated the native window for an OpenGL child.
#include "Platform/Desktop/DesktopWindow.h"
#include "support/TestEnvironment.h"
#include "support/XMonitors.h"

#include <QGuiApplication>
#include <QOpenGLWidget>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {
void expectDesktopProperties(const QString& props)
{
    EXPECT_TRUE(props.contains(QLatin1String("_NET_WM_WINDOW_TYPE(ATOM) = _NET_WM_WINDOW_TYPE_DESKTOP"))) << qPrintable(props);
    // The window manager owns the state once the window is mapped: "sticky" shows as all desktops.
    EXPECT_TRUE(props.contains(QLatin1String("_NET_WM_DESKTOP(CARDINAL) = 4294967295"))) << qPrintable(props);
    for (const char* state : {"_NET_WM_STATE_BELOW", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"})
        EXPECT_TRUE(props.contains(QLatin1String(state))) << state << "\n" << qPrintable(props);
    EXPECT_TRUE(props.contains(QLatin1String("WM_CLASS(STRING) = \"CorvanaWallpaperWindow\", \"CorvanaWallpaperWindow\"")))
        << qPrintable(props);
}
}

TEST(DesktopWindowGui, OneDesktopWindowPerMonitorKeepsItsPropertiesAfterRecreation)
{
    XMonitors monitors;
    ASSERT_EQ(QGuiApplication::screens().size(), 2);

    std::vector<std::unique_ptr<DesktopWindow>> windows;
    for (QScreen* s : QGuiApplication::screens()) {
        auto w = std::make_unique<DesktopWindow>(s, s->geometry(), true);
        w->orderFront(false);
        // A GL child added to a shown window makes Qt recreate the X window.
        auto* gl = new QOpenGLWidget(w->contentView());
        gl->setGeometry(w->contentView()->rect());
        gl->show();
        windows.push_back(std::move(w));
    }
    EXPECT_TRUE(waitFor([] { return mappedWallpaperWindows().size() == 2; }, 20000)) << qPrintable(mappedWallpaperWindows().join(','));
    for (const auto& w : windows) {
        ASSERT_NE(w->nativeWindowId(), 0u);
        expectDesktopProperties(xprop(w->nativeWindowId()));
        EXPECT_EQ(w->geometry(), w->targetScreen()->geometry());
    }
    EXPECT_NE(windows[0]->geometry(), windows[1]->geometry());
}

TEST(DesktopWindowGui, ClickThroughUnlessInteractive)
{
    QScreen* s = QGuiApplication::primaryScreen();
    DesktopWindow w(s, QRect(0, 0, 200, 200), true);
    w.orderFront(false);
    ASSERT_TRUE(waitFor([] { return mappedWallpaperWindows().size() == 1; }, 20000));
    EXPECT_TRUE(w.windowHandle()->flags().testFlag(Qt::WindowTransparentForInput));
    w.setIgnoresMouseEvents(false);
    EXPECT_FALSE(w.windowHandle()->flags().testFlag(Qt::WindowTransparentForInput));
    expectDesktopProperties(xprop(w.nativeWindowId()));
    w.orderOut();
    EXPECT_TRUE(waitFor([] { return mappedWallpaperWindows().isEmpty(); }, 20000));
}
