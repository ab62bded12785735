// The slideshow's settings group and the automation rules editor on screen, before the settings
// tab embeds them.
#include "Platform/UserDefaults.h"
#include "Services/AutomationManager.h"
#include "Services/DesktopSlideshowManager.h"
#include "Services/SlideshowOverlay.h"
#include "UI/Components/AppleSettingsToggleRow.h"
#include "UI/Components/Theme.h"
#include "UI/Preferences/AutomationRulesEditor.h"
#include "UI/Preferences/AutomationRulesEditorModel.h"
#include "UI/Preferences/DesktopSlideshowSettingsModel.h"
#include "UI/Preferences/DesktopSlideshowSettingsSection.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {
// Saves a grab of the widget into the folder named by CORVANA_SCREENSHOT_DIR, joining folder and
// name with '/'. When the variable is unset or empty nothing is written, so screenshots are opt-in
// and never make a test fail.
void shot(QWidget& w, const QString& name)
{
    if (const QByteArray dir = qgetenv("CORVANA_SCREENSHOT_DIR"); !dir.isEmpty())
        w.grab().save(QString::fromLocal8Bit(dir) + QLatin1Char('/') + name);
}

// Collects the texts of every descendant QLabel that is visible relative to w. A label inside a
// hidden row drops out even while w is on screen, which is how these tests see rows appear and
// disappear.
QStringList labelTexts(QWidget& w)
{
    QStringList texts;
    for (QLabel* l : w.findChildren<QLabel*>())
        if (l->isVisibleTo(&w))
            texts << l->text();
    return texts;
}
}

// The enabled flag and folder path are stored before the manager, model and section are built. The
// expected "~/Pictures/Walls" label is the stored folder written relative to the home path.
TEST(IntegrationSections, TheSlideshowGroupShowsItsRowsWhileSwitchedOn)
{
    TempHome home;
    AppTheme::applyDarkAppearance(*qApp);
    UserDefaults::standard().set(QStringLiteral("settings.slideshow.enabled"), true);
    UserDefaults::standard().set(QStringLiteral("settings.slideshow.folderPath"), QDir::homePath() + QStringLiteral("/Pictures/Walls"));
    DesktopSlideshowManager manager;
    QWidget window;
    window.resize(900, 900);
    window.setStyleSheet(QStringLiteral("background: black;"));
    auto* layout = new QVBoxLayout(&window);
    // The section is parented to the window, so the window deletes it. The model is built over the
    // stack-allocated manager, which outlives both.
    auto* section = new DesktopSlideshowSettingsSection(new DesktopSlideshowSettingsModel(&manager), &window);
    layout->addWidget(section);
    layout->addStretch(1);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // After exposure, 100 ms of event processing lets layout and painting settle before the grab.
    QTest::qWait(100);
    shot(window, QStringLiteral("slideshow-settings.png"));
    const QStringList texts = labelTexts(window);
    // Every listed text must be among the visible labels; on failure the message joins all visible
    // texts with '|'. "13pt" and "85%" are not set by this test, so they are what the section
    // shows with nothing stored for them.
    for (const char* text : {"Desktop Slideshow", "Enable Desktop Slideshow", "Image Folder", "~/Pictures/Walls", "Change Interval",
                             "Order", "Show Filename Overlay", "Position", "Font Size", "13pt", "85%", "Display Duration", "Preview"})
        EXPECT_TRUE(texts.contains(QString::fromUtf8(text))) << text << " in " << qPrintable(texts.join(QLatin1Char('|')));
    EXPECT_EQ(section->intervalPicker()->currentText(), QStringLiteral("15 minutes"));
    EXPECT_EQ(section->preview()->fileName(), QStringLiteral("Landscape_Night_2025.jpg"));
    // The manager is never started, so there is no current picture and the next button stays
    // hidden.
    EXPECT_FALSE(section->nextButton()->isVisibleTo(&window)) << "no current picture while stopped";

    // Emitting the row's toggled signal directly drives the section's reaction without clicking
    // the switch widget.
    section->enableRow()->toggled(false);
    // The interval row may hide from the event loop, so this polls for up to 30 s instead of
    // checking once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !section->intervalPicker()->isVisibleTo(&window); }, 30000));
    shot(window, QStringLiteral("slideshow-settings-off.png"));
}

TEST(IntegrationSections, TheRulesEditorListsAppsAndItsPausedList)
{
    TempHome home;
    AppTheme::applyDarkAppearance(*qApp);
    using App = RunningApplications::Application;
    QImage icon(16, 16, QImage::Format_ARGB32);
    icon.fill(Qt::cyan);
    AutomationManager manager;
    QList<AutomationManager::Rule> rules;
    auto* model = new AutomationRulesEditorModel(&rules, &manager);
    model->setApplicationSource([&] {
        return QList<App>{{1, QStringLiteral("org.example.Terminal"), QStringLiteral("Terminal"), 1, icon},
                          {2, QStringLiteral("org.example.Browser"), QStringLiteral("Browser"), 2, {}}};
    });
    QWidget window;
    window.resize(900, 650);
    auto* layout = new QVBoxLayout(&window);
    auto* editor = new AutomationRulesEditor(model, &window);
    layout->addWidget(editor);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_EQ(editor->appList()->count(), 2) << "filled when shown";
    EXPECT_FALSE(editor->pauseSwitch()->isEnabled());
    EXPECT_TRUE(labelTexts(window).contains(QStringLiteral("Select an app on the left")));
    EXPECT_TRUE(labelTexts(window).contains(QStringLiteral("No pause rules.")));

    QTest::mouseClick(editor->appList()->viewport(), Qt::LeftButton, {},
                      editor->appList()->visualItemRect(editor->appList()->item(1)).center());
    EXPECT_EQ(model->selectedBundleId(), QStringLiteral("org.example.Terminal"));
    editor->pauseSwitch()->click();
    // Rows added to a shown list appear from the event loop.
    EXPECT_TRUE(QTest::qWaitFor([&] { return labelTexts(window).contains(QStringLiteral("Paused Apps")); }, 30000));
    EXPECT_EQ(manager.pauseBundles(), QStringList{QStringLiteral("org.example.Terminal")});
    QTest::qWait(50);
    shot(window, QStringLiteral("automation-rules.png"));

    QToolButton* remove = nullptr;
    for (QToolButton* b : editor->pausedList()->findChildren<QToolButton*>())
        if (b->accessibleName() == QStringLiteral("Remove org.example.Terminal"))
            remove = b;
    ASSERT_NE(remove, nullptr);
    remove->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return labelTexts(window).contains(QStringLiteral("No pause rules.")); }, 30000));
    EXPECT_TRUE(UserDefaults::standard().object(QStringLiteral("settings.automation.pauseBundles")).toList().isEmpty());
    EXPECT_FALSE(editor->pauseSwitch()->isChecked());
}
