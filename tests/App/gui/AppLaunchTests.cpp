#include "support/TestEnvironment.h"

#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

namespace {
struct WindowGeometry {
    QString id;
    QRect rect;
};

// The X window titled exactly "Corvana", waited for up to `timeoutMs`.
std::optional<WindowGeometry> findMainWindow(int timeoutMs)
{
    for (int waited = 0; waited < timeoutMs; waited += 100) {
        const ProcessResult found =
            runProcess(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                   QStringLiteral("--name"), QStringLiteral("^Corvana$")});
        const QString id = QString::fromUtf8(found.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts).value(0);
        if (!id.isEmpty()) {
            const ProcessResult geo = runProcess(QStringLiteral("xdotool"),
                                                 {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id});
            QRect r;
            for (const QString& line : QString::fromUtf8(geo.out).split(QLatin1Char('\n'))) {
                const QString value = line.section(QLatin1Char('='), 1);
                if (line.startsWith(QLatin1String("X=")))
                    r.moveLeft(value.toInt());
                else if (line.startsWith(QLatin1String("Y=")))
                    r.moveTop(value.toInt());
                else if (line.startsWith(QLatin1String("WIDTH=")))
                    r.setWidth(value.toInt());
                else if (line.startsWith(QLatin1String("HEIGHT=")))
                    r.setHeight(value.toInt());
            }
            return WindowGeometry{id, r};
        }
        QThread::msleep(100);
    }
    return std::nullopt;
}

QImage screenshot(const QString& dir)
{
    const QString path = dir + QStringLiteral("/screen.png");
    runProcess(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), path});
    return QImage(path);
}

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
    EXPECT_NE(inside, shot.pixelColor(5, shot.height() - 5)) << "the window is drawn over the root";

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
