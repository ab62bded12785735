// The Aerial walkthrough and the lock-screen section as a person sees them: the badge after an
// installation, the alerts of a failed install and a sync, and the section with and without the
// companion.
#include "Platform/UserDefaults.h"
#include "Services/AerialIntegrationService.h"
#include "Services/LockScreenWallpaperService.h"
#include "UI/AerialWalkthroughModel.h"
#include "UI/AerialWalkthroughView.h"
#include "UI/Components/AppleSettingsToggleRow.h"
#include "UI/Components/Theme.h"
#include "UI/Components/ToggleSwitch.h"
#include "UI/Preferences/LockScreenSettingsSection.h"
#include "support/HttpTestServer.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {
// Each test gets its own temporary home and a copy of the current Aerial locations. Only
// systemScreenSavers is moved into that home; every other location keeps what current() returned.
struct IntegrationsGuiTest : ::testing::Test {
    IntegrationsGuiTest()
    {
        AppTheme::applyDarkAppearance(*qApp);
        where = AerialIntegrationService::Locations::current();
        where.systemScreenSavers = home.path() + QStringLiteral("/system");
    }
    // Creates the parent folders first, then truncates or creates the file. The ASSERT_TRUE
    // returns only from this helper, so a failed open records a failure but the calling test keeps
    // running.
    static void writeFile(const QString& path, const QByteArray& data)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }
    // Answers the next modal message box and returns its texts.
    static void answerNextAlert(QStringList* texts)
    {
        // The zero-delay timer fires only once an event loop runs, which is the modal box's own
        // loop. Call this before the action that opens the box, because that action blocks until
        // the box closes. It then waits up to 5 s for a modal QMessageBox, records its text and
        // informative text, saves a grab, and clicks the first button to close it.
        QTimer::singleShot(0, [texts] {
            (void)waitUntil([] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr; }, 5000);
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                *texts << box->text() << box->informativeText();
                box->grab().save(QStringLiteral(CORVANA_BINARY_DIR "/aerial-alert.png"));
                box->buttons().first()->click();
            }
        });
    }
    // Returns the saved path so a test can load the image back and inspect its pixels.
    QString shot(QWidget& w, const QString& name)
    {
        const QString path = QStringLiteral(CORVANA_BINARY_DIR "/") + name;
        w.grab().save(path);
        return path;
    }

    TempHome home;
    AerialIntegrationService::Locations where;
};

TEST_F(IntegrationsGuiTest, InstallingABundleTurnsTheBadgeGreenWithItsVersion)
{
    AerialIntegrationService service(where);
    AerialWalkthroughView view(service, nullptr);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    EXPECT_EQ(view.badgeText(), QStringLiteral("Aerial Not Found"));
    EXPECT_TRUE(view.findChild<QPushButton*>(QStringLiteral("nextButton"))->isVisible());
    EXPECT_FALSE(view.findChild<QPushButton*>(QStringLiteral("skipButton"))->isVisible());

    QStringList alert;
    answerNextAlert(&alert);
    writeFile(home.path() + QStringLiteral("/x.txt"), "text");
    view.installChosen(QUrl::fromLocalFile(home.path() + QStringLiteral("/x.txt")));
    EXPECT_EQ(alert.value(0), QStringLiteral("Selected file is not a .saver bundle."));
    EXPECT_EQ(view.badgeText(), QStringLiteral("Aerial Not Found"));

    writeFile(home.path() + QStringLiteral("/Foo.SAVER/Contents/Info.plist"),
              "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleShortVersionString</key><string>3.4.2</string></dict></plist>");
    view.installChosen(QUrl::fromLocalFile(home.path() + QStringLiteral("/Foo.SAVER")));
    // The bundle lands as Aerial.saver under userScreenSavers whatever the source folder was
    // called.
    EXPECT_TRUE(QFileInfo(where.userScreenSavers + QStringLiteral("/Aerial.saver/Contents/Info.plist")).isFile());
    EXPECT_EQ(view.badgeText(), QStringLiteral("Aerial Installed"));
    EXPECT_TRUE(view.findChild<QPushButton*>(QStringLiteral("skipButton"))->isVisible());

    view.findChild<QPushButton*>(QStringLiteral("nextButton"))->click();
    // The step change is only awaited for up to 30 s rather than assumed to happen immediately.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.stepCard() && view.stepCard()->objectName() == QStringLiteral("stepCard1"); }, 30000));
    QStringList shownTexts;
    for (QLabel* l : view.stepCard()->findChildren<QLabel*>())
        shownTexts << l->text();
    EXPECT_TRUE(shownTexts.contains(QStringLiteral("Aerial is already installed!")));
    EXPECT_TRUE(shownTexts.contains(QStringLiteral("Version 3.4.2")));
    const QImage image(shot(view, QStringLiteral("aerial-walkthrough-installed.png")));
    // The badge sits at the top right, tinted green.
    const QWidget* badge = view.findChild<QWidget*>(QStringLiteral("aerialBadgeBox"));
    // Samples 6 px in from the badge's left edge at half its height, mapped into view coordinates.
    // The point is scaled by the image's device pixel ratio because grab() is in physical pixels;
    // on a 2x screen, (30, 12) becomes (60, 24).
    const QPoint inBadge = badge->mapTo(&view, QPoint(6, badge->height() / 2));
    const QColor c = image.pixelColor(inBadge * image.devicePixelRatio());
    // Green must exceed red by more than 10, so a neutral grey badge fails.
    EXPECT_GT(c.green(), c.red() + 10) << qPrintable(c.name());
}

TEST_F(IntegrationsGuiTest, SyncNowReportsTheErrorOrTheFolder)
{
    AerialIntegrationService service(where);
    AerialWalkthroughView view(service, nullptr);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // Three clicks on next move from step 0 to step 3, the sync card.
    for (int i = 0; i < 3; ++i)
        view.findChild<QPushButton*>(QStringLiteral("nextButton"))->click();
    ASSERT_EQ(view.stepCard()->objectName(), QStringLiteral("stepCard3"));
    shot(view, QStringLiteral("aerial-walkthrough-sync.png"));

    QStringList alert;
    answerNextAlert(&alert);
    view.findChild<QPushButton*>(QStringLiteral("syncNowButton"))->click();
    // Before any state file exists, sync reports that there is no current video.
    EXPECT_EQ(alert.value(0), QStringLiteral("No current video found. Start a video wallpaper first."));

    writeFile(home.path() + QStringLiteral("/clip.mov"), "video");
    // The state file names display "1" with a videoURL pointing at the clip written just above.
    // The home path is spliced into the JSON text as raw bytes.
    writeFile(where.stateFile, "{\"displays\":{\"1\":{\"videoURL\":\"" + home.path().toUtf8() + "/clip.mov\",\"updatedAt\":1}}}");
    alert.clear();
    answerNextAlert(&alert);
    view.findChild<QPushButton*>(QStringLiteral("syncNowButton"))->click();
    EXPECT_EQ(alert, (QStringList{QStringLiteral("Synced to Aerial"), QStringLiteral("Added a link to the current Corvana video in:\n") + where.sharedFolder
                                                                          + QStringLiteral("\n\nSelect it from Aerial's Custom Videos settings.")}));
    // A successful sync leaves the walkthrough on step 3.
    EXPECT_EQ(view.model()->currentStep(), 3);

    view.findChild<QPushButton*>(QStringLiteral("nextButton"))->click();
    EXPECT_EQ(view.stepCard()->objectName(), QStringLiteral("stepCard4"));
    EXPECT_TRUE(view.findChild<QPushButton*>(QStringLiteral("doneButton"))->isVisible());
    EXPECT_FALSE(view.findChild<QPushButton*>(QStringLiteral("nextButton"))->isVisible());
    shot(view, QStringLiteral("aerial-walkthrough-configure.png"));
    view.findChild<QPushButton*>(QStringLiteral("doneButton"))->click();
    // Done closes the walkthrough window.
    EXPECT_FALSE(view.isVisible());
}

TEST_F(IntegrationsGuiTest, LockScreenSectionNeedsTheCompanionAndSwitchesTheOption)
{
    {
        // In this scope the companion's container folder does not exist yet. The section hides
        // itself and has no toggle row, and the holder deletes it at the closing brace.
        QWidget holder;
        auto* absent = new LockScreenSettingsSection(&holder);
        holder.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&holder));
        EXPECT_FALSE(absent->isVisible());
        EXPECT_EQ(absent->toggleRow(), nullptr);
    }
    // Creating the container folder is all this test does before the section is built with a
    // toggle row.
    QDir().mkpath(LockScreenWallpaperService::containerFolder());
    QWidget window;
    QPalette dark = window.palette();
    dark.setColor(QPalette::Window, Qt::black);
    window.setPalette(dark);
    window.setAutoFillBackground(true);
    window.resize(720, 400);
    auto* section = new LockScreenSettingsSection(&window);
    section->setGeometry(20, 20, 680, 360);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(section->toggleRow());
    EXPECT_FALSE(section->setupGuide()->isVisible());
    // Merely showing the section must not write the option.
    EXPECT_FALSE(UserDefaults::standard().contains(QStringLiteral("settings.lockscreen.useExtension"))) << "showing changes nothing";
    shot(window, QStringLiteral("lockscreen-section-off.png"));

    // On: stored at once, guide shown. Off: stored, and the companion's folder is emptied.
    section->toggleRow()->toggle()->click();
    EXPECT_EQ(UserDefaults::standard().object(QStringLiteral("settings.lockscreen.useExtension")), QVariant(true));
    EXPECT_TRUE(section->setupGuide()->isVisible());
    shot(window, QStringLiteral("lockscreen-section-on.png"));
    writeFile(LockScreenWallpaperService::documentsFolder() + QStringLiteral("/lockscreen-selection.json"), "{\"videoID\":\"x\"}");
    section->toggleRow()->toggle()->click();
    EXPECT_EQ(UserDefaults::standard().object(QStringLiteral("settings.lockscreen.useExtension")), QVariant(false));
    // The selection file written before switching off is expected to disappear. The test polls
    // with waitUntil rather than checking immediately.
    EXPECT_TRUE(waitUntil([] { return !QFile::exists(LockScreenWallpaperService::documentsFolder() + QStringLiteral("/lockscreen-selection.json")); }));
    EXPECT_FALSE(section->setupGuide()->isVisible());
}

TEST_F(IntegrationsGuiTest, OpenersWithNothingToOpenAreDisabledWithTheirReason)
{
    // PATH is pointed at a folder under the temporary home that the test never creates, so no
    // wallpaper settings program can be found on it.
    ScopedEnv path("PATH", (home.path() + QStringLiteral("/empty-bin")).toUtf8());
    AerialIntegrationService service(where);
    AerialWalkthroughView walkthrough(service, nullptr);
    walkthrough.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&walkthrough));
    walkthrough.findChild<QPushButton*>(QStringLiteral("nextButton"))->click();
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return walkthrough.stepCard() && walkthrough.stepCard()->objectName() == QStringLiteral("stepCard1");
    }, 30000));
    QPushButton* open = nullptr;
    for (QPushButton* b : walkthrough.stepCard()->findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("Open"))
            open = b;
    ASSERT_TRUE(open);
    EXPECT_FALSE(open->isEnabled());
    // With no download page set, the walkthrough's Open button is disabled and its tooltip names
    // the empty setting.
    EXPECT_EQ(open->toolTip(), QStringLiteral("No download page is set (the setting \"settings.aerial.downloadPageURL\" is empty)"));
    shot(walkthrough, QStringLiteral("aerial-walkthrough-download-unavailable.png"));

    // A page that is not a web address says so; a web address makes the button work.
    UserDefaults::standard().set(QStringLiteral("settings.aerial.downloadPageURL"), QStringLiteral("file:///etc/passwd"));
    // downloadPageUnavailable returns the reason as a string, or nullopt when the address is
    // usable; a file: URL is rejected.
    EXPECT_EQ(service.downloadPageUnavailable(), QStringLiteral("The download page \"file:///etc/passwd\" is not a web address"));
    UserDefaults::standard().set(QStringLiteral("settings.aerial.downloadPageURL"), QStringLiteral("https://downloads.example/aerial"));
    EXPECT_EQ(service.downloadPageUnavailable(), std::nullopt);
    // The setting is removed again so the rest of the test runs with it unset.
    UserDefaults::standard().remove(QStringLiteral("settings.aerial.downloadPageURL"));

    QDir().mkpath(LockScreenWallpaperService::containerFolder());
    QWidget window;
    window.resize(720, 420);
    auto* section = new LockScreenSettingsSection(&window);
    section->setGeometry(20, 20, 680, 380);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The first click turns the option on so the setup guide with the settings button is shown.
    section->toggleRow()->toggle()->click();
    QPushButton* settings = nullptr;
    for (QPushButton* b : section->findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("Open Wallpaper Settings"))
            settings = b;
    ASSERT_TRUE(settings);
    EXPECT_FALSE(settings->isEnabled());
    EXPECT_EQ(settings->toolTip(), QStringLiteral("No wallpaper settings program found (tried gnome-control-center, cinnamon-settings, "
                                                  "mate-appearance-properties, xfdesktop-settings, systemsettings)"));
    shot(window, QStringLiteral("lockscreen-open-settings-unavailable.png"));
    // A second click turns the option back off.
    section->toggleRow()->toggle()->click();
}
}
