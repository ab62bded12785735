/*
 * Checks the screensaver's pure decisions with made-up inputs: how the arguments and the daemon's
 * window variable become a drawing target, where the state file is found and how it reads, which
 * entry plays, and which monitor and display id belong to the host window. State-file cases write
 * into a fresh temporary folder per test. Monitor cases use an in-memory list, so no X server is
 * needed.
 */
#include "ScreensaverCommandLine.h"
#include "ScreensaverDisplay.h"
#include "ScreensaverStateFile.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
using ScreensaverCommandLine::Target;

TEST(ScreensaverCommandLineTest, PicksTheWindowTheDaemonGives)
{
    struct Case {
        const char* name;
        QStringList args;
        QByteArray env;
        Target target;
        quint32 window;
        int problems;
    };
    // Each row gives the arguments after the program name and the XSCREENSAVER_WINDOW value, then
    // the expected target, id and problem count. Worked example: --window-id 0x10 with --root and
    // a variable of 0x20 gives HostWindow 0x10, so an explicit id outranks the variable. An
    // unknown -fps is reported once, yet the id after it still counts.
    const Case cases[] = {
        {"preview, long option, hex", {"--window-id", "0x60000c"}, "", Target::HostWindow, 0x60000c, 0},
        {"preview, short option, decimal", {"-window-id", "4194317"}, "", Target::HostWindow, 4194317, 0},
        {"daemon run: --root with XSCREENSAVER_WINDOW", {"--root"}, "0x60000C", Target::HostWindow, 0x60000c, 0},
        {"-root with XSCREENSAVER_WINDOW", {"-root"}, "6291468", Target::HostWindow, 6291468, 0},
        {"window id wins over the environment", {"--window-id", "0x10", "--root"}, "0x20", Target::HostWindow, 0x10, 0},
        {"--root alone draws on the root window", {"--root"}, "", Target::RootWindow, 0, 0},
        {"nothing: own window", {}, "", Target::OwnWindow, 0, 0},
        {"bad id is reported and ignored", {"--window-id", "zebra"}, "", Target::OwnWindow, 0, 1},
        {"missing id", {"--window-id"}, "", Target::OwnWindow, 0, 1},
        {"bad environment with --root", {"--root"}, "nonsense", Target::RootWindow, 0, 1},
        {"unknown arguments are ignored", {"-fps", "--window-id", "0x5"}, "", Target::HostWindow, 5, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // parse takes the whole argument vector with the program name first, and the variable's
        // value as a parameter, so no row reads or changes the real environment.
        const auto options = ScreensaverCommandLine::parse(QStringList{QStringLiteral("corvana-screensaver")} + c.args, c.env);
        EXPECT_EQ(options.target, c.target);
        EXPECT_EQ(options.window, c.window);
        EXPECT_EQ(options.problems.size(), c.problems) << options.problems.join(QLatin1Char('|')).toStdString();
    }
}

class ScreensaverStateFileTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString support() const { return dir.filePath(QStringLiteral("support")); }
    QString resources() const { return dir.filePath(QStringLiteral("bundle/Contents/Resources")); }
    // Makes the folder with its parents and writes the fixed name screensaver_state.json there; a
    // failed open fails the test but the path is still returned.
    QString put(const QString& folder, const QByteArray& content)
    {
        QDir().mkpath(folder);
        const QString path = folder + QStringLiteral("/screensaver_state.json");
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        return path;
    }
};

TEST_F(ScreensaverStateFileTest, SupportFolderCopyWinsOverTheBundleCopy)
{
    // With neither copy present nothing is found; then the bundle copy is found alone, and the
    // support copy wins once it exists.
    EXPECT_EQ(ScreensaverStateFile::locate(support(), resources()), std::nullopt);
    const QString bundled = put(resources(), "{}");
    EXPECT_EQ(ScreensaverStateFile::locate(support(), resources()), std::optional<QString>(bundled));
    const QString own = put(support(), "{}");
    EXPECT_EQ(ScreensaverStateFile::locate(support(), resources()), std::optional<QString>(own));
    // A folder under the file's name is not a state file.
    QFile::remove(own);
    // A directory at the support copy's path must not count, so locate falls back to the bundled
    // file.
    QDir().mkpath(own);
    EXPECT_EQ(ScreensaverStateFile::locate(support(), resources()), std::optional<QString>(bundled));
}

TEST_F(ScreensaverStateFileTest, SupportFolderFollowsXdgDataHome)
{
    TempHome home;
    EXPECT_EQ(ScreensaverStateFile::supportFolder(), home.supportFolder());
    ScopedEnv relative("XDG_DATA_HOME", "relative/data"); // ignored, as the XDG rules say
    EXPECT_EQ(ScreensaverStateFile::supportFolder(), home.path() + QStringLiteral("/.local/share/Corvana"));
}

TEST_F(ScreensaverStateFileTest, ReadsOrSaysWhy)
{
    const QString path = put(support(), R"({"displays":{"1":{"videoURL":"/a.mp4","updatedAt":3}}})");
    Result<ScreensaverState> good = ScreensaverStateFile::read(path);
    ASSERT_TRUE(good.ok());
    EXPECT_EQ(good->displays.value(QStringLiteral("1")).videoURL, QStringLiteral("/a.mp4"));
    // A missing file gives an error result, not an empty state.
    Result<ScreensaverState> missing = ScreensaverStateFile::read(dir.filePath(QStringLiteral("none.json")));
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(missing.error().description.startsWith(QStringLiteral("cannot read")));
}

TEST(ScreensaverChooseEntryTest, OwnDisplayElseAnyEntry)
{
    ScreensaverState state;
    state.displays.insert(QStringLiteral("7"), {QStringLiteral("/seven.mp4"), std::nullopt, QDateTime::currentDateTimeUtc()});
    state.displays.insert(QStringLiteral("9"), {QStringLiteral("/nine.mp4"), std::nullopt, QDateTime::currentDateTimeUtc()});
    // chooseEntry yields a key and entry pair; with the display's own key present, that entry must
    // win over the other one.
    EXPECT_EQ(ScreensaverStateFile::chooseEntry(state, QStringLiteral("9"))->second.videoURL, QStringLiteral("/nine.mp4"));
    // Another display only, an empty id (present, so it is the key) or no id: some entry plays.
    for (const std::optional<QString>& key : {std::optional<QString>(QStringLiteral("3")), std::optional<QString>(QString()),
                                               std::optional<QString>()}) {
        const auto entry = ScreensaverStateFile::chooseEntry(state, key);
        ASSERT_TRUE(entry.has_value());
        // Which fallback entry plays is left open here; the test only requires that its key exists
        // in the map.
        EXPECT_TRUE(state.displays.contains(entry->first));
    }
    EXPECT_EQ(ScreensaverStateFile::chooseEntry(ScreensaverState{}, QStringLiteral("7")), std::nullopt);
}

TEST(ScreensaverDisplayTest, UsesTheMonitorUnderTheWindowByTheSharedRule)
{
    // DP-1 gets EDID bytes that DisplayIdentity::screenNumberFromEdid accepts, so its id comes
    // from the EDID while the monitors without EDID bytes get a fallback id.
    QByteArray edid(128, '\0');
    const unsigned char header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    std::memcpy(edid.data(), header, 8);
    edid[8] = 0x10;
    edid[12] = 0x42;
    const std::vector<X11Monitors::Monitor> monitors = {
        {QStringLiteral("Side Panel"), QRectF(-2560, 0, 2560, 1440), false, {}},
        {QStringLiteral("DP-1"), QRectF(0, 0, 1920, 1080), true, edid},
        {QStringLiteral("HDMI-1"), QRectF(1920, 0, 1280, 1024), false, {}},
    };
    struct Case {
        const char* name;
        std::optional<QPoint> centre;
        const char* expectedName;
    };
    // Worked centres: (2500, 500) falls in HDMI-1's x range of 1920 to 3200, and (-100, 10) in
    // Side Panel's range of -2560 to 0. (9000, 9000) is on no monitor, so the primary DP-1 is
    // used, as it is when there is no centre at all.
    const Case cases[] = {
        {"centre on the right monitor", QPoint(2500, 500), "HDMI-1"},
        {"centre on the left monitor", QPoint(-100, 10), "Side Panel"},
        {"centre off every monitor: the primary", QPoint(9000, 9000), "DP-1"},
        {"unknown window: the primary", std::nullopt, "DP-1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto* m = ScreensaverDisplay::monitorFor(monitors, c.centre);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->name, QLatin1String(c.expectedName));
    }
    std::vector<X11Monitors::Monitor> noPrimary = {monitors[0], monitors[2]};
    // With no primary and no centre, Side Panel, the first and leftmost monitor, is chosen; an
    // empty list gives null.
    EXPECT_EQ(ScreensaverDisplay::monitorFor(noPrimary, std::nullopt)->name, QStringLiteral("Side Panel"));
    EXPECT_EQ(ScreensaverDisplay::monitorFor({}, QPoint(1, 1)), nullptr);

    // A fallback id spells the name, x, y and width x height with one decimal each; Side Panel's x
    // of -2560 produces the double dash after its name.
    EXPECT_EQ(ScreensaverDisplay::displayIdOf(monitors[0]),
              std::optional<QString>(QStringLiteral("fallback-Side Panel--2560.0-0.0-2560.0x1440.0")));
    // The application side describes DP-1 from the same EDID number, name and geometry, so both
    // programs must arrive at the same id.
    const DisplayIdentity::ScreenDescription appSide{DisplayIdentity::screenNumberFromEdid(edid), QStringLiteral("DP-1"),
                                                     QRectF(0, 0, 1920, 1080)};
    EXPECT_EQ(ScreensaverDisplay::displayIdOf(monitors[1]), std::optional<QString>(DisplayIdentity::displayId(appSide)));
    EXPECT_FALSE(ScreensaverDisplay::displayIdOf(monitors[1])->startsWith(QStringLiteral("fallback-")));
}
}
