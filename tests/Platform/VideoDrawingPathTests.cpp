/*
 * Checks two choices VideoWindow makes about drawing video. The first is whether OpenGL is
 * software-only, judged without asking it, from a force-software switch string and from which
 * device files stand in a folder used in place of the device folder. The second is which drawing
 * path a reported renderer name leads to.
 */
#include "Platform/Video/VideoWindow.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
// Whether OpenGL is known to be a software renderer without asking it, from the environment's
// switch and the graphics devices present (a folder standing in for /dev).
TEST(VideoDrawingPath, OpenGLIsSoftwareOnlyWhenForcedOrWithoutAGraphicsDevice)
{
    struct Case {
        const char* forceSoftware;
        QStringList devices;
        bool softwareOnly;
    };
    // Software-only holds when the switch reads as on ("1", "true", or " Yes" with a leading
    // space) or when no entry is a render node, card or nvidia device. "false" with no devices is
    // still software-only; "0" with a card is not.
    const Case cases[] = {
        {"", {}, true},
        {"", {QStringLiteral("dri/renderD128")}, false},
        {"", {QStringLiteral("dri/card0")}, false},
        {"", {QStringLiteral("nvidia0")}, false},
        {"", {QStringLiteral("dri/by-path/unrelated"), QStringLiteral("null")}, true},
        {"1", {QStringLiteral("dri/renderD128")}, true},
        {"true", {QStringLiteral("nvidia0")}, true},
        {" Yes", {QStringLiteral("dri/card0")}, true},
        {"0", {QStringLiteral("dri/card0")}, false},
        {"false", {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.forceSoftware) + " " + c.devices.join(QLatin1Char(' ')).toStdString());
        QTemporaryDir dev;
        for (const QString& device : c.devices) {
            // The device's parent folder, such as dri, is made first; the file itself is left
            // empty.
            ASSERT_TRUE(QDir(dev.path()).mkpath(QFileInfo(dev.filePath(device)).path()));
            QFile file(dev.filePath(device));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        EXPECT_EQ(VideoWindow::softwareOpenGLOnly(c.forceSoftware, dev.path()), c.softwareOnly);
    }
}

TEST(VideoDrawingPath, SoftwareRenderersAndNoneDrawOnTheSoftwarePath)
{
    // An empty name counts as software. LLVM in a name is not enough on its own, since the Radeon
    // name below also contains it and must map to OpenGL.
    for (const char* renderer : {"", "llvmpipe (LLVM 15.0.6, 256 bits)", "softpipe", "Software Rasterizer"})
        EXPECT_EQ(VideoWindow::pathForRenderer(QString::fromLatin1(renderer)), VideoDrawingPath::Software) << renderer;
    for (const char* renderer : {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", "AMD Radeon RX 6600 (navi23, LLVM 15.0.6)"})
        EXPECT_EQ(VideoWindow::pathForRenderer(QString::fromLatin1(renderer)), VideoDrawingPath::OpenGL) << renderer;
}
}
