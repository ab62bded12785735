// Tests of windows and screens: a full application on the headless wrapper's X display.
#include "Media/VideoProcessing/WallpaperWindow.h"
#include "Platform/System/ProcessMemory.h"
#include "Platform/Web/SharedGLContext.h"
#include "support/ResolverLog.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // As the application does, before any thread exists.
    ProcessMemory::limitAllocatorArenas();
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests needs no display.
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]).rfind("--gtest_list_tests", 0) == 0)
            return RUN_ALL_TESTS();
    // Every name this program and the programs it starts ask is heard by a ResolverLog (or by
    // nobody): still before any thread exists.
    if (!ResolverLog::usePrivateResolver())
        qWarning("no private resolver: the tests that listen for names asked will fail");
    // As the application does: the shared OpenGL context comes with the first web view or OpenGL widget.
    SharedGLContext::deferUntilNeeded();
    QApplication app(argc, argv);
    // CORVANA_TEST_DRAWING_PATH=opengl|software runs every wallpaper window on that drawing path
    // whatever the system's renderer (ctest runs the engine's window tests on both).
    const QByteArray path = qgetenv("CORVANA_TEST_DRAWING_PATH");
    if (path == "opengl" || path == "software")
        WallpaperWindow::forceDrawingPath(path == "opengl" ? WallpaperDrawingPath::OpenGL : WallpaperDrawingPath::Software);
    return RUN_ALL_TESTS();
}
