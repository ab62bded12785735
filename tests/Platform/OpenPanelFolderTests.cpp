#include "Platform/Workspace.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using Workspace::PanelFiles;

// Open panels start where the user keeps such files, then where the last choice was made, and
// never in the folder the program happened to be started from.
TEST(OpenPanelFolder, StartsInTheUsersFolderThenWhereTheLastChoiceWasMade)
{
    TempHome home;
    QTemporaryDir startedFrom;
    const QString previousCwd = QDir::currentPath();
    QDir::setCurrent(startedFrom.path());
    const QString homePath = QDir::cleanPath(home.path());
    ASSERT_EQ(QDir::cleanPath(QDir::homePath()), homePath);

    // No folder of the kind yet: the home folder, for every kind.
    for (PanelFiles kind : {PanelFiles::Videos, PanelFiles::Pictures, PanelFiles::Downloads})
        EXPECT_EQ(Workspace::openPanelFolder(kind), homePath);

    // Each kind finds its own folder once it exists.
    QDir(homePath).mkpath(QStringLiteral("Videos"));
    QDir(homePath).mkpath(QStringLiteral("Pictures"));
    EXPECT_EQ(Workspace::openPanelFolder(PanelFiles::Videos), homePath + QStringLiteral("/Videos"));
    EXPECT_EQ(Workspace::openPanelFolder(PanelFiles::Pictures), homePath + QStringLiteral("/Pictures"));
    EXPECT_EQ(Workspace::openPanelFolder(PanelFiles::Downloads), homePath);

    // A chosen file leaves its folder for the next panel of any kind; a chosen folder is itself.
    QTemporaryDir elsewhere;
    const QString clips = elsewhere.path() + QStringLiteral("/clips");
    ASSERT_TRUE(QDir().mkpath(clips + QStringLiteral("/slides")));
    QFile clip(clips + QStringLiteral("/beach.mp4"));
    ASSERT_TRUE(clip.open(QIODevice::WriteOnly));
    clip.close();
    Workspace::rememberOpenPanelChoice(clip.fileName());
    EXPECT_EQ(Workspace::openPanelFolder(PanelFiles::Pictures), QDir::cleanPath(clips));
    Workspace::rememberOpenPanelChoice(clips + QStringLiteral("/slides"));
    EXPECT_EQ(Workspace::openPanelFolder(PanelFiles::Videos), QDir::cleanPath(clips + QStringLiteral("/slides")));

    // A remembered folder that has gone since is no place to start.
    ASSERT_TRUE(QDir(clips).removeRecursively());
    EXPECT_EQ(Workspace::openPanelFolder(PanelFiles::Videos), homePath + QStringLiteral("/Videos"));

    QDir::setCurrent(previousCwd);
}
