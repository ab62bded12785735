/*
 * Tests formatLogMessage's rendering of printf-style specifiers, including the %{public}, %{bool}
 * and %{private} annotations. It also checks that the file log lands under the application support
 * folder and rotates by size, and that applicationSupportBaseURL creates its folder and copes with
 * a file standing in its place.
 */
#include "Platform/Log.h"
#include "Utilities/AppLog.h"
#include "Utilities/ApplicationSupport.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {
TEST(LogFormat, RendersTheSystemLogSpecifiers)
{
    // got is formatted when the table is built. The cases cover %{private} values shown as
    // "<private>", a specifier with no argument shown as "<missing>", %f with six decimals, %% as
    // a literal percent, and %{bool}d as true or false.
    struct Case {
        QString got;
        const char* expected;
    } cases[] = {
        {formatLogMessage("stop completed remaining=%ld", {3}), "stop completed remaining=3"},
        {formatLogMessage("display=%{public}s paused=%{bool}d", {QStringLiteral("1"), true}), "display=1 paused=true"},
        {formatLogMessage("flag=%{bool}d", {false}), "flag=false"},
        {formatLogMessage("interval=%fs", {3600.0}), "interval=3600.000000s"},
        {formatLogMessage("rate=%.2f%%", {0.5}), "rate=0.50%"},
        {formatLogMessage("token=%{private}s", {QStringLiteral("secret")}), "token=<private>"},
        {formatLogMessage("n=%d u=%lu", {-4, 5u}), "n=-4 u=5"},
        {formatLogMessage("missing %s", {}), "missing <missing>"},
        {formatLogMessage("plain ünïcode", {}), "plain ünïcode"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, QString::fromUtf8(c.expected));
}

TEST(LogFile, LinesGoToTheSupportFolderAndRotate)
{
    TempHome home;
    // The expected path derives from the temporary home's support folder, so this relies on
    // TempHome redirecting where the support folder is resolved.
    AppLog::enableFileLog();
    const QString path = home.supportFolder() + QStringLiteral("/Logs/corvana.log");
    EXPECT_EQ(LogSink::filePath(), path);
    // A 200-byte limit with two backups: twenty lines of roughly 40 bytes force several rotations,
    // so .1 and .2 must exist while .3 must never appear. The newest line stays in the live file.
    LogSink::setRotation(200, 2);
    for (int i = 0; i < 20; ++i)
        AppLog::wallpaper.info("line %ld of the test", i);
    // Restores the default limits and detaches the file, so later tests do not log into this
    // temporary home.
    LogSink::setRotation(5 * 1024 * 1024, 3);
    LogSink::setFilePath(QString());

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.contains("Wallpaper: line 19 of the test"));
    EXPECT_TRUE(QFile::exists(path + QStringLiteral(".1")));
    EXPECT_TRUE(QFile::exists(path + QStringLiteral(".2")));
    EXPECT_FALSE(QFile::exists(path + QStringLiteral(".3")));
}

TEST(ApplicationSupport, CreatesTheFolderAndToleratesAFileInItsPlace)
{
    TempHome home;
    const auto url = applicationSupportBaseURL();
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->toLocalFile(), home.supportFolder());
    EXPECT_TRUE(QFileInfo(home.supportFolder()).isDir());
    // A second call returns the same URL once the folder exists.
    EXPECT_EQ(applicationSupportBaseURL(), url);

    TempHome other;
    QDir().mkpath(other.dataHome());
    // A regular file is placed where the folder should be. The call still returns that path and
    // leaves the file in place rather than replacing it with a folder.
    QFile blocker(other.supportFolder());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_EQ(applicationSupportBaseURL()->toLocalFile(), other.supportFolder());
    EXPECT_TRUE(QFileInfo(other.supportFolder()).isFile());
}
}
