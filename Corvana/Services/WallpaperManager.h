#pragma once
#include "Platform/Error.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>

class ModelContext;
class QTimer;
class Wallpaper;
class WallpaperPreferences;

// Keeper of the store's context and of the records' upkeep: hands the context to whoever asks,
// tidies the managed Wallpapers folder at start-up (files no record names, records whose files are
// gone), makes missing previews, lists, deletes and marks wallpapers, runs the dynamic wallpaper
// and puts a still picture on the desktop. What enters the library (imports, local copies of
// remote files) comes through Services/Library, never through here. One shared instance, used on
// the main thread; long work runs elsewhere and reports back on the main thread.
class WallpaperManager : public QObject {
    Q_OBJECT
public:
    static WallpaperManager& shared();

    // The store's context: none until start-up hands it over.
    ModelContext* modelContext() const { return m_modelContext; }
    ModelContext* getModelContext() const { return m_modelContext; }
    // Start-up: keeps the context, restores the dynamic-wallpaper timer, notes a new application
    // version, removes files of the managed folder that no record names, then (in a later pass of
    // the event loop) repairs missing previews.
    void setModelContext(ModelContext* context);

    // Every library record, newest first; empty without a context or when the fetch fails.
    QList<Wallpaper*> fetchWallpapers();
    // Removes the wallpaper's files inside the managed folder that no other record names, then
    // the record.
    void deleteWallpaper(Wallpaper* wallpaper);
    void toggleFavorite(Wallpaper* wallpaper);
    // The distinct categories, sorted.
    QStringList getAvailableCategories();
    Wallpaper* saveWallpaper(const QString& title, const QUrl& imageURL, const QString& category, const QStringList& tags);
    // Records whose title, category or tags contain the text (case-insensitive).
    QList<Wallpaper*> searchWallpapers(const QString& query);

    // Imports. The completion runs on the main thread with the new, saved record or the error;
    // progress (0 to 1) too. A failed import leaves no record and no file.
    using ImportCompletion = std::function<void(Result<Wallpaper*>)>;
    using ProgressHandler = std::function<void(double)>;
    void importVideo(const QUrl& source, ImportCompletion completion, ProgressHandler progress = {});
    void importImage(const QUrl& source, ImportCompletion completion, ProgressHandler progress = {});

    // Makes or adopts the wallpaper's preview and records it. Fails only when the managed folder
    // can't be had.
    Result<void> ensureLocalPreview(Wallpaper* wallpaper);

    // The single preferences row of the dynamic wallpaper.
    WallpaperPreferences* fetchPreferences();
    WallpaperPreferences* getOrCreatePreferences();
    void updatePreferences(WallpaperPreferences* preferences, bool rescheduleTimer);
    void startDynamicWallpaper();
    void stopDynamicWallpaper();
    QTimer* dynamicWallpaperTimer() const { return m_dynamicWallpaperTimer; }
    bool hasRestoredDynamicWallpaperState() const { return m_hasRestoredDynamicWallpaperState; }

    // Still pictures. A file URL is set at once; an http(s) URL is first fetched by the library
    // (Library::fetchLocalCopy for a record naming it, which keeps the copy, else
    // Library::fetchPicture); a failed or refused fetch sets nothing. The video wallpaper of the
    // display(s) is stopped first, restoring the desktop picture it covered.
    void changeWallpaper(const QUrl& url, const QString& displayId);
    void changeWallpaper(Wallpaper* wallpaper, const QString& displayId);
    void changeWallpaper(const QUrl& url);

    // Applies a library wallpaper on every display and stamps the preferences' last change.
    void changeWallpaper(Wallpaper* wallpaper, bool updateAssignments);
    // How a library wallpaper reaches the displays (the apply service).
    using ApplyHandler = std::function<void(Wallpaper* wallpaper, bool updateAssignments)>;
    void setApplyHandler(ApplyHandler handler) { m_apply = std::move(handler); }

    // The application version as "short.build", from the application's version ("0.0" when
    // unset) and its "buildVersion" property ("1" when unset).
    static QString currentAppVersion();

Q_SIGNALS:
    void modelContextChanged();
    void dynamicWallpaperTimerChanged();

private:
    WallpaperManager();
    Result<QString> managedWallpapersDirectory() const;
    bool isUnderManagedDirectory(const QUrl& url) const;
    void reconcileManagedFiles();
    bool checkAndUpdateAppVersion();
    void restoreDynamicWallpaperState();
    void repairMissingPreviews(bool forceRepairAll);
    void scheduleDynamicWallpaperChange();
    void changeToRandomWallpaper();
    void setDynamicWallpaperTimer(QTimer* timer);
    void startImport(const QUrl& source, bool asImage, ImportCompletion completion, ProgressHandler progress);
    QSet<QString> referencedPaths(const Wallpaper* except = nullptr);
    void setDesktopWallpaper(const QString& localPath);
    void downloadAndSetWallpaper(const QUrl& url, const std::optional<QString>& displayId);
    void stampLastChanged();

    ModelContext* m_modelContext = nullptr;
    QTimer* m_dynamicWallpaperTimer = nullptr;
    bool m_hasRestoredDynamicWallpaperState = false;
    std::unique_ptr<WallpaperPreferences> m_unsavedPreferences;
    ApplyHandler m_apply;
};
