#include "ShellProbes.h"
#include "support/TestEnvironment.h"

#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

namespace {
using shell::findMainWindow;
using shell::screenshot;

TEST(AppLaunch, OpensTheMainWindowAndQuitsCleanlyOnSigterm)
{
    TempHome home;
    QProcess app;
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.start(buildBinDir() + QStringLiteral("/corvana"), {});
    ASSERT_TRUE(app.waitForStarted());

    const auto window = findMainWindow(15000);
    ASSERT_TRUE(window.has_value()) << "no window titled Corvana appeared";
    EXPECT_EQ(window->rect.size(), QSize(900, 650));
    // Centred on the 1920x1080 screen.
    EXPECT_NEAR(window->rect.center().x(), 960, 40);
    EXPECT_NEAR(window->rect.center().y(), 540, 40);

    // What a person sees there: the dark window background, not the bare X root.
    QThread::msleep(300);
    const QImage shot = screenshot(home.path());
    ASSERT_FALSE(shot.isNull());
    const QColor inside = shot.pixelColor(window->rect.center());
    EXPECT_LT(inside.lightness(), 60) << inside.name().toStdString();
    // The window's texts and controls differ from the bare root somewhere inside its frame.
    const QColor root = shot.pixelColor(5, shot.height() - 5);
    bool drawn = false;
    const QRect area = window->rect.intersected(shot.rect());
    for (int y = area.top(); y <= area.bottom() && !drawn; y += 4)
        for (int x = area.left(); x <= area.right() && !drawn; x += 4)
            drawn = shot.pixelColor(x, y) != root;
    EXPECT_TRUE(drawn) << "the window is drawn over the root";

    app.terminate();
    ASSERT_TRUE(app.waitForFinished(10000));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
}

TEST(AppLaunch, UnderTheTestHarnessNothingStarts)
{
    TempHome home;
    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XCTestConfigurationFilePath"), home.path() + QStringLiteral("/harness.xctestconfiguration"));
    app.setProcessEnvironment(env);
    app.start(buildBinDir() + QStringLiteral("/corvana"), {});
    ASSERT_TRUE(app.waitForStarted());
    EXPECT_FALSE(findMainWindow(2000).has_value());
    EXPECT_FALSE(QFileInfo::exists(home.configHome() + QStringLiteral("/Corvana/defaults.json")))
        << "nothing of the start-up wrote settings";
    app.terminate();
    ASSERT_TRUE(app.waitForFinished(10000));
    EXPECT_EQ(app.exitCode(), 0);
}
}
