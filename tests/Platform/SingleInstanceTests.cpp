// One running copy per user and X server: a later start, in a process of its own, claims the
// session against the copy this test holds, through the real lock and socket of a runtime folder.
#include "Platform/System/SingleInstance.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <cstdio>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {
// Run by the tests below in a process of its own, as a later start of the program: claims the
// session of its DISPLAY and XDG_RUNTIME_DIR and prints what came of it.
TEST(SingleInstanceHelper, DISABLED_Claims)
{
    SingleInstance instance;
    const char* names[] = {"first", "handed-over", "unguarded", "unreachable"};
    std::printf("outcome: %s\n", names[int(instance.claim())]);
    std::fflush(stdout);
}

struct LaterStart {
    std::string outcome; // as the helper printed it
    QByteArray err;
};

// Starts a later copy on `display` with the runtime folder `runtime`, running this thread's event
// loop (where the copy this test holds answers) until it ends.
LaterStart startLater(const QString& display, const QString& runtime)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    process.setProcessEnvironment(env);
    process.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--gtest_also_run_disabled_tests"), QStringLiteral("--gtest_filter=SingleInstanceHelper.DISABLED_Claims")});
    if (!process.waitForStarted(10000))
        return {"not started", process.errorString().toUtf8()};
    if (!waitFor([&] { return process.state() == QProcess::NotRunning; }, 90000)) {
        process.kill();
        process.waitForFinished(5000);
        return {"still running after 90 s", process.readAllStandardError()};
    }
    const QByteArray out = process.readAllStandardOutput();
    const qsizetype at = out.indexOf("outcome: ");
    const QByteArray outcome = at < 0 ? "none: " + out : out.mid(at + 9, out.indexOf('\n', at) - at - 9);
    return {outcome.toStdString(), process.readAllStandardError()};
}

bool isSocket(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISSOCK(st.st_mode);
}
}

// This test's copy runs on display :57 (written ":57"). Every other way of writing that X server
// reaches it: the later start ends and this copy is asked to come forward; another server is a
// session of its own. The same with a runtime folder so deep that the socket's path does not fit a
// socket address: the socket is still made where the lock is, and reached.
TEST(SingleInstance, ALaterStartOnTheSameXServerBringsTheRunningCopyForwardHoweverItIsWritten)
{
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    const QString shallow = base.path() + QStringLiteral("/run");
    const QString deep = base.path() + QStringLiteral("/") + QString(120, QLatin1Char('r'));
    for (const QString& runtime : {shallow, deep})
        ASSERT_TRUE(QDir().mkpath(runtime)) << runtime.toStdString();
    const QString host = QSysInfo::machineHostName();
    const struct {
        QString runtime;
        QString display;
        std::string outcome;
    } cases[] = {
        {shallow, QStringLiteral(":57"), "handed-over"},
        {shallow, QStringLiteral(":57.1"), "handed-over"},
        {shallow, QStringLiteral("unix:57"), "handed-over"},
        {shallow, QStringLiteral("unix:57.0"), "handed-over"},
        {shallow, QStringLiteral("localhost:57.0"), "handed-over"},
        {shallow, QStringLiteral("127.0.0.1:57"), "handed-over"},
        {shallow, QStringLiteral("[::1]:57"), "handed-over"},
        {shallow, QStringLiteral("tcp/localhost:57"), "handed-over"},
        {shallow, host + QStringLiteral(":57"), "handed-over"},
        {shallow, QStringLiteral(":58"), "first"},
        {shallow, QStringLiteral("elsewhere.example:57"), "first"},
        {deep, QStringLiteral(":57"), "handed-over"},
        {deep, QStringLiteral("unix:57.0"), "handed-over"},
    };
    for (const QString& runtime : {shallow, deep}) {
        SCOPED_TRACE(runtime == deep ? "a deep runtime folder" : "a runtime folder");
        const ScopedEnv runtimeDir("XDG_RUNTIME_DIR", runtime.toUtf8());
        const ScopedEnv display("DISPLAY", ":57");
        SingleInstance running;
        int asked = 0;
        QObject::connect(&running, &SingleInstance::activationRequested, [&] { ++asked; });
        ASSERT_EQ(running.claim(), SingleInstance::Outcome::First);
        EXPECT_TRUE(isSocket(runtime + QStringLiteral("/corvana/instance-display-57.socket")))
            << "no socket beside the lock: " << QDir(runtime + QStringLiteral("/corvana")).entryList(QDir::System | QDir::Files).join(u' ').toStdString();
        for (const auto& c : cases) {
            if (c.runtime != runtime)
                continue;
            SCOPED_TRACE("later start on DISPLAY=" + c.display.toStdString());
            const int before = asked;
            const LaterStart later = startLater(c.display, runtime);
            EXPECT_EQ(later.outcome, c.outcome) << later.err.toStdString();
            if (c.outcome == "handed-over")
                EXPECT_TRUE(waitFor([&] { return asked == before + 1; }, 10000)) << "the running copy was not asked to come forward";
            else
                EXPECT_EQ(asked, before) << "a copy on another X server was asked to come forward";
        }
    }
}

// The running copy could not make its socket (something that is not a socket, and cannot be
// removed, stands at its path): a later start does not wait on it in silence and end as if it had
// handed over. It says so, naming the running copy's socket, and ends failing.
TEST(SingleInstance, ALaterStartThatCannotReachTheRunningCopySaysSoAndFails)
{
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    const QString folder = runtime.path() + QStringLiteral("/corvana");
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/instance-display-57.socket/in-the-way")));
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const ScopedEnv runtimeDir("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    const ScopedEnv display("DISPLAY", ":57");
    SingleInstance running;
    ASSERT_EQ(running.claim(), SingleInstance::Outcome::First);

    const LaterStart later = startLater(QStringLiteral(":57"), runtime.path());
    EXPECT_EQ(later.outcome, "unreachable") << later.err.toStdString();
    EXPECT_TRUE(later.err.contains("already running in this session")) << later.err.toStdString();
    EXPECT_TRUE(later.err.contains("cannot be reached")) << later.err.toStdString();
    EXPECT_TRUE(later.err.contains("instance-display-57.socket")) << later.err.toStdString();
}
