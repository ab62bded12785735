/*
 * Tests AppDelegate::installScreensaver and AppDelegate::bundleModificationDate on bundles written
 * under a temporary home with chosen file dates. The parameterised test ships a bundle dated a day
 * back and, when asked, installs a copy whose dates are offset from it. It then checks the
 * reported result, what the target holds, and that nothing else sits beside it. The other tests
 * cover a missing source, a file in place of the folder, and how a bundle's date is found.
 */
#include "App/AppDelegate.h"
#include "support/TestEnvironment.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <optional>

namespace {
const QString bundleName = QStringLiteral("Corvana Screensaver.saver");

// Makes missing parent folders, overwrites the file and stamps its modification time. Extra
// permission bits are added to the ones the file already has. An ASSERT in this void helper only
// returns from the helper, so the calling test is marked failed but goes on.
void writeFile(const QString& path, const QByteArray& bytes, const QDateTime& date,
               QFileDevice::Permissions extra = {})
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    // Flushed before the time is set, so buffered bytes written later cannot move the date past
    // `date`.
    f.flush();
    f.setPermissions(f.permissions() | extra);
    ASSERT_TRUE(f.setFileTime(date, QFileDevice::FileModificationTime));
}

// A bundle laid out as the build makes it: the program, its settings entry and a resources folder.
void makeBundle(const QString& path, const QByteArray& program, const QDateTime& date)
{
    writeFile(path + QStringLiteral("/corvana-screensaver"), program, date,
              QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther);
    // Dated a minute before the program, so the program's file stays the newest one in a bare
    // bundle.
    writeFile(path + QStringLiteral("/corvana-screensaver.xml"), "<screensaver/>", date.addSecs(-60));
    QDir().mkpath(path + QStringLiteral("/Contents/Resources"));
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    // A missing file reads as an empty array, so the content checks fail instead of erroring.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct InstallCase {
    const char* name;
    std::optional<qint64> installedAgeSecs; // relative to the shipped bundle; none: nothing installed
    bool expectCopy;
};

class ScreensaverInstall : public ::testing::TestWithParam<InstallCase> {};

TEST_P(ScreensaverInstall, CopiesOnlyWhenMissingOrOlder)
{
    const InstallCase& c = GetParam();
    TempHome home;
    const QDateTime shipped = QDateTime::currentDateTimeUtc().addDays(-1);
    const QString source = home.path() + QStringLiteral("/share/corvana/") + bundleName;
    makeBundle(source, "new program", shipped);
    const QString folder = home.supportFolder() + QStringLiteral("/Screen Savers");
    const QString target = folder + QLatin1Char('/') + bundleName;
    if (c.installedAgeSecs) {
        makeBundle(target, "installed program", shipped.addSecs(*c.installedAgeSecs));
        // The marker is 10 s older than the installed program, so it leaves the copy's date alone;
        // its absence after a copy shows the old bundle was replaced, not merged.
        writeFile(target + QStringLiteral("/marker"), "left by hand", shipped.addSecs(*c.installedAgeSecs - 10));
    }

    EXPECT_EQ(AppDelegate::installScreensaver(source, folder), c.expectCopy);

    if (c.expectCopy) {
        EXPECT_EQ(readAll(target + QStringLiteral("/corvana-screensaver")), "new program");
        EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral("/marker"))) << "the old copy was replaced whole";
        EXPECT_TRUE(QFileInfo(target + QStringLiteral("/corvana-screensaver")).isExecutable());
        EXPECT_TRUE(QFileInfo(target + QStringLiteral("/Contents/Resources")).isDir());
        // The copy carries the shipped dates: the next launch of the same build copies nothing.
        EXPECT_FALSE(AppDelegate::installScreensaver(source, folder));
    } else {
        EXPECT_EQ(readAll(target + QStringLiteral("/corvana-screensaver")), "installed program");
        EXPECT_TRUE(QFileInfo::exists(target + QStringLiteral("/marker")));
    }
    // Nothing half-copied is left beside the bundle.
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{bundleName});
}

// Equal dates (0) copy nothing, and an installed copy an hour newer is kept, so only a missing or
// strictly older copy is replaced.
INSTANTIATE_TEST_SUITE_P(Cases, ScreensaverInstall,
                         ::testing::Values(InstallCase{"FirstLaunch", std::nullopt, true},
                                           InstallCase{"SameBuild", 0, false},
                                           InstallCase{"NewerBuildReplacesOlderCopy", -3600, true},
                                           InstallCase{"NewerInstalledCopyIsLeftAlone", 3600, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ScreensaverInstallFailures, MissingModuleOrUnusableFolderChangeNothing)
{
    TempHome home;
    const QString folder = home.supportFolder() + QStringLiteral("/Screen Savers");
    EXPECT_FALSE(AppDelegate::installScreensaver(home.path() + QStringLiteral("/nowhere/") + bundleName, folder));
    EXPECT_FALSE(QFileInfo::exists(folder)) << "a build without the module touches nothing";

    // The place of the folder is taken by a file: the copy fails quietly.
    const QString source = home.path() + QStringLiteral("/share/") + bundleName;
    makeBundle(source, "program", QDateTime::currentDateTimeUtc());
    // With a regular file at the folder's path, no folder can be made there.
    writeFile(folder, "not a folder", QDateTime::currentDateTimeUtc());
    EXPECT_FALSE(AppDelegate::installScreensaver(source, folder));
    EXPECT_EQ(readAll(folder), "not a folder");
}

TEST(ScreensaverInstallFailures, BundleAgeIsItsNewestFile)
{
    TempHome home;
    const QDateTime base = QDateTime::currentDateTimeUtc().addDays(-2);
    const QString bundle = home.path() + QLatin1Char('/') + bundleName;
    makeBundle(bundle, "p", base);
    writeFile(bundle + QStringLiteral("/Contents/Resources/state.json"), "{}", base.addSecs(90));
    // The Resources folder and the bundle folder were changed just now, yet the date is the newest
    // file's (base + 90 s), so folders are left out. Whole seconds are compared, as file systems
    // may drop the milliseconds.
    EXPECT_EQ(AppDelegate::bundleModificationDate(bundle).toSecsSinceEpoch(), base.addSecs(90).toSecsSinceEpoch());
    EXPECT_FALSE(AppDelegate::bundleModificationDate(home.path() + QStringLiteral("/absent")).isValid());
}
}
