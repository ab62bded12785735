// The Aerial sync: the link and its manifest in the shared folder, the container copies, Aerial's
// preferences, the clean-up, the bundle's detection and installation, and refusals.
#include "Platform/UserDefaults.h"
#include "Services/AerialIntegrationService.h"
#include "UI/AerialWalkthroughModel.h"
#include "Utilities/SettingsStore.h"
#include "support/MediaFixtures.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Counts the times a file is written whole, as the kernel reports them for its folder: a file
// renamed onto its name, a file linked or created under it (with its closing after the write), or
// the file itself rewritten in place and closed.
class FileWrites {
public:
    // Watches the folder rather than the file, since a rename or a new file under the name brings
    // a new inode; m_name then filters the folder's events down to this file.
    explicit FileWrites(const QString& file) : m_name(QFile::encodeName(QFileInfo(file).fileName()))
    {
        // Non-blocking, so take can drain the queue and stop when it is empty instead of waiting.
        m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        EXPECT_GE(m_fd, 0);
        EXPECT_GE(::inotify_add_watch(m_fd, QFile::encodeName(QFileInfo(file).path()).constData(), IN_MOVED_TO | IN_CREATE | IN_CLOSE_WRITE), 0);
    }
    ~FileWrites() { ::close(m_fd); }
    // The writes since the last call (the kernel queues each event before the call that caused it
    // returns).
    int take()
    {
        int writes = 0;
        alignas(inotify_event) char buffer[64 * 1024];
        // Reads until nothing is queued; each record is a header followed by len bytes of padded
        // name, so at advances by both.
        for (ssize_t n; (n = ::read(m_fd, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += ssize_t(sizeof(inotify_event) + event->len);
                // A record without a name concerns the folder itself.
                if (event->len == 0 || QByteArray(event->name) != m_name)
                    continue;
                // A create followed by its close-write is one write, so m_created remembers the
                // create and the matching close is not counted again. Worked example: a new file
                // gives IN_CREATE then IN_CLOSE_WRITE, counted once. An in-place rewrite gives
                // only IN_CLOSE_WRITE, counted once. A rename onto the name gives IN_MOVED_TO,
                // counted once.
                const bool closesACreatedFile = (event->mask & IN_CLOSE_WRITE) && m_created;
                m_created = event->mask & IN_CREATE;
                if (!closesACreatedFile)
                    ++writes;
            }
        }
        return writes;
    }

private:
    QByteArray m_name;
    int m_fd = -1;
    bool m_created = false;
};

struct AerialTest : ::testing::Test {
    // The system screen-saver folder is moved under the test home, so detection sees only bundles
    // the test makes there.
    AerialTest()
    {
        where = AerialIntegrationService::Locations::current();
        where.systemScreenSavers = home.path() + QStringLiteral("/system/Library/Screen Savers");
        service.emplace(where);
        // The service reads the main display through this callback, so a test can change
        // mainDisplay between calls.
        service->setMainDisplayProvider([this] { return mainDisplay; });
    }

    void writeFile(const QString& path, const QByteArray& data)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }
    // A state file whose displays play the given paths.
    void writeState(const QMap<QString, QString>& displays)
    {
        QJsonObject map;
        // Each entry gets a videoURL and a numeric updatedAt; the file is written plainly, not
        // atomically.
        for (auto it = displays.begin(); it != displays.end(); ++it)
            map.insert(it.key(), QJsonObject{{QStringLiteral("videoURL"), it.value()}, {QStringLiteral("updatedAt"), 7.9e8}});
        writeFile(where.stateFile, QJsonDocument(QJsonObject{{QStringLiteral("displays"), map}}).toJson());
    }
    QString clip(const QString& name)
    {
        const QString path = home.path() + QStringLiteral("/videos/") + name;
        // The bytes are not a video; only the path and the file's existence matter here.
        writeFile(path, "not really a video, the sync never reads it");
        return path;
    }
    QString shared(const QString& name) const { return where.sharedFolder + QLatin1Char('/') + name; }
    // Returns names only, sorted; QDir::System makes broken links appear too, so a dangling entry
    // still shows.
    QStringList sharedEntries() const { return QDir(where.sharedFolder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name); }
    // Runs jq on a file and returns its output without the final line break.
    static QString jq(const QString& filter, const QString& file)
    {
        // Needs jq on PATH; -r prints strings raw, one output per line, which is why multi-value
        // filters are compared against newline-joined text.
        const ProcessResult r = runProcess(QStringLiteral("jq"), {QStringLiteral("-r"), filter, file});
        EXPECT_EQ(r.exitCode, 0) << r.err.constData();
        return QString::fromUtf8(r.out).trimmed();
    }
    // The three calls every caller makes for one sync.
    Result<QString> syncAll() { return service->syncRegisterAndPrune(); }
    // A bundle is its Contents/MacOS/Aerial file plus an Info.plist. A null plist leaves the plist
    // out, while an empty non-null one writes it empty.
    void makeBundle(const QString& path, const QByteArray& plist)
    {
        writeFile(path + QStringLiteral("/Contents/MacOS/Aerial"), "binary");
        if (!plist.isNull())
            writeFile(path + QStringLiteral("/Contents/Info.plist"), plist);
    }
    static QByteArray plist(const QByteArray& dictBody)
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
               "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\"><dict>"
            + dictBody + "</dict></plist>\n";
    }

    TempHome home;
    AerialIntegrationService::Locations where;
    // Optional so it can be built after where is filled in, and built again when a test changes
    // where.
    std::optional<AerialIntegrationService> service;
    std::optional<QString> mainDisplay;
};

TEST_F(AerialTest, SyncLinksTheMainDisplaysVideoAndWritesTheManifestAndTheLegacyContainersCopy)
{
    // The shared folder is "Corvana for Aerial" under the home's data folder.
    ASSERT_EQ(where.sharedFolder, home.dataHome() + QStringLiteral("/Corvana for Aerial"));
    const QString video = clip(QStringLiteral("clip.mov"));
    writeState({{QStringLiteral("101"), video}});
    QDir().mkpath(where.legacyContainerAerial); // only the legacy container has Aerial

    AerialWalkthroughModel model(*service);
    // The walkthrough model runs the sync and reports a title line plus an informative text naming
    // the shared folder.
    const AerialWalkthroughModel::SyncOutcome outcome = model.syncCurrentToAerial();
    ASSERT_TRUE(outcome.succeeded) << qPrintable(outcome.message);
    EXPECT_EQ(outcome.message, QStringLiteral("Synced to Aerial"));
    EXPECT_EQ(outcome.informativeText, QStringLiteral("Added a link to the current Corvana video in:\n") + where.sharedFolder
                                           + QStringLiteral("\n\nSelect it from Aerial's Custom Videos settings."));

    const QString link = shared(QStringLiteral("Corvana Current.mov"));
    // readlink prints the stored target, so the entry is a link to the source, not a copy.
    EXPECT_EQ(runProcess(QStringLiteral("readlink"), {link}).out.trimmed(), video.toUtf8());
    // Masked to Qt's permission bits, 0x7755 means owner and current user can read, write and
    // execute, while group and others can read and execute.
    EXPECT_EQ(QFileInfo(where.sharedFolder).permissions() & 0x7777, QFileDevice::Permissions(0x7755));

    const QString manifest = shared(QStringLiteral("entries.json"));
    // The manifest has version 1 with one asset both counted and listed; that asset carries 15
    // keys and uses the link as its 4K SDR URL.
    EXPECT_EQ(jq(QStringLiteral(".version, .initialAssetCount, (.assets | length)"), manifest), QStringLiteral("1\n1\n1"));
    EXPECT_EQ(jq(QStringLiteral(".assets[0] | keys | length"), manifest), QStringLiteral("15"));
    EXPECT_EQ(jq(QStringLiteral(".assets[0][\"url-4K-SDR\"]"), manifest), link);
    EXPECT_EQ(jq(QStringLiteral(".assets[0].title"), manifest), QStringLiteral("Corvana"));
    EXPECT_EQ(jq(QStringLiteral(".assets[0].accessibilityLabel"), manifest), QStringLiteral("Corvana for Aerial"));
    // scene and url come out empty, and pointsOfInterest has no items.
    EXPECT_EQ(jq(QStringLiteral(".assets[0] | [.type, .timeOfDay, .scene, .url, (.pointsOfInterest|length)] | join(\",\")"), manifest),
              QStringLiteral("nature,day,,,0"));
    // The manifest's id is the one stored in the app settings under settings.aerial.assetUUID, in
    // upper case.
    const QString id = UserDefaults::standard().string(QStringLiteral("settings.aerial.assetUUID")).value_or(QString());
    EXPECT_EQ(jq(QStringLiteral(".assets[0].id"), manifest), id);
    EXPECT_EQ(id, id.toUpper());
    EXPECT_FALSE(QUuid::fromString(id).isNull());
    EXPECT_FALSE(QFile::exists(manifest + QStringLiteral(".tmp"))) << "nothing left of the atomic write";

    // Only the container that has Aerial gets the copy, byte for byte.
    QFile original(manifest), mirror(where.legacyContainerAerial + QStringLiteral("/Corvana for Aerial/entries.json"));
    ASSERT_TRUE(original.open(QIODevice::ReadOnly) && mirror.open(QIODevice::ReadOnly));
    EXPECT_EQ(original.readAll(), mirror.readAll());
    // The container without Aerial is left alone: neither its Aerial folder nor that folder's
    // parent is created.
    EXPECT_FALSE(QFileInfo::exists(where.containerAerial));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(where.containerAerial).path()));
}

TEST_F(AerialTest, CleanUpRemovesOldEntriesAndALaterSyncLeavesOneCurrentEntry)
{
    writeState({{QStringLiteral("1"), clip(QStringLiteral("clip.mov"))}});
    ASSERT_TRUE(syncAll());
    // Stale Corvana-prefixed leftovers and a user file are planted after a first sync.
    writeFile(shared(QStringLiteral("Corvana old.mp4")), "old");
    writeFile(shared(QStringLiteral("notes.txt")), "mine");
    writeFile(shared(QStringLiteral("Corvana Folder/inside")), "old");
    service->pruneAerialFolder();
    // Prune drops the Corvana-prefixed file and folder that are not the current entry, and keeps
    // the current link, the manifest and notes.txt.
    EXPECT_EQ(sharedEntries(), (QStringList{QStringLiteral("Corvana Current.mov"), QStringLiteral("entries.json"), QStringLiteral("notes.txt")}));

    // An .mp4 after the .mov; a source without an extension counts as .mp4 as well.
    writeState({{QStringLiteral("1"), clip(QStringLiteral("next.mp4"))}});
    ASSERT_TRUE(syncAll());
    // Switching to an .mp4 replaces the .mov entry rather than adding a second one.
    EXPECT_EQ(sharedEntries(), (QStringList{QStringLiteral("Corvana Current.mp4"), QStringLiteral("entries.json"), QStringLiteral("notes.txt")}));
    const QString bare = clip(QStringLiteral("bare"));
    writeState({{QStringLiteral("1"), bare}});
    ASSERT_TRUE(syncAll());
    // The bare source sits behind the .mp4 name.
    EXPECT_EQ(QFileInfo(shared(QStringLiteral("Corvana Current.mp4"))).symLinkTarget(), bare);

    // A directory squatting on the entry's name is replaced, and a copy (no link) is kept.
    QFile::remove(shared(QStringLiteral("Corvana Current.mp4")));
    writeFile(shared(QStringLiteral("Corvana Current.mp4/x")), "dir");
    ASSERT_TRUE(syncAll());
    // The directory under the entry's name has given way to a link.
    EXPECT_TRUE(QFileInfo(shared(QStringLiteral("Corvana Current.mp4"))).isSymLink());
    QFile::remove(shared(QStringLiteral("Corvana Current.mp4")));
    QFile::copy(bare, shared(QStringLiteral("Corvana Current.mp4")));
    service->pruneAerialFolder();
    EXPECT_TRUE(QFileInfo(shared(QStringLiteral("Corvana Current.mp4"))).isFile()) << "the copy the manifest names stays";
}

// Each sync writes Aerial's preferences once (the file may be large), whatever it had before.
TEST_F(AerialTest, RegistrationWritesAerialsPreferencesOnceAndReplacesAStringByAnArray)
{
    writeState({{QStringLiteral("1"), clip(QStringLiteral("clip.mov"))}});
    {
        // The block ends aerial's life before FileWrites starts, so writing the old values is not
        // counted.
        UserDefaults aerial(where.aerialDomainFile);
        // customVideoPaths starts as a plain string, and localVideoFolders as a list holding the
        // user's own folder.
        aerial.set(QStringLiteral("customVideoPaths"), QStringLiteral("/somewhere/else"));
        aerial.set(QStringLiteral("localVideoFolders"), QVariantList{QStringLiteral("/mine")});
        aerial.set(QStringLiteral("unrelated"), 5);
    }
    FileWrites writes(where.aerialDomainFile);
    ASSERT_TRUE(syncAll());
    // Exactly one write per sync, even when the second sync finds every value already in place.
    EXPECT_EQ(writes.take(), 1);
    ASSERT_TRUE(syncAll());
    EXPECT_EQ(writes.take(), 1);
    // The domain file keeps each value's kind: {"bool":true}, {"string":…}, {"array":[…]}.
    const QString path = where.sharedFolder;
    const QString file = where.aerialDomainFile;
    // Four enabling flags must each be a bool set to true.
    EXPECT_EQ(jq(QStringLiteral("[.localVideoEnabled, .localVideosEnabled, .customVideosEnabled, .enableLocalVideos] | map(.bool == true) | all"), file),
              QStringLiteral("true"));
    // Three single-path keys all hold the shared folder; unique collapses them to that one value.
    EXPECT_EQ(jq(QStringLiteral("[.localVideoPath, .customVideoPath, .videoFolder] | map(.string) | unique | join(\"|\")"), file), path);
    for (const char* key : {"localVideoPaths", "customVideoPaths", "customVideoFolders"})
        EXPECT_EQ(jq(QStringLiteral(".%1.array | map(.string) | tojson").arg(QLatin1String(key)), file), QStringLiteral("[\"%1\"]").arg(path)) << key;
    // localVideoFolders keeps /mine first and adds the shared folder after it.
    EXPECT_EQ(jq(QStringLiteral(".localVideoFolders.array | map(.string) | tojson"), file), QStringLiteral("[\"/mine\",\"%1\"]").arg(path));
    // A key the sync does not manage keeps its value.
    EXPECT_EQ(UserDefaults(file).object(QStringLiteral("unrelated")).toLongLong(), 5);

    // A damaged domain file reads as empty and is written anew; the damaged one is kept aside.
    writeFile(file, "{ not json");
    (void)writes.take();
    // The take just before this drained writeFile's own write, so only the sync's write is
    // counted.
    ASSERT_TRUE(syncAll());
    EXPECT_EQ(writes.take(), 1);
    EXPECT_EQ(jq(QStringLiteral(".customVideoFolders.array | length"), file), QStringLiteral("1"));
    QFile aside(file + QStringLiteral(".damaged"));
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    // The rebuilt file holds one custom folder, and the damaged text sits unchanged beside it
    // under the .damaged name.
    EXPECT_EQ(aside.readAll(), QByteArray("{ not json"));

    // Keys of kinds this program does not write stay as they were.
    writeFile(file, R"({"plain": 3, "shown": {"url": "file:///x"}, "customVideoPaths": {"array": [{"string": "/a"}]}})");
    (void)writes.take();
    ASSERT_TRUE(syncAll());
    EXPECT_EQ(writes.take(), 1);
    // plain and shown stay as written; customVideoPaths already listed /a, so the shared folder
    // joins it to make two entries.
    EXPECT_EQ(jq(QStringLiteral("[.plain, .shown.url, (.customVideoPaths.array | length)] | tojson"), file), QStringLiteral("[3,\"file:///x\",2]"));
}

TEST_F(AerialTest, AManifestFolderOrALinkedContainerFolderChangesNothing)
{
    const QString video = clip(QStringLiteral("clip.mov"));
    writeState({{QStringLiteral("1"), video}});
    ASSERT_TRUE(syncAll());
    // A folder where the manifest goes: the sync fails before the entry is touched.
    ASSERT_TRUE(QFile::remove(shared(QStringLiteral("entries.json"))));
    ASSERT_TRUE(QDir().mkpath(shared(QStringLiteral("entries.json"))));
    writeState({{QStringLiteral("1"), clip(QStringLiteral("next.mp4"))}});
    const Result<QUrl> r = service->syncCurrentVideoToAerialFolder();
    ASSERT_FALSE(r.ok());
    // The write onto the folder fails with EISDIR, and the old .mov link still points at the first
    // video, so nothing was touched before the failure.
    EXPECT_EQ(r.error().code, EISDIR) << qPrintable(r.error().description);
    EXPECT_EQ(sharedEntries(), (QStringList{QStringLiteral("Corvana Current.mov"), QStringLiteral("entries.json")}));
    EXPECT_EQ(QFileInfo(shared(QStringLiteral("Corvana Current.mov"))).symLinkTarget(), video);
    ASSERT_TRUE(QDir(shared(QStringLiteral("entries.json"))).removeRecursively());

    // The container's copy goes nowhere through a link planted in place of its folder.
    const QString elsewhere = home.path() + QStringLiteral("/elsewhere");
    QDir().mkpath(elsewhere);
    QDir().mkpath(where.legacyContainerAerial);
    // A link to elsewhere stands where the legacy container's Corvana folder would be, and the
    // sync still succeeds in the shared folder.
    ASSERT_TRUE(QFile::link(elsewhere, where.legacyContainerAerial + QStringLiteral("/Corvana for Aerial")));
    ASSERT_TRUE(syncAll());
    EXPECT_TRUE(QFileInfo::exists(shared(QStringLiteral("entries.json"))));
    EXPECT_TRUE(QDir(elsewhere).isEmpty()) << "nothing written through the link";
}

TEST_F(AerialTest, SyncRefusesWithoutAUsableCurrentVideoAndTouchesNothing)
{
    const QString video = clip(QStringLiteral("clip.mov"));
    const QString noVideo = QStringLiteral("No current video found. Start a video wallpaper first.");
    // Each case names a state, or a pipe, and the code the sync must fail with; 2001 shows the
    // no-video message and 2002 the missing-file one.
    const struct {
        const char* what;
        QByteArray state; // null: no file
        int code;
    } cases[] = {
        {"no state file", QByteArray(), 2001},
        {"corrupt state file", "{\"displays\":", 2001},
        {"no displays", "{\"other\":{}}", 2001},
        {"empty map", "{\"displays\":{}}", 2001},
        {"entry without videoURL", "{\"displays\":{\"1\":{\"videoURL\":\"" + video.toUtf8() + "\"},\"2\":{\"updatedAt\":1}}}", 2001},
        {"deleted video", "{\"displays\":{\"1\":{\"videoURL\":\"" + video.toUtf8() + "-gone\"}}}", 2002},
        {"larger than 1 MB", "{\"displays\":{\"1\":{\"videoURL\":\"" + video.toUtf8() + "\"}}}" + QByteArray(1 << 20, ' '), 2001},
        {"a named pipe", "fifo", 2001},
    };
    for (const auto& c : cases) {
        // Each case starts with no state file at all.
        QFile::remove(where.stateFile);
        // The "fifo" marker makes a named pipe instead of a file. Opening a pipe for reading
        // blocks until there is a writer, so a reader that tried would hang here.
        if (c.state == "fifo") {
            ASSERT_EQ(::mkfifo(QFile::encodeName(where.stateFile).constData(), 0644), 0);
        } else if (!c.state.isNull()) {
            writeFile(where.stateFile, c.state);
        }
        AerialWalkthroughModel model(*service);
        const auto outcome = model.syncCurrentToAerial();
        EXPECT_FALSE(outcome.succeeded) << c.what;
        EXPECT_EQ(outcome.message, c.code == 2001 ? noVideo : QStringLiteral("Current video file does not exist on disk.")) << c.what;
        const Result<QUrl> r = service->syncCurrentVideoToAerialFolder();
        ASSERT_FALSE(r.ok()) << c.what;
        EXPECT_EQ(r.error().domain, QStringLiteral("AerialIntegrationService"));
        EXPECT_EQ(r.error().code, c.code) << c.what;
        // A refused sync creates neither Aerial's domain file nor the shared folder, in any case.
        EXPECT_FALSE(QFileInfo::exists(where.aerialDomainFile)) << c.what;
        EXPECT_FALSE(QFileInfo::exists(where.sharedFolder)) << c.what;
    }
}

TEST_F(AerialTest, TheMainDisplaysEntryWinsElseTheSmallestDisplayId)
{
    const QString a = clip(QStringLiteral("a.mp4")), b = clip(QStringLiteral("b.mp4")), c = clip(QStringLiteral("c.mp4"));
    writeState({{QStringLiteral("10"), a}, {QStringLiteral("9"), b}, {QStringLiteral("fallback-Virtual-0-0-640x480"), c}});
    const struct {
        std::optional<QString> main;
        QString expected;
    } cases[] = {{QStringLiteral("10"), a}, {QStringLiteral("fallback-Virtual-0-0-640x480"), c}, {QStringLiteral("77"), b}, {std::nullopt, b}};
    // With the main display set to "10" or to the fallback id, that display's own entry wins. With
    // "77" or no main display, "9" beats both "10" and the fallback id, so the order is not plain
    // text order, under which "10" would come first.
    for (const auto& k : cases) {
        mainDisplay = k.main;
        // The result is the chosen path as a file URL.
        EXPECT_EQ(service->readLastKnownVideoURL(), QUrl::fromLocalFile(k.expected)) << k.main.value_or(QStringLiteral("none")).toStdString();
    }
}

TEST_F(AerialTest, TitleChangeRewritesTheManifestForTheEntryTheVideoOrNothing)
{
    const QString manifest = shared(QStringLiteral("entries.json"));
    // A title of only spaces trims to nothing, so the default title Corvana is used; with no state
    // file and no link yet, the 4K URL is empty.
    UserDefaults::standard().set(QStringLiteral("settings.aerial.customTitle"), QStringLiteral("   "));
    ASSERT_TRUE(service->rewriteEntriesJSONUsingExistingTargetOrFallback());
    EXPECT_EQ(jq(QStringLiteral(".assets[0] | [.title, .[\"url-4K-SDR\"]] | join(\"|\")"), manifest), QStringLiteral("Corvana|"));

    const QString video = clip(QStringLiteral("clip.mp4"));
    writeState({{QStringLiteral("1"), video}});
    // Leading and trailing spaces and the newline are trimmed off.
    UserDefaults::standard().set(QStringLiteral("settings.aerial.customTitle"), QStringLiteral("  Evening sea \n"));
    ASSERT_TRUE(service->rewriteEntriesJSONUsingExistingTargetOrFallback());
    // With a state file but no link yet, the manifest points straight at the video.
    EXPECT_EQ(jq(QStringLiteral(".assets[0] | [.title, .[\"url-4K-SDR\"]] | join(\"|\")"), manifest), QStringLiteral("Evening sea|") + video);
    EXPECT_FALSE(QFileInfo::exists(shared(QStringLiteral("Corvana Current.mp4")))) << "the rewrite makes no link";

    ASSERT_TRUE(service->syncCurrentVideoToAerialFolder());
    QFile::remove(where.stateFile);
    // Once a sync has made the link, a rewrite without any state file falls back to that link.
    ASSERT_TRUE(service->rewriteEntriesJSONUsingExistingTargetOrFallback());
    EXPECT_EQ(jq(QStringLiteral(".assets[0][\"url-4K-SDR\"]"), manifest), shared(QStringLiteral("Corvana Current.mp4")));
}

// A shared folder that is a link, or that another user owns, could send the writes and the
// clean-up's deletes elsewhere: it is refused and nothing is written through it.
TEST_F(AerialTest, APlantedOrForeignSharedFolderIsRefused)
{
    writeState({{QStringLiteral("1"), clip(QStringLiteral("clip.mov"))}});
    const QString elsewhere = home.path() + QStringLiteral("/elsewhere");
    writeFile(elsewhere + QStringLiteral("/Corvana precious.txt"), "keep me");
    QDir().mkpath(QFileInfo(where.sharedFolder).path());
    // The shared folder's path is a link to elsewhere, which holds a Corvana-prefixed file, the
    // kind prune removes in the shared folder.
    ASSERT_TRUE(QFile::link(elsewhere, where.sharedFolder));
    Result<QUrl> r = service->syncCurrentVideoToAerialFolder();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, ELOOP) << qPrintable(r.error().description);
    EXPECT_TRUE(r.error().description.contains(where.sharedFolder)) << qPrintable(r.error().description);
    // Auto-configuring Aerial refuses the same folder, and prune leaves the file behind the link
    // alone.
    EXPECT_FALSE(service->autoConfigureAerialCustomFolder().ok());
    service->pruneAerialFolder();
    EXPECT_EQ(QDir(elsewhere).entryList(QDir::Files), QStringList{QStringLiteral("Corvana precious.txt")});

    QFile::remove(where.sharedFolder);
    QDir().mkpath(where.sharedFolder);
    // As root, the fresh folder is handed to uid and gid 65534, so it belongs to another user.
    if (geteuid() == 0)
        ASSERT_EQ(::chown(QFile::encodeName(where.sharedFolder).constData(), 65534, 65534), 0);
    else {
        // Without root a folder of another user is one that exists already: the root folder.
        where.sharedFolder = QStringLiteral("/");
        service.emplace(where);
    }
    r = service->syncCurrentVideoToAerialFolder();
    ASSERT_FALSE(r.ok());
    // Either way, the sync fails with EPERM and no link appears.
    EXPECT_EQ(r.error().code, EPERM);
    EXPECT_FALSE(QFileInfo::exists(shared(QStringLiteral("Corvana Current.mov"))));
}

TEST_F(AerialTest, DetectsAndInstallsTheBundleWithItsVersion)
{
    // With no bundle anywhere, detection returns the default status.
    EXPECT_EQ(service->detectInstallation(), AerialIntegrationService::InstallationStatus{});
    const QString systemBundle = where.systemScreenSavers + QStringLiteral("/Aerial.saver");
    const QString userBundle = where.userScreenSavers + QStringLiteral("/Aerial.saver");
    const QByteArray version342 = "<key>CFBundleShortVersionString</key><string>3.4.2</string>";
    // Each case gives the Info.plist content and the version detection must report; the bundle
    // counts as installed in every case.
    const struct {
        const char* what;
        QByteArray plist; // null: no Info.plist
        std::optional<QString> version;
    } versions[] = {
        {"short version", plist("<key>CFBundleVersion</key><string>300</string><key>CFBundleShortVersionString</key><string>3.4.2</string>"), QStringLiteral("3.4.2")},
        {"build only", plist("<key>CFBundleShortVersionString</key><integer>3</integer><key>CFBundleVersion</key><string>300</string>"), QStringLiteral("300")},
        {"neither", plist("<key>CFBundleName</key><string>Aerial</string><key>List</key><array><string>a</string><true/></array>"), std::nullopt},
        {"binary plist", QByteArray("bplist00\xd1\x01\x02", 10), std::nullopt},
        {"damaged", "<plist><dict><key>CFBundleVersion</key><string>1", std::nullopt},
        {"no plist", QByteArray(), std::nullopt},
        // Nesting deep enough to exhaust the stack of a reader that recurses without a limit.
        {"nested 65,000 deep", plist(version342 + "<key>Deep</key>" + QByteArray("<array>").repeated(65000) + QByteArray("</array>").repeated(65000)), std::nullopt},
        {"larger than 1 MB", plist(version342 + "<key>Pad</key><string>" + QByteArray(1 << 20, 'x') + "</string>"), std::nullopt},
        {"a named pipe", "fifo", std::nullopt},
    };
    // A string CFBundleShortVersionString wins; an integer one is skipped in favour of the string
    // CFBundleVersion "300". Binary, damaged, missing, deeply nested, oversized or pipe plists
    // give no version, yet the bundle still counts as installed.
    for (const auto& v : versions) {
        QDir(systemBundle).removeRecursively();
        // For the pipe case, the bundle is built without an Info.plist, and a named pipe is then
        // put in its place.
        makeBundle(systemBundle, v.plist == "fifo" ? QByteArray() : v.plist);
        if (v.plist == "fifo") {
            ASSERT_EQ(::mkfifo(QFile::encodeName(systemBundle + QStringLiteral("/Contents/Info.plist")).constData(), 0644), 0);
        }
        const auto status = service->detectInstallation();
        EXPECT_TRUE(status.isInstalled) << v.what;
        EXPECT_EQ(status.installedPath, QUrl::fromLocalFile(systemBundle)) << v.what;
        EXPECT_EQ(status.versionString, v.version) << v.what;
    }

    // Installing: only a ".saver", in any case, becomes the user's "Aerial.saver", replacing one.
    const QString downloads = home.path() + QStringLiteral("/Downloads/");
    writeFile(downloads + QStringLiteral("x.txt"), "text");
    Result<void> r = service->installFromFile(QUrl::fromLocalFile(downloads + QStringLiteral("x.txt")));
    ASSERT_FALSE(r.ok());
    // A name not ending in .saver is refused with code 1001, and the user's screen-saver folder is
    // not even created.
    EXPECT_EQ(r.error(), (Error{QStringLiteral("AerialIntegrationService"), 1001, QStringLiteral("Selected file is not a .saver bundle.")}));
    EXPECT_FALSE(QFileInfo::exists(where.userScreenSavers));

    makeBundle(userBundle, plist("<key>CFBundleShortVersionString</key><string>0.1</string>"));
    // An older user bundle with a stray file, which installing must replace whole rather than
    // merge into.
    writeFile(userBundle + QStringLiteral("/stale"), "old");
    makeBundle(downloads + QStringLiteral("Foo.SAVER"), plist("<key>CFBundleShortVersionString</key><string>3.4.2</string>"));
    // The upper-case .SAVER name is accepted and installed as the user's Aerial.saver.
    ASSERT_TRUE(service->installFromFile(QUrl::fromLocalFile(downloads + QStringLiteral("Foo.SAVER"))));
    EXPECT_TRUE(QFileInfo(downloads + QStringLiteral("Foo.SAVER")).isDir()) << "the chosen bundle stays";
    EXPECT_FALSE(QFileInfo::exists(userBundle + QStringLiteral("/stale")));
    const auto status = service->detectInstallation();
    EXPECT_EQ(status.installedPath, QUrl::fromLocalFile(userBundle)) << "the user's folder first";
    EXPECT_EQ(status.versionString, QStringLiteral("3.4.2"));
    // A source that does not exist fails.
    EXPECT_FALSE(service->installFromFile(QUrl::fromLocalFile(downloads + QStringLiteral("Gone.saver"))).ok());
}

TEST(AerialWalkthroughModelTest, NavigationBarFollowsTheStepAndTheInstallation)
{
    TempHome home;
    AerialIntegrationService::Locations where = AerialIntegrationService::Locations::current();
    where.systemScreenSavers = home.path() + QStringLiteral("/none");
    AerialIntegrationService service(where);
    using Nav = AerialWalkthroughModel::Navigation;
    // Previous, Skip to Sync, Next, Done for steps 0 to 4, without and with Aerial.
    const Nav without[] = {{false, false, true, false}, {true, false, true, false}, {true, false, true, false},
                           {true, false, true, false}, {true, false, false, true}};
    // With Aerial installed, Skip to Sync is offered on steps 0 to 2 only; without it, it is never
    // offered.
    const Nav with[] = {{false, true, true, false}, {true, true, true, false}, {true, true, true, false},
                        {true, false, true, false}, {true, false, false, true}};
    for (bool installed : {false, true}) {
        if (installed)
            QDir().mkpath(where.userScreenSavers + QStringLiteral("/Aerial.saver"));
        AerialWalkthroughModel model(service);
        EXPECT_EQ(model.currentStep(), 0);
        // Previous at the first step stays there.
        model.previous();
        EXPECT_EQ(model.currentStep(), 0);
        for (int step = 0; step < 5; ++step) {
            EXPECT_EQ(model.navigation(), (installed ? with : without)[step]) << installed << " step " << step;
            model.next();
        }
        EXPECT_EQ(model.currentStep(), 4) << "Next stops at the last step";
        AerialWalkthroughModel fresh(service);
        fresh.skipToSync();
        // skipToSync lands on step 3 only when Aerial is installed, and otherwise leaves the model
        // at step 0.
        EXPECT_EQ(fresh.currentStep(), installed ? 3 : 0);
    }
    // A status refresh brings Skip to Sync without reopening the walkthrough.
    QDir(where.userScreenSavers).removeRecursively();
    AerialWalkthroughModel model(service);
    EXPECT_FALSE(model.navigation().skipToSync);
    QDir().mkpath(where.userScreenSavers + QStringLiteral("/Aerial.saver"));
    // refreshStatus re-reads the installation for a model that already exists.
    model.refreshStatus();
    EXPECT_TRUE(model.navigation().skipToSync);
}
}
