// A bulk import killed at any moment: the next start finds a sound store, no entry without its
// file and no file that no entry names.
#include "Models/Wallpaper.h"
#include "Models/WallpaperData.h"
#include "Platform/Store/ModelContainer.h"
#include "Services/Library.h"
#include "Services/LibraryFiles.h"
#include "Services/WallpaperManager.h"
#include "support/HttpTestServer.h"
#include "support/MediaFixtures.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

namespace {
// The number of items the child imports. The parent counts a round as partial when fewer rows than
// this survive the kill.
constexpr int items = 12;
// The environment variable through which the parent passes the server's base address. In an
// ordinary test run it is empty, so the child test skips itself and never starts an import.
const char* childBase = "CORVANA_KILLED_IMPORT_BASE";

// Run by the test below in a process of its own: imports every item at once, then waits to be killed.
TEST(LibraryKilledImport, ChildImportsUntilKilled)
{
    const QString base = qEnvironmentVariable(childBase);
    if (base.isEmpty())
        GTEST_SKIP() << "the child of ABulkImportKilledAtAnyMomentLeavesASoundLibrary";
    auto container = WallpaperData::makeContainer();
    ASSERT_TRUE(container.ok());
    // The library writes its records through the manager's context, so the context must be set
    // before the first import.
    WallpaperManager::shared().setModelContext(&container.value()->mainContext());
    for (int i = 0; i < items; ++i) {
        MarketplaceModels::Wallpaper item;
        item.id = i + 1;
        item.title = QStringLiteral("Item %1").arg(i + 1);
        // Odd indices ask for an .mp4 and even ones for a .png, so both kinds of media are in
        // flight at once. The index in the path also sets the server's pause for that item.
        item.assetURL = QUrl(QStringLiteral("%1/asset/%2.%3").arg(base).arg(i).arg(i % 2 ? "mp4" : "png"));
        Library::shared().importMarketplaceItem(item, Library::MarketScreen::browser);
    }
    // The parent starts its kill timer only after reading this line, so every delay counts from
    // the moment all imports have been queued.
    std::printf("importing\n");
    std::fflush(stdout);
    // The condition is never true, so the child keeps its event loop running for up to a minute
    // and the imports go on until the parent kills it.
    waitFor([] { return false; }, 60000);
}

TEST(LibraryKilledImport, ABulkImportKilledAtAnyMomentLeavesASoundLibrary)
{
    TempHome home;
    const QString video = home.path() + "/clip.mp4", picture = home.path() + "/still.png";
    ASSERT_TRUE(MediaFixtures::makeTestVideo(video, 160, 120, 10, 1.0));
    ASSERT_TRUE(MediaFixtures::makeSolidImage(picture, Qt::red, 64, 48));
    auto bytes = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
    };
    HttpTestServer server;
    // Each file comes in two halves, the later items after longer pauses, so kills land before,
    // during and after downloads, checks and saves.
    server.onDefault([videoBytes = bytes(video), pictureBytes = bytes(picture)](const HttpTestServer::Request& r) {
        HttpTestServer::Response out;
        const bool isVideo = r.path.ends_with(".mp4");
        const std::string body = isVideo ? videoBytes : pictureBytes;
        // Reads the number after the last slash. For "/asset/7.mp4", atoi reads 7 and stops at the
        // dot, so item 7 pauses 420 ms between its halves.
        const int index = std::atoi(r.path.substr(r.path.rfind('/') + 1).c_str());
        out.contentType = isVideo ? "video/mp4" : "image/png";
        out.contentLength = static_cast<long long>(body.size());
        out.producer = [body, index](HttpTestServer::Sink& sink) {
            const size_t half = body.size() / 2;
            return sink.write(std::string_view(body).substr(0, half)) && sink.sleep(60 * index)
                && sink.write(std::string_view(body).substr(half));
        };
        return out;
    });
    const QString store = home.supportFolder() + "/WallpaperData.sqlite";
    int partial = 0;
    // With pauses of 0 to 660 ms across the twelve items, these delays spread the kills over the
    // span of the downloads. The home and the store are shared by all rounds, so each child starts
    // on whatever the previous kill left behind.
    for (int killAfterMs : {0, 250, 500, 800}) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(childBase, server.baseUrl());
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=LibraryKilledImport.ChildImportsUntilKilled"});
        ASSERT_TRUE(child.waitForStarted());
        // The wait ends when the child prints its line or stops running, whichever comes first,
        // for up to 20 s.
        ASSERT_TRUE(waitFor([&] { return child.readAllStandardOutput().contains("importing") || child.state() != QProcess::Running; }, 20000));
        // The condition is never true, so this always waits the full killAfterMs while still
        // processing events.
        waitFor([] { return false; }, killAfterMs);
        // The child gets no chance to finish a write or a transaction, so whatever was half done
        // stays exactly as it was.
        child.kill(); // SIGKILL
        ASSERT_TRUE(child.waitForFinished(10000));

        // The store's file is sound whatever the moment was.
        const ProcessResult check = runProcess("sqlite3", {store, "pragma integrity_check"});
        EXPECT_EQ(QString::fromUtf8(check.out).trimmed(), QStringLiteral("ok")) << "killed after " << killAfterMs << " ms";

        // The next start: every entry has its file and its preview, and every file an entry.
        auto container = WallpaperData::makeContainer();
        ASSERT_TRUE(container.ok());
        WallpaperManager::shared().setModelContext(&container.value()->mainContext());
        const QString folder = LibraryFiles::managedWallpapersDirectory().value();
        QSet<QString> named;
        const QList<Wallpaper*> rows = container.value()->mainContext().fetch<Wallpaper>().value();
        for (const Wallpaper* w : rows) {
            // ASSERT ends the test at the first row without a file address, because the lines
            // after it dereference that optional.
            ASSERT_TRUE(w->localFileURL().has_value()) << w->title().toStdString();
            EXPECT_TRUE(QFileInfo(w->localFileURL()->toLocalFile()).isFile()) << w->title().toStdString();
            // A missing preview turns into an empty URL whose local path is no file, so the
            // expectation fails.
            EXPECT_TRUE(QFileInfo(w->previewURL().value_or(QUrl()).toLocalFile()).isFile()) << w->title().toStdString();
            // Both the media file's name and the preview's name are collected, so the folder
            // comparison treats a stray preview the same as a stray copy.
            named << QFileInfo(w->localFileURL()->toLocalFile()).fileName() << QFileInfo(w->previewURL()->toLocalFile()).fileName();
        }
        // Hidden entries are listed too, so leftover files whose names start with a dot also count
        // as files that no entry names.
        const QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
        EXPECT_EQ(QSet<QString>(files.begin(), files.end()), named) << "killed after " << killAfterMs << " ms";
        // Counts the rounds in which the kill left fewer than all items imported.
        partial += rows.size() < items ? 1 : 0;
        // Detaches the manager before the round's container goes out of scope.
        WallpaperManager::shared().setModelContext(nullptr);
    }
    // If every kill landed after the import had finished, the interrupted cases would have gone
    // untested.
    EXPECT_GT(partial, 0) << "at least one kill came in the middle of the import";
}
}
