// The view-models of the slideshow's settings group and of the automation rules editor: what the
// controls start from, write and ask of their services.
#include "Platform/UserDefaults.h"
#include "Services/AutomationManager.h"
#include "Services/DesktopSlideshowManager.h"
#include "UI/Preferences/AutomationRulesEditorModel.h"
#include "UI/Preferences/DesktopSlideshowSettingsModel.h"
#include "support/MediaFixtures.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {
// Reads a key straight from the standard defaults, so a test sees what a control wrote rather than
// what the model reports; a key never written comes back as an invalid QVariant.
QVariant stored(const char* key) { return UserDefaults::standard().object(QString::fromLatin1(key)); }
}

TEST(SlideshowSettingsModel, StartsFromTheStoredKeysAndShowsThemAsThePartSays)
{
    TempHome home;
    DesktopSlideshowManager manager;
    {
        // Built in its own scope before any key is set, so each value below is the model's own
        // starting point; the second model is built after the keys are written and must pick them
        // up.
        DesktopSlideshowSettingsModel model(&manager);
        EXPECT_FALSE(model.isEnabled());
        EXPECT_FALSE(model.folderPath());
        EXPECT_EQ(model.folderText(), QStringLiteral("No folder selected"));
        EXPECT_EQ(model.interval(), 900);
        EXPECT_EQ(model.mode(), QStringLiteral("random"));
        EXPECT_EQ(model.overlayPosition(), QStringLiteral("bottomRight"));
        EXPECT_EQ(model.fontSizeText(), QStringLiteral("13pt"));
        EXPECT_EQ(model.opacityText(), QStringLiteral("85%"));
        EXPECT_EQ(model.overlayDuration(), 8);
        EXPECT_EQ(model.previewFileName(), QStringLiteral("Landscape_Night_2025.jpg"));
        EXPECT_FALSE(model.showsCurrentImage());
    }
    // The stored folder lies under the home directory and shows with that prefix as "~"; the
    // interval is stored as the double 120.0 and read back as the whole number 120.
    UserDefaults::standard().set(QStringLiteral("settings.slideshow.folderPath"), QDir::homePath() + QStringLiteral("/Pictures/Walls"));
    UserDefaults::standard().set(QStringLiteral("settings.slideshow.interval"), 120.0);
    DesktopSlideshowSettingsModel model(&manager);
    EXPECT_EQ(model.folderText(), QStringLiteral("~/Pictures/Walls"));
    EXPECT_EQ(model.interval(), 120);
    // optionIndex gives -1 for a value not in the table and the position of one that is: 3600 sits
    // fifth, at index 4.
    EXPECT_EQ(DesktopSlideshowSettingsModel::optionIndex(DesktopSlideshowSettingsModel::intervalOptions(), 120), -1)
        << "an interval off the table shows no entry";
    EXPECT_EQ(DesktopSlideshowSettingsModel::optionIndex(DesktopSlideshowSettingsModel::intervalOptions(), 3600), 4);
    QStringList labels;
    for (const auto& o : DesktopSlideshowSettingsModel::durationOptions())
        labels << o.label;
    EXPECT_EQ(labels.join(QLatin1Char(',')), QStringLiteral("Permanent,5 seconds,8 seconds,10 seconds,15 seconds,30 seconds"));
}

TEST(SlideshowSettingsModel, TheControlsWriteTheirKeysAndDriveTheSlideshow)
{
    TempHome home;
    // Two folders, one left without files and one given a single red picture, so choosing each
    // shows when the slideshow may start.
    const QString empty = home.path() + QStringLiteral("/Empty");
    const QString pictures = home.path() + QStringLiteral("/Pictures");
    ASSERT_TRUE(QDir().mkpath(empty));
    ASSERT_TRUE(QDir().mkpath(pictures));
    ASSERT_TRUE(MediaFixtures::makeSolidImage(pictures + QStringLiteral("/a.png"), Qt::red));
    DesktopSlideshowManager manager;
    DesktopSlideshowSettingsModel model(&manager);

    // On without a folder: nothing starts, and the switch writes no key itself.
    model.setEnabled(true);
    // Switching on with no folder leaves the manager stopped, and the enabled key stays unwritten:
    // an invalid variant rather than true.
    EXPECT_FALSE(manager.isRunning());
    EXPECT_FALSE(stored("settings.slideshow.enabled").isValid());
    // A cancelled chooser changes nothing; a folder without pictures does not start.
    model.chooseFolder([] { return std::nullopt; });
    EXPECT_FALSE(model.folderPath());
    // The chooser points the manager at the folder itself before returning it; the model stores
    // the path, but the folder has no pictures, so nothing runs.
    model.chooseFolder([&]() -> std::optional<QString> {
        manager.useFolder(empty);
        return empty;
    });
    EXPECT_EQ(model.folderPath(), empty);
    EXPECT_FALSE(manager.isRunning());
    // A folder with pictures while switched on: it starts at once (pictures go nowhere without
    // screens here).
    model.chooseFolder([&]() -> std::optional<QString> {
        manager.useFolder(pictures);
        return pictures;
    });
    // The switch from the start is still on, so a folder with a picture starts the slideshow at
    // once, and only now are the folder and enabled keys written.
    EXPECT_TRUE(manager.isRunning());
    EXPECT_EQ(stored("settings.slideshow.folderPath").toString(), pictures);
    EXPECT_TRUE(stored("settings.slideshow.enabled").toBool());

    model.setInterval(300);
    EXPECT_EQ(stored("settings.slideshow.interval").toDouble(), 300);
    EXPECT_TRUE(manager.timerActive());
    model.setMode(QStringLiteral("sequential"));
    EXPECT_EQ(stored("settings.slideshow.mode").toString(), QStringLiteral("sequential"));
    model.setOverlayPosition(QStringLiteral("topLeft"));
    model.setOverlayFontSize(18);
    model.setOverlayOpacity(0.5);
    model.setOverlayDuration(0);
    model.setOverlayEnabled(false);
    EXPECT_EQ(stored("settings.slideshow.overlayPosition").toString(), QStringLiteral("topLeft"));
    EXPECT_EQ(stored("settings.slideshow.overlayFontSize").toDouble(), 18);
    EXPECT_EQ(stored("settings.slideshow.overlayOpacity").toDouble(), 0.5);
    EXPECT_EQ(stored("settings.slideshow.overlayDuration").toDouble(), 0);
    EXPECT_FALSE(stored("settings.slideshow.overlayEnabled").toBool());
    // The shown texts follow the written values: 18 reads "18pt" and 0.5 reads "50%".
    EXPECT_EQ(model.fontSizeText(), QStringLiteral("18pt"));
    EXPECT_EQ(model.opacityText(), QStringLiteral("50%"));

    // Switching off stops the manager and now writes false, where at first no key was written.
    model.setEnabled(false);
    EXPECT_FALSE(manager.isRunning());
    EXPECT_FALSE(stored("settings.slideshow.enabled").toBool());
}

TEST(AutomationRulesEditorModel, ListsSearchesAndStoresThePauseList)
{
    TempHome home;
    using App = RunningApplications::Application;
    // Five running apps: two instances share the Terminal id (pids 11 and 12), and one has no id
    // at all.
    const QList<App> running{
        {1, QStringLiteral("org.example.zeta"), QStringLiteral("zeta"), 10, {}},
        {2, QStringLiteral("org.example.Terminal"), QStringLiteral("Terminal"), 11, {}},
        {3, QStringLiteral("org.example.Terminal"), QStringLiteral("Terminal"), 12, {}},
        {4, QStringLiteral("org.example.Browser"), QStringLiteral("Browser"), 13, {}},
        {5, QString(), QStringLiteral("No id"), 14, {}},
    };
    // One rule, copied so the end of the test can show the editor never touched the list it is
    // given by pointer.
    QList<AutomationManager::Rule> rules{{QUuid::createUuid(), QStringLiteral("x"), {}, {}, {}, true}};
    const QList<AutomationManager::Rule> rulesBefore = rules;
    AutomationManager manager;
    AutomationRulesEditorModel model(&rules, &manager);
    model.setApplicationSource([&] { return running; });
    model.refreshRunningApps();

    QStringList ids;
    // uniqueApps keeps one entry per id and none without an id, sorted by name with upper case
    // first: Browser, Terminal, then zeta.
    for (const App& app : model.uniqueApps())
        ids << app.bundleId;
    EXPECT_EQ(ids, (QStringList{"org.example.Browser", "org.example.Terminal", "org.example.zeta"}))
        << "sorted by name (upper case first), one per id, none without an id";
    EXPECT_EQ(model.uniqueApps()[1].pid, 11) << "the first of two instances";

    struct Search {
        const char* text;
        QStringList found;
    };
    // Searching trims and ignores case ("  TERM " finds Terminal) and also matches the id
    // ("example.b" appears only in the Browser's id); empty text shows all, and text no app holds
    // shows nothing.
    for (const Search& s : {Search{"  TERM ", {"org.example.Terminal"}}, Search{"example.b", {"org.example.Browser"}},
                            Search{"", {"org.example.Browser", "org.example.Terminal", "org.example.zeta"}},
                            Search{"nothing", {}}}) {
        model.setSearchText(QString::fromLatin1(s.text));
        QStringList found;
        for (const App& app : model.filteredApps())
            found << app.bundleId;
        EXPECT_EQ(found, s.found) << s.text;
    }

    EXPECT_FALSE(model.canTogglePause());
    EXPECT_EQ(model.selectionText(), QStringLiteral("Select an app on the left"));
    model.select(QStringLiteral("org.example.Terminal"));
    model.setSelectedPauses(true);
    model.select(QStringLiteral("org.example.Browser"));
    model.setSelectedPauses(true);
    model.setSelectedPauses(true); // no duplicate
    // The pause list comes out sorted, Browser before Terminal though Terminal was added first,
    // and the manager and the stored key hold the same two.
    EXPECT_EQ(model.pausedApps(), (QStringList{"org.example.Browser", "org.example.Terminal"}));
    EXPECT_EQ(manager.pauseBundles().size(), 2);
    EXPECT_EQ(stored("settings.automation.pauseBundles").toStringList().size(), 2);

    // The Browser is still selected, so switching off removes it; remove takes Terminal out by id,
    // leaving the list empty.
    model.setSelectedPauses(false);
    model.remove(QStringLiteral("org.example.Terminal"));
    EXPECT_TRUE(model.pausedApps().isEmpty());
    EXPECT_TRUE(stored("settings.automation.pauseBundles").toStringList().isEmpty());
    EXPECT_EQ(stored("settings.automation.pauseBundles").typeId(), QMetaType::QVariantList) << "stored as []";
    EXPECT_EQ(rules, rulesBefore) << "the rules are never changed";
}
