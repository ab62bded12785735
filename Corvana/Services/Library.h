#pragma once
#include "Models/WallpaperFields.h"
#include "Models/WallpaperProject.h"
#include "Platform/Error.h"
#include "Services/MarketplaceModels.h"
#include "Services/WallhavenService.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QStringList>
#include <QUrl>
#include <QUuid>
#include <functional>
#include <optional>

class ModelContext;
class Wallpaper;
class WallpaperVersion;

// The one door through which new wallpapers enter the library: marketplace items, pictures from
// the web and files the user chose. Screens call it and never make or save a record for an import.
//
// A remote import downloads into the managed folder under a temporary name, checks on a worker
// that what arrived decodes as the kind it claims (and stays within the size limit), makes its
// preview there too, and only then writes the record, already pointing at its local copy. So a
// failed, cut or killed import never leaves an entry without a file: a file left by a kill is
// removed at the next start because no record names it. The records of imports that end in the
// same pass of the event loop are saved in one transaction; into the library's own store through a
// connection of its own on a thread of its own (the main context reads them at its next fetch).
//
// An address already in the library (a record names it as its source), or one being imported
// right now, is not imported a second time: the request ends as the first
// one does. Everything here runs on the main thread; the heavy parts run on workers.
//
// The library's notifications are posted from here: "wallpapersChanged" after records were added,
// "marketDownloadProgress" ("id": the record's id, "progress", "originId": the item's id) while a
// marketplace file arrives, and "marketImportDone" ("id": the item's id, "success") at the end of
// every marketplace import, on every path.
class Library : public QObject {
    Q_OBJECT
public:
    static Library& shared();

    // The largest file taken: the marketplace accepts no larger upload; pictures from the web
    // are far smaller than this.
    static constexpr qint64 marketplaceFileLimit = 110LL * 1024 * 1024;
    static constexpr qint64 pictureFileLimit = 64LL * 1024 * 1024;

    // MARK: Marketplace items
    using MarketItem = MarketplaceModels::Wallpaper;
    // Which screen imports: Discover files videos under "Video" and keeps their own size on the
    // canvas; the browser files everything under "Marketplace" and fills the canvas with a video.
    enum class MarketScreen { discover, browser };
    // Only an http(s) address with a host can be fetched.
    static bool canImport(const MarketItem& item);
    static bool isFetchable(const QUrl& url);
    // `done` gets the outcome; `progress` each fraction of the download. `store`: the library's
    // store when none is given.
    void importMarketplaceItem(const MarketItem& item, MarketScreen screen, std::function<void(double)> progress = {},
                               std::function<void(bool ok)> done = {}, ModelContext* store = nullptr);
    // The addresses among `addresses` that a record names as its source.
    QSet<QString> importedAddresses(const QList<QUrl>& addresses, ModelContext* store = nullptr);
    bool isImporting(const QUrl& address) const { return m_running.contains(key(address)); }
    // Whether a record has `address` as its source.
    bool holdsAddress(const QUrl& address, ModelContext* store = nullptr) { return holds(address, false, storeFor(store)); }

    // The project an import writes: the media layer (a video layer with `mediaTransform`, or an
    // image layer with the identity), then a web layer when the trimmed overlay is not empty.
    static WallpaperProject marketProject(const MarketItem& item, bool isVideo, const LayerTransform& mediaTransform);
    // The same project with every media layer of the item's kind on `localFile` (ids, transforms,
    // keyframes and properties kept) and a new project id.
    static WallpaperProject pointedAtLocalCopy(const WallpaperProject& project, bool isVideo, const QUrl& localFile);

    // MARK: Pictures from the web (Wallhaven results, the add sheet)
    // What is known of the picture besides its address (which becomes the record's imageURL);
    // the local copy and its preview come from the import.
    using RemoteMetadata = WallpaperFields;
    // Fetches the picture at `url` (http or https only) into the library with a local copy and
    // a preview. `done` gets the outcome, with the error's description on failure. No hop reaches
    // this machine or a local network unless `localAddressAllowed` allows it (for a Wallhaven
    // result: WallhavenService::localAddressRule of the service that found it).
    void importRemote(const QUrl& url, const RemoteMetadata& metadata, std::function<bool(const QUrl&)> localAddressAllowed,
                      std::function<void(bool ok, QString error)> done = {}, ModelContext* store = nullptr);
    // A Wallhaven still found on Discover: titled "Static Wallpaper" when it has none, filed under
    // its category with each word capitalised ("Static" without one), its large preview (else the
    // small one, else the picture) as preview and its page as source; every other fact it carries
    // is kept. A picture address that is no web address ends at once with no error text.
    void importStill(const WallhavenService::ScrapedWallpaper& item, std::function<void(bool ok, QString error)> done = {},
                     ModelContext* store = nullptr);
    // A text that is a web address the library can fetch (see isFetchable), else none.
    static std::optional<QUrl> webAddress(const std::optional<QString>& text);
    // What a Wallhaven result says of its picture, kept as it is: tags, resolution, size, aspect
    // ratio, file size and type, views and colours. Title, category, preview and source are the
    // caller's.
    static RemoteMetadata stillFacts(const WallhavenService::ScrapedWallpaper& item);

    // MARK: Files of this computer
    // A video or picture chosen on this computer: copied into the managed folder on a worker (a
    // video as "video_<UUID>.<ext>", a picture under its own name, as "name-2.ext", "name-3.ext", …
    // when that is taken; never over a file there, never touching the source; a HEIC, HEIF, AVIF or
    // WebP picture converted to "name.png" as the converting import does; with the source's
    // permission bits less the umask; anything but a regular file refused at once with "Not a
    // regular file: <path>"), the copy checked with
    // the library's media rule (MediaImport::lookAtMedia), a video given its preview frame beside
    // it; then recorded on the main thread (titled by the file's name, filed under "Video" or
    // "Static", tagged "imported", a video with a one-layer project filling the canvas) and
    // announced. `done` gets the record or the reason in words; a failure leaves nothing.
    void importLocalFile(const QUrl& file, bool isVideo, std::function<void(Result<Wallpaper*>)> done);
    // A video, GIF or picture through the library's converting import; announced on success.
    void importMediaFile(const QUrl& file, bool asImage, std::function<void(Result<Wallpaper*>)> done);

    // MARK: Local copies of library records
    // The file a record names by address (its imageURL), fetched into the managed folder as
    // "<id>.<ext>" with the checks of every import: at most marketplaceFileLimit bytes, each
    // redirect only where the marketplace's address rule allows, and what arrived must decode as
    // the kind its address claims (a video by its extension, else a picture). Then the record names
    // it as its local copy (and as its generated video for a video), and as its preview when it has
    // no preview on this computer; that is saved in the record's store. A record whose copy is on
    // disk gets it at once. On failure `done` gets the reason and nothing stays: no file, no change
    // to the record. Requests for a record whose copy is on its way end with that one. `progress`
    // gets fractions while bytes arrive.
    void fetchLocalCopy(Wallpaper* record, std::function<void(double)> progress, std::function<void(Result<QUrl>)> done);
    // A picture at `url` that no record names, for the desktop alone: fetched into the managed
    // folder under a new name with the same checks (at most pictureFileLimit bytes). No record
    // names it, so it goes at the next start. `done` gets its path or the reason.
    void fetchPicture(const QUrl& url, std::function<void(Result<QString>)> done);

    // MARK: Changes the user makes to a record
    // Each is saved at once in the record's store (kept in memory only when the record is in
    // none). When saving fails the record is left as it was, so nothing half-done waits for a later
    // save, and the reason comes back.
    // A new title; announced.
    Result<void> renameWallpaper(Wallpaper* wallpaper, const QString& title);
    // A version's name (its notes).
    Result<void> renameVersion(WallpaperVersion* version, const QString& notes);
    // A new version, which becomes the current one; its project becomes the wallpaper's, and a
    // rendered video, when given, the wallpaper's generated video. The wallpaper owns the version
    // from then on; when saving fails the version is dropped.
    Result<void> addVersion(Wallpaper* wallpaper, WallpaperVersion* version, const std::optional<QUrl>& renderedVideo);
    // Removes a version; when it was the current one, the last one left becomes current. Its
    // rendered video file goes once the store no longer names it.
    Result<void> removeVersion(Wallpaper* wallpaper, const QUuid& versionId);

    // Posts "wallpapersChanged" and emits changed().
    void announceChange();

Q_SIGNALS:
    void changed();
    void importProgress(const QUuid& id, double fraction);
    void importFinished(const QUuid& id, bool ok, const QString& error);

private:
    Library() = default;
    // A file already checked and copied into the managed folder on a worker.
    struct CopiedFile {
        QString title = {};
        QString copy = {};
        bool isVideo = false;
        QSize videoSize = {};  // upright size of a video
        QString preview = {};  // its preview, when one was written
    };
    static Result<CopiedFile> copyIn(const QString& source, bool isVideo);
    // Records it (the copy is removed when that fails) and announces the change.
    Result<Wallpaper*> addCopiedFile(const CopiedFile& file);
    struct Download;
    struct Pending {
        Wallpaper* record;
        QPointer<ModelContext> store;
        QStringList files;
        std::function<void(Result<void>)> saved;
    };
    static QString key(const QUrl& url) { return url.toString(QUrl::FullyEncoded); }
    ModelContext* storeFor(ModelContext* store) const;
    // Whether a record names `address` as its source (or, `byImage`, as its image).
    bool holds(const QUrl& address, bool byImage, ModelContext* store);
    // Downloads, checks and previews one remote file; `done` gets the facts or the error. A
    // redirect is followed only where `redirectAllowed` (when set) allows, and no hop reaches this
    // machine or a local network unless `localAddressAllowed` (when set) allows it
    // (FileDownload::start).
    struct Arrived {
        QString path;
        qint64 size = 0;
        QSize pixels;
        QString preview; // its preview (the file itself for a small picture)
    };
    void fetch(const QUuid& id, const QUrl& url, bool isVideo, qint64 limit, std::function<void(double)> progress,
               std::function<void(Result<Arrived>)> done, std::function<bool(const QUrl&)> redirectAllowed = {},
               std::function<bool(const QUrl&)> localAddressAllowed = {});
    // Inserts the record and saves it with the others of this pass.
    void commit(Pending pending);
    void commitPending();
    void finishSaved(const QList<Pending>& group, const Result<void>& saved);
    // Ends every request waiting on `address`.
    void finishRunning(const QUrl& address, bool ok, const QString& error);

    struct Waiter {
        std::optional<qint64> itemId;
        std::function<void(bool, QString)> done;
    };
    QHash<QString, QList<Waiter>> m_running;
    struct CopyWaiter {
        std::function<void(double)> progress;
        std::function<void(Result<QUrl>)> done;
    };
    QHash<QUuid, QList<CopyWaiter>> m_copies;
    QList<Pending> m_pending;
    bool m_commitScheduled = false;
};
