// The automation's decisions over a stand-in playback: it acts only when the decision changes,
// pauses only playback that nothing pauses, lets run only its own pause, and waits for system
// pauses to end.
#include "Platform/UserDefaults.h"
#include "Services/AutomationManager.h"
#include "support/TestEnvironment.h"

#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {
// Holds the two pause flags that the test sets by hand, and counts how often the manager's pause
// and resume actions run. The counts let each case check what the manager did, not just the final
// state.
struct FakePlayback {
    bool userPaused = false;
    bool systemPaused = false;
    int pauses = 0;
    int resumes = 0;
    // Returns the four callbacks in this order: user-paused query, system-paused query, pause
    // action, resume action. Each callback captures this. In the first test `fake` is declared
    // before `manager`, so it is destroyed after the manager and outlives every call the manager
    // makes.
    AutomationManager::Playback playback()
    {
        return {[this] { return userPaused; }, [this] { return systemPaused; },
                [this] {
                    // The pause action sets the user flag, just as a real pause would. Queries
                    // after it therefore see playback paused, and a later user resume can clear
                    // that pause.
                    userPaused = true;
                    ++pauses;
                },
                [this] {
                    userPaused = false;
                    ++resumes;
                }};
    }
};

// A front step hands the manager an app's bundle string. The other steps flip one fake flag and
// then notify the manager.
enum class Do { front, userPause, userResume, systemPause, systemResume };
struct Step {
    Do what;
    // Read only by Do::front; the other kinds leave it empty.
    const char* app = "";
    bool settle = true; // let the 0.2 s action run before the next step
};
// The expected pause and resume counts after all steps, and whether the manager should still hold
// a pause of its own.
struct Case {
    const char* name;
    std::vector<Step> steps;
    int pauses;
    int resumes;
    bool holding;
};
}

// Every case builds a fresh home, fake and manager, with only org.example.Game listed. Game in
// front means "pause" and any other app means "run". Trace of the first case: Game settles, so
// pauses = 1 and the pause is held. Editor then settles with a run, which undoes that held pause,
// so resumes = 1 and holding = false.
TEST(AutomationDecisions, ActOnlyOnChangeAndOnlyOnTheirOwnPause)
{
    const Case cases[] = {
        {"listed app pauses, another resumes", {{Do::front, "org.example.Game"}, {Do::front, "org.example.Editor"}}, 1, 1, false},
        {"the same app again is no new decision",
         {{Do::front, "org.example.Game"}, {Do::front, "org.example.Game"}, {Do::front, "org.example.Game"}}, 1, 0, true},
        {"an app outside the list never resumes a manual pause",
         {{Do::userPause}, {Do::front, "org.example.Editor"}, {Do::front, "org.example.Other"}}, 0, 0, false},
        {"a manual pause is not taken over by a listed app",
         {{Do::userPause}, {Do::front, "org.example.Game"}, {Do::front, "org.example.Editor"}}, 0, 0, false},
        {"someone else's resume ends the hold",
         {{Do::front, "org.example.Game"}, {Do::userResume}, {Do::front, "org.example.Editor"}}, 1, 0, false},
        {"a switch back and forth within the delay acts once, on the last",
         {{Do::front, "org.example.Game", false}, {Do::front, "org.example.Editor", false}, {Do::front, "org.example.Game"}}, 1, 0, true},
        {"A then B within the delay: nothing happens",
         {{Do::front, "org.example.Game", false}, {Do::front, "org.example.Editor"}}, 0, 0, false},
        {"run waits while the system pauses, then resumes",
         {{Do::front, "org.example.Game"}, {Do::systemPause}, {Do::front, "org.example.Editor"}, {Do::systemResume}}, 1, 1, false},
        {"no pause over a system pause",
         {{Do::systemPause}, {Do::front, "org.example.Game"}, {Do::systemResume}, {Do::front, "org.example.Editor"}}, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Gives each case a fresh home, so the pause list that setPauseBundles stores does not
        // carry over to the next case.
        TempHome home;
        FakePlayback fake;
        AutomationManager manager;
        manager.setPlayback(fake.playback());
        manager.setPauseBundles({QStringLiteral("org.example.Game")});
        for (const Step& step : c.steps) {
            switch (step.what) {
            case Do::front: manager.handleActivation(QString::fromLatin1(step.app)); break;
            // The flag changes before the notification, so the manager reads the new state when it
            // is told.
            case Do::userPause: fake.userPaused = true; manager.playbackStateChanged(); break;
            case Do::userResume: fake.userPaused = false; manager.playbackStateChanged(); break;
            case Do::systemPause: fake.systemPaused = true; manager.playbackStateChanged(); break;
            case Do::systemResume: fake.systemPaused = false; manager.playbackStateChanged(); break;
            }
            // Waits up to 10 s for the scheduled action to finish. A step with settle false is
            // followed at once, so its decision is still pending when the next step arrives. In "A
            // then B", Game never pauses because Editor's run replaces it, and that run finds no
            // pause of the manager's own to undo.
            if (step.settle) {
                ASSERT_TRUE(QTest::qWaitFor([&] { return !manager.decisionPending(); }, 10000));
            }
        }
        EXPECT_EQ(fake.pauses, c.pauses);
        EXPECT_EQ(fake.resumes, c.resumes);
        EXPECT_EQ(manager.holdsPause(), c.holding);
    }
}

TEST(AutomationDecisions, TheKeyIsRecordedWhenScheduledAndFollowsTheList)
{
    TempHome home;
    FakePlayback fake;
    AutomationManager manager;
    manager.setPlayback(fake.playback());
    manager.setPauseBundles({QStringLiteral("a.b.C")});
    // setPauseBundles writes the list to the settings key immediately, not when a decision runs.
    EXPECT_EQ(UserDefaults::standard().object(QStringLiteral("settings.automation.pauseBundles")).toStringList(),
              QStringList{QStringLiteral("a.b.C")});
    manager.handleActivation(QStringLiteral("a.b.C"));
    EXPECT_EQ(manager.lastAppliedKey(), QStringLiteral("a.b.C|pause")) << "recorded before the action runs";
    // The key is already recorded, but the action waits for its delay, so nothing has paused yet.
    EXPECT_EQ(fake.pauses, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !manager.decisionPending(); }, 10000));
    EXPECT_EQ(fake.pauses, 1);
    // The list changes while the app stays in front: its key changes, so it runs again.
    manager.setPauseBundles({});
    // With Game removed from the list, the same app now yields the key "a.b.C|run". That differs
    // from the last key, so it counts as a new decision.
    manager.handleActivation(QStringLiteral("a.b.C"));
    EXPECT_EQ(manager.lastAppliedKey(), QStringLiteral("a.b.C|run"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !manager.decisionPending(); }, 10000));
    EXPECT_EQ(fake.resumes, 1);
    // The key joins the bundle and the decision with '|': ("x", true) gives "x|pause".
    EXPECT_EQ(AutomationManager::decisionKey(QStringLiteral("x"), true), QStringLiteral("x|pause"));
}

TEST(AutomationDecisions, TheMasterSwitchAndABadListAreRead)
{
    TempHome home;
    // A pause list that is not an array reads as empty.
    UserDefaults::standard().set(QStringLiteral("settings.automation.pauseBundles"), QStringLiteral("org.example.Game"));
    FakePlayback fake;
    AutomationManager manager;
    // The setting stored above is a plain string, not a list, so the manager reads it as an empty
    // pause list.
    EXPECT_TRUE(manager.pauseBundles().isEmpty());
    manager.setPlayback(fake.playback());
    manager.setPauseBundles({QStringLiteral("org.example.Game")});
    int asked = 0;
    // Counts calls so the test can tell whether a poll asked which app is in front.
    manager.setFrontmostSource([&]() -> std::optional<QString> {
        ++asked;
        return QStringLiteral("org.example.Game");
    });
    // The master switch is turned off before start(), so the first poll already sees it off.
    UserDefaults::standard().set(QStringLiteral("settings.automation.enabled"), false);
    manager.start();
    // Two polls have run (the poll timer's own ticks, seen after the manager's handler).
    auto* pollTimer = manager.findChild<QTimer*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(pollTimer, nullptr);
    int polls = 0;
    QObject::connect(pollTimer, &QTimer::timeout, [&polls] { ++polls; });
    // Waits up to 30 s for two ticks of the manager's own poll timer.
    ASSERT_TRUE(QTest::qWaitFor([&polls] { return polls >= 2; }, 30000));
    EXPECT_EQ(asked, 0) << "switched off: the poll asks nothing";
    EXPECT_EQ(fake.pauses, 0);
    UserDefaults::standard().set(QStringLiteral("settings.automation.enabled"), true);
    // The switch is read on each poll. Turning it on needs no restart: a later poll asks the
    // source, gets Game, and pauses once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return fake.pauses == 1; }, 20000));
    manager.start(); // again: one timer
    manager.stop();
    EXPECT_FALSE(manager.isRunning());
}
