#include "Platform/Video/MpvVideoWidget.h"
#include "support/MediaFixtures.h"
#include "support/TestEnvironment.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace {
// The colour at the centre of what the widget shows.
QColor centreColour(MpvVideoWidget& widget)
{
    const QImage image = widget.grabFramebuffer();
    return image.isNull() ? QColor() : image.pixelColor(image.width() / 2, image.height() / 2);
}

bool near(const QColor& a, const QColor& b, int tolerance = 40)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

class MpvVideoWidgetTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString clip(const char* name, const QColor& colour)
    {
        const QString path = dir.filePath(QString::fromLatin1(name));
        EXPECT_TRUE(MediaFixtures::makeSolidVideo(path, colour, 160, 90, 30, 1.0));
        return path;
    }
};

TEST_F(MpvVideoWidgetTest, ShowsTheFileAndSwitchesOnLoad)
{
    const QString red = clip("red.mp4", Qt::red);
    const QString blue = clip("blue clip #2.mp4", Qt::blue);
    MpvVideoWidget widget;
    widget.resize(320, 240);
    QSignalSpy first(widget.player(), &MpvPlayer::firstFrameShown);
    widget.player()->load(red);
    widget.show();
    ASSERT_TRUE(first.wait(15000));
    EXPECT_TRUE(widget.player()->isMuted());
    EXPECT_TRUE(widget.player()->isLooping());
    EXPECT_TRUE(near(centreColour(widget), Qt::red)) << centreColour(widget).name().toStdString();

    // Aspect-fill: a 16:9 clip in a 4:3 widget fills it to the edges (no letterbox bars).
    const QImage frame = widget.grabFramebuffer();
    EXPECT_TRUE(near(frame.pixelColor(frame.width() / 2, 2), Qt::red));

    widget.player()->load(blue);
    ASSERT_TRUE(first.wait(15000));
    EXPECT_TRUE(near(centreColour(widget), Qt::blue)) << centreColour(widget).name().toStdString();
    // Still playing after the 1 s clip would have ended: it loops.
    QTest::qWait(1500);
    EXPECT_GT(widget.player()->position(), 0.0);
    EXPECT_FALSE(widget.player()->currentFile().isEmpty());
}

TEST_F(MpvVideoWidgetTest, ReportsMissingFilesAndSurvivesDestructionMidPlay)
{
    const QString red = clip("red.mp4", Qt::red);
    for (int round = 0; round < 3; ++round) {
        auto widget = std::make_unique<MpvVideoWidget>();
        widget->resize(200, 120);
        QSignalSpy errors(widget->player(), &MpvPlayer::errorOccurred);
        widget->player()->load(dir.filePath(QStringLiteral("missing.mp4")));
        widget->show();
        ASSERT_TRUE(errors.wait(15000));
        EXPECT_TRUE(errors.first().first().toString().contains(QStringLiteral("missing.mp4")));
        widget->player()->load(red);
        QTest::qWait(50 * round); // destroyed while loading, then while playing
        widget.reset();
    }
    QTest::qWait(100); // late callbacks from mpv threads must find nothing to call
}

TEST_F(MpvVideoWidgetTest, PingPongTurnsAtEachEnd)
{
    const QString red = clip("red.mp4", Qt::red);
    MpvVideoWidget widget;
    widget.resize(160, 90);
    widget.player()->setPingPong(true);
    QSignalSpy turns(widget.player(), &MpvPlayer::directionChanged);
    widget.player()->load(red);
    widget.show();
    ASSERT_TRUE(turns.wait(15000));
    EXPECT_EQ(turns.last().first().value<MpvPlayer::Direction>(), MpvPlayer::Direction::Backward);
    ASSERT_TRUE(turns.wait(15000));
    EXPECT_EQ(turns.last().first().value<MpvPlayer::Direction>(), MpvPlayer::Direction::Forward);
}
}
