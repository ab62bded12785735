// The per-display desktop picture record and the hand-over to desktop environments.
#include "Platform/Desktop/DesktopPicture.h"
#include "support/MediaFixtures.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {
// The ScopedEnv members hold these variables empty for the test's lifetime. Tests that need a
// desktop set XDG_CURRENT_DESKTOP again inside their own scope.
struct DesktopPictureTest : ::testing::Test {
    TempHome home;
    ScopedEnv noDisplay{"DISPLAY", ""}; // the root window belongs to the GUI tests
    ScopedEnv noDesktop{"XDG_CURRENT_DESKTOP", ""};
};
}

TEST_F(DesktopPictureTest, RecordsOnePicturePerDisplay)
{
    // The space in the file name checks that the local-file URL comes back exactly as it was set.
    const QString red = home.path() + QStringLiteral("/red picture.png");
    const QString blue = home.path() + QStringLiteral("/blue.png");
    ASSERT_TRUE(MediaFixtures::makeSolidImage(red, Qt::red));
    ASSERT_TRUE(MediaFixtures::makeSolidImage(blue, Qt::blue));

    EXPECT_FALSE(DesktopPicture::desktopImageURL(QStringLiteral("1")).has_value());
    // Records are keyed by the display id strings "1" and "2". Each lookup returns its own URL, so
    // setting the second display leaves the first one's record as it was.
    ASSERT_TRUE(DesktopPicture::setDesktopImageURL(QUrl::fromLocalFile(red), QStringLiteral("1"), QStringLiteral("LEFT"), {0, 0, 960, 1080}).ok());
    ASSERT_TRUE(DesktopPicture::setDesktopImageURL(QUrl::fromLocalFile(blue), QStringLiteral("2"), QStringLiteral("RIGHT"), {960, 0, 960, 1080}).ok());
    EXPECT_EQ(DesktopPicture::desktopImageURL(QStringLiteral("1")), QUrl::fromLocalFile(red));
    EXPECT_EQ(DesktopPicture::desktopImageURL(QStringLiteral("2")), QUrl::fromLocalFile(blue));
    EXPECT_TRUE(DesktopPicture::recordFilePath().startsWith(home.supportFolder()));
}

TEST_F(DesktopPictureTest, RejectsWhatIsNotALocalImageAndKeepsTheRecord)
{
    const QString red = home.path() + QStringLiteral("/red.png");
    ASSERT_TRUE(MediaFixtures::makeSolidImage(red, Qt::red));
    ASSERT_TRUE(DesktopPicture::setDesktopImageURL(QUrl::fromLocalFile(red), QStringLiteral("1"), {}, {0, 0, 10, 10}).ok());

    // The file has a .png name but holds text, so a matching extension alone is not enough to be
    // accepted.
    const QString text = home.path() + QStringLiteral("/notes.png");
    QFile f(text);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not an image");
    f.close();
    // Three inputs are rejected here: a remote https URL, a file that is not an image, and a file
    // that does not exist.
    const QUrl bad[] = {QUrl(QStringLiteral("https://127.0.0.1/x.png")), QUrl::fromLocalFile(text),
                        QUrl::fromLocalFile(home.path() + QStringLiteral("/missing.png"))};
    for (const QUrl& url : bad) {
        EXPECT_FALSE(DesktopPicture::setDesktopImageURL(url, QStringLiteral("1"), {}, {0, 0, 10, 10}).ok()) << qPrintable(url.toString());
        // After each rejection the red picture recorded earlier is still the answer.
        EXPECT_EQ(DesktopPicture::desktopImageURL(QStringLiteral("1")), QUrl::fromLocalFile(red));
    }
}

TEST_F(DesktopPictureTest, HandsThePictureToTheDesktopAsArgumentsNeverThroughAShell)
{
    // A stand-in gsettings that records each argument on its own line.
    const QString bin = home.path() + QStringLiteral("/bin");
    QDir().mkpath(bin);
    const QString log = home.path() + QStringLiteral("/gsettings.log");
    QFile script(bin + QStringLiteral("/gsettings"));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // The script appends each argument to the log on its own line and then a "--" line to close
    // each call. QString::arg fills both %1 with the log path and leaves the printf '%s'
    // untouched.
    script.write(QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '%1'; done\necho -- >> '%1'\n").arg(log).toUtf8());
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The bin folder goes first on PATH, so this gsettings is found before any installed one.
    ScopedEnv path("PATH", (bin + QStringLiteral(":") + qEnvironmentVariable("PATH")).toUtf8());
    ScopedEnv desktop("XDG_CURRENT_DESKTOP", "ubuntu:GNOME");

    // The name holds a quote, $(...), a non-ASCII letter and a #. If the path ever passed through
    // a shell, the touch would create a pwned file.
    const QString tricky = home.path() + QStringLiteral("/it's $(touch pwned); é #1.png");
    ASSERT_TRUE(MediaFixtures::makeSolidImage(home.path() + QStringLiteral("/plain.png"), Qt::green));
    ASSERT_TRUE(QFile::copy(home.path() + QStringLiteral("/plain.png"), tricky));
    ASSERT_TRUE(DesktopPicture::setDesktopImageURL(QUrl::fromLocalFile(tricky), QStringLiteral("1"), QStringLiteral("LEFT"), {0, 0, 10, 10}).ok());

    QFile out(log);
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(out.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The fully encoded URI percent-encodes the space, the é and the #, and the whole URI must
    // reach gsettings as a single argument.
    const QString uri = QUrl::fromLocalFile(tricky).toString(QUrl::FullyEncoded);
    const QStringList first{QStringLiteral("set"), QStringLiteral("org.gnome.desktop.background"), QStringLiteral("picture-uri"), uri, QStringLiteral("--")};
    // Only the first logged call is checked; further calls may follow it.
    ASSERT_GE(lines.size(), first.size());
    EXPECT_EQ(lines.mid(0, first.size()), first);
    EXPECT_FALSE(QFileInfo::exists(QDir::currentPath() + QStringLiteral("/pwned")));
    EXPECT_FALSE(QFileInfo::exists(home.path() + QStringLiteral("/pwned")));
}

TEST(DesktopPictureCommands, EachDesktopGetsItsOwnCommandAndKdeGetsAnEscapedLiteral)
{
    struct Case { const char* desktop; const char* program; };
    const Case cases[] = {{"GNOME", "gsettings"}, {"X-Cinnamon", "gsettings"}, {"MATE", "gsettings"},
                          {"XFCE", "xfconf-query"}, {"KDE", "qdbus"}};
    const QString file = QStringLiteral("/tmp/a\"b');alert(1);//.png");
    for (const Case& c : cases) {
        ScopedEnv desktop("XDG_CURRENT_DESKTOP", c.desktop);
        const auto commands = DesktopPicture::desktopEnvironmentCommands(file, QStringLiteral("DP-1"));
        ASSERT_FALSE(commands.isEmpty()) << c.desktop;
        EXPECT_EQ(commands.first().first(), QLatin1String(c.program)) << c.desktop;
        if (QLatin1String(c.desktop) == QLatin1String("KDE")) {
            // For KDE the last argument must contain the path in double quotes with its inner
            // double quote backslash-escaped, so the path stays one string literal in that
            // argument.
            EXPECT_TRUE(commands.first().last().contains(QStringLiteral("\"/tmp/a\\\"b');alert(1);//.png\""))) << qPrintable(commands.first().last());
        }
        if (QLatin1String(c.desktop) == QLatin1String("XFCE")) {
            // The Xfce property path is built from the monitor name, DP-1 here, under workspace0.
            EXPECT_TRUE(commands.first().contains(QStringLiteral("/backdrop/screen0/monitorDP-1/workspace0/last-image")));
        }
    }
    // A desktop with no known command, such as openbox, gets an empty list.
    ScopedEnv none("XDG_CURRENT_DESKTOP", "openbox");
    EXPECT_TRUE(DesktopPicture::desktopEnvironmentCommands(file, {}).isEmpty());
}
