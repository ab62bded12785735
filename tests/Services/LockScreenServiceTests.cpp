// The lock-screen companion's folder as the service leaves it: the entry of a deploy, its
// metadata and the selection, the signals on the session bus, failures that keep the last good
// state, and the teardown.
#include "Platform/Log.h"
#include "Services/LockScreenWallpaperService.h"
#include "support/HttpTestServer.h"
#include "support/MediaFixtures.h"
#include "support/TestEnvironment.h"

#include <QDBusConnection>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Each test gets its own temporary home, and the log is routed into a file inside it so log() can
// read what the service wrote.
struct LockScreenServiceTest : ::testing::Test {
    LockScreenServiceTest() { LogSink::setFilePath(home.path() + QStringLiteral("/corvana.log")); }
    // The log path is reset and any dbus-monitor is killed and reaped before the home goes away,
    // so no monitor outlives the test.
    ~LockScreenServiceTest() override
    {
        LogSink::setFilePath(QString());
        if (monitor) {
            monitor->kill();
            monitor->waitForFinished();
        }
    }

    static QString documents() { return LockScreenWallpaperService::documentsFolder(); }
    static QJsonObject readJson(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll()).object() : QJsonObject();
    }
    // A selection file that is missing or unreadable gives an empty object, and so an empty id.
    static QString selectedID() { return readJson(documents() + QStringLiteral("/lockscreen-selection.json")).value(QStringLiteral("videoID")).toString(); }
    static QJsonObject metadata(const QString& id) { return readJson(documents() + QStringLiteral("/videos/") + id + QStringLiteral("/metadata.json")); }
    // Sorted by name and including hidden entries, so leftover temporary files show up in
    // comparisons. By default it lists the entry folders under videos.
    static QStringList entries(const QString& folder = documents() + QStringLiteral("/videos"))
    {
        return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    }
    QString log() const
    {
        QFile f(home.path() + QStringLiteral("/corvana.log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // Blocks on the returned future, turning the service's queued deploy into a plain call that
    // returns its success.
    static bool deploy(const QString& playable, const QString& source, const QString& name)
    {
        QFuture<bool> f = LockScreenWallpaperService::shared().deploy(QUrl::fromLocalFile(playable), QUrl::fromLocalFile(source), name);
        f.waitForFinished();
        return f.result();
    }

    // Watches the companion's interface on the session bus with dbus-monitor; false without a bus.
    bool startMonitor()
    {
        // Without a session bus the signal checks in the tests are skipped and everything else
        // still runs.
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            return false;
        monitor = std::make_unique<QProcess>();
        monitor->start(QStringLiteral("dbus-monitor"), {QStringLiteral("--session"), QStringLiteral("interface='engine.corvana.lockscreen'")});
        // dbus-monitor announces itself with a NameAcquired signal once its match rule is in place.
        return monitor->waitForStarted() && waitUntil([&] {
                   // Reads in 50 ms steps. Output accumulates in monitorOutput, so signalsSeen
                   // later scans the whole history, including anything read here.
                   monitor->waitForReadyRead(50);
                   monitorOutput += monitor->readAllStandardOutput();
                   return monitorOutput.contains("NameAcquired") || monitorOutput.contains("NameLost");
               },
                                                     10000);
    }
    // The members of the companion's signals seen so far, in order.
    QStringList signalsSeen(int atLeast)
    {
        QStringList seen;
        (void)waitUntil([&] {
            monitor->waitForReadyRead(50);
            monitorOutput += monitor->readAllStandardOutput();
            seen.clear();
            // Only this process's signals: other tests may share the bus.
            const QByteArray sender = "sender=" + QDBusConnection::sessionBus().baseService().toUtf8() + " ";
            for (const QByteArray& line : monitorOutput.split('\n'))
                if (line.contains(sender) && line.contains("interface=engine.corvana.lockscreen") && line.contains("member="))
                    seen << QString::fromUtf8(line.mid(line.indexOf("member=") + 7).split(' ').first());
            return seen.size() >= atLeast;
        },
                        5000);
        return seen;
    }

    TempHome home;
    std::unique_ptr<QProcess> monitor;
    QByteArray monitorOutput;
};

TEST_F(LockScreenServiceTest, DeployWritesTheEntryTheSelectionAndSignalsTheCompanion)
{
    const QString clip = home.path() + QStringLiteral("/clips/upright.mp4");
    // Creates the clips folder that both the plain video and the rotated copy are written into.
    QDir().mkpath(QFileInfo(clip).path());
    // Stored 1920 × 1080 with a quarter turn in its display matrix (set when remuxing).
    const QString plain = home.path() + QStringLiteral("/clips/plain.mp4");
    ASSERT_TRUE(MediaFixtures::makeSolidVideo(plain, Qt::red, 1920, 1080, 30, 0.5));
    // Stream copy with rotation metadata. The pixels stay 1920 × 1080, and only the display matrix
    // turns them.
    ASSERT_EQ(runProcess(QStringLiteral("ffmpeg"), {QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-i"), plain, QStringLiteral("-c"),
                                                   QStringLiteral("copy"), QStringLiteral("-metadata:s:v:0"), QStringLiteral("rotate=90"), clip})
                  .exitCode,
              0);
    const bool watching = startMonitor();

    // Bracket the deploy in the same units dateAdded is compared in. The checks below then allow 1
    // s of slack on either side.
    const double before = QDateTime::currentMSecsSinceEpoch() / 1000.0 - 978307200;
    ASSERT_TRUE(deploy(clip, clip, QStringLiteral("Upright"))) << qPrintable(log());
    const double after = QDateTime::currentMSecsSinceEpoch() / 1000.0 - 978307200;

    // The id is the first 16 hex digits of the SHA-256 of the source's path.
    const ProcessResult digest = runProcess(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("printf %s \"$1\" | sha256sum"), QStringLiteral("sh"), clip});
    const QString id = QString::fromLatin1(digest.out.left(16));
    EXPECT_EQ(LockScreenWallpaperService::stableID(QUrl::fromLocalFile(clip)), id);
    EXPECT_EQ(entries(), QStringList{id});
    // The entry folder holds the metadata and the copy under the playable file's own name.
    EXPECT_EQ(entries(documents() + QStringLiteral("/videos/") + id), (QStringList{QStringLiteral("metadata.json"), QStringLiteral("upright.mp4")}));
    const QJsonObject entry = metadata(id);
    EXPECT_EQ(entry.value(QStringLiteral("id")).toString(), id);
    EXPECT_EQ(entry.value(QStringLiteral("name")).toString(), QStringLiteral("Upright"));
    EXPECT_EQ(entry.value(QStringLiteral("filename")).toString(), QStringLiteral("upright.mp4"));
    // The quarter turn swaps the stored dimensions, so a stored 1920 × 1080 is recorded as [1080,
    // 1920].
    EXPECT_EQ(entry.value(QStringLiteral("resolution")).toArray(), (QJsonArray{1080, 1920}));
    EXPECT_DOUBLE_EQ(entry.value(QStringLiteral("fps")).toDouble(), 30);
    EXPECT_NEAR(entry.value(QStringLiteral("duration")).toDouble(), 0.5, 0.1);
    EXPECT_GE(entry.value(QStringLiteral("dateAdded")).toDouble(), before - 1);
    EXPECT_LE(entry.value(QStringLiteral("dateAdded")).toDouble(), after + 1);
    EXPECT_FALSE(entry.contains(QStringLiteral("variants")));
    EXPECT_EQ(selectedID(), id);
    EXPECT_TRUE(log().contains(QStringLiteral("Lock screen: synced active video id=%1 name=Upright").arg(id))) << qPrintable(log());
    if (watching) {
        // The first deploy sends exactly one libraryChanged.
        EXPECT_EQ(signalsSeen(1), QStringList{QStringLiteral("libraryChanged")}) << monitorOutput.constData();
    }

    // The same source again, written with a "." segment: the same entry, nothing copied again.
    const QString dotted = home.path() + QStringLiteral("/clips/./upright.mp4");
    EXPECT_EQ(LockScreenWallpaperService::stableID(QUrl::fromLocalFile(dotted)), id);
    // The modification time is captured so that copying again would show up as a changed time.
    const QDateTime copiedAt = QFileInfo(documents() + QStringLiteral("/videos/") + id + QStringLiteral("/upright.mp4")).lastModified();
    ASSERT_TRUE(deploy(clip, dotted, QStringLiteral("Upright")));
    EXPECT_EQ(QFileInfo(documents() + QStringLiteral("/videos/") + id + QStringLiteral("/upright.mp4")).lastModified(), copiedAt);

    // Another source replaces it: one folder remains.
    const QString other = home.path() + QStringLiteral("/clips/other.mov");
    ASSERT_TRUE(MediaFixtures::makeTestVideo(other, 64, 48, 10, 0.3));
    ASSERT_TRUE(deploy(other, other, QStringLiteral("Other")));
    const QString otherID = LockScreenWallpaperService::stableID(QUrl::fromLocalFile(other));
    EXPECT_EQ(entries(), QStringList{otherID});
    EXPECT_EQ(selectedID(), otherID);
    if (watching) {
        // Three deploys so far, three signals.
        EXPECT_EQ(signalsSeen(3).size(), 3);
    }
}

TEST_F(LockScreenServiceTest, FailuresKeepTheLastGoodEntryAndSendNothing)
{
    const QString clip = home.path() + QStringLiteral("/clip.mp4");
    ASSERT_TRUE(MediaFixtures::makeTestVideo(clip, 64, 48, 10, 0.3));
    ASSERT_TRUE(deploy(clip, clip, QStringLiteral("Good")));
    const QString id = selectedID();
    // The monitor starts after the good deploy, so the check at the end sees only what the
    // failures send.
    const bool watching = startMonitor();

    // A copy that fails (the playable file is gone), and an entry folder that cannot be made.
    const QString gone = home.path() + QStringLiteral("/gone.mp4");
    EXPECT_FALSE(deploy(gone, gone, QStringLiteral("Gone")));
    const QString blocked = home.path() + QStringLiteral("/blocked.mp4");
    ASSERT_TRUE(QFile::copy(clip, blocked));
    // A plain file sits where this source's entry folder would go, so the folder cannot be made.
    QFile squatter(documents() + QStringLiteral("/videos/") + LockScreenWallpaperService::stableID(QUrl::fromLocalFile(blocked)));
    ASSERT_TRUE(squatter.open(QIODevice::WriteOnly));
    squatter.close();
    EXPECT_FALSE(deploy(blocked, blocked, QStringLiteral("Blocked")));

    EXPECT_EQ(selectedID(), id);
    EXPECT_EQ(metadata(id).value(QStringLiteral("name")).toString(), QStringLiteral("Good"));
    EXPECT_TRUE(QFileInfo::exists(documents() + QStringLiteral("/videos/") + id + QStringLiteral("/clip.mp4")));
    // Exactly one failure is logged for each of the two failed deploys so far.
    EXPECT_EQ(log().count(QStringLiteral("Lock screen deploy failed: ")), 2) << qPrintable(log());
    EXPECT_TRUE(log().contains(QStringLiteral("Cannot copy ") + gone)) << qPrintable(log());
    EXPECT_TRUE(log().contains(QStringLiteral("gone.mp4: No such file or directory"))) << "the cause is named: " << qPrintable(log());

    // Failing after the copy (the selection cannot be written): the new entry goes again, and a
    // video copied into the kept entry under another name too.
    const QString selection = documents() + QStringLiteral("/lockscreen-selection.json");
    ASSERT_TRUE(QFile::remove(selection));
    // The selection path becomes a directory with content inside, so writing the file there fails
    // with "Is a directory".
    ASSERT_TRUE(QDir().mkpath(selection + QStringLiteral("/in-the-way")));
    const QString other = home.path() + QStringLiteral("/other.mp4");
    ASSERT_TRUE(QFile::copy(clip, other));
    // The copy succeeds, then writing the selection fails, and the new entry folder is gone
    // afterwards.
    EXPECT_FALSE(deploy(other, other, QStringLiteral("Other")));
    EXPECT_FALSE(QFileInfo::exists(documents() + QStringLiteral("/videos/") + LockScreenWallpaperService::stableID(QUrl::fromLocalFile(other))));
    const QString renamed = home.path() + QStringLiteral("/clip-renamed.mp4");
    ASSERT_TRUE(QFile::copy(clip, renamed));
    // The id comes from the source path, so this targets the good entry's folder while copying a
    // file under another name. After the failure only the original two files remain.
    EXPECT_FALSE(deploy(renamed, clip, QStringLiteral("Renamed")));
    EXPECT_EQ(entries(documents() + QStringLiteral("/videos/") + id), (QStringList{QStringLiteral("clip.mp4"), QStringLiteral("metadata.json")}));
    EXPECT_EQ(metadata(id).value(QStringLiteral("name")).toString(), QStringLiteral("Good"));
    EXPECT_EQ(log().count(QStringLiteral("lockscreen-selection.json: Is a directory")), 2) << qPrintable(log());
    // Removes the directory that stood in for the selection file.
    ASSERT_TRUE(QDir(selection).removeRecursively());
    if (watching) {
        // None of the failed deploys sends a signal.
        EXPECT_TRUE(signalsSeen(1).isEmpty()) << monitorOutput.constData();
    }
}

// A named pipe as the playable file is refused at once: opening it would wait for a writer for
// good, and every later deploy and teardown behind it. The last good entry stays and the queue
// goes on.
TEST_F(LockScreenServiceTest, ANamedPipeAsThePlayableFileIsRefusedAtOnce)
{
    const QString clip = home.path() + QStringLiteral("/clip.mp4");
    ASSERT_TRUE(MediaFixtures::makeTestVideo(clip, 64, 48, 10, 0.3));
    ASSERT_TRUE(deploy(clip, clip, QStringLiteral("Good")));
    const QString id = selectedID();
    const QString pipe = home.path() + QStringLiteral("/pipe.mp4");
    // A named pipe with owner-only permissions, standing in the place of a video file.
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);

    QFuture<bool> refused = LockScreenWallpaperService::shared().deploy(QUrl::fromLocalFile(pipe), QUrl::fromLocalFile(pipe), QStringLiteral("Pipe"));
    // Polls the future instead of blocking on it, so a deploy stuck on the pipe is reported rather
    // than freezing the test.
    const bool finished = waitUntil([&] { return refused.isFinished(); }, 30000);
    if (!finished) {
        // The watchdog: a writer that comes and goes ends the wait, so the worker is not left stuck.
        const int writer = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0)
            ::close(writer);
        refused.waitForFinished();
    }
    ASSERT_TRUE(finished) << "the deploy waited on the pipe";
    EXPECT_FALSE(refused.result());
    EXPECT_TRUE(log().contains(QStringLiteral("Lock screen deploy failed: Cannot copy %1 to ").arg(pipe))) << qPrintable(log());
    EXPECT_TRUE(log().contains(QStringLiteral(": Not a regular file: %1").arg(pipe))) << qPrintable(log());
    // The refused deploy left no folder behind, and the selection still names the good entry.
    EXPECT_EQ(entries(), QStringList{id});
    EXPECT_EQ(selectedID(), id);
    EXPECT_EQ(metadata(id).value(QStringLiteral("name")).toString(), QStringLiteral("Good"));

    const QString other = home.path() + QStringLiteral("/other.mp4");
    ASSERT_TRUE(QFile::copy(clip, other));
    // A later deploy still runs and succeeds, so the refusal did not block the queue.
    ASSERT_TRUE(deploy(other, other, QStringLiteral("Other")));
    EXPECT_EQ(selectedID(), LockScreenWallpaperService::stableID(QUrl::fromLocalFile(other)));
}

TEST_F(LockScreenServiceTest, ProbeGivesZerosForWhatItCannotRead)
{
    // Audio only: its duration can be read, but it has no video stream for a frame rate or a size.
    const QString audio = home.path() + QStringLiteral("/tone.m4a");
    ASSERT_EQ(runProcess(QStringLiteral("ffmpeg"), {QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                                                   QStringLiteral("-i"), QStringLiteral("sine=duration=0.7"), QStringLiteral("-c:a"), QStringLiteral("aac"), audio})
                  .exitCode,
              0);
    const QString garbage = home.path() + QStringLiteral("/garbage.mp4");
    QFile g(garbage);
    ASSERT_TRUE(g.open(QIODevice::WriteOnly));
    // 4 KiB of one repeated byte, which no prober can read as media.
    g.write(QByteArray(4096, 'x'));
    g.close();
    const struct {
        QString file;
        double duration;
        bool logged;
    } cases[] = {{audio, 0.7, false}, {garbage, 0, true}};
    for (const auto& c : cases) {
        // The deploy succeeds even when the probe reads nothing.
        ASSERT_TRUE(deploy(c.file, c.file, QStringLiteral("x"))) << qPrintable(c.file);
        const QJsonObject entry = metadata(LockScreenWallpaperService::stableID(QUrl::fromLocalFile(c.file)));
        EXPECT_NEAR(entry.value(QStringLiteral("duration")).toDouble(), c.duration, 0.1) << qPrintable(c.file);
        EXPECT_EQ(entry.value(QStringLiteral("fps")).toDouble(), 0);
        EXPECT_EQ(entry.value(QStringLiteral("resolution")).toArray(), (QJsonArray{0, 0}));
        EXPECT_EQ(log().contains(QStringLiteral("Lock screen probe failed: ")), c.logged) << qPrintable(log());
    }
}

TEST_F(LockScreenServiceTest, TeardownRemovesEverythingAfterAQueuedDeployAndSignalsTwice)
{
    const QString clip = home.path() + QStringLiteral("/clip.mp4");
    ASSERT_TRUE(MediaFixtures::makeTestVideo(clip, 64, 48, 10, 0.3));
    QDir().mkpath(documents());
    // Files of the service's own beside one foreign file. Teardown must remove the first two and
    // leave keep.txt.
    for (const char* own : {"library.json", "lockscreen-state.json", "keep.txt"}) {
        QFile f(documents() + QLatin1Char('/') + QLatin1String(own));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const bool watching = startMonitor();
    // Queued behind a deploy, the teardown runs after it.
    QFuture<bool> deployed = LockScreenWallpaperService::shared().deploy(QUrl::fromLocalFile(clip), QUrl::fromLocalFile(clip), QStringLiteral("c"));
    QFuture<void> torn = LockScreenWallpaperService::shared().teardown();
    torn.waitForFinished();
    // By the time the teardown finishes, the deploy has finished and succeeded, which shows the
    // queue ran them in order.
    EXPECT_TRUE(deployed.isFinished() && deployed.result());
    EXPECT_EQ(entries(documents()), QStringList{QStringLiteral("keep.txt")});
    EXPECT_TRUE(log().contains(QStringLiteral("Lock screen: teardown complete")));
    if (watching) {
        // The deploy's libraryChanged, then the teardown's libraryChanged followed by teardown.
        EXPECT_EQ(signalsSeen(3), (QStringList{QStringLiteral("libraryChanged"), QStringLiteral("libraryChanged"), QStringLiteral("teardown")}))
            << monitorOutput.constData();
    }

    // With nothing deployed it still signals and logs.
    LockScreenWallpaperService::shared().teardown().waitForFinished();
    EXPECT_EQ(log().count(QStringLiteral("Lock screen: teardown complete")), 2);
}
}
