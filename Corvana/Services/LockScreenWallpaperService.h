#pragma once
#include "Models/WallpaperProject.h"

#include <QFuture>
#include <QString>
#include <QThreadPool>
#include <QUrl>
#include <atomic>
#include <memory>
#include <optional>

// Hands the desktop video to the lock-screen companion application: makes one video the only entry
// of the companion's library and its active selection, in the companion's own container folder,
// then signals the companion. It never reads anything back from the companion.
//
// The companion's container is $XDG_DATA_HOME/engine.corvana.lockscreen; the companion makes it
// when it is installed, so its existence is the sign that videos can be handed over. Below it:
//   Data/Documents/videos/<id>/<video file>       a copy of the playable video
//   Data/Documents/videos/<id>/metadata.json      {"id","name","filename","duration","fps",
//                                                   "resolution":[w,h],"dateAdded"}
//   Data/Documents/lockscreen-selection.json       {"videoID":"<id>"}
// The companion is told on the session bus: the signals "libraryChanged" and "teardown" of the
// interface "engine.corvana.lockscreen" at the path "/engine/corvana/lockscreen".
//
// Operations run one at a time on the service's own worker thread, never on the main thread.
class LockScreenWallpaperService {
public:
    static LockScreenWallpaperService& shared();

    static QString containerFolder();
    static QString documentsFolder();
    // 16 lower-case hex digits of the SHA-256 of the source's clean path: the same source always
    // gives the same entry.
    static QString stableID(const QUrl& sourceURL);

    // Copies `playableURL` into the entry of `sourceURL` (named `name`), drops every other entry,
    // writes the entry's metadata and the selection and signals the companion. The future holds
    // true on success; failures are logged ("Lock screen deploy failed: ...") and give false.
    QFuture<bool> deploy(const QUrl& playableURL, const QUrl& sourceURL, const QString& name);
    // Removes everything the service and the companion keep ("videos", "library.json",
    // "lockscreen-state.json", "lockscreen-selection.json"), then signals "libraryChanged" and
    // "teardown". Runs after every call queued before it; never fails.
    QFuture<void> teardown();

    // The companion can take videos here: its container folder exists.
    static bool companionAvailable();
    // The hand-off of the desktop's video (the source as a start received it) and its project:
    // the playable form of the video, or of a bake of its particles into the video when the project
    // has visible particle layers (the base video when the bake fails). Does nothing unless the
    // lock-screen option is on and the companion is available. Main thread.
    void syncDeployment(const QUrl& url, const std::optional<WallpaperProject>& project);
    // Stops the bakes under way before their next frame, with nothing handed over from them, so
    // that quitting (which waits for the application's worker threads) does not wait for a bake.
    // Bakes started later run as usual.
    void stopBakes();

    // Makes the service the desktop engine's lock-screen hand-off (done once at start-up; the
    // engine sits below the services and cannot call them itself).
    static void attachToEngine();

private:
    LockScreenWallpaperService();
    QThreadPool m_queue;
    // Set by stopBakes() for the bakes started before it; main thread.
    std::shared_ptr<std::atomic_bool> m_stopBakes = std::make_shared<std::atomic_bool>(false);
};
