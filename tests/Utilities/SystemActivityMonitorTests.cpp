/*
 * Tests SystemActivityMonitor's pause and resume decisions, and the PowerSource helpers it relies
 * on, without using the machine's real buses. A private dbus-daemon is started once per test
 * program and published as the system bus address. A fake UPower service answers the OnBattery
 * property from its own thread and connection, and power-supply trees are written as folders of
 * attribute files in temporary directories. Announcements records the posted notification names in
 * order, so a test can check what was posted and when. The full-screen rule is tested as a pure
 * function of a window list, screen sizes and the program's own process id.
 */
#include "Platform/NotificationCenter.h"
#include "Platform/Power/PowerSource.h"
#include "Utilities/NotificationNames.h"
#include "Utilities/SystemActivityMonitor.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
#include <csignal>
#include <sys/types.h>

namespace {

// A bus daemon of our own that stands in for the system bus for the whole test program
// (the program's system-bus connection is made once and then kept).
class PrivateSystemBus {
public:
    // A function-local static is created on the first call, which is the first SetUp, and
    // destroyed at program exit. Every test shares the same daemon.
    static PrivateSystemBus& instance()
    {
        static PrivateSystemBus bus;
        return bus;
    }
    QString address() const { return m_address; }
    // The kill is sent only when a pid was parsed. A failed start leaves m_pid at 0.
    ~PrivateSystemBus()
    {
        if (m_pid > 0)
            ::kill(pid_t(m_pid), SIGTERM);
    }

private:
    PrivateSystemBus()
    {
        // --fork detaches the daemon. --print-address=1 and --print-pid=1 write the address and
        // then the pid to standard output, one per line, which the two-line parse below relies on.
        const ProcessResult r = runProcess(QStringLiteral("dbus-daemon"),
                                           {QStringLiteral("--session"), QStringLiteral("--fork"),
                                            QStringLiteral("--print-address=1"), QStringLiteral("--print-pid=1")},
                                           10000);
        const QList<QByteArray> lines = r.out.trimmed().split('\n');
        // With fewer than two lines the address stays empty, and SetUp then fails every test with
        // "no dbus-daemon".
        if (lines.size() >= 2) {
            m_address = QString::fromUtf8(lines[0].trimmed());
            m_pid = lines[1].trimmed().toLongLong();
        }
        // The variable is exported even when empty. It must be set before the program makes its
        // first system-bus connection, because that connection is kept.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_address.toUtf8());
    }
    QString m_address;
    qint64 m_pid = 0;
};

// UPower's main object with only "OnBattery", served from its own thread and connection, as the
// real daemon would be from its own process.
class FakeUPowerObject : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.UPower")
    Q_PROPERTY(bool OnBattery READ onBattery)
public:
    bool onBattery() const { return onBatteryValue.load(); }
    // Atomic because the bus thread reads the value while the test thread changes it.
    std::atomic<bool> onBatteryValue{false};
};

class FakeUPower {
public:
    explicit FakeUPower(const QString& address, bool onBattery = false)
    {
        object.onBatteryValue = onBattery;
        // The object is moved before the thread starts, so property reads from the bus are served
        // on that thread.
        object.moveToThread(&thread);
        thread.start();
        // BlockingQueuedConnection runs the lambda on the worker thread and waits for it. The
        // named connection is therefore made on that thread, and registered is set before the
        // constructor returns.
        QMetaObject::invokeMethod(
            &object,
            [this, address] {
                QDBusConnection c = QDBusConnection::connectToBus(address, QStringLiteral("fake-upower"));
                c.registerObject(QStringLiteral("/org/freedesktop/UPower"), &object,
                                 QDBusConnection::ExportAllProperties);
                // registerService reports whether the well-known name was claimed. Tests that need
                // the fake assert this first.
                registered = c.registerService(QStringLiteral("org.freedesktop.UPower"));
            },
            Qt::BlockingQueuedConnection);
    }
    ~FakeUPower()
    {
        // Teardown runs on the worker thread that made the connection, and it blocks until the
        // name and object are gone from the bus.
        QMetaObject::invokeMethod(
            &object,
            [] {
                QDBusConnection c(QStringLiteral("fake-upower"));
                c.unregisterService(QStringLiteral("org.freedesktop.UPower"));
                c.unregisterObject(QStringLiteral("/org/freedesktop/UPower"));
                QDBusConnection::disconnectFromBus(QStringLiteral("fake-upower"));
            },
            Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
        // The object is handed back to the application thread once its own thread has stopped.
        object.moveToThread(QCoreApplication::instance()->thread());
    }
    // The change is seen only on the next property read, and no signal is emitted. Tests therefore
    // call evaluateAndNotify themselves after changing it.
    void setOnBattery(bool value) { object.onBatteryValue = value; }

    bool registered = false;

private:
    QThread thread;
    FakeUPowerObject object;
};

// The pause and resume notifications, in the order posted.
struct Announcements {
    // Passed as the observer's context for both registrations.
    QObject context;
    QStringList names;
    // The lambda captures this, so an Announcements must stay where it was built for as long as
    // notifications can arrive.
    Announcements()
    {
        for (const QString& name :
             {NotificationNames::systemShouldPauseAnimation, NotificationNames::systemShouldResumeAnimation})
            NotificationCenter::defaultCenter().addObserver(name, &context,
                                                            [this](const Notification& n) { names.append(n.name); });
    }
};

// The names the tests expect NotificationNames to post, written out as literals.
const QString kPause = QStringLiteral("systemShouldPauseAnimation");
const QString kResume = QStringLiteral("systemShouldResumeAnimation");

// A power-supply tree: folder name -> attribute -> value.
void writeTree(const QString& root, const std::map<QString, std::map<QString, QString>>& supplies)
{
    // Each supply becomes a folder and each attribute a file ending in a newline. A failed
    // ASSERT_TRUE returns from this void function and leaves the tree partly written.
    for (const auto& [name, attributes] : supplies) {
        QDir().mkpath(root + QLatin1Char('/') + name);
        for (const auto& [attribute, value] : attributes) {
            QFile f(root + QLatin1Char('/') + name + QLatin1Char('/') + attribute);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(value.toUtf8() + '\n');
        }
    }
}

class SystemActivityMonitorTest : public ::testing::Test {
protected:
    // Calling instance() here starts the daemon before the first test body connects to the bus.
    void SetUp() override { ASSERT_FALSE(PrivateSystemBus::instance().address().isEmpty()) << "no dbus-daemon"; }
    TempHome home;
};

TEST_F(SystemActivityMonitorTest, BatteryFromUPowerPostsOnlyWhenTheDecisionChanges)
{
    FakeUPower upower(PrivateSystemBus::instance().address(), /*onBattery=*/false);
    ASSERT_TRUE(upower.registered);
    Announcements seen;
    SystemActivityMonitor monitor;
    // Full-screen pausing is turned off, so only the battery decides.
    monitor.autoPauseOnFullscreen = false;
    ASSERT_TRUE(monitor.autoPauseOnBattery) << "pausing on battery is on by default";

    monitor.start();
    // Lets the monitor's deferred first evaluation run. On external power it posts nothing.
    QCoreApplication::processEvents();
    EXPECT_TRUE(seen.names.isEmpty()) << "on external power nothing is posted at start";

    upower.setOnBattery(true);
    // Two evaluations with the same inputs: only the first one changes the decision, so only one
    // pause is posted.
    monitor.evaluateAndNotify();
    monitor.evaluateAndNotify();
    EXPECT_EQ(seen.names, QStringList{kPause}) << "two evaluations with the same result post once";
    EXPECT_TRUE(monitor.lastPausedDecision());

    // Turning the setting off while paused makes the decision "not paused", which posts a resume.
    monitor.autoPauseOnBattery = false;
    monitor.evaluateAndNotify();
    EXPECT_EQ(seen.names, (QStringList{kPause, kResume})) << "turning the setting off while paused resumes";

    // Both inputs change before a single evaluation, whose decision is still "not paused", so
    // nothing is posted.
    upower.setOnBattery(false);
    monitor.autoPauseOnBattery = true;
    monitor.evaluateAndNotify();
    EXPECT_EQ(seen.names.size(), 2) << "back on external power: no change, no post";
}

TEST_F(SystemActivityMonitorTest, FirstDecisionIsTakenRightAfterStartReturns)
{
    FakeUPower upower(PrivateSystemBus::instance().address(), /*onBattery=*/true);
    Announcements seen;
    SystemActivityMonitor monitor;
    monitor.start();
    // start only schedules the first evaluation. It runs once the event loop processes events.
    EXPECT_TRUE(seen.names.isEmpty()) << "start itself decides nothing";
    EXPECT_TRUE(monitor.isRunning());
    QCoreApplication::processEvents();
    EXPECT_EQ(seen.names, QStringList{kPause}) << "the first notification after launch is a pause";

    // A restart is clean and keeps the decision: nothing new to announce.
    monitor.start();
    QCoreApplication::processEvents();
    EXPECT_EQ(seen.names.size(), 1);
    monitor.stop();
    EXPECT_FALSE(monitor.isRunning());
    EXPECT_TRUE(monitor.lastPausedDecision()) << "stop leaves the last decision as it was";
}

TEST_F(SystemActivityMonitorTest, PowerSupplyTreeDecidesWhenUPowerIsAbsent)
{
    QTemporaryDir dir;
    struct Case {
        const char* name;
        std::map<QString, std::map<QString, QString>> supplies;
        PowerSource::State expected;
    };
    // From these cases: an online mains or USB supply means external power even while a battery
    // discharges. A present system battery that is discharging means battery; one that is present
    // but not discharging means external power. A device-scoped battery, a battery with present
    // set to 0, or no supplies at all give Unknown.
    const Case cases[] = {
        {"laptop on mains",
         {{"AC", {{"type", "Mains"}, {"online", "1"}}},
          {"BAT0", {{"type", "Battery"}, {"status", "Charging"}, {"present", "1"}}}},
         PowerSource::State::ExternalPower},
        {"laptop unplugged",
         {{"AC", {{"type", "Mains"}, {"online", "0"}}},
          {"BAT0", {{"type", "Battery"}, {"status", "Discharging"}, {"present", "1"}}}},
         PowerSource::State::Battery},
        {"full battery, unplugged but not discharging",
         {{"AC", {{"type", "Mains"}, {"online", "0"}}}, {"BAT0", {{"type", "Battery"}, {"status", "Full"}}}},
         PowerSource::State::ExternalPower},
        {"battery without a mains node", {{"BAT1", {{"type", "Battery"}, {"status", "Discharging"}}}},
         PowerSource::State::Battery},
        {"USB-C supply online while discharging",
         {{"ucsi", {{"type", "USB"}, {"online", "1"}}}, {"BAT0", {{"type", "Battery"}, {"status", "Discharging"}}}},
         PowerSource::State::ExternalPower},
        {"only a mouse battery",
         {{"hidpp", {{"type", "Battery"}, {"scope", "Device"}, {"status", "Discharging"}}}},
         PowerSource::State::Unknown},
        {"battery slot empty", {{"BAT0", {{"type", "Battery"}, {"present", "0"}, {"status", "Discharging"}}}},
         PowerSource::State::Unknown},
        {"no supplies (desktop, virtual machine)", {}, PowerSource::State::Unknown},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own root, so folders from earlier cases cannot affect it.
        const QString root = dir.path() + QStringLiteral("/tree") + QString::number(n++);
        QDir().mkpath(root);
        writeTree(root, c.supplies);
        EXPECT_EQ(PowerSource::stateFromSysfs(root), c.expected);
        // No UPower on the bus: the tree decides, and unknown counts as external power.
        EXPECT_EQ(PowerSource::isOnBattery(root), c.expected == PowerSource::State::Battery);
    }
    // No fake UPower is registered in this test, so the UPower query has no answer.
    EXPECT_FALSE(PowerSource::upowerOnBattery().has_value());
    // A root that does not exist reads as Unknown rather than failing.
    EXPECT_EQ(PowerSource::stateFromSysfs(dir.path() + QStringLiteral("/missing")), PowerSource::State::Unknown);
}

TEST_F(SystemActivityMonitorTest, UPowerOutranksThePowerSupplyTree)
{
    QTemporaryDir dir;
    writeTree(dir.path(), {{"BAT0", {{"type", "Battery"}, {"status", "Discharging"}}}});
    FakeUPower upower(PrivateSystemBus::instance().address(), /*onBattery=*/false);
    EXPECT_EQ(PowerSource::upowerOnBattery(), std::optional<bool>(false));
    // UPower says external power while the tree shows a discharging battery. UPower's answer wins.
    EXPECT_FALSE(PowerSource::isOnBattery(dir.path()));
    upower.setOnBattery(true);
    // The property is read fresh on each call, so the change shows at once.
    EXPECT_EQ(PowerSource::upowerOnBattery(), std::optional<bool>(true));
}

TEST(SystemActivityMonitorRule, WhichWindowsCountAsFullScreen)
{
    using WindowList::WindowInfo;
    // The monitor excludes windows owned by this process id.
    const qint64 self = 4242;
    // A window counts if it matches any one of these screen sizes.
    const QList<QSize> screens{QSize(1920, 1080), QSize(1280, 1024)};
    auto window = [](QSize size) {
        WindowInfo w;
        w.size = size;
        w.pid = 99;
        w.windowClass = QStringLiteral("firefox");
        return w;
    };
    struct Case {
        const char* name;
        WindowInfo window;
        bool pauses;
    };
    WindowInfo ownWindow = window({1920, 1080});
    ownWindow.pid = self;
    WindowInfo ownByClass = window({1920, 1080});
    ownByClass.pid.reset();
    ownByClass.windowClass = QStringLiteral("Corvana");
    WindowInfo foreignByClass = ownByClass;
    foreignByClass.windowClass = QStringLiteral("mpv");
    WindowInfo nobody = ownByClass;
    nobody.windowClass.clear();
    WindowInfo alpha08 = window({1920, 1080});
    alpha08.alpha = 0.8;
    WindowInfo alpha081 = window({1920, 1080});
    alpha081.alpha = 0.81;
    WindowInfo dock = window({1920, 1080});
    dock.isNormalLayer = false;
    WindowInfo stateOnly = window({800, 600});
    stateOnly.isFullscreenState = true;
    // From these cases: a size within one pixel of a screen in each dimension counts, but two
    // pixels off does not. Alpha must be above 0.8, and only normal-layer windows count. A
    // full-screen state counts at any size. Own windows are excluded by process id, or by class
    // when the process is unknown, and a window with neither is skipped.
    const Case cases[] = {
        {"exactly a screen's size", window({1920, 1080}), true},
        {"the size of the second screen", window({1280, 1024}), true},
        {"one pixel off in both directions", window({1919, 1081}), true},
        {"two pixels off", window({1918, 1080}), false},
        {"an ordinary window", window({1200, 800}), false},
        {"alpha 0.8 exactly", alpha08, false},
        {"alpha 0.81", alpha081, true},
        {"a dock or desktop window", dock, false},
        {"full-screen state whatever the size", stateOnly, true},
        {"our own window (by process)", ownWindow, false},
        {"our own window (by class, no process)", ownByClass, false},
        {"another program by class only", foreignByClass, true},
        {"no owner known", nobody, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SystemActivityMonitor::isForeignWindowFullscreen({c.window}, screens, self), c.pauses);
    }
    // Our own screen-sized window in front does not hide another program's behind it.
    EXPECT_TRUE(SystemActivityMonitor::isForeignWindowFullscreen({ownWindow, window({1920, 1080})}, screens, self));
    // With an empty screen list no size can match.
    EXPECT_FALSE(SystemActivityMonitor::isForeignWindowFullscreen({window({1920, 1080})}, {}, self))
        << "no screens, nothing to cover";
}
}

#include "SystemActivityMonitorTests.moc"
